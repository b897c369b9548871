#include "preview/ReportPreview.h"

#include "common/Error.h"
#include "common/RunFolders.h"
#include "mailing/ReportProcess.h"
#include "report/export/PdfExport.h"
#include "report/export/ReportRun.h"
#include "report/job/TempFolder.h"

#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace varnelo::preview {

const QString kNoReportMessage = u"Bu iş emrinde rapor dosyası seçilmemiş."_s;
const QString kMissingReportMessage = u"Rapor dosyası bulunamadı: %1"_s;

ReportPreview prepareReportPreview(const mailing::ReportMail& mail, reportdb::ReportDatabase& database,
                                   const std::atomic_bool* cancelled) {
    ReportPreview preview;
    const QStringList paths = store::templatePaths(mail.templatePath);
    if (paths.isEmpty()) {
        preview.errors << kNoReportMessage;
        return preview;
    }
    preview.templatePath = paths.first();
    auto note = [&](const QString& path, const QString& message) {
        const QString text = paths.size() > 1 ? QFileInfo(path).fileName() + u": "_s + message : message;
        if (!text.isEmpty() && !preview.errors.contains(text)) preview.errors << text;
    };
    // The pages are drawn here, in the window's process; the report process runs the same
    // reports first, so that one that crashes or goes past its limits costs only that process.
    QStringList found;
    for (const QString& path : paths)
        if (QFileInfo::exists(path)) found << path;
    if (!found.isEmpty()) {
        try {
            QTemporaryDir folder(report::privateTempFolder() + u"send-%1-XXXXXX"_s.arg(runMark()));
            if (!folder.isValid())
                throw Error(u"Cannot create a folder in \"%1\". %2"_s.arg(report::privateTempFolder(),
                                                                          folder.errorString()));
            report::ReportRequest request = mail.reportRequest(found, folder.path());
            request.strict = false;
            const report::ReportAnswer answer = mailing::ReportProcess(mail.limits).run(request);
            if (answer.processFailed) {
                preview.errors = answer.errors;
                return preview;
            }
        } catch (const Error& e) {
            preview.errors << e.message();
            return preview;
        }
    }
    report::EngineSettings settings;
    settings.format.setQtPatterns(mail.datePattern, mail.timePattern);
    settings.now = mail.now;
    for (const QString& path : paths) {
        if (cancelled && cancelled->load()) break;
        // A missing template is no empty page: a send refuses it too.
        if (!QFileInfo::exists(path)) {
            note(path, kMissingReportMessage.arg(path));
            continue;
        }
        try {
            database.setConnectionString(mail.connectionString);
            report::ReportRun run = report::runReport(path, database, settings);
            if (preview.pages.pages.empty() && preview.pages.reportName.isEmpty())
                preview.pages.reportName = run.prepared.reportName;
            for (report::PreparedPage& page : run.prepared.pages)
                preview.pages.pages.push_back(std::move(page));
            for (const QString& message : std::as_const(run.errors))
                note(path, message);
        } catch (const Error& e) {
            note(path, e.message());
        } catch (const std::exception& e) {
            note(path, QString::fromLocal8Bit(e.what()));
        }
    }
    return preview;
}

void writePreviewPdf(const ReportPreview& preview, const QString& path) {
    report::exportPdf(preview.pages, path);
}

QString previewPdfName(const ReportPreview& preview) {
    return report::exportDisplayName(preview.pages.reportName, preview.templatePath) + u".pdf"_s;
}

} // namespace varnelo::preview
