// A job's report as a send would prepare it, for looking at before it goes out: the same
// template, report database and date and time settings, but nothing is mailed. The reports run
// in a report process first, within the send's limits; only when that process ends as it should
// are they prepared again here for their pages.
#pragma once

#include "mailing/MailSend.h"
#include "report/layout/PreparedReport.h"

#include <atomic>
#include <QStringList>

namespace varnelo::preview {

struct ReportPreview {
    // The pages of every report of the job, one report after another.
    report::PreparedReport pages;
    // What the runs collected, each once; with several reports each message names its file.
    QStringList errors;
    // The template of the first report; it names the PDF as a send would.
    QString templatePath;
};

// Runs the mail's reports through `database` (which must belong to the calling thread). Never
// raises: a template that is not set, missing or unreadable, a preparation that fails and a
// report process that crashed or went past a limit (then there are no pages) are messages in
// errors. `cancelled` is looked at between reports.
ReportPreview prepareReportPreview(const mailing::ReportMail& mail, reportdb::ReportDatabase& database,
                                   const std::atomic_bool* cancelled = nullptr);

// Writes the preview's pages as the PDF a send attaches. Raises Error when the file cannot be
// written.
void writePreviewPdf(const ReportPreview& preview, const QString& path);

// The file name a send gives the PDF, for offering it when saving.
QString previewPdfName(const ReportPreview& preview);

extern const QString kNoReportMessage;
extern const QString kMissingReportMessage; // %1: the path

} // namespace varnelo::preview
