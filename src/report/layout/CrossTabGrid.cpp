#include "report/layout/CrossTabGrid.h"

#include "common/Error.h"
#include "report/expressions/ExpressionValue.h"
#include "report/expressions/Format.h"
#include "report/layout/TextLayout.h"

#include <algorithm>
#include <QHash>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

using Part = CrossTabCell::Part;
using Function = CrossTabData::Function;

// Rows or columns of one grid, and its cells: what one cross-tab may cost is bounded.
constexpr int kMaxPositions = 20'000;
constexpr size_t kMaxCells = 2'000'000;

const ReportObject& plainMemo() {
    static const ReportObject memo = [] {
        ReportObject o;
        o.kind = ObjectKind::Memo;
        o.className = u"TfrxMemoView"_s;
        o.rect = QRectF(0, 0, 80, 20);
        o.frame.sides = Frame::Left | Frame::Right | Frame::Top | Frame::Bottom;
        o.fill = QColor(Qt::transparent);
        o.data = MemoData{};
        return o;
    }();
    return memo;
}

// Cells without a memo of their own: numbers to the right, as in the designer's cells.
const ReportObject& plainCellMemo() {
    static const ReportObject memo = [] {
        ReportObject o = plainMemo();
        std::get<MemoData>(o.data).hAlign = HAlign::Right;
        return o;
    }();
    return memo;
}

const ReportObject* memoAt(const QList<ReportObject>& list, qsizetype i) {
    if (i >= 0 && i < list.size() && list[i].memo()) return &list[i];
    return &plainMemo();
}

// The text a memo of the document holds (captions), or the fallback when it holds none.
QString captionOf(const ReportObject* memo, const QString& fallback) {
    const QString text = memo->memo() ? memo->memo()->text.trimmed() : QString();
    return text.isEmpty() ? fallback : text;
}

// Field lists may name a field as an expression: its caption is the field's name.
QString fieldCaption(const QString& field) {
    QString s = field;
    s.remove(u'<').remove(u'>').remove(u'[').remove(u']');
    if (const qsizetype dot = s.lastIndexOf(u'.'); dot >= 0) s = s.mid(dot + 1);
    s.remove(u'"');
    return s.trimmed();
}

struct Acc {
    double sum = 0;
    qint64 count = 0;
    bool allInt = true;
    QVariant min, max, first;
};

int compareValues(const QVariant& a, const QVariant& b, const FormatSettings& s) {
    const value::Kind ka = value::kindOf(a), kb = value::kindOf(b);
    if (ka == value::Kind::Null || kb == value::Kind::Null)
        return ka == kb ? 0 : ka == value::Kind::Null ? -1 : 1;
    if ((value::isNumber(ka) && value::isNumber(kb)) || (value::isDate(ka) && value::isDate(kb))) {
        try {
            const double x =
                value::isDate(ka) ? value::toDayNumber(value::toDateTime(a, s)) : value::toDouble(a, s);
            const double y =
                value::isDate(kb) ? value::toDayNumber(value::toDateTime(b, s)) : value::toDouble(b, s);
            return x < y ? -1 : x > y ? 1 : 0;
        } catch (const varnelo::Error&) {
        }
    }
    return QString::localeAwareCompare(value::toString(a, s), value::toString(b, s));
}

void add(Acc& acc, const QVariant& v, Function f, const FormatSettings& s) {
    if (v.isNull()) return;
    if (acc.count == 0) acc.first = v;
    ++acc.count;
    if (f == Function::Sum || f == Function::Average) {
        try {
            acc.sum += value::toDouble(v, s);
            acc.allInt = acc.allInt && value::kindOf(v) == value::Kind::Int;
        } catch (const varnelo::Error&) {
            acc.allInt = false; // text that is no number adds nothing
        }
    } else if (f == Function::Min || f == Function::Max) {
        if (acc.min.isNull() || compareValues(v, acc.min, s) < 0) acc.min = v;
        if (acc.max.isNull() || compareValues(v, acc.max, s) > 0) acc.max = v;
    }
}

QVariant result(const Acc& acc, Function f) {
    if (acc.count == 0) return {};
    switch (f) {
    case Function::None:
        return acc.first;
    case Function::Sum:
        return acc.allInt ? QVariant(qint64(std::llround(acc.sum))) : QVariant(acc.sum);
    case Function::Min:
        return acc.min;
    case Function::Max:
        return acc.max;
    case Function::Average:
        return acc.sum / double(acc.count);
    case Function::Count:
        return acc.count;
    }
    return {};
}

// One axis (rows or columns): the distinct values of each level as a tree, node 0 the root.
struct Axis {
    struct Node {
        QVariant value;
        int depth = 0;
        std::vector<int> children;
    };
    // A row or column of the grid: a node's values (kind 0) or its total (kind: levels - depth).
    struct Position {
        int node = 0;
        int kind = 0;
    };
    struct Header {
        int level = 0, first = 0, count = 1, depth = 1;
        bool total = false;
        int node = 0;
    };

    std::vector<Node> nodes{Node{}};
    QHash<std::pair<int, QString>, int> index;
    std::vector<Position> positions;
    std::vector<Header> headers;

    static QString keyOf(const QVariant& v) {
        const value::Kind k = value::kindOf(v);
        if (k == value::Kind::Null) return u"\1"_s;
        if (value::isNumber(k)) return u"n"_s + QString::number(v.toDouble(), 'g', 17);
        return u"s"_s + v.toString();
    }
    int child(int parent, const QVariant& v) {
        const auto key = std::make_pair(parent, keyOf(v));
        if (auto it = index.constFind(key); it != index.cend()) return *it;
        const int id = int(nodes.size());
        nodes.push_back(Node{v, nodes[size_t(parent)].depth + 1, {}});
        nodes[size_t(parent)].children.push_back(id);
        index.insert(key, id);
        return id;
    }
    void sort(const QList<CrossTabData::Sort>& order, const FormatSettings& s) {
        for (Node& n : nodes) {
            const auto how = order.value(n.depth, CrossTabData::Sort::Ascending);
            if (how == CrossTabData::Sort::None) continue;
            std::stable_sort(n.children.begin(), n.children.end(), [&](int a, int b) {
                const int c = compareValues(nodes[size_t(a)].value, nodes[size_t(b)].value, s);
                return how == CrossTabData::Sort::Descending ? c > 0 : c < 0;
            });
        }
    }
    void flatten(int node, int levels, bool totals) {
        for (int c : nodes[size_t(node)].children) {
            if (int(positions.size()) >= kMaxPositions) return;
            const int first = int(positions.size());
            const int depth = nodes[size_t(c)].depth;
            if (depth == levels) {
                positions.push_back({c, 0});
            } else {
                flatten(c, levels, totals);
                if (totals) {
                    positions.push_back({c, levels - depth});
                    headers.push_back({depth, int(positions.size()) - 1, 1, levels - depth, true, c});
                }
            }
            headers.push_back({depth - 1, first, int(positions.size()) - first, 1, false, c});
        }
    }
    void build(int levels, bool totals) {
        if (levels == 0) {
            positions.push_back({0, 0});
            return;
        }
        flatten(0, levels, totals);
        if (totals && !positions.empty()) {
            positions.push_back({0, levels});
            headers.push_back({0, int(positions.size()) - 1, 1, levels, true, 0});
        }
    }
    void truncate(size_t size) {
        if (positions.size() <= size) return;
        positions.resize(size);
        std::erase_if(headers, [&](const Header& h) { return h.first >= int(size); });
        for (Header& h : headers)
            h.count = std::min(h.count, int(size) - h.first);
    }
};

QString display(const QVariant& v, const ReportObject* memo, const FormatSettings& s) {
    const MemoData* m = memo->memo();
    return displayText(v, m ? m->displayFormat : DisplayFormat{}, m && m->hideZeros, s);
}

void sizeGrid(CrossTabGrid& g, const CrossTabData& d) {
    const size_t cols = g.columnWidths.size(), rows = g.rowHeights.size();
    std::vector<QSizeF> need(g.cells.size());
    for (size_t i = 0; i < g.cells.size(); ++i) {
        const CrossTabCell& c = g.cells[i];
        const MemoData& m = *c.memo->memo();
        if (d.autoSize) {
            const text::Layout l =
                text::layout(c.text, false, c.memo->font, 1e6, false, m.lineSpacing, m.charSpacing);
            double width = 0;
            for (const text::Line& line : l.lines)
                width = std::max(width, line.width);
            const double height = std::max(l.height(), text::lineHeight(c.memo->font, m.lineSpacing));
            need[i] = QSizeF(width + 2 * m.gapX + d.addWidth, height + 2 * m.gapY + d.addHeight);
        } else {
            need[i] = c.memo->rect.size();
        }
    }
    std::fill(g.columnWidths.begin(), g.columnWidths.end(), 0.0);
    std::fill(g.rowHeights.begin(), g.rowHeights.end(), 0.0);
    for (size_t i = 0; i < g.cells.size(); ++i) {
        const CrossTabCell& c = g.cells[i];
        if (c.columnSpan == 1)
            g.columnWidths[size_t(c.column)] = std::max(g.columnWidths[size_t(c.column)], need[i].width());
        if (c.rowSpan == 1)
            g.rowHeights[size_t(c.row)] = std::max(g.rowHeights[size_t(c.row)], need[i].height());
    }
    for (double& w : g.columnWidths)
        w = std::max(w, 8.0);
    for (double& h : g.rowHeights)
        h = std::max(h, 8.0);
    // A header wider than the columns it spans widens the last of them.
    for (size_t i = 0; i < g.cells.size(); ++i) {
        const CrossTabCell& c = g.cells[i];
        double w = 0, h = 0;
        for (int k = 0; k < c.columnSpan; ++k)
            w += g.columnWidths[size_t(c.column + k)];
        for (int k = 0; k < c.rowSpan; ++k)
            h += g.rowHeights[size_t(c.row + k)];
        if (c.columnSpan > 1 && need[i].width() > w)
            g.columnWidths[std::min(cols - 1, size_t(c.column + c.columnSpan - 1))] += need[i].width() - w;
        if (c.rowSpan > 1 && need[i].height() > h)
            g.rowHeights[std::min(rows - 1, size_t(c.row + c.rowSpan - 1))] += need[i].height() - h;
    }
}

// The shapes inside a cell memo of the template; none for the plain memo.
const QList<ReportObject>* shapesOf(const CrossTabData& d, const ReportObject* memo) {
    for (qsizetype i = 0; i < d.cellMemos.size() && i < d.cellChildren.size(); ++i)
        if (&d.cellMemos[i] == memo) return d.cellChildren[i].isEmpty() ? nullptr : &d.cellChildren[i];
    return nullptr;
}

// Neighbouring cells of one row with the same field and the same non-empty value become one cell
// across their columns. The cells from `first` on are one grid row's, left to right per row.
void joinEqualCells(std::vector<CrossTabCell>& cells, size_t first) {
    std::vector<CrossTabCell> row(cells.begin() + qsizetype(first), cells.end());
    cells.resize(first);
    std::stable_sort(row.begin(), row.end(), [](const CrossTabCell& a, const CrossTabCell& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    for (CrossTabCell& c : row) {
        CrossTabCell* last = cells.size() > first ? &cells.back() : nullptr;
        if (last && last->row == c.row && last->column + last->columnSpan == c.column &&
            last->cellLevel == c.cellLevel && !c.value.isNull() && !last->value.isNull() &&
            last->text == c.text) {
            last->columnSpan += c.columnSpan;
            continue;
        }
        cells.push_back(std::move(c));
    }
}

} // namespace

void CrossTabValues::addValue(const QVariantList& rows, const QVariantList& columns,
                              const QVariantList& cells) {
    if (m_records.size() >= 10'000'000) return;
    m_records.push_back({rows, columns, cells});
}

CrossTabGrid buildCrossTabGrid(const CrossTabValues& values, const FormatSettings& s) {
    const CrossTabData& d = values.data();
    CrossTabGrid g;
    if (values.isEmpty()) return g;
    const int cellLevels = std::max(1, d.cellLevels);
    Axis rowAxis, columnAxis;
    QHash<std::pair<int, int>, std::vector<Acc>> sums;
    std::vector<int> rowPath(size_t(d.rowLevels) + 1), columnPath(size_t(d.columnLevels) + 1);
    for (const CrossTabValues::Record& r : values.records()) {
        for (int l = 0; l < d.rowLevels; ++l)
            rowPath[size_t(l) + 1] = rowAxis.child(rowPath[size_t(l)], r.rows.value(l));
        for (int l = 0; l < d.columnLevels; ++l)
            columnPath[size_t(l) + 1] = columnAxis.child(columnPath[size_t(l)], r.columns.value(l));
        for (int rowNode : rowPath)
            for (int columnNode : columnPath) {
                std::vector<Acc>& acc = sums[{rowNode, columnNode}];
                acc.resize(size_t(cellLevels));
                for (int k = 0; k < cellLevels; ++k)
                    add(acc[size_t(k)], r.cells.value(k), d.cellFunctions.value(k, Function::Sum), s);
            }
    }
    rowAxis.sort(d.rowSort, s);
    columnAxis.sort(d.columnSort, s);
    rowAxis.build(d.rowLevels, d.showRowTotal);
    columnAxis.build(d.columnLevels, d.showColumnTotal);
    columnAxis.truncate(kMaxCells / size_t(cellLevels));
    rowAxis.truncate(std::max<size_t>(1, kMaxCells / (columnAxis.positions.size() * size_t(cellLevels))));

    // Several cell fields: side by side under one column header, or stacked beside one row header
    // with their captions in a column of their own.
    const bool cellCaptions = cellLevels > 1;
    const bool stacked = cellCaptions && !d.plainCells;
    const int perRow = stacked ? cellLevels : 1, perColumn = stacked ? 1 : cellLevels;
    const int rowHeaderColumns = d.showRowHeader ? d.rowLevels : 0;
    const int titleRows = d.showTitle && d.showColumnHeader && d.columnLevels > 0 ? 1 : 0;
    g.headerColumns = rowHeaderColumns + (stacked && d.showRowHeader ? 1 : 0);
    g.headerRows = d.showColumnHeader ? titleRows + d.columnLevels + (cellCaptions && !stacked ? 1 : 0) : 0;
    g.columnWidths.resize(size_t(g.headerColumns) + columnAxis.positions.size() * size_t(perColumn));
    g.rowHeights.resize(size_t(g.headerRows) + rowAxis.positions.size() * size_t(perRow));
    const auto cell = [&](Part part, int row, int column, int rowSpan, int columnSpan, const QString& text,
                          const ReportObject* memo) -> CrossTabCell& {
        return g.cells.emplace_back(CrossTabCell{part, row, column, rowSpan, columnSpan, text, {}, memo});
    };
    QStringList columnCaptions;
    for (const QString& f : d.columnFields.mid(0, d.columnLevels))
        columnCaptions << fieldCaption(f);

    if (titleRows > 0) {
        const ReportObject* memo = memoAt(d.cornerMemos, 0);
        cell(Part::Title, 0, g.headerColumns, 1, int(g.columnWidths.size()) - g.headerColumns,
             captionOf(memo, columnCaptions.join(u", "_s)), memo);
    }
    if (d.showCorner && g.headerRows > 0 && g.headerColumns > 0) {
        if (g.headerRows > 1) {
            // Above the row captions: the column fields' names, unless the title row has them.
            const ReportObject* memo =
                memoAt(d.cornerMemos, titleRows > 0 && d.cornerMemos.size() > 1 ? 1 : 0);
            cell(Part::Corner, 0, 0, g.headerRows - 1, g.headerColumns,
                 titleRows > 0 ? captionOf(memo, {}) : captionOf(memo, columnCaptions.join(u", "_s)), memo);
        }
        for (int l = 0; l < rowHeaderColumns; ++l) {
            const qsizetype at = d.cornerMemos.size() - rowHeaderColumns + l;
            const ReportObject* memo = memoAt(d.cornerMemos, at >= 0 ? at : 0);
            cell(Part::Corner, g.headerRows - 1, l, 1, 1, captionOf(memo, fieldCaption(d.rowFields.value(l))),
                 memo);
        }
        if (stacked) cell(Part::Corner, g.headerRows - 1, g.headerColumns - 1, 1, 1, {}, &plainMemo());
    }
    if (g.headerRows > 0) {
        for (const Axis::Header& h : columnAxis.headers) {
            const ReportObject* memo = h.total ? memoAt(d.columnTotalMemos, h.node == 0 ? 0 : h.level)
                                               : memoAt(d.columnMemos, h.level);
            const QString text = h.total ? captionOf(memo, h.node == 0 ? u"Grand Total"_s : u"Total"_s)
                                         : display(columnAxis.nodes[size_t(h.node)].value, memo, s);
            cell(h.total ? Part::ColumnTotal : Part::Column, titleRows + h.level,
                 g.headerColumns + h.first * perColumn, h.depth, h.count * perColumn, text, memo)
                .value = h.total ? QVariant() : columnAxis.nodes[size_t(h.node)].value;
        }
        if (cellCaptions && !stacked)
            for (size_t p = 0; p < columnAxis.positions.size(); ++p)
                for (int k = 0; k < cellLevels; ++k) {
                    const ReportObject* memo = memoAt(d.cellHeaderMemos, k);
                    cell(Part::CellHeader, g.headerRows - 1, g.headerColumns + int(p) * cellLevels + k, 1, 1,
                         captionOf(memo, fieldCaption(d.cellFields.value(k))), memo);
                }
    }
    if (g.headerColumns > 0) {
        for (const Axis::Header& h : rowAxis.headers) {
            const ReportObject* memo =
                h.total ? memoAt(d.rowTotalMemos, h.node == 0 ? 0 : h.level) : memoAt(d.rowMemos, h.level);
            const QString text = h.total ? captionOf(memo, h.node == 0 ? u"Grand Total"_s : u"Total"_s)
                                         : display(rowAxis.nodes[size_t(h.node)].value, memo, s);
            CrossTabCell& c = cell(h.total ? Part::RowTotal : Part::Row, g.headerRows + h.first * perRow,
                                   h.level, h.count * perRow, h.depth, text, memo);
            c.value = h.total ? QVariant() : rowAxis.nodes[size_t(h.node)].value;
            c.line = h.first + 1;
        }
        if (stacked)
            for (size_t i = 0; i < rowAxis.positions.size(); ++i)
                for (int k = 0; k < cellLevels; ++k) {
                    const ReportObject* memo = memoAt(d.cellHeaderMemos, k);
                    cell(Part::CellHeader, g.headerRows + int(i) * cellLevels + k, g.headerColumns - 1, 1, 1,
                         captionOf(memo, fieldCaption(d.cellFields.value(k))), memo)
                        .line = int(i) + 1;
                }
    }
    for (size_t i = 0; i < rowAxis.positions.size(); ++i) {
        const Axis::Position rp = rowAxis.positions[i];
        const size_t rowFirst = g.cells.size();
        for (size_t j = 0; j < columnAxis.positions.size(); ++j) {
            const Axis::Position cp = columnAxis.positions[j];
            const auto it = sums.constFind({rp.node, cp.node});
            for (int k = 0; k < cellLevels; ++k) {
                const QVariant v = it == sums.cend()
                                       ? QVariant()
                                       : result((*it)[size_t(k)], d.cellFunctions.value(k, Function::Sum));
                const ReportObject* memo = d.cellMemo(k, rp.kind, cp.kind);
                if (!memo || !memo->memo()) memo = &plainCellMemo();
                const int row = g.headerRows + int(i) * perRow + (stacked ? k : 0);
                const int column = g.headerColumns + int(j) * perColumn + (stacked ? 0 : k);
                CrossTabCell& c = cell(Part::Cell, row, column, 1, 1, display(v, memo, s), memo);
                c.value = v;
                c.cellLevel = k;
                c.line = int(i) + 1;
                c.inside = shapesOf(d, memo);
            }
        }
        if (d.joinEqualCells) joinEqualCells(g.cells, rowFirst);
    }
    sizeGrid(g, d);
    return g;
}

} // namespace varnelo::report
