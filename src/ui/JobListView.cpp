#include "ui/JobListView.h"

#include <QHeaderView>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace varnelo::ui {

const QString JobListView::kEmptyText = u"<Hiç İş Emri Tanımı Yok>"_s;

JobListView::JobListView(QWidget* parent) : QTableView(parent) {
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    verticalHeader()->hide();
    horizontalHeader()->setHighlightSections(false);
    // Typed letters search the focused column (QAbstractItemView::keyboardSearch).
    setTabKeyNavigation(false);
}

void JobListView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    if (model() && model()->rowCount() == 0) {
        QPainter painter(viewport());
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(viewport()->rect().adjusted(0, 8, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                         kEmptyText);
    }
}

} // namespace varnelo::ui
