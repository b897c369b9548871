// Vertical bands: a page's bands laid out across it. Each horizontal band printed runs across
// them: a vertical header's column, one column for each row of a vertical data band, a vertical
// footer's; the horizontal band's objects within a vertical band's span print in each of its
// columns, reading both bands' rows. Columns that do not fit print on the next pages across.
#include "report/layout/EngineState.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace varnelo::report::engine {

// Each page width across runs the whole page again: a bound like a cross-tab's pages.
constexpr size_t kMaxColumnParts = 100;

void Engine::compileVertical(PageTree& tree) {
    std::vector<const Band*> bands;
    for (const Band& b : tree.page->bands)
        if (b.kind != BandKind::Child && attributeTrue(b.attributes, u"Vertical"_s)) bands.push_back(&b);
    std::stable_sort(bands.begin(), bands.end(),
                     [](const Band* a, const Band* b) { return a->rect.left() < b->rect.left(); });
    for (const Band* b : bands) {
        if (b->rect.width() <= 0) continue;
        VerticalBand& v = tree.vertical.emplace_back();
        v.band = b;
        v.repeats = b->kind == BandKind::Header;
        if (!b->isDataBand()) continue;
        const QString setName = b->dataSetName.isEmpty() ? b->dataSet : b->dataSetName;
        if (!setName.isEmpty()) {
            v.dataSet = dataSet(setName);
            if (!v.dataSet && !b->dataSet.isEmpty()) v.dataSet = dataSet(b->dataSet);
        }
        v.filter = parse(b->filter);
    }
}

// A vertical band's columns cross the horizontal bands it lies over on the design canvas (all of
// them without a height).
static bool crosses(const QRectF& vertical, const QRectF& horizontal) {
    return vertical.height() <= 0 ||
           (vertical.top() < horizontal.bottom() && horizontal.top() < vertical.bottom());
}

// Objects whose middle lies in a vertical band's span belong to its columns. Those a designer
// put on the vertical band itself belong to the horizontal band they lie on.
void Engine::splitCells(PageTree& tree, CompiledBand& cb) {
    if (tree.vertical.empty() || attributeTrue(cb.band->attributes, u"Vertical"_s)) return;
    const QRectF& own = cb.band->rect;
    std::vector<VerticalCell> cells;
    bool any = false;
    for (const VerticalBand& v : tree.vertical) {
        VerticalCell& cell = cells.emplace_back(VerticalCell{&v, {}});
        for (const ReportObject& o : v.band->objects) {
            const double middle = v.band->rect.top() + o.rect.center().y();
            if (o.kind == ObjectKind::Subreport || o.kind == ObjectKind::CrossTab || middle < own.top() ||
                middle >= own.bottom())
                continue;
            ReportObject& moved = tree.movedObjects.emplace_back(o);
            moved.rect.translate(v.band->rect.topLeft() - own.topLeft());
            cell.objects.push_back(compile(moved));
            any = true;
        }
    }
    std::vector<CompiledObject> fixed;
    for (CompiledObject& co : cb.objects) {
        const double middle = cb.band->rect.left() + co.object->rect.center().x();
        const auto cell = std::find_if(cells.begin(), cells.end(), [&](const VerticalCell& c) {
            const QRectF& span = c.column->band->rect;
            return middle >= span.left() && middle < span.right() && crosses(span, own);
        });
        if (cell == cells.end()) {
            fixed.push_back(std::move(co));
        } else {
            cell->objects.push_back(std::move(co));
            any = true;
        }
    }
    cb.objects = std::move(fixed);
    if (any) cb.cells = std::move(cells);
}

void Engine::forEachColumn(const std::vector<VerticalCell>& cells,
                           const std::function<bool(const VerticalCell&, bool repeats)>& visit) {
    for (const VerticalCell& cell : cells) {
        const VerticalBand& v = *cell.column;
        if (!v.band->visible) continue;
        if (!v.band->isDataBand()) {
            if (!visit(cell, v.repeats)) return;
            continue;
        }
        DataSet* set = v.dataSet;
        if (set && !set->isOpen()) querySet(*set);
        const int rows = set ? set->recordCount() : v.band->rowCount;
        const int saved = set ? set->recNo() : 0;
        bool goOn = true;
        for (int row = 0; row < rows && goOn; ++row) {
            if (set) set->setRecNo(row);
            if (!v.filter.isEmpty() && !truthy(v.filter, true)) continue;
            goOn = visit(cell, false);
        }
        if (set) set->setRecNo(saved);
        if (!goOn) return;
    }
}

void Engine::printCells(const CompiledBand& cb, QPointF origin,
                        const std::function<void(const CompiledObject&, QPointF)>& place) {
    if (cb.cells.empty()) return;
    const double canvasLeft = origin.x() - cb.band->rect.left();
    const double right = m_result.report.pages.back().widthPx() - m_page->rightMargin * kPixelsPerMm + 0.5;
    double x = cb.cells.front().column->band->rect.left();
    size_t index = 0;
    bool cut = false;
    for (const VerticalCell& cell : cb.cells)
        for (AggState* s : cell.column->aggregates)
            if (!(s->node->flags & AggregateNode::RunningTotal)) s->reset();
    forEachColumn(cb.cells, [&](const VerticalCell& cell, bool repeats) {
        const QRectF& span = cell.column->band->rect;
        // Rows printed on the pages across before this one count too: a footer after the last
        // column sums them all.
        if (cell.column->band->isDataBand()) accumulate(cell.column->aggregates);
        if (!repeats) {
            const size_t column = index++;
            if (column < m_columnFrom) return true;
            if (column >= m_columnTo) return false;
        }
        if (canvasLeft + x + span.width() > right) {
            cut = true;
            return false;
        }
        const QPointF at(origin.x() + x - span.left(), origin.y());
        for (const CompiledObject& co : cell.objects)
            place(co, at);
        x += span.width();
        return true;
    });
    if (cut)
        addError(
            u"Dikey bantların sütunları sayfaya sığmıyor; sığmayanlar basılmadı: %1"_s.arg(cb.band->name));
}

std::vector<std::pair<size_t, size_t>> Engine::columnParts(PageTree& tree) {
    constexpr size_t all = std::numeric_limits<size_t>::max();
    if (tree.vertical.empty()) return {{0, all}};
    const ReportPage& p = *tree.page;
    const double width = attributeTrue(p.attributes, u"EndlessWidth"_s)
                             ? std::max(p.paperWidth, kMaxEndlessPageMm)
                             : p.paperWidth;
    std::vector<VerticalCell> cells;
    for (const VerticalBand& v : tree.vertical)
        cells.push_back({&v, {}});
    double room =
        (width - p.leftMargin - p.rightMargin) * kPixelsPerMm - tree.vertical.front().band->rect.left();
    for (const VerticalBand& v : tree.vertical)
        if (v.repeats && v.band->visible) room -= v.band->rect.width();
    std::vector<std::pair<size_t, size_t>> parts{{0, all}};
    size_t index = 0;
    double used = 0;
    bool cut = false;
    forEachColumn(cells, [&](const VerticalCell& cell, bool repeats) {
        if (repeats) return true;
        const double w = cell.column->band->rect.width();
        if (used > 0 && used + w > room + 0.5) {
            parts.back().second = index;
            if (parts.size() == kMaxColumnParts) {
                cut = true;
                return false;
            }
            parts.emplace_back(index, all);
            used = 0;
        }
        used += w;
        ++index;
        return true;
    });
    if (cut)
        addError(u"Dikey bantların sütunları %1 sayfa genişliğine sığmıyor; ilk %1 genişliği basıldı"_s.arg(
            kMaxColumnParts));
    return parts;
}

} // namespace varnelo::report::engine
