// The job list grid: read-only, incremental search in the focused column, a text when empty.
#pragma once

#include <QTableView>

namespace varnelo::ui {

class JobListView : public QTableView {
    Q_OBJECT
public:
    explicit JobListView(QWidget* parent = nullptr);
    static const QString kEmptyText;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace varnelo::ui
