// One report run as the mail sending needs it: load the template, prepare it against the report
// database, export the prepared pages into the private temporary folder.
#pragma once

#include "report/layout/Engine.h"
#include "report/layout/PreparedReport.h"
#include "report/template/Template.h"

#include <optional>
#include <QLoggingCategory>
#include <QStringList>

namespace varnelo::reportdb {
class ReportDatabase;
}

namespace varnelo::report {

// The run's warnings (characters no installed font has), which do not stop a report.
Q_DECLARE_LOGGING_CATEGORY(lcReport)

struct ReportRun {
    QString templatePath;
    Template report;
    PreparedReport prepared;
    QStringList errors;    // for the engine's error box, each once
    QStringList warnings;  // drawn otherwise than asked, not stopping the report; each once
    FormatSettings format; // what the run formatted numbers and dates with
};

// Loads and prepares. A path that names no file gives an empty report and no error; a file
// that is not a readable template gives an error message and an empty report; a file that
// cannot be opened raises the file-open Error. Queries of the template that name no database
// of their own read through defaultDatabase. Characters no installed font has, met by the
// preparation or by an export below, go to run.warnings and the log, each once.
ReportRun runReport(const QString& templatePath, reportdb::ReportDatabase& defaultDatabase,
                    const EngineSettings& settings = {});

struct ExportedFile {
    QString path;                                               // T + B + extension
    QString displayName;                                        // D + extension
    QString entry() const { return path + u'=' + displayName; } // the mail export's file list entry
};

// Writes the run's PDF into folder (empty: the private temporary folder). A file that cannot be
// written adds its message to run.errors and gives nothing.
std::optional<ExportedFile> exportRunPdf(ReportRun& run, const QString& folder = {});

// The same for the Excel workbook (".xls"); a report that does not fit a worksheet is such an error.
std::optional<ExportedFile> exportRunXls(ReportRun& run, const QString& folder = {});

// Writes the run's HTML document and its pictures into folder (empty: the private temporary
// folder). Gives the mail export's file list: the document's path, then each picture's path in
// writing order (entries without "="). A file that cannot be written adds its message to
// run.errors and gives nothing.
std::optional<QStringList> exportRunHtml(ReportRun& run, const QString& folder = {});

} // namespace varnelo::report
