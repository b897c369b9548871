// Cross-tabs: a pivot table over a data set (TfrxDBCrossView) or over values a script adds
// (TfrxCrossView). The template keeps rows, columns and cells as field lists; how each part looks
// is a list of memos in an XML document stored in the object's PropData.
#pragma once

#include "report/template/Template.h"

#include <memory>

namespace varnelo::report {

struct CrossTabData {
    enum class Function { None, Sum, Min, Max, Average, Count }; // the format's numbering 0..5
    enum class Sort { Ascending, Descending, None };             // 0..2

    bool dataBound = true; // false: TfrxCrossView, whose values a script adds
    // Field names or expressions, one per level.
    QStringList rowFields, columnFields, cellFields;
    int rowLevels = 0, columnLevels = 0, cellLevels = 1;
    QList<Function> cellFunctions;   // one per cell level; missing: Sum
    QList<Sort> rowSort, columnSort; // one per level; missing: Ascending

    // The memos of each part, in the order the document lists them.
    QList<ReportObject> cellMemos;        // cellLevels x (rowLevels+1) x (columnLevels+1)
    QList<ReportObject> cellHeaderMemos;  // captions of the cell levels
    QList<ReportObject> columnMemos;      // one per column level
    QList<ReportObject> columnTotalMemos; // [0] grand total, [n] the subtotal of level n
    QList<ReportObject> cornerMemos;
    QList<ReportObject> rowMemos;
    QList<ReportObject> rowTotalMemos;
    // Objects drawn inside each cell memo (shapes, markers), parallel to cellMemos; their places
    // are inside the memo's.
    QList<QList<ReportObject>> cellChildren;

    bool showColumnHeader = true, showRowHeader = true, showCorner = true;
    bool showColumnTotal = true, showRowTotal = true, showTitle = true;
    bool autoSize = true;
    bool downThenAcross = false; // pages of a wide and long grid: down the rows first
    bool plainCells = false, joinEqualCells = false;
    double addWidth = 0, addHeight = 0; // px added to measured sizes
    QString nextCross;
    double nextCrossGap = 0;

    // The memo of a cell: rowTotal / columnTotal 0 for data, else 1 + the level counted from the
    // innermost total (the grand total last).
    const ReportObject* cellMemo(int cellLevel, int rowKind, int columnKind) const;
};

// The cross-tab's model from its attributes and its PropData "Memos" document; memos take the
// cross-tab's font as their parent font.
std::shared_ptr<const CrossTabData> readCrossTab(const QString& className, const AttributeMap& attributes,
                                                 const Font& font);

// Sections of the memo document, read leniently: later sections hold items such as `<item 1/>`
// that no XML parser accepts. Each section maps to its entries: an element's attributes, and for
// bare words (`1`) the attribute "" holding the word; elements inside an entry are its children.
struct CrossTabEntry {
    QString tag;
    AttributeMap attributes;
    QList<std::pair<QString, AttributeMap>> children;
};
struct CrossTabSection {
    QString name;
    QList<CrossTabEntry> entries;
};
QList<CrossTabSection> readCrossTabDocument(QStringView xml);

} // namespace varnelo::report
