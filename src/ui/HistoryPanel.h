// The history tab: the sends newest first, sortable by a header click, and a choice of one job
// above the grid (every name the history holds, deleted jobs' stored names included).
#pragma once

#include <QWidget>

class QComboBox;
class QSortFilterProxyModel;
class QTableView;

namespace varnelo::ui {

class TableModel;

class HistoryPanel : public QWidget {
    Q_OBJECT
public:
    static const QString kAllJobs;

    // model: the history's columns, the job's name in nameColumn.
    HistoryPanel(TableModel* model, int nameColumn, QWidget* parent = nullptr);

    QTableView* view() const { return m_view; }
    QComboBox* jobFilter() const { return m_jobFilter; }

private:
    void fillJobFilter();
    void applyJobFilter();

    TableModel* m_model;
    int m_nameColumn;
    QSortFilterProxyModel* m_proxy;
    QComboBox* m_jobFilter;
    QTableView* m_view;
};

} // namespace varnelo::ui
