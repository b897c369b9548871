// A cross-tab's grid: the values of its records summed per row and column (and per subtotal and
// grand total), sorted, and laid out as cells in grid units with the sizes of their rows and
// columns. The engine places the grid on pages; a script fills a script-bound cross-tab through
// CrossTabValues::addValue.
#pragma once

#include "report/expressions/FormatSettings.h"
#include "report/template/CrossTab.h"

#include <QVariant>
#include <vector>

namespace varnelo::report {

class CrossTabValues {
public:
    explicit CrossTabValues(const CrossTabData& data) : m_data(data) {}

    // One record: a value per row level, per column level and per cell level (missing ones null).
    void addValue(const QVariantList& rows, const QVariantList& columns, const QVariantList& cells);
    bool isEmpty() const { return m_records.empty(); }

    struct Record {
        QVariantList rows, columns, cells;
    };
    const std::vector<Record>& records() const { return m_records; }
    const CrossTabData& data() const { return m_data; }

private:
    const CrossTabData& m_data;
    std::vector<Record> m_records;
};

struct CrossTabCell {
    enum class Part { Cell, CellHeader, Column, ColumnTotal, Corner, Row, RowTotal, Title };
    Part part = Part::Cell;
    int row = 0, column = 0; // grid units
    int rowSpan = 1, columnSpan = 1;
    QString text;
    QVariant value;                              // cells: the aggregate
    const ReportObject* memo = nullptr;          // the look: a memo of the template, or a plain framed one
    int cellLevel = 0;                           // cells: which of the cell fields
    int line = 0;                                // cells and row headers: the data row, from 1
    const QList<ReportObject>* inside = nullptr; // cells: the shapes the memo holds
};

struct CrossTabGrid {
    std::vector<double> columnWidths, rowHeights; // px
    int headerRows = 0, headerColumns = 0;        // repeated on every page the grid continues on
    std::vector<CrossTabCell> cells;

    bool isEmpty() const { return cells.empty(); }
};

// Sums the records, sorts rows and columns, adds subtotals and grand totals and sizes the grid.
// Several cell fields stand side by side (PlainCells) or under each other, their captions above
// or beside them; the title row above the column headers names the column fields.
CrossTabGrid buildCrossTabGrid(const CrossTabValues& values, const FormatSettings& settings);

} // namespace varnelo::report
