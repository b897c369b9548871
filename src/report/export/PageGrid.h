// The cell grid of a prepared page, shared by the exports that lay pages out as tables (Excel,
// HTML): columns and rows come from the distinct edges of the objects, and each object that gets
// a cell covers the columns and rows it spans. Nothing here knows a file format.
#pragma once

#include "report/layout/PreparedReport.h"

#include <functional>
#include <vector>

namespace varnelo::report {

// Sorted distinct edges in whole page pixels; cell i runs from edges[i] to edges[i + 1].
struct GridAxis {
    std::vector<int> edges;

    int cellCount() const { return edges.size() < 2 ? 0 : int(edges.size()) - 1; }
    int size(int cell) const { return edges[cell + 1] - edges[cell]; }
    // The index of the edge nearest to pos (0 for an empty axis).
    int nearest(double pos) const;
    static GridAxis fromPositions(std::vector<int> positions);
};

// What an object is to the grid.
enum class GridRole {
    Skip,    // plays no part
    Edges,   // gives edges, gets no cell (Excel draws lines and frames as cell borders)
    Cell,    // gets the cell at its top-left, merged over its span; placed first; when some of
             // its span is taken, the free block at its top-left cell (clipped = true)
    Picture, // gets its span after every Cell; when some of it is taken, the free block at its
             // first free cell (clipped = true); nothing when no cell of it is free
};

struct GridCell {
    int item = -1; // index into the page's items
    int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
    bool clipped = false;
};

struct PageGrid {
    GridAxis columns, rows;
    std::vector<GridCell> cells; // Cell roles in drawing order, then Pictures in drawing order
    // Items that found no free cell, each with the cell (index into cells) that holds its
    // top-left corner, -1 when none: exports may show a dropped text with that cell's.
    struct Dropped {
        int item;
        int into;
    };
    std::vector<Dropped> dropped;

    int rowCount() const { return rows.cellCount(); }
    int columnCount() const { return columns.cellCount(); }
};

using GridRoleOf = std::function<GridRole(const PreparedItem&)>;

// The area an object takes on the page in px: its rectangle, normalised; for a line the stroke's
// box (at least one pixel across).
QRectF gridArea(const PreparedItem& item);

// The column edges of all pages together, for exports that put every page under the same columns.
GridAxis sharedColumns(const PreparedReport& report, const GridRoleOf& roleOf);

constexpr size_t kMaxGridCells = size_t(1) << 22;

// The page's grid. columns: shared columns to use instead of the page's own. Raises Error when
// the grid would have more than kMaxGridCells cells.
PageGrid buildPageGrid(const PreparedPage& page, const GridRoleOf& roleOf, const GridAxis* columns = nullptr);

} // namespace varnelo::report
