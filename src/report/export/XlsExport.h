// Excel export of prepared pages: one worksheet, the pages one below the other, laid out on the
// page grid (PageGrid.h). Text objects become cells merged over their span, with numbers and dates
// kept as such; lines, rectangles and frames become cell borders. Pictures, barcodes, charts and
// the other objects only a drawing shows are drawn into PNG pictures laid over the cells they cover.
#pragma once

#include "report/expressions/FormatSettings.h"
#include "report/layout/PreparedReport.h"

#include <QString>

namespace varnelo::report {

// Writes the workbook to path. Raises Error when the report does not fit a worksheet (65536 rows,
// 256 columns) or the file cannot be written; nothing is left behind then. settings: what a date
// or money format without a pattern of its own is shown with, as in the other exports.
void exportXls(const PreparedReport& report, const QString& path, const FormatSettings& settings = {});

namespace xls {
// Excel number format codes for a memo's display format ("General" when none fits).
QString numberFormatCode(const DisplayFormat& format, const FormatSettings& settings);
// A date pattern of the templates' display formats ("dd.mm.yyyy") as an Excel date format
// code; empty: the "c" pattern.
QString dateFormatCode(const QString& pattern, const FormatSettings& settings, bool withTime = true);
} // namespace xls

} // namespace varnelo::report
