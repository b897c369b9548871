// PDF export of prepared pages: one document, each page with its own size, fonts embedded.
#pragma once

#include "report/layout/PreparedReport.h"

#include <QString>

namespace varnelo::report {

// Writes the document to path. Raises Error when the file cannot be written (nothing is left
// behind then).
void exportPdf(const PreparedReport& report, const QString& path);

} // namespace varnelo::report
