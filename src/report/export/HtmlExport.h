// HTML export of prepared pages for mail readers: one UTF-8 document, each page a table on the
// page grid (PageGrid.h) with inline styles only, since mail readers drop style sheets, scripts
// and positioning. Every object that is not text is drawn into a PNG beside the document, and so
// is each region of objects that overlap (Overlaps.h), as one PNG at twice the resolution.
#pragma once

#include "report/layout/PreparedReport.h"

#include <QString>
#include <QStringList>

namespace varnelo::report {

// Writes the document to htmlPath and its pictures into the same folder, named after the document
// without its ".html": B.img0.png, B.img1.png, ... in writing order; a region drawn exactly like
// an earlier one shows that one's file. Gives the files written, the document first. Raises Error
// when a file cannot be written; nothing is left behind then.
QStringList exportHtml(const PreparedReport& report, const QString& htmlPath);

} // namespace varnelo::report
