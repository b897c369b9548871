// One send of one job: the report mail is built from a job row and the SMTP settings, then run:
// the report is loaded, prepared and exported by a report process into a folder of the send's own,
// then mailed, and the folder is removed again. Whatever happens ends in an outcome; nothing but
// the outcome leaves a send.
#pragma once

#include "app/SendOutcome.h"
#include "app/Shell.h"
#include "mailing/ReportProcess.h"
#include "mailing/SendMail.h"
#include "report/job/ReportJob.h"

#include <QSslCertificate>

namespace varnelo::mailing {

// What a program may set for every send; tests hand in their own CA and short time-outs.
struct SendOptions {
    QList<QSslCertificate> extraCaCertificates;
    int connectTimeoutMs = 30'000;
    int replyTimeoutMs = 60'000;
};

enum class SendStep { Report, Export, Smtp };
using SendProgress = std::function<void(SendStep step, qint64 bytesSent)>;

// A send request in plain values, so it can be run on another thread than the one that built it.
struct ReportMail {
    QString jobName;
    QString templatePath;
    MailRequest message;      // all but the file list, which the export gives
    QString connectionString; // the report database
    QString datePattern;      // the program's date and time settings, for the report's formats
    QString timePattern;
    QDateTime now;   // the report's Date and Time
    QString problem; // a setting that cannot be used (the port); the send fails with it
    ReportLimits limits;

    // Runs the reports in a report process and mails them. Never raises: a template that cannot
    // be read, a preparation or export that fails, a report process that crashes or goes past
    // its limits and every SMTP failure make a failed outcome, and no export file stays behind
    // either way.
    app::SendOutcome run(const SendProgress& progress = {}) const;
    // The report process's job for these templates, written into folder.
    report::ReportRequest reportRequest(const QStringList& paths, const QString& folder) const;
};

// The certificates trusted beside the system's for the SMTP server and the token endpoints: the
// options' and those of the PEM file [MailSettings] CaFile names (a relative path is taken from the
// settings file's folder). Raises Error when that file cannot be read or holds no certificate.
QList<QSslCertificate> trustedCertificatesFor(const app::Shell& shell, const SendOptions& options = {});

// The shell's SMTP fields and settings with the program's options. Raises Error for a port that
// is not a number ("SMTP Port: ...").
SmtpSettings smtpSettingsFor(const app::Shell& shell, const SendOptions& options = {});

// The job with the shell's SMTP fields and settings, and the report limits.
ReportMail reportMailFor(const app::Shell& shell, const store::Job& job, const SendOptions& options = {});

// Makes shell.sendJob send on the calling thread through shell.db(); the send has ended when
// sendJob returns. For varneloctl and tests; the desktop program uses a MailSendQueue.
void installSendJob(app::Shell& shell, SendOptions options = {});

// The port field's text as a whole number; raises "'%s' is not a valid integer value".
int portFromText(const QString& text);

} // namespace varnelo::mailing
