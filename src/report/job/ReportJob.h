// One report job as the worker process takes it: what to run and where to write it, and what came
// of it. Both travel as JSON over the worker's standard input and output. Apart from the engine,
// so that the programs that only start report processes need neither it nor Qt's GUI module.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QStringList>

namespace varnelo::report {

enum class ExportForm { Pdf, Xls, Html };

struct ReportRequest {
    QStringList templatePaths; // run in this order; with several, every message names its file
    QString connectionString;  // the report database (a secret: never on a command line)
    ExportForm form = ExportForm::Pdf;
    QString folder; // the reports are written here (empty: the private temporary folder)
    // The program's date and time settings; both empty keep the locale's.
    QString datePattern;
    QString timePattern;
    QDateTime now; // the report's Date and Time; invalid: the moment the report runs
    // A send: a missing template, or a preparation that fails, writes nothing. Otherwise (render)
    // a missing template is an empty report and a report with errors is still written.
    bool strict = true;
    // Only list what the engine does not support in the first template (ReportAnswer::problems);
    // nothing runs and nothing is written.
    bool check = false;

    QJsonObject toJson() const;
    // Raises Error for a request that is not one.
    static ReportRequest fromJson(const QJsonObject& json);
};

struct ReportAnswer {
    // Strict PDF or XLS: "path=display name" per report, written into a subfolder each ("1", "2",
    // ...), renamed so no two share a file name. Otherwise the bare paths of every file.
    QStringList attachments;
    QList<QStringList> htmlReports; // strict HTML: per report its document, then its pictures
    QStringList warnings;           // drawn otherwise than asked; not a failure
    QStringList errors;             // each once; any fails a send
    QStringList problems;           // a check's findings, one line each
    // Set by the parent, never sent: the process itself failed (a limit, a signal, no answer), so
    // the errors say why and there is nothing else.
    bool processFailed = false;

    QJsonObject toJson() const;
    // Raises Error for an answer that is not one.
    static ReportAnswer fromJson(const QJsonObject& json);
};

// The run's warnings (characters no installed font has), which do not stop a report.
Q_DECLARE_LOGGING_CATEGORY(lcReport)

// The worker's line on standard output, before its answer, when the exports begin.
inline constexpr char kExportingLine[] = "exporting\n";

// The worker's exit code when an allocation failed (its memory limit, mostly).
inline constexpr int kOutOfMemoryExitCode = 3;

} // namespace varnelo::report
