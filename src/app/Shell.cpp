#include "app/Shell.h"

#include "common/Error.h"
#include "store/Tables.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;
using varnelo::store::MemTable;

namespace varnelo::app {

namespace {

const QString kIniFileName = u"Varnelo.ini"_s;
const QString kInvalidStreamFormat = u"Invalid stream format"_s;

// The two values that can carry a password never reach the file in clear.
bool isProtectedKey(const QString& section, const QString& ident) {
    auto is = [](const QString& a, QLatin1StringView b) { return a.compare(b, Qt::CaseInsensitive) == 0; };
    return (is(section, "MailSettings"_L1) && is(ident, "Pass"_L1)) ||
           (is(section, "DB"_L1) && is(ident, "ConStr"_L1));
}

QString withSeparator(QString dir) {
    if (!dir.endsWith(u'/')) dir += u'/';
    return dir;
}

} // namespace

Shell::Shell(QString appDir, Prompter& prompter, Options options)
    : m_appDir(withSeparator(std::move(appDir))), m_prompter(prompter),
      m_clock(options.clock ? options.clock : &SystemClock::instance()),
      m_dateTimeText(options.dateTimeText ? *options.dateTimeText : DateTimeText::system()),
      m_secrets(options.keyPath), m_jobs(std::make_unique<MemTable>(store::jobFields())),
      m_snapshot(std::make_unique<MemTable>(store::jobFields())),
      m_history(std::make_unique<MemTable>(store::historyFields())) {
    m_jobs->AfterInsert = [this](MemTable& t) { TRecAfterInsert(t); };
    m_jobs->AfterPost = [this](MemTable& t) { TRecAfterPost(t); };
    m_history->setSortField(u"RAPORID"_s);
    m_history->BeforeOpen = [this](MemTable& t) { TEventsBeforeOpen(t); };
    m_history->AfterPost = [this](MemTable& t) { TEventsAfterPost(t); };
}

Shell::~Shell() = default;

QString Shell::iniPath() const {
    return m_appDir + kIniFileName;
}

QString Shell::ReadStringFromIni(const QString& section, const QString& ident) const {
    const IniFile ini(iniPath());
    if (!isProtectedKey(section, ident)) return ini.readString(section, ident);
    // The protected form is longer than the plain value; the cap applies to what callers see.
    return m_secrets.unprotect(ini.readString(section, ident, true)).left(IniFile::kMaxValueLength);
}

void Shell::WriteStringToIni(const QString& section, const QString& ident, const QString& value) const {
    const bool secret = isProtectedKey(section, ident) && !value.isEmpty();
    IniFile(iniPath()).writeString(section, ident, secret ? m_secrets.protect(value) : value);
}

QDateTime Shell::ReadDateTimeFromIni(const QString& section, const QString& ident,
                                     const QDateTime& def) const {
    const QString text = ReadStringFromIni(section, ident);
    if (text.isEmpty()) return def;
    return m_dateTimeText.parseLenient(text).value_or(def);
}

void Shell::WriteDateTimeToIni(const QString& section, const QString& ident, const QDateTime& value) const {
    WriteStringToIni(section, ident, m_dateTimeText.format(value));
}

void Shell::FormCreate() {
    try {
        m_mail.host = ReadStringFromIni(u"MailSettings"_s, u"Host"_s);
        m_mail.user = ReadStringFromIni(u"MailSettings"_s, u"User"_s);
        m_mail.pass = ReadStringFromIni(u"MailSettings"_s, u"Pass"_s);
        m_mail.port = ReadStringFromIni(u"MailSettings"_s, u"Port"_s);
        bool ok = false;
        const int ssl = ReadStringFromIni(u"MailSettings"_s, u"SSL"_s).toInt(&ok);
        m_mail.ssl = ok ? ssl : 0;
        emit mailFieldsLoaded();
        m_db.setConnectionString(ReadStringFromIni(u"DB"_s, u"ConStr"_s));

        const QString jobFile = m_appDir + store::kJobFileName;
        if (QFileInfo::exists(jobFile)) {
            try {
                m_jobs->LoadFromBinaryFile(jobFile);
            } catch (const Error& e) {
                if (e.message() == kInvalidStreamFormat) keepUnreadableFileAside(jobFile);
                throw;
            }
        }
        m_jobs->Open();
    } catch (const Error& e) {
        showError(e.message());
        return;
    }
    // A history that cannot be read is tried again at the next recorded send.
    try {
        m_history->Open();
    } catch (const Error&) {
    }
}

void Shell::AppendSendHistory(MemTable& jobTable) {
    m_history->Open();
    m_history->Append();
    m_history->FieldByName(u"RAPORID").setInteger(jobTable.recId());
    const QString name = jobTable.FieldByName(u"TANIM").asString();
    m_history->FieldByName(u"RAPORADI").setString(name);
    const QDateTime moment = m_clock->now();
    m_history->FieldByName(u"SONHAREKET").setDateTime(moment);
    m_history->Post();
    m_statusText = name + u" - "_s + m_dateTimeText.format(moment);
    emit statusTextChanged(m_statusText);
}

void Shell::chooseConnectionString(const QString& answer) {
    if (answer == m_db.connectionString()) return;
    m_db.setConnectionString(answer);
    WriteStringToIni(u"DB"_s, u"ConStr"_s, answer);
}

void Shell::SendJob(MemTable& dataSet) const {
    if (!m_sendJob) throw Error(u"Sending is not available in this program"_s);
    m_sendJob(dataSet);
}

void Shell::showError(const QString& message) const {
    m_prompter.showError(errorDisplayText(message));
}

void Shell::TRecAfterInsert(MemTable& table) {
    table.FieldByName(u"BASLANGIC").setValue(m_clock->now().date());
    table.FieldByName(u"ZAMAN").setInteger(0);
    table.FieldByName(u"AYINGUNU").setInteger(1);
    table.FieldByName(u"AKTIF_PASIF").setBoolean(true);
    table.FieldByName(u"SAAT1").setValue(QTime(8, 30));
}

void Shell::TRecAfterPost(MemTable& table) {
    table.SaveToBinaryFile(m_appDir + store::kJobFileName);
}

void Shell::TEventsBeforeOpen(MemTable& table) {
    const QString file = m_appDir + store::kHistoryFileName;
    if (!QFileInfo::exists(file)) return;
    try {
        table.LoadFromBinaryFile(file);
    } catch (const Error& e) {
        if (e.message() == kInvalidStreamFormat) keepUnreadableFileAside(file);
        throw;
    }
}

void Shell::TEventsAfterPost(MemTable& table) {
    table.SaveToBinaryFile(m_appDir + store::kHistoryFileName);
}

// The next save replaces a file that failed with "Invalid stream format"; a copy keeps its
// bytes for whoever wants to recover them.
void Shell::keepUnreadableFileAside(const QString& path) const {
    const QString copy = path + u".unreadable-"_s + m_clock->now().toString(u"yyyyMMdd-HHmmss"_s);
    QFile::remove(copy);
    QFile::copy(path, copy);
}

} // namespace varnelo::app
