/*
 * Turns the objects of a page into spans of grid cells in two passes. The first rounds the edges
 * of each object that isn't skipped and builds the axes from them. The second maps each object
 * back to a range of cells and claims them in an ownership table, Cells before Pictures, so no
 * grid cell belongs to two objects. An object that finds its span partly taken shrinks to a free
 * block or is recorded as dropped. Callers wanting common columns run sharedColumns first and pass
 * its result to buildPageGrid.
 */
#include "report/export/PageGrid.h"

#include "common/Error.h"
#include "report/layout/PageSpill.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace varnelo::report {

// A tie goes to the lower edge: with edges 0, 10, 20, position 15 gives index 1. Positions outside
// the axis snap to its first or last edge.
int GridAxis::nearest(double pos) const {
    if (edges.empty()) return 0;
    const auto it = std::lower_bound(edges.begin(), edges.end(), pos);
    if (it == edges.begin()) return 0;
    if (it == edges.end()) return int(edges.size()) - 1;
    const int i = int(it - edges.begin());
    return (pos - edges[i - 1] <= edges[i] - pos) ? i - 1 : i;
}

GridAxis GridAxis::fromPositions(std::vector<int> positions) {
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return GridAxis{std::move(positions)};
}

QRectF gridArea(const PreparedItem& item) {
    if (item.kind != PreparedItem::Kind::Line) return item.rect.normalized();
    QRectF r = QRectF(item.line.p1(), item.line.p2()).normalized();
    // Only a flat direction is widened: a horizontal line of width 3 at y = 10 covers 8.5 to 11.5,
    // while a slanted line keeps its bounding box.
    const double half = std::max(item.frame.top.width, 1.0) / 2;
    if (r.width() < 1) r.adjust(-half, 0, half, 0);
    if (r.height() < 1) r.adjust(0, -half, 0, half);
    return r;
}

namespace {

int edge(double pos) {
    // Positions far outside any page are clamped so the int conversion stays defined.
    return int(std::lround(std::clamp(pos, -1.0e6, 1.0e6)));
}

// A line that only gives edges gives its own position, not its stroke's box.
QRectF areaFor(const PreparedItem& item, GridRole role) {
    if (role == GridRole::Edges && item.kind == PreparedItem::Kind::Line)
        return QRectF(item.line.p1(), item.line.p2()).normalized();
    return gridArea(item);
}

// [first, last) cells an area spans on an axis; empty when the axis has no cell.
std::pair<int, int> span(const GridAxis& axis, double from, double to) {
    const int count = axis.cellCount();
    if (count == 0) return {0, 0};
    int a = axis.nearest(edge(from)), b = axis.nearest(edge(to));
    // Both ends can snap to one edge, and the object still gets one cell. On the last edge that
    // cell would lie past the axis, so the range moves back: with 3 cells, 3..3 becomes 3..4 and
    // then 2..3.
    if (b <= a) b = a + 1;
    if (b > count) {
        b = count;
        a = std::min(a, count - 1);
    }
    return {a, b};
}

} // namespace

GridAxis sharedColumns(const PreparedReport& report, const GridRoleOf& roleOf) {
    std::vector<int> xs;
    for (const PreparedPage& stored : report.pages) {
        const LoadedPage page(stored);
        for (const PreparedItem& item : page->items) {
            const GridRole role = roleOf(item);
            // Skipping must match buildPageGrid's roles; an object left out here adds no edges and
            // would later snap to its neighbours' edges.
            if (role == GridRole::Skip) continue;
            const QRectF a = areaFor(item, role);
            xs.push_back(edge(a.left()));
            xs.push_back(edge(a.right()));
        }
    }
    return GridAxis::fromPositions(std::move(xs));
}

PageGrid buildPageGrid(const PreparedPage& page, const GridRoleOf& roleOf, const GridAxis* columns) {
    PageGrid grid;
    std::vector<GridRole> roles(page.items.size());
    std::vector<QRectF> areas(page.items.size());
    std::vector<int> xs, ys;
    for (size_t i = 0; i < page.items.size(); ++i) {
        roles[i] = roleOf(page.items[i]);
        if (roles[i] == GridRole::Skip) continue;
        areas[i] = areaFor(page.items[i], roles[i]);
        if (!columns) {
            xs.push_back(edge(areas[i].left()));
            xs.push_back(edge(areas[i].right()));
        }
        ys.push_back(edge(areas[i].top()));
        ys.push_back(edge(areas[i].bottom()));
    }
    grid.columns = columns ? *columns : GridAxis::fromPositions(std::move(xs));
    grid.rows = GridAxis::fromPositions(std::move(ys));

    const int nr = grid.rowCount(), nc = grid.columnCount();
    // Objects scattered over every pixel of a huge page would make a grid of billions of cells.
    if (size_t(nr) * size_t(nc) > kMaxGridCells)
        throw Error(u"Sayfa tabloya çevrilemiyor: %1 x %2 hücre gerekiyor."_s.arg(nr).arg(nc));
    // Row by row, so cell (r, c) sits at r * nc + c; -1 means free.
    std::vector<int> owner(size_t(nr) * size_t(nc), -1); // index into grid.cells
    auto isFree = [&](int r, int c) { return owner[size_t(r) * nc + c] < 0; };
    auto take = [&](const GridCell& cell) {
        const int index = int(grid.cells.size());
        for (int r = cell.row; r < cell.row + cell.rowSpan; ++r)
            std::fill_n(owner.begin() + qsizetype(size_t(r) * nc + cell.column), cell.columnSpan, index);
        grid.cells.push_back(cell);
    };

    auto place = [&](size_t i, bool clip) {
        const auto [c0, c1] = span(grid.columns, areas[i].left(), areas[i].right());
        const auto [r0, r1] = span(grid.rows, areas[i].top(), areas[i].bottom());
        // Without a cell on one of the axes there is no owner to name, hence -1.
        if (c1 == c0 || r1 == r0) {
            grid.dropped.push_back({int(i), -1});
            return;
        }
        bool allFree = true;
        // The first free cell of the span, row by row from its top.
        int fr = -1, fc = -1;
        for (int r = r0; r < r1; ++r)
            for (int c = c0; c < c1; ++c)
                if (!isFree(r, c))
                    allFree = false;
                else if (fr < 0)
                    fr = r, fc = c;
        if (allFree) {
            take({int(i), r0, c0, r1 - r0, c1 - c0, false});
            return;
        }
        if (fr < 0) {
            grid.dropped.push_back({int(i), owner[size_t(r0) * nc + c0]});
            return;
        }
        // Text keeps the free block at its own top-left cell; a picture the one at its first free cell.
        if (!clip) {
            if (!isFree(r0, c0)) {
                grid.dropped.push_back({int(i), owner[size_t(r0) * nc + c0]});
                return;
            }
            fr = r0, fc = c0;
        }
        // Grows right along the first row, then down while the full width stays free. In a span of
        // 2 rows by 3 columns with only its top-right cell taken, the result is 2 by 2, and the
        // bottom-right cell stays free for a later object.
        int ce = fc + 1;
        while (ce < c1 && isFree(fr, ce))
            ++ce;
        auto rowFree = [&](int r) {
            for (int c = fc; c < ce; ++c)
                if (!isFree(r, c)) return false;
            return true;
        };
        int re = fr + 1;
        while (re < r1 && rowFree(re))
            ++re;
        take({int(i), fr, fc, re - fr, ce - fc, true});
    };
    for (size_t i = 0; i < page.items.size(); ++i)
        if (roles[i] == GridRole::Cell) place(i, false);
    for (size_t i = 0; i < page.items.size(); ++i)
        if (roles[i] == GridRole::Picture) place(i, true);
    return grid;
}

} // namespace varnelo::report
