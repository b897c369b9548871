// Cross-tabs on pages: the grid of a cross-tab's records cut into parts that fit the page, each
// part with the column headers above it and the row headers beside it, the parts on further pages
// down then across or across then down. The cells are ordinary text items, so every export shows
// them without knowing what a cross-tab is.
#include "report/layout/EngineState.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace varnelo::report::engine {

namespace {

constexpr size_t kMaxCrossTabPages = 2000;

// Runs of grid lines [first, end) that fit in the room; the first may have less room than the
// others. Each run takes at least one line.
std::vector<std::pair<int, int>> runs(const std::vector<double>& sizes, int from, double firstRoom,
                                      double room) {
    std::vector<std::pair<int, int>> out;
    const int n = int(sizes.size());
    int start = from;
    while (start < n) {
        const double limit = out.empty() ? firstRoom : room;
        double used = 0;
        int end = start;
        while (end < n && (end == start || used + sizes[size_t(end)] <= limit + 0.01))
            used += sizes[size_t(end++)];
        out.emplace_back(start, end);
        start = end;
    }
    if (out.empty()) out.emplace_back(from, from);
    return out;
}

double total(const std::vector<double>& sizes, int first, int end) {
    double sum = 0;
    for (int i = first; i < end; ++i)
        sum += sizes[size_t(i)];
    return sum;
}

// Offsets of the lines shown in a part: the header lines, then the part's own; -1 elsewhere.
std::vector<double> offsets(const std::vector<double>& sizes, int headers, std::pair<int, int> part) {
    std::vector<double> at(sizes.size() + 1, -1);
    double pos = 0;
    for (int i = 0; i < headers; ++i) {
        at[size_t(i)] = pos;
        pos += sizes[size_t(i)];
    }
    for (int i = part.first; i < part.second; ++i) {
        at[size_t(i)] = pos;
        pos += sizes[size_t(i)];
    }
    return at;
}

// The lines of a cell's span shown in a part: headers keep to the header lines, others to the part.
std::pair<int, int> clip(int first, int span, int headers, std::pair<int, int> part) {
    const int lo = first < headers ? first : std::max(first, part.first);
    const int hi = first < headers ? std::min(first + span, headers) : std::min(first + span, part.second);
    return {lo, hi};
}

} // namespace

void Engine::collectCrossTab(const ReportObject& o, CrossTabValues& values) {
    const CrossTabData& d = *o.crossTab;
    if (!d.dataBound) {
        // Filled by the script: its OnBeforePrint (or any earlier handler) calls AddValue.
        if (m_script) {
            const QString routine = m_script->handler(o.attributes, u"OnBeforePrint"_s);
            if (!routine.isEmpty()) m_script->fire(routine, &o);
            for (const auto& [rows, columns, cells] : m_crossTabAdds.take(&o))
                values.addValue(rows, columns, cells);
        }
        return;
    }
    const QString alias = o.dataSetName.isEmpty() ? o.dataSet : o.dataSetName;
    if (alias.isEmpty()) return;
    DataSet* set = dataSet(alias);
    if (!set) {
        addError(u"Veri kümesi bulunamadı: %1"_s.arg(alias));
        return;
    }
    if (!follow(*set)) return;
    // A line of a field list is a field of the set, else an expression.
    struct Source {
        int field = -1;
        Expression expression;
    };
    const auto sources = [&](const QStringList& lines, int levels) {
        std::vector<Source> out;
        for (int i = 0; i < levels && i < lines.size(); ++i) {
            Source s;
            s.field = set->fieldIndex(lines[i]);
            if (s.field < 0) s.expression = parse(lines[i]);
            out.push_back(std::move(s));
        }
        return out;
    };
    const std::vector<Source> rows = sources(d.rowFields, d.rowLevels);
    const std::vector<Source> columns = sources(d.columnFields, d.columnLevels);
    const std::vector<Source> cells = sources(d.cellFields, d.cellLevels);
    const auto read = [&](const std::vector<Source>& from) {
        QVariantList out;
        for (const Source& s : from)
            out.append(s.field >= 0 ? set->value(s.field) : evaluate(s.expression));
        return out;
    };
    const int saved = set->recNo();
    for (set->first(); !set->eof(); set->next())
        values.addValue(read(rows), read(columns), read(cells));
    set->setRecNo(saved);
}

void Engine::printCrossTabCell(const CrossTabCell& c, const QString& name, const QRectF& rect,
                               std::vector<PreparedItem>& items) {
    const ReportObject& memo = *c.memo;
    m_crossCell = CrossCell{c.value, c.line};
    // The handler may change the memo's look (and its shapes'), which this cell then takes.
    if (m_script && !memo.attributes.value(u"OnBeforePrint"_s).isEmpty()) {
        const QString routine = m_script->handler(memo.attributes, u"OnBeforePrint"_s);
        if (routine.isEmpty())
            addError(u"\"%1\" hücresinin OnBeforePrint yordamı betikte yok: %2"_s.arg(
                name, memo.attributes.value(u"OnBeforePrint"_s)));
        else
            m_script->fire(routine, &memo);
    }
    if (memo.visible) {
        PreparedItem& item = items.emplace_back(prototypeOf(memo, {}));
        item.name = name;
        item.rect = rect;
        item.text = c.text;
        item.value = c.value;
        const value::Kind kind = value::kindOf(c.value);
        item.valueType = value::isNumber(kind) ? PreparedItem::ValueType::Number
                         : value::isDate(kind) ? PreparedItem::ValueType::Date
                                               : PreparedItem::ValueType::Text;
        const MemoData* m = memo.memo();
        if (m && !m->highlight.condition.isEmpty()) {
            auto it = m_crossHighlights.find(&memo);
            if (it == m_crossHighlights.end())
                it = m_crossHighlights.insert(&memo, parse(m->highlight.condition));
            if (truthy(*it, false)) {
                item.font = m->highlight.font;
                if (m->highlight.fill.isValid()) item.fill = m->highlight.fill;
            }
        }
    }
    if (c.inside) {
        for (const ReportObject& shape : *c.inside) {
            if (!shape.visible) continue;
            PreparedItem& item = items.emplace_back(prototypeOf(shape, {}));
            item.name = name;
            item.rect = shape.rect.translated(rect.topLeft());
            if (shape.kind == ObjectKind::Line) item.line = shape.lineGeometry().translated(rect.topLeft());
        }
    }
    m_crossCell.reset();
}

double Engine::printCrossTab(const ReportObject& o, double x, double y, double* rightEdge) {
    CrossTabValues values(*o.crossTab);
    collectCrossTab(o, values);
    const CrossTabGrid g = buildCrossTabGrid(values, m_settings.format);
    if (rightEdge) *rightEdge = x;
    if (g.isEmpty()) return y;

    const double right = m_result.report.pages.back().widthPx() - m_page->rightMargin * kPixelsPerMm;
    const double headerWidth = total(g.columnWidths, 0, g.headerColumns);
    const double headerHeight = total(g.rowHeights, 0, g.headerRows);
    const double roomX = right - x - headerWidth;
    const auto columnParts = runs(g.columnWidths, g.headerColumns, roomX, roomX);
    if (g.headerRows < int(g.rowHeights.size()) &&
        y + headerHeight + g.rowHeights[size_t(g.headerRows)] > m_bodyBottom + 0.01 && y > m_bodyTop + 0.01) {
        newPage();
        y = m_y;
    }
    const auto rowParts = runs(g.rowHeights, g.headerRows, m_bodyBottom - y - headerHeight,
                               m_bodyBottom - m_bodyTop - headerHeight);

    std::vector<std::pair<std::pair<int, int>, std::pair<int, int>>> parts; // rows, columns
    if (o.crossTab->downThenAcross) {
        for (const auto& c : columnParts)
            for (const auto& r : rowParts)
                parts.push_back({r, c});
    } else {
        for (const auto& r : rowParts)
            for (const auto& c : columnParts)
                parts.push_back({r, c});
    }
    if (parts.size() > kMaxCrossTabPages) {
        addError(u"Çapraz tablo \"%1\" %2 sayfaya sığmıyor; ilk %2 sayfası basıldı"_s.arg(o.name).arg(
            kMaxCrossTabPages));
        parts.resize(kMaxCrossTabPages);
    }
    double bottom = y;
    for (size_t p = 0; p < parts.size(); ++p) {
        if (p > 0) {
            newPage();
            y = m_y;
        }
        const auto [rowPart, columnPart] = parts[p];
        const std::vector<double> xs = offsets(g.columnWidths, g.headerColumns, columnPart);
        const std::vector<double> ys = offsets(g.rowHeights, g.headerRows, rowPart);
        std::vector<PreparedItem>& items = m_result.report.pages.back().items;
        for (const CrossTabCell& c : g.cells) {
            const auto [c0, c1] = clip(c.column, c.columnSpan, g.headerColumns, columnPart);
            const auto [r0, r1] = clip(c.row, c.rowSpan, g.headerRows, rowPart);
            if (c0 >= c1 || r0 >= r1 || xs[size_t(c0)] < 0 || ys[size_t(r0)] < 0) continue;
            const QRectF rect(x + xs[size_t(c0)], y + ys[size_t(r0)], total(g.columnWidths, c0, c1),
                              total(g.rowHeights, r0, r1));
            printCrossTabCell(c, o.name, rect, items);
        }
        if (rightEdge)
            *rightEdge = std::max(*rightEdge, x + headerWidth +
                                                  total(g.columnWidths, columnPart.first, columnPart.second));
        bottom = y + headerHeight + total(g.rowHeights, rowPart.first, rowPart.second);
    }
    return bottom;
}

namespace {

const ReportObject* findCrossTab(const std::vector<const ReportObject*>& list, const QString& name) {
    if (name.isEmpty()) return nullptr;
    for (const ReportObject* o : list)
        if (o->name.compare(name, Qt::CaseInsensitive) == 0) return o;
    return nullptr;
}

// Cross-tabs another one names as its next: they print beside it, not in their own place.
bool isNextOfAnother(const ReportObject* o, const std::vector<const ReportObject*>& list) {
    for (const ReportObject* other : list)
        if (other != o && findCrossTab(list, other->crossTab->nextCross) == o) return true;
    return false;
}

} // namespace

double Engine::printCrossTabChain(const ReportObject& first, double x, double y,
                                  const std::vector<const ReportObject*>& siblings) {
    QSet<const ReportObject*> printed;
    const double left = x;
    double bottom = y;
    for (const ReportObject* o = &first; o && !printed.contains(o);
         o = findCrossTab(siblings, o->crossTab->nextCross)) {
        printed.insert(o);
        const size_t pages = m_result.report.pages.size();
        double right = x;
        const double end = printCrossTab(*o, x, y, &right);
        if (m_result.report.pages.size() != pages) {
            // It went on over pages: the next one starts under its last part.
            x = left;
            y = bottom = end;
            continue;
        }
        bottom = std::max(bottom, end);
        x = right + o->crossTab->nextCrossGap;
    }
    return bottom;
}

void Engine::runCrossTabs(CompiledBand* cb, double top, size_t page) {
    double bottom = m_y;
    for (const ReportObject* o : cb->crossTabs) {
        if (isNextOfAnother(o, cb->crossTabs)) continue;
        const bool samePage = m_result.report.pages.size() == page;
        const double y = samePage ? top + o->rect.top() : bottom;
        const double end = printCrossTabChain(*o, m_left + m_xOffset + cb->band->rect.left() + o->rect.left(),
                                              y, cb->crossTabs);
        bottom = samePage && m_result.report.pages.size() == page ? std::max(bottom, end) : end;
    }
    m_y = bottom;
}

void Engine::runPageCrossTabs() {
    if (!m_tree || m_tree->pageCrossTabs.empty()) return;
    if (!m_pageOpen) startPage(false);
    std::vector<const ReportObject*> ordered = m_tree->pageCrossTabs;
    std::stable_sort(ordered.begin(), ordered.end(), [](const ReportObject* a, const ReportObject* b) {
        return a->rect.top() < b->rect.top();
    });
    for (const ReportObject* o : ordered) {
        if (isNextOfAnother(o, ordered)) continue;
        const double y = std::max(m_y, m_page->topMargin * kPixelsPerMm + o->rect.top());
        m_y = printCrossTabChain(*o, m_left + o->rect.left(), y, ordered);
    }
}

} // namespace varnelo::report::engine
