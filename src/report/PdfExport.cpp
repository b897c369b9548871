// A report without pages is written as a PDF with no pages: QPdfWriter always starts a first
// page, so that one fixed document is written by hand.
#include "report/PdfExport.h"

#include "common/Error.h"
#include "report/Renderer.h"
#include "report/TextLayout.h"

#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

QPageLayout pageLayout(const PreparedPage& page) {
    const double shortSide = std::min(page.widthMm, page.heightMm);
    const double longSide = std::max(page.widthMm, page.heightMm);
    const QPageSize size(QSizeF(shortSide, longSide), QPageSize::Millimeter, QString(),
                         QPageSize::ExactMatch);
    const auto orientation = page.widthMm > page.heightMm ? QPageLayout::Landscape : QPageLayout::Portrait;
    return QPageLayout(size, orientation, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

QByteArray emptyDocument() {
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    offsets << pdf.size();
    pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    offsets << pdf.size();
    pdf += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 3\n0000000000 65535 f \n";
    for (qsizetype o : offsets)
        pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace

void exportPdf(const PreparedReport& report, const QString& path) {
    if (report.pages.empty()) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(emptyDocument()) < 0 || !file.commit())
            throw Error(u"Cannot create file \"%1\". %2"_s.arg(path, file.errorString()));
        return;
    }
    QFile probe(path);
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(u"Cannot create file \"%1\". %2"_s.arg(path, probe.errorString()));
    probe.close();

    bool ok = true;
    {
        QPdfWriter writer(path);
        writer.setResolution(text::kReferenceDpi);
        writer.setCreator(u"Varnelo"_s);
        writer.setTitle(report.reportName);
        writer.setPageLayout(pageLayout(report.pages.front()));
        QPainter painter;
        ok = painter.begin(&writer);
        const double scale = text::kReferenceDpi / 96.0;
        for (size_t i = 0; ok && i < report.pages.size(); ++i) {
            if (i > 0) {
                writer.setPageLayout(pageLayout(report.pages[i]));
                ok = writer.newPage();
            }
            drawPage(painter, report.pages[i], scale);
        }
        if (painter.isActive()) ok = painter.end() && ok;
    }
    if (!ok || QFileInfo(path).size() == 0) {
        QFile::remove(path);
        throw Error(u"Cannot write file \"%1\"."_s.arg(path));
    }
}

} // namespace varnelo::report
