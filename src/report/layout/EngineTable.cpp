// Table objects print as their cells, ordinary memos. When a cell grows with its text, its row
// grows with it: every cell of the row takes the row's new height and the rows below move down.
#include "report/layout/EngineState.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace varnelo::report::engine {

namespace {

struct Cell {
    const ReportObject* object;
    PreparedItem* item;
};

void stretchTable(const std::vector<Cell>& cells, double originY, double& height) {
    std::vector<double> tops;
    for (const Cell& c : cells)
        tops.push_back(c.object->rect.top());
    std::sort(tops.begin(), tops.end());
    tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
    const auto rowOf = [&](double y) {
        return size_t(std::lower_bound(tops.begin(), tops.end(), y) - tops.begin());
    };
    // The rows a cell covers: from its own to the last one starting above its bottom.
    const auto span = [&](const Cell& c) {
        const size_t first = rowOf(c.object->rect.top());
        size_t last = first;
        while (last + 1 < tops.size() && tops[last + 1] < c.object->rect.bottom() - 0.01)
            ++last;
        return std::pair{first, last};
    };
    std::vector<double> extra(tops.size(), 0);
    for (const Cell& c : cells)
        if (const auto [first, last] = span(c); first == last)
            extra[first] = std::max(extra[first], c.item->rect.height() - c.object->rect.height());
    std::vector<double> shift(tops.size() + 1, 0);
    for (size_t r = 0; r < tops.size(); ++r)
        shift[r + 1] = shift[r] + extra[r];
    for (const Cell& c : cells) {
        const auto [first, last] = span(c);
        c.item->rect.moveTop(c.item->rect.top() + shift[first]);
        c.item->rect.setHeight(c.object->rect.height() + shift[last + 1] - shift[first]);
        height = std::max(height, c.item->rect.bottom() - originY);
    }
}

} // namespace

void stretchTableRows(const std::vector<CompiledObject>& objects, std::vector<PreparedItem>& out,
                      size_t first, double originY, double& height) {
    // Items follow the visible objects in order; a table's cells are read one after another.
    std::vector<Cell> table;
    size_t index = first;
    for (const CompiledObject& co : objects) {
        if (!co.object->visible) continue;
        PreparedItem* item = &out[index++];
        if (co.object->className == u"TfrxTableCell"_s) {
            table.push_back({co.object, item});
            continue;
        }
        if (!table.empty()) stretchTable(table, originY, height);
        table.clear();
    }
    if (!table.empty()) stretchTable(table, originY, height);
}

} // namespace varnelo::report::engine
