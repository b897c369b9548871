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
    setWordWrap(false); // one line per job; the tool tip and the dialog hold the rest
    // The other columns follow their contents; the shared ones are fitted once they settled.
    m_fit.setSingleShot(true);
    m_fit.setInterval(0);
    connect(&m_fit, &QTimer::timeout, this, &JobListView::fitSharedColumns);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column) {
        if (!m_shared.contains(column)) m_fit.start();
    });
}

void JobListView::setSharedColumns(QList<int> columns) {
    m_shared = std::move(columns);
    fitSharedColumns();
}

void JobListView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    m_fit.start();
}

void JobListView::fitSharedColumns() {
    QHeaderView* header = horizontalHeader();
    if (m_shared.isEmpty() || header->count() == 0) return;
    int others = 0;
    for (int c = 0; c < header->count(); ++c)
        if (!m_shared.contains(c) && !header->isSectionHidden(c)) others += header->sectionSize(c);
    const int readable = header->fontMetrics().averageCharWidth() * 20;
    const bool room = viewport()->width() - others >= readable * int(m_shared.size());
    for (int c : std::as_const(m_shared)) {
        header->setSectionResizeMode(c, room ? QHeaderView::Stretch : QHeaderView::Interactive);
        if (!room) header->resizeSection(c, readable);
    }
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
