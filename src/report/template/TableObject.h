// Table objects: a grid of memo cells. They are read as the ordinary memos they draw as, so the
// layout and every export place them like any other text.
#pragma once

#include "report/template/Template.h"

namespace varnelo::report {

struct TableRowCells {
    double height = 0;         // px
    QList<ReportObject> cells; // one per column, memos read from the cells' attributes
};

// The cells placed on the table's grid: the first at the table's Left/Top, each column and row
// after the ones before it. A cell with ColSpan/RowSpan covers the cells to its right and below,
// which are left out.
QList<ReportObject> expandTable(const ReportObject& table, const QList<double>& columnWidths,
                                const QList<TableRowCells>& rows);

} // namespace varnelo::report
