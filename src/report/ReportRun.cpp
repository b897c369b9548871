#include "report/ReportRun.h"

#include "common/Error.h"
#include "report/DataSet.h"
#include "report/PdfExport.h"
#include "report/TempFolder.h"
#include "report/TemplateReader.h"

using namespace Qt::StringLiterals;

namespace varnelo::report {

ReportRun runReport(const QString& templatePath, reportdb::ReportDatabase& defaultDatabase,
                    const EngineSettings& settings) {
    ReportRun run;
    run.templatePath = templatePath;
    try {
        run.report = loadTemplate(templatePath);
    } catch (const TemplateError& e) {
        run.errors << e.message();
        run.report = Template{};
        run.report.path = templatePath;
    }
    ReportData data(run.report, defaultDatabase);
    PrepareResult prepared = prepareReport(run.report, data, settings);
    run.prepared = std::move(prepared.report);
    for (const QString& message : std::as_const(prepared.errors))
        if (!run.errors.contains(message)) run.errors << message;
    return run;
}

std::optional<ExportedFile> exportRunPdf(ReportRun& run, const QString& folder) {
    const QString extension = u".pdf"_s;
    try {
        const QString dir = folder.isEmpty() ? privateTempFolder() : folder;
        ExportedFile file;
        file.path = exportFilePath(dir, run.templatePath, extension);
        file.displayName = exportDisplayName(run.report.reportName, run.templatePath) + extension;
        exportPdf(run.prepared, file.path);
        return file;
    } catch (const Error& e) {
        run.errors << e.message();
        return std::nullopt;
    }
}

} // namespace varnelo::report
