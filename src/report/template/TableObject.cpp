#include "report/template/TableObject.h"

#include "report/template/TemplateReader.h"

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace varnelo::report {

QList<ReportObject> expandTable(const ReportObject& table, const QList<double>& columnWidths,
                                const QList<TableRowCells>& rows) {
    const qsizetype columns = columnWidths.size();
    std::vector<double> left{table.rect.left()}, top{table.rect.top()};
    for (const double w : columnWidths)
        left.push_back(left.back() + std::max(0.0, w));
    for (const TableRowCells& r : rows)
        top.push_back(top.back() + std::max(0.0, r.height));
    std::vector<bool> covered(size_t(columns * rows.size()), false);

    QList<ReportObject> out;
    for (qsizetype row = 0; row < rows.size(); ++row) {
        const QList<ReportObject>& cells = rows[row].cells;
        for (qsizetype col = 0; col < std::min(columns, cells.size()); ++col) {
            if (covered[size_t(row * columns + col)]) continue;
            ReportObject cell = cells[col];
            const auto span = [&](const QString& key, qsizetype room) {
                return std::clamp<qsizetype>(attr::toInt(cell.attributes.value(key), 1), 1, room);
            };
            const qsizetype colSpan = span(u"ColSpan"_s, columns - col);
            const qsizetype rowSpan = span(u"RowSpan"_s, rows.size() - row);
            for (qsizetype r = row; r < row + rowSpan; ++r)
                for (qsizetype c = col; c < col + colSpan; ++c)
                    covered[size_t(r * columns + c)] = true;
            cell.rect = QRectF(QPointF(left[size_t(col)], top[size_t(row)]),
                               QPointF(left[size_t(col + colSpan)], top[size_t(row + rowSpan)]));
            cell.visible = cell.visible && table.visible;
            if (cell.dataSet.isEmpty() && cell.dataSetName.isEmpty()) {
                cell.dataSet = table.dataSet;
                cell.dataSetName = table.dataSetName;
            }
            if (cell.name.isEmpty()) cell.name = u"%1_%2_%3"_s.arg(table.name).arg(row + 1).arg(col + 1);
            out.append(std::move(cell));
        }
    }
    return out;
}

} // namespace varnelo::report
