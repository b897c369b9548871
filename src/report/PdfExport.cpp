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

} // namespace

void exportPdf(const PreparedReport& prepared, const QString& path) {
    // A document without pages is not a PDF that readers open; an empty report (a missing
    // template, a failed preparation) is mailed as one blank page instead.
    PreparedReport blank;
    if (prepared.pages.empty()) {
        blank.reportName = prepared.reportName;
        blank.pages.emplace_back();
    }
    const PreparedReport& report = prepared.pages.empty() ? blank : prepared;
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
