#include "app/Shell.h"

#include "app/Log.h"
#include "common/Error.h"
#include "store/DirectoryLock.h"
#include "store/HistoryEntry.h"
#include "store/Tables.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

using namespace Qt::StringLiterals;
using varnelo::store::MemTable;

namespace varnelo::app {

namespace {

const QString kInvalidStreamFormat = u"Invalid stream format"_s;

// The values that can carry a password or an OAuth 2.0 credential never reach the file in clear.
bool isProtectedKey(const QString& section, const QString& ident) {
    auto is = [](const QString& a, QLatin1StringView b) { return a.compare(b, Qt::CaseInsensitive) == 0; };
    return (is(section, "MailSettings"_L1) && (is(ident, "Pass"_L1) || is(ident, "OAuthClientSecret"_L1) ||
                                               is(ident, "OAuthRefreshToken"_L1))) ||
           (is(section, "DB"_L1) && is(ident, "ConStr"_L1));
}

// A refresh token is opaque and may be longer than the cap: cut, it would be refused.
bool isUncappedKey(const QString& ident) {
    return ident.compare("OAuthRefreshToken"_L1, Qt::CaseInsensitive) == 0;
}

} // namespace

Shell::Shell(Folders folders, Prompter& prompter, Options options)
    : m_folders(std::move(folders)), m_prompter(prompter),
      m_clock(options.clock ? options.clock : &SystemClock::instance()),
      m_dateTimeText(options.dateTimeText ? *options.dateTimeText : DateTimeText::system()),
      m_secrets(options.keyPath), m_jobs(std::make_unique<MemTable>(store::jobFields())),
      m_snapshot(std::make_unique<MemTable>(store::jobFields())),
      m_history(std::make_unique<MemTable>(store::historyFields())) {
    m_jobs->afterInsert = [this](MemTable& t) { onJobInserted(t); };
    m_jobs->afterPost = [this](MemTable& t) { onJobPosted(t); };
    m_history->setSortField(u"RAPORID"_s);
    m_history->beforeOpen = [this](MemTable& t) { onHistoryOpening(t); };
    m_history->afterPost = [this](MemTable& t) { onHistoryPosted(t); };
}

Shell::~Shell() {
    // Attempts begun here can no longer end: the next attempt of this process settles them.
    for (auto it = m_attemptsUnderWay.cbegin(); it != m_attemptsUnderWay.cend(); ++it)
        forgetAttempt(it.key());
}

// One lock, in the data folder, covers the settings file too: the rules always pair the same
// settings file with the same data folder, and one lock cannot be taken in two orders.
store::DirectoryLock Shell::lockFolder() const {
    createFolders(m_folders);
    return store::DirectoryLock(m_folders.dataDir);
}

QString Shell::readSetting(const QString& section, const QString& ident) const {
    const IniFile ini(iniPath());
    if (!isProtectedKey(section, ident)) return ini.readString(section, ident);
    // The protected form is longer than the plain value; the cap applies to what callers see.
    const QString plain = m_secrets.unprotect(ini.readString(section, ident, true));
    return isUncappedKey(ident) ? plain : plain.left(IniFile::kMaxValueLength);
}

void Shell::writeSetting(const QString& section, const QString& ident, const QString& value) const {
    const bool secret = isProtectedKey(section, ident) && !value.isEmpty();
    // Another program may be rewriting the file for a key of its own.
    const store::DirectoryLock lock = lockFolder();
    IniFile(iniPath()).writeString(section, ident, secret ? m_secrets.protect(value) : value);
}

bool Shell::removeSetting(const QString& section, const QString& ident) const {
    const store::DirectoryLock lock = lockFolder();
    return IniFile(iniPath()).removeString(section, ident);
}

bool Shell::isProtectedSetting(const QString& section, const QString& ident) {
    return isProtectedKey(section, ident);
}

QDateTime Shell::readDateTimeSetting(const QString& section, const QString& ident,
                                     const QDateTime& def) const {
    const QString text = readSetting(section, ident);
    if (text.isEmpty()) return def;
    return m_dateTimeText.parseLenient(text).value_or(def);
}

void Shell::writeDateTimeSetting(const QString& section, const QString& ident, const QDateTime& value) const {
    writeSetting(section, ident, m_dateTimeText.format(value));
}

MailFields Shell::readMailFields() const {
    MailFields f;
    f.host = readSetting(u"MailSettings"_s, u"Host"_s);
    f.user = readSetting(u"MailSettings"_s, u"User"_s);
    f.pass = readSetting(u"MailSettings"_s, u"Pass"_s);
    f.port = readSetting(u"MailSettings"_s, u"Port"_s);
    bool ok = false;
    const int ssl = readSetting(u"MailSettings"_s, u"SSL"_s).toInt(&ok);
    f.ssl = ok ? ssl : 0;
    f.tls = readSetting(u"MailSettings"_s, u"TLS"_s);
    return f;
}

void Shell::reloadSettingsIfChanged() {
    const MailFields fields = readMailFields();
    const QString connection = readSetting(u"DB"_s, u"ConStr"_s);
    if (connection != m_db.connectionString()) m_db.setConnectionString(connection);
    if (fields == m_mail) return;
    m_mail = fields;
    emit mailFieldsLoaded();
}

void Shell::startUp() {
    try {
        m_mail = readMailFields();
        emit mailFieldsLoaded();
        m_db.setConnectionString(readSetting(u"DB"_s, u"ConStr"_s));

        const QString file = jobFile();
        m_jobsStamp = store::FileStamp::of(file);
        if (QFileInfo::exists(file)) {
            try {
                m_jobs->loadFile(file);
            } catch (const Error& e) {
                if (e.message() == kInvalidStreamFormat) keepUnreadableFileAside(file);
                throw;
            }
        }
        m_jobs->open();
        giveJobsIdentities();
    } catch (const Error& e) {
        showError(e.message());
        return;
    }
    // A history that cannot be read is tried again at the next recorded send.
    try {
        m_history->open();
    } catch (const Error&) {
    }
}

QString Shell::markKey(const JobRef& job) {
    return job.identity.isEmpty() ? QString::number(job.recId) : job.identity;
}

void Shell::setStatusText(const QString& text) {
    m_statusText = text;
    emit statusTextChanged(m_statusText);
}

QString Shell::jobFile() const {
    return m_folders.dataDir + store::kJobFileName;
}

QString Shell::historyFile() const {
    return m_folders.dataDir + store::kHistoryFileName;
}

void Shell::reloadJobsIfChanged() {
    if (m_jobs->state() == MemTable::State::Insert || m_jobs->state() == MemTable::State::Edit) return;
    const store::FileStamp stamp = store::FileStamp::of(jobFile());
    // A file that went away takes nothing with it: the next save writes the rows held here.
    if (stamp == m_jobsStamp || !stamp.exists) return;
    try {
        const store::DirectoryLock lock = lockFolder();
        const QString current = m_jobs->hasCurrentRow() ? store::readJob(*m_jobs).identity : QString();
        m_jobsStamp = store::FileStamp::of(jobFile());
        m_jobs->loadFile(jobFile());
        if (const int row = jobRowOf(current); row >= 0) m_jobs->moveTo(row);
        giveJobsIdentities();
        qCInfo(lcStore).noquote() << "Read" << jobFile() << "again: another program changed it";
    } catch (const Error& e) {
        qCWarning(lcStore).noquote() << "Cannot read" << jobFile() << "again:" << e.message();
    }
}

// Gives every job that has no identity one, carrying its "LastEvents" mark over from its record
// id, and saves: from then on marks, retries and history rows find the job whatever its place.
void Shell::giveJobsIdentities() {
    QList<int> missing;
    for (int row = 0; row < m_jobs->recordCount(); ++row)
        if (store::readJobAt(*m_jobs, row).identity.isEmpty()) missing << row;
    if (missing.isEmpty()) return;

    const store::DirectoryLock lock = lockFolder();
    const MemTable::Bookmark bookmark = m_jobs->bookmark();
    m_savingJobs = true;
    try {
        for (int row : missing) {
            const QString identity = QUuid::createUuid().toString(QUuid::WithBraces);
            const QString oldKey = QString::number(m_jobs->recIdAt(row));
            const QString mark = readSetting(u"LastEvents"_s, oldKey);
            if (!mark.isEmpty()) writeSetting(u"LastEvents"_s, identity, mark);
            m_jobs->moveTo(row);
            m_jobs->edit();
            store::Job job = store::readJob(*m_jobs);
            job.identity = identity;
            store::writeJob(*m_jobs, job);
            m_jobs->post();
        }
        m_jobs->gotoBookmark(bookmark);
        m_savingJobs = false;
        writeJobs();
    } catch (const Error& e) {
        m_savingJobs = false;
        // Without a saved identity the record ids stay the keys, as they were.
        qCWarning(lcStore).noquote() << "Cannot give the jobs their identities:" << e.message();
        if (QFileInfo::exists(jobFile())) m_jobs->loadFile(jobFile());
    }
}

// Under the directory lock, so the stamp is that of the file written.
void Shell::writeJobs() {
    m_jobs->saveFile(jobFile());
    m_jobsStamp = store::FileStamp::of(jobFile());
}

int Shell::jobRowOf(const QString& identity) const {
    for (int row = 0; !identity.isEmpty() && row < m_jobs->recordCount(); ++row)
        if (store::readJobAt(*m_jobs, row).identity == identity) return row;
    return -1;
}

void Shell::saveJobs() {
    const store::DirectoryLock lock = lockFolder();
    const store::FileStamp stamp = store::FileStamp::of(jobFile());
    if (stamp != m_jobsStamp && stamp.exists && m_jobs->hasCurrentRow()) {
        // Another program saved the table since we read it: take its rows and put ours in.
        QVariantList posted;
        for (int i = 0; i < m_jobs->fields().size(); ++i)
            posted << m_jobs->field(i).value();
        mergeJobsFromDisk(posted, store::readJob(*m_jobs).identity, false);
    }
    writeJobs();
}

void Shell::deleteJob() {
    const store::DirectoryLock lock = lockFolder();
    const store::FileStamp stamp = store::FileStamp::of(jobFile());
    if (stamp != m_jobsStamp && stamp.exists) {
        mergeJobsFromDisk({}, store::readJob(*m_jobs).identity, true);
    } else {
        m_jobs->remove();
    }
    writeJobs();
}

void Shell::mergeJobsFromDisk(const QVariantList& posted, const QString& identity, bool deleted) {
    m_savingJobs = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_savingJobs};
    m_jobs->loadFile(jobFile());
    const int found = jobRowOf(identity);
    if (deleted) {
        if (found >= 0) {
            m_jobs->moveTo(found);
            m_jobs->remove();
        }
        return;
    }
    if (found >= 0) {
        m_jobs->moveTo(found);
        m_jobs->edit();
    } else {
        m_jobs->append();
    }
    for (int i = 0; i < posted.size(); ++i)
        m_jobs->field(i).setValue(posted.at(i));
    m_jobs->post();
    qCInfo(lcStore).noquote() << "Merged the job table with the copy another program saved";
}

void Shell::chooseConnectionString(const QString& answer) {
    if (answer == m_db.connectionString()) return;
    m_db.setConnectionString(answer);
    writeSetting(u"DB"_s, u"ConStr"_s, answer);
}

void Shell::sendJob(const store::Job& job, SendDone done) const {
    if (!m_sendJob) throw Error(u"Sending is not available in this program"_s);
    m_sendJob(job, std::move(done));
}

void Shell::showError(const QString& message) const {
    m_prompter.showError(errorDisplayText(message));
}

void Shell::onJobInserted(MemTable& table) {
    store::Job job = store::readJob(table);
    job.startDate = m_clock->now().date();
    job.schedule = store::ScheduleKind::Daily;
    job.dayOfMonth = 1;
    job.active = true;
    job.times[0] = QTime(8, 30);
    job.identity = QUuid::createUuid().toString(QUuid::WithBraces);
    store::writeJob(table, job);
}

void Shell::onJobPosted(MemTable&) {
    if (m_savingJobs) return; // a step of a merge or of giving identities: saved once at its end
    saveJobs();
}

// The next save replaces a file that failed with "Invalid stream format"; a copy keeps its
// bytes for whoever wants to recover them. Once: every run fails on the file until the operator
// acts, and a copy per run would fill the folder.
void Shell::keepUnreadableFileAside(const QString& path) const {
    const QFileInfo info(path);
    QFile original(path);
    if (!original.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = original.readAll();
    const QStringList copies =
        info.dir().entryList({info.fileName() + u".unreadable-*"_s}, QDir::Files | QDir::Hidden);
    for (const QString& name : copies) {
        QFile copy(info.dir().filePath(name));
        if (copy.size() == bytes.size() && copy.open(QIODevice::ReadOnly) && copy.readAll() == bytes) return;
    }
    const QString copy = path + u".unreadable-"_s + m_clock->now().toString(u"yyyyMMdd-HHmmss"_s);
    QFile::remove(copy);
    QFile::copy(path, copy);
    qCWarning(lcStore).noquote() << "Cannot read" << path << "- its bytes are kept in" << copy;
}

QString sendKindText(SendKind kind) {
    switch (kind) {
    case SendKind::Scheduled:
        return u"scheduled"_s;
    case SendKind::SendNow:
        return u"send-now"_s;
    case SendKind::SendAll:
        return u"send-all"_s;
    case SendKind::Command:
        return u"varneloctl"_s;
    case SendKind::Test:
        return u"test"_s;
    }
    return QString::number(int(kind));
}

} // namespace varnelo::app
