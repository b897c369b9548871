#include "report/export/PdfExport.h"

#include "report/drawing/Renderer.h"
#include "report/export/PdfWriter.h"

using namespace Qt::StringLiterals;

namespace varnelo::report {

void exportPdf(const PreparedReport& prepared, const QString& path) {
    PdfWriter pdf(path);
    pdf.setTitle(prepared.reportName);
    // A document without pages is not a PDF that readers open; an empty report (a missing
    // template, a failed preparation) is mailed as one blank page instead.
    if (prepared.pages.empty()) pdf.beginPage(PreparedPage().widthMm, PreparedPage().heightMm);
    for (const PreparedPage& page : prepared.pages) {
        drawPage(pdf.beginPage(page.widthMm, page.heightMm), page, 1.0);
        pdf.endPage();
    }
    pdf.finish();
}

} // namespace varnelo::report
