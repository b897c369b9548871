#include "mailing/MailSend.h"

#include "common/Error.h"
#include "mailing/OAuthSettings.h"
#include "mailing/Recipients.h"
#include "report/export/ReportRun.h"
#include "report/export/TempFolder.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using varnelo::app::SendOutcome;

namespace varnelo::mailing {

namespace {

// The files of one export, as the file list names them.
std::optional<QStringList> exportRun(report::ReportRun& run, store::DeliveryForm form,
                                     const QString& folder) {
    using enum store::DeliveryForm;
    if (form == PdfAttachment || form == XlsAttachment) {
        const std::optional<report::ExportedFile> file =
            form == PdfAttachment ? report::exportRunPdf(run, folder) : report::exportRunXls(run, folder);
        if (!file) return std::nullopt;
        return QStringList{file->entry()};
    }
    // Every other value is the HTML body: the document, then its pictures, as bare paths.
    return report::exportRunHtml(run, folder);
}

void appendOnce(QStringList& list, const QString& message) {
    if (!message.isEmpty() && !list.contains(message)) list << message;
}

} // namespace

SmtpSettings smtpSettingsFor(const app::Shell& shell, const SendOptions& options) {
    SmtpSettings smtp;
    const app::MailFields& fields = shell.mailFields();
    smtp.host = fields.host;
    smtp.userName = fields.user;
    smtp.password = fields.pass;
    smtp.extraCaCertificates = options.extraCaCertificates;
    smtp.connectTimeoutMs = options.connectTimeoutMs;
    smtp.replyTimeoutMs = options.replyTimeoutMs;
    if (fields.ssl == 1) {
        // Only the exact text "1" asks for STARTTLS; anything else is TLS from the first byte.
        const bool explicitTls = shell.readSetting(u"MailSettings"_s, u"TLS"_s) == u"1"_s;
        smtp.tls = explicitTls ? TlsMode::Explicit : TlsMode::Implicit;
    }
    smtp.allowPlainAuth = shell.readSetting(u"MailSettings"_s, u"AllowPlainAuth"_s).trimmed() == u"1"_s;
    applySignIn(smtp, shell, options);
    try {
        smtp.port = portFromText(fields.port);
    } catch (const Error& e) {
        throw Error(u"SMTP Port: "_s + e.message());
    }
    return smtp;
}

ReportMail reportMailFor(const app::Shell& shell, const store::Job& job, const SendOptions& options) {
    ReportMail mail;
    mail.jobName = job.name;
    mail.templatePath = job.templatePath;
    MailRequest& message = mail.message;
    // A job no dialog has saved has no form: its report goes as a PDF attachment.
    message.form = job.deliveryForm.value_or(store::DeliveryForm::PdfAttachment);
    message.fromAddress = job.senderAddress;
    message.fromName = job.senderName;
    message.recipients = job.recipients;
    message.cc = job.cc;
    message.bcc = job.bcc;
    message.subject = job.subject;

    try {
        message.smtp = smtpSettingsFor(shell, options);
    } catch (const Error& e) {
        mail.problem = e.message();
    }
    mail.connectionString = shell.connectionString();
    mail.datePattern = shell.dateTimeText().datePattern();
    mail.timePattern = shell.dateTimeText().timePattern();
    mail.now = shell.clock().now();
    return mail;
}

report::EngineSettings ReportMail::engineSettings() const {
    report::EngineSettings settings;
    settings.format.setQtPatterns(datePattern, timePattern);
    settings.now = now;
    return settings;
}

SendOutcome ReportMail::run(reportdb::ReportDatabase& database, const SendProgress& progress) const {
    QElapsedTimer elapsed;
    elapsed.start();
    SendOutcome outcome;
    auto step = [&](SendStep s, qint64 bytes = 0) {
        if (progress) progress(s, bytes);
    };
    std::optional<QTemporaryDir> folder;
    try {
        if (!problem.isEmpty()) throw Error(problem);
        // A report that cannot be found must not go out as an empty page.
        if (!QFileInfo::exists(templatePath))
            throw Error(u"Cannot open file \"%1\". No such file or directory"_s.arg(templatePath));

        step(SendStep::Report);
        database.setConnectionString(connectionString);
        report::ReportRun prepared = report::runReport(templatePath, database, engineSettings());
        if (!prepared.errors.isEmpty()) { // a report whose preparation failed is not mailed
            outcome.errors = prepared.errors;
        } else {
            step(SendStep::Export);
            // Every send exports into a folder of its own: two sends of one template at once
            // must not share file names.
            folder.emplace(report::privateTempFolder() + u"send-XXXXXX"_s);
            if (!folder->isValid())
                throw Error(u"Cannot create a folder in \"%1\". %2"_s.arg(report::privateTempFolder(),
                                                                          folder->errorString()));
            const std::optional<QStringList> files = exportRun(prepared, message.form, folder->path());
            if (!files) {
                outcome.errors = prepared.errors;
            } else {
                step(SendStep::Smtp);
                MailRequest request = message;
                request.fileNames = *files;
                request.smtp.progress = [&](qint64 bytes) { step(SendStep::Smtp, bytes); };
                outcome.reply = sendMail(request);
                outcome.delivered = true;
            }
        }
    } catch (const SmtpRefusal& e) {
        // 4xx is the server's "not now"; 5xx to the envelope or the message will not change.
        outcome.permanent = e.permanent();
        appendOnce(outcome.errors, e.message());
    } catch (const InvalidAddress& e) {
        outcome.permanent = true; // the job must be edited first
        appendOnce(outcome.errors, e.message());
    } catch (const Error& e) {
        appendOnce(outcome.errors, e.message());
    } catch (const std::exception& e) {
        appendOnce(outcome.errors, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        appendOnce(outcome.errors, u"The send failed for an unknown reason."_s);
    }
    if (!outcome.delivered && outcome.errors.isEmpty()) outcome.errors << u"The send failed."_s;
    folder.reset(); // the export files go with their folder, whatever happened
    outcome.durationMs = elapsed.elapsed();
    return outcome;
}

int portFromText(const QString& text) {
    // Blanks before the digits are allowed; nothing else is.
    qsizetype start = 0;
    while (start < text.size() && text.at(start) == u' ')
        ++start;
    const QStringView digits = QStringView(text).mid(start);
    const qsizetype first = !digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-') ? 1 : 0;
    bool ok = digits.size() > first;
    for (qsizetype i = first; ok && i < digits.size(); ++i)
        ok = digits.at(i) >= u'0' && digits.at(i) <= u'9';
    const int port = ok ? digits.toInt(&ok, 10) : 0;
    if (!ok) throw Error(u"'%1' is not a valid integer value"_s.arg(text));
    return port;
}

void installSendJob(app::Shell& shell, SendOptions options) {
    shell.setSendJob([&shell, options](const store::Job& job, app::SendDone done) {
        const ReportMail mail = reportMailFor(shell, job, options);
        done(mail.run(shell.db()));
    });
}

} // namespace varnelo::mailing
