#include "mailing/MailSend.h"

#include "common/Error.h"
#include "common/RunFolders.h"
#include "mailing/OAuthSettings.h"
#include "mailing/Recipients.h"
#include "mailing/ReportProcess.h"
#include "report/job/TempFolder.h"
#include "store/Job.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using varnelo::app::SendOutcome;

namespace varnelo::mailing {

namespace {

void appendOnce(QStringList& list, const QString& message) {
    if (!message.isEmpty() && !list.contains(message)) list << message;
}

report::ExportForm exportForm(store::DeliveryForm form) {
    using enum store::DeliveryForm;
    if (form == PdfAttachment) return report::ExportForm::Pdf;
    if (form == XlsAttachment) return report::ExportForm::Xls;
    // Every other value is the HTML body.
    return report::ExportForm::Html;
}

} // namespace

QList<QSslCertificate> trustedCertificatesFor(const app::Shell& shell, const SendOptions& options) {
    QList<QSslCertificate> certificates = options.extraCaCertificates;
    const QString name = shell.readSetting(u"MailSettings"_s, u"CaFile"_s).trimmed();
    if (name.isEmpty()) return certificates;
    const QString path = QFileInfo(QFileInfo(shell.iniPath()).absolutePath(), name).absoluteFilePath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(u"CaFile: \"%1\" okunamadı: %2"_s.arg(path, file.errorString()));
    const QList<QSslCertificate> found = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    // An empty list would leave the server unverifiable for a reason no one sees.
    if (found.isEmpty()) throw Error(u"CaFile: \"%1\" içinde PEM biçiminde sertifika yok"_s.arg(path));
    return certificates + found;
}

SmtpSettings smtpSettingsFor(const app::Shell& shell, const SendOptions& options) {
    SmtpSettings smtp;
    const app::MailFields& fields = shell.mailFields();
    smtp.host = fields.host;
    smtp.userName = fields.user;
    smtp.password = fields.pass;
    smtp.extraCaCertificates = trustedCertificatesFor(shell, options);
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
    mail.limits = reportLimitsFor(shell);
    return mail;
}

report::ReportRequest ReportMail::reportRequest(const QStringList& paths, const QString& folder) const {
    report::ReportRequest request;
    request.templatePaths = paths;
    request.connectionString = connectionString;
    request.form = exportForm(message.form);
    request.folder = folder;
    request.datePattern = datePattern;
    request.timePattern = timePattern;
    request.now = now;
    return request;
}

SendOutcome ReportMail::run(const SendProgress& progress) const {
    QElapsedTimer elapsed;
    elapsed.start();
    SendOutcome outcome;
    auto step = [&](SendStep s, qint64 bytes = 0) {
        if (progress) progress(s, bytes);
    };
    std::optional<QTemporaryDir> folder;
    try {
        if (!problem.isEmpty()) throw Error(problem);
        // The field may list several reports; they all go in the one mail, or none does.
        QStringList paths = store::templatePaths(templatePath);
        if (paths.isEmpty()) paths << templatePath;
        // A report that cannot be found must not go out as an empty page.
        for (const QString& path : std::as_const(paths))
            if (!QFileInfo::exists(path))
                throw Error(u"Cannot open file \"%1\". No such file or directory"_s.arg(path));

        step(SendStep::Report);
        // Every send exports into a folder of its own: two sends of one template at once must
        // not share file names. The folder is ours; the report process only writes into it.
        folder.emplace(report::privateTempFolder() + u"send-%1-XXXXXX"_s.arg(runMark()));
        if (!folder->isValid())
            throw Error(u"Cannot create a folder in \"%1\". %2"_s.arg(report::privateTempFolder(),
                                                                      folder->errorString()));
        const report::ReportAnswer answer =
            ReportProcess(limits).run(reportRequest(paths, folder->path()), [&] { step(SendStep::Export); });
        for (const QString& text : answer.errors)
            appendOnce(outcome.errors, text);
        if (outcome.errors.isEmpty()) {
            step(SendStep::Smtp);
            MailRequest request = message;
            request.fileNames = answer.attachments;
            request.htmlReports = answer.htmlReports;
            request.smtp.progress = [&](qint64 bytes) { step(SendStep::Smtp, bytes); };
            outcome.reply = sendMail(request);
            outcome.delivered = true;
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
        done(mail.run());
    });
}

} // namespace varnelo::mailing
