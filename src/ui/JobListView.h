// The job list grid: read-only, incremental search in the focused column, a text when empty.
#pragma once

#include <QTableView>
#include <QTimer>

namespace varnelo::ui {

class JobListView : public QTableView {
    Q_OBJECT
public:
    explicit JobListView(QWidget* parent = nullptr);
    static const QString kEmptyText;

    // These columns share the width the others leave; below a readable width they stop
    // shrinking and the list scrolls sideways instead of cutting them to nothing.
    void setSharedColumns(QList<int> columns);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitSharedColumns();

    QList<int> m_shared;
    QTimer m_fit;
};

} // namespace varnelo::ui
