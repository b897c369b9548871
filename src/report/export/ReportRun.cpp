#include "report/export/ReportRun.h"

#include "common/Error.h"
#include "report/export/HtmlExport.h"
#include "report/export/PdfExport.h"
#include "report/export/XlsExport.h"
#include "report/job/TempFolder.h"
#include "report/layout/DataSet.h"
#include "report/layout/TextLayout.h"
#include "report/template/TemplateReader.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

// The characters no font had while it lived, as the run's warnings and in the log, each once.
class MissingCharacterWarnings {
public:
    explicit MissingCharacterWarnings(ReportRun& run) : m_run(run) {}
    ~MissingCharacterWarnings() {
        for (const QString& line : m_missing.messages()) {
            if (m_run.warnings.contains(line)) continue;
            m_run.warnings << line;
            qCWarning(lcReport).noquote() << QFileInfo(m_run.templatePath).fileName() + u": "_s + line;
        }
    }
    MissingCharacterWarnings(const MissingCharacterWarnings&) = delete;
    MissingCharacterWarnings& operator=(const MissingCharacterWarnings&) = delete;

private:
    ReportRun& m_run;
    text::MissingCharacters m_missing;
};

} // namespace

ReportRun runReport(const QString& templatePath, reportdb::ReportDatabase& defaultDatabase,
                    const EngineSettings& settings) {
    ReportRun run;
    // A template that is not there leaves the report without a path: its exports take fresh
    // "fr" names instead of the template's.
    run.templatePath = QFileInfo::exists(templatePath) ? templatePath : QString();
    try {
        run.report = loadTemplate(templatePath);
    } catch (const TemplateError& e) {
        run.errors << e.message();
        run.report = Template{};
        run.report.path = templatePath;
    }
    {
        const MissingCharacterWarnings warnings(run); // before run is returned
        ReportData data(run.report, defaultDatabase);
        EngineSettings spilling = settings;
        if (spilling.spillFolder.isEmpty()) {
            try {
                spilling.spillFolder = privateTempFolder();
            } catch (const Error&) {
                // The pages stay in memory; the export names the folder's trouble.
            }
        }
        PrepareResult prepared = prepareReport(run.report, data, spilling);
        run.prepared = std::move(prepared.report);
        for (const QString& message : std::as_const(prepared.errors))
            if (!run.errors.contains(message)) run.errors << message;
    }
    return run;
}

std::optional<ExportedFile> exportRunPdf(ReportRun& run, const QString& folder) {
    const MissingCharacterWarnings warnings(run);
    const QString extension = u".pdf"_s;
    QString path;
    try {
        const QString dir = folder.isEmpty() ? privateTempFolder() : folder;
        ExportedFile file;
        file.path = path = exportFilePath(dir, run.templatePath, extension);
        file.displayName = exportDisplayName(run.report.reportName, run.templatePath) + extension;
        exportPdf(run.prepared, file.path);
        return file;
    } catch (const Error& e) {
        run.errors << e.message();
        // A fresh "fr" name exists, empty, before the export; a failed export leaves nothing.
        if (!path.isEmpty() && run.templatePath.isEmpty()) QFile::remove(path);
        return std::nullopt;
    }
}

std::optional<ExportedFile> exportRunXls(ReportRun& run, const QString& folder) {
    const MissingCharacterWarnings warnings(run);
    const QString extension = u".xls"_s;
    QString path;
    try {
        const QString dir = folder.isEmpty() ? privateTempFolder() : folder;
        ExportedFile file;
        file.path = path = exportFilePath(dir, run.templatePath, extension);
        file.displayName = exportDisplayName(run.report.reportName, run.templatePath) + extension;
        exportXls(run.prepared, file.path, run.format);
        return file;
    } catch (const Error& e) {
        run.errors << e.message();
        // A fresh "fr" name exists, empty, before the export; a failed export leaves nothing.
        if (!path.isEmpty() && run.templatePath.isEmpty()) QFile::remove(path);
        return std::nullopt;
    }
}

std::optional<QStringList> exportRunHtml(ReportRun& run, const QString& folder) {
    const MissingCharacterWarnings warnings(run);
    QString path;
    try {
        const QString dir = folder.isEmpty() ? privateTempFolder() : folder;
        path = exportFilePath(dir, run.templatePath, u".html"_s);
        return exportHtml(run.prepared, path);
    } catch (const Error& e) {
        run.errors << e.message();
        if (!path.isEmpty() && run.templatePath.isEmpty()) QFile::remove(path);
        return std::nullopt;
    }
}

} // namespace varnelo::report
