#include "mailing/MailSend.h"

#include "common/Error.h"
#include "common/RunFolders.h"
#include "mailing/OAuthSettings.h"
#include "mailing/Recipients.h"
#include "report/export/ReportRun.h"
#include "report/export/TempFolder.h"
#include "store/Job.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using varnelo::app::SendOutcome;

namespace varnelo::mailing {

namespace {

// The exports of every report of one send, in the order the job lists them.
struct Exports {
    QStringList attachments;        // "path=display name", one per report
    QList<QStringList> htmlReports; // per report: its document, then its pictures
};

// Attachments travel under their files' names, and mail readers save them side by side
// (often where letter case does not count): a name met before gets " (2)", " (3)", ...
QString distinctFileName(const QString& path, QStringList& used) {
    const QFileInfo info(path);
    QString name = info.fileName();
    for (int n = 2; used.contains(name, Qt::CaseInsensitive); ++n) {
        const QString suffix = info.suffix();
        name = info.completeBaseName() + u" (%1)"_s.arg(n) + (suffix.isEmpty() ? QString() : u"."_s + suffix);
    }
    used << name;
    if (name == info.fileName()) return path;
    const QString renamed = info.dir().filePath(name);
    if (!QFile::rename(path, renamed))
        throw Error(u"Cannot rename file \"%1\" to \"%2\"."_s.arg(path, renamed));
    return renamed;
}

// Exports one report into a folder of its own (two reports may share a base name). False when
// the export failed; its message is in run.errors then.
bool exportRun(report::ReportRun& run, store::DeliveryForm form, const QString& folder, Exports& exports,
               QStringList& usedNames) {
    using enum store::DeliveryForm;
    if (!QDir().mkpath(folder)) throw Error(u"Cannot create the folder \"%1\"."_s.arg(folder));
    if (form == PdfAttachment || form == XlsAttachment) {
        const std::optional<report::ExportedFile> file =
            form == PdfAttachment ? report::exportRunPdf(run, folder) : report::exportRunXls(run, folder);
        if (!file) return false;
        exports.attachments << distinctFileName(file->path, usedNames) + u'=' + file->displayName;
        return true;
    }
    // Every other value is the HTML body: the document, then its pictures, as bare paths.
    const std::optional<QStringList> files = report::exportRunHtml(run, folder);
    if (!files) return false;
    exports.htmlReports << *files;
    return true;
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
        // The field may list several reports; they all go in the one mail, or none does.
        QStringList paths = store::templatePaths(templatePath);
        if (paths.isEmpty()) paths << templatePath;
        auto named = [&](const QString& path, const QString& message) {
            return paths.size() > 1 ? QFileInfo(path).fileName() + u": "_s + message : message;
        };
        // A report that cannot be found must not go out as an empty page.
        for (const QString& path : std::as_const(paths))
            if (!QFileInfo::exists(path))
                throw Error(u"Cannot open file \"%1\". No such file or directory"_s.arg(path));

        step(SendStep::Report);
        database.setConnectionString(connectionString);
        std::vector<report::ReportRun> runs;
        for (const QString& path : std::as_const(paths)) {
            try {
                runs.push_back(report::runReport(path, database, engineSettings()));
            } catch (const Error& e) {
                throw Error(named(path, e.message()));
            }
            // A report whose preparation failed is not mailed, nor are the others.
            for (const QString& text : std::as_const(runs.back().errors))
                appendOnce(outcome.errors, named(path, text));
        }
        if (outcome.errors.isEmpty()) {
            step(SendStep::Export);
            // Every send exports into a folder of its own: two sends of one template at once
            // must not share file names.
            folder.emplace(report::privateTempFolder() + u"send-%1-XXXXXX"_s.arg(runMark()));
            if (!folder->isValid())
                throw Error(u"Cannot create a folder in \"%1\". %2"_s.arg(report::privateTempFolder(),
                                                                          folder->errorString()));
            Exports exports;
            QStringList usedNames;
            for (size_t i = 0; i < runs.size() && outcome.errors.isEmpty(); ++i) {
                const QString subfolder = folder->filePath(QString::number(i + 1));
                if (!exportRun(runs[i], message.form, subfolder, exports, usedNames))
                    for (const QString& text : std::as_const(runs[i].errors))
                        appendOnce(outcome.errors, named(paths[static_cast<qsizetype>(i)], text));
            }
            if (outcome.errors.isEmpty()) {
                step(SendStep::Smtp);
                MailRequest request = message;
                request.fileNames = exports.attachments;
                request.htmlReports = exports.htmlReports;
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
