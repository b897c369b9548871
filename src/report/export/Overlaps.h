// Objects that overlap on a prepared page, for exports that lay a page out as a table of cells
// and so cannot stack one object over another (HTML): each region of overlapping objects is
// drawn as one picture instead. Nothing here knows a file format.
#pragma once

#include "report/layout/PreparedReport.h"

#include <QRect>
#include <vector>

namespace varnelo::report {

struct OverlapRegion {
    std::vector<int> items; // indexes into the page's items, in drawing order
    QRect box;              // whole page pixels; no other object of the page reaches into it
};

struct PageOverlaps {
    std::vector<OverlapRegion> regions; // in the drawing order of their first items
    // Texts that draw nothing (no text, fill or frame) lying over others: they need no cell.
    std::vector<int> hidden;

    bool empty() const { return regions.empty() && hidden.empty(); }
};

// Positions are rounded to whole pixels as the page grid rounds them. Two objects overlap when
// their rectangles share area; a line counts as its own path, not its stroke, so a line along an
// edge, objects side by side and a line ending on another merely touch. A region also takes in
// whatever reaches into the rectangle around it, since it becomes one rectangular picture.
PageOverlaps findOverlaps(const PreparedPage& page);

} // namespace varnelo::report
