#include "mailing/MailSend.h"

#include "common/Error.h"
#include "report/ReportRun.h"

#include <QFile>

using namespace Qt::StringLiterals;
using varnelo::store::MemTable;

namespace varnelo::mailing {

namespace {

// The engine's error box, once per step that reported something.
void showEngineErrors(app::Shell& shell, QStringList& errors) {
    if (errors.isEmpty()) return;
    shell.prompter().showEngineErrors(errors);
    errors.clear();
}

report::EngineSettings engineSettings(const app::Shell& shell) {
    report::EngineSettings settings;
    settings.format.setQtPatterns(shell.dateTimeText().datePattern(), shell.dateTimeText().timePattern());
    settings.now = shell.clock().now();
    return settings;
}

// The files of one export, as the file list names them and as they lie in the folder.
struct Exported {
    QStringList fileNames;
    QStringList paths;
};

std::optional<Exported> exportRun(report::ReportRun& run, int format) {
    Exported out;
    if (format == 0 || format == 1) {
        const std::optional<report::ExportedFile> file =
            format == 0 ? report::exportRunPdf(run) : report::exportRunXls(run);
        if (!file) return std::nullopt;
        out.fileNames << file->entry();
        out.paths << file->path;
        return out;
    }
    // Every other value is the HTML body: the document, then its pictures, as bare paths.
    const std::optional<QStringList> files = report::exportRunHtml(run);
    if (!files) return std::nullopt;
    out.fileNames = *files;
    out.paths = *files;
    return out;
}

} // namespace

TxxMailSend::TxxMailSend(app::Shell& shell, QString FileName)
    : m_shell(shell), FFileName(std::move(FileName)) {}

void TxxMailSend::DoIt() {
    RunReport();
}

void TxxMailSend::RunReport() {
    // Raises only when the template exists but cannot be opened.
    report::ReportRun run = report::runReport(FFileName, m_shell.db(), engineSettings(m_shell));
    showEngineErrors(m_shell, run.errors);

    const std::optional<Exported> files = exportRun(run, DosyaFormati);
    if (!files) { // the export could not be written: no mail goes out
        showEngineErrors(m_shell, run.errors);
        return;
    }
    try {
        MESendMail(files->fileNames);
    } catch (const Error& e) {
        run.errors << e.message();
    }
    // Whether the handler returned or raised, no export file stays behind (HTML ones included).
    for (const QString& path : files->paths)
        QFile::remove(path);
    showEngineErrors(m_shell, run.errors);
}

void TxxMailSend::MESendMail(const QStringList& FileNames) {
    MailRequest request;
    request.format = DosyaFormati;
    request.fromAddress = FromAddress;
    request.fromName = FromName;
    request.recipients = RecipientsEMailAddresses;
    request.cc = Cc;
    request.bcc = Bcc;
    request.subject = Subject;
    request.fileNames = FileNames;
    request.smtp = Fsmpt;
    mailing::MESendMail(request);
}

int portFromText(const QString& text) {
    // Blanks before the digits are allowed, as in the original conversion; nothing else is.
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

void SendJob(app::Shell& shell, MemTable& dataSet, const SendOptions& options) {
    TxxMailSend request(shell, dataSet.FieldByName(u"RAPORYOLU").asString());
    const app::MailFields& fields = shell.mailFields();
    request.Fsmpt.host = fields.host;
    request.Fsmpt.userName = fields.user;
    request.Fsmpt.password = fields.pass;
    request.Fsmpt.extraCaCertificates = options.extraCaCertificates;
    request.Fsmpt.connectTimeoutMs = options.connectTimeoutMs;
    request.Fsmpt.replyTimeoutMs = options.replyTimeoutMs;
    if (fields.ssl == 1) {
        // Only the exact text "1" asks for STARTTLS; anything else is TLS from the first byte.
        const bool explicitTls = shell.ReadStringFromIni(u"MailSettings"_s, u"TLS"_s) == u"1"_s;
        request.Fsmpt.tls = explicitTls ? TlsMode::Explicit : TlsMode::Implicit;
    }
    // After the TLS mode, so the port field decides the port in every mode.
    request.Fsmpt.port = portFromText(fields.port);
    request.DosyaFormati = static_cast<int>(dataSet.FieldByName(u"DOSYAFORMATI").asInteger());
    request.FromAddress = dataSet.FieldByName(u"GONDEREN").asString();
    request.FromName = dataSet.FieldByName(u"GONDERENADI").asString();
    request.RecipientsEMailAddresses = dataSet.FieldByName(u"ALICILAR").asString();
    request.Cc = dataSet.FieldByName(u"CC").asString();
    request.Bcc = dataSet.FieldByName(u"BCC").asString();
    request.Subject = dataSet.FieldByName(u"KONU").asString();
    request.DoIt();
}

void installSendJob(app::Shell& shell, SendOptions options) {
    shell.setSendJob([&shell, options](MemTable& dataSet) { SendJob(shell, dataSet, options); });
}

} // namespace varnelo::mailing
