// The window-less half of the main window: it owns the tables, the SMTP fields and the report
// database string, runs the start-up sequence, reads and writes the settings file and records
// sends. The desktop window and varneloctl are thin layers over it.
#pragma once

#include "app/Clock.h"
#include "app/DateTimeText.h"
#include "app/Folders.h"
#include "app/IniFile.h"
#include "app/Prompter.h"
#include "app/SecretBox.h"
#include "app/SendOutcome.h"
#include "reportdb/ReportDatabase.h"
#include "store/DirectoryLock.h"
#include "store/FileStamp.h"
#include "store/Job.h"
#include "store/MemTable.h"

#include <functional>
#include <QHash>
#include <QObject>
#include <QSet>

namespace varnelo::app {

// The ribbon's SMTP fields: their texts as typed, the check box as the integer 1 or 0.
struct MailFields {
    QString host;
    QString user;
    QString pass;
    QString port;
    int ssl = 0;
    QString tls; // "1": STARTTLS (with ssl)

    bool operator==(const MailFields&) const = default;
};

class Shell : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString keyPath;                          // secret key file; empty: the per-user default
        const Clock* clock = nullptr;             // nullptr: the system clock
        std::optional<DateTimeText> dateTimeText; // nullopt: the user's locale
    };

    // The settings file and the tables where the folder rules put them. XDG folders that are
    // missing are made when something is first written.
    Shell(Folders folders, Prompter& prompter, Options options);
    Shell(Folders folders, Prompter& prompter) : Shell(std::move(folders), prompter, Options()) {}
    // appDir: one folder for both; a trailing separator is added when missing.
    Shell(const QString& appDir, Prompter& prompter, Options options)
        : Shell(Folders::single(appDir), prompter, std::move(options)) {}
    Shell(const QString& appDir, Prompter& prompter) : Shell(appDir, prompter, Options()) {}
    ~Shell() override;

    const Folders& folders() const { return m_folders; }
    // The tables' folder, ending with a separator; the folder the scheduler lock belongs to.
    QString dataDir() const { return m_folders.dataDir; }
    QString iniPath() const { return m_folders.settingsFile; }
    Prompter& prompter() const { return m_prompter; }
    const Clock& clock() const { return *m_clock; }
    const DateTimeText& dateTimeText() const { return m_dateTimeText; }

    // Settings file: one key per call. "Pass", "ConStr", "OAuthClientSecret" and "OAuthRefreshToken"
    // are kept protected on disk.
    QString readSetting(const QString& section, const QString& ident) const;
    void writeSetting(const QString& section, const QString& ident, const QString& value) const;
    // Takes the key out of the file, under the folder's lock; false when it was not there.
    bool removeSetting(const QString& section, const QString& ident) const;
    // Whether the key is one of those kept protected.
    static bool isProtectedSetting(const QString& section, const QString& ident);
    const SecretBox& secrets() const { return m_secrets; }
    QDateTime readDateTimeSetting(const QString& section, const QString& ident, const QDateTime& def) const;
    void writeDateTimeSetting(const QString& section, const QString& ident, const QDateTime& value) const;

    // Start-up: settings into the fields, the report database string, the job table, the history.
    // Failures are shown in the error display, as the window would.
    void startUp();
    // Reads the mail fields and the connection string again, for when another program (varneloctl
    // settings, an editor) changed the settings file; mailFieldsLoaded is emitted when they differ
    // from what this program holds. A write of our own reads back as it is held: nothing happens.
    void reloadSettingsIfChanged();

    store::MemTable& jobs() { return *m_jobs; }
    store::MemTable& snapshot() { return *m_snapshot; }
    store::MemTable& history() { return *m_history; }

    MailFields& mailFields() { return m_mail; }
    const MailFields& mailFields() const { return m_mail; }
    // The report database connection `db`; its string comes from "ConStr" at start.
    reportdb::ReportDatabase& db() { return m_db; }
    QString connectionString() const { return m_db.connectionString(); }
    // The database choice: a string that differs (letter case counts) closes `db`, takes its
    // place and is written to "ConStr"; the same string changes nothing.
    void chooseConnectionString(const QString& answer);

    // How sends leave the core; set by the program (the mailing layer). The function calls
    // done with the outcome, on this thread, either before it returns or later from the event
    // loop.
    using SendJobFn = std::function<void(const store::Job& job, SendDone done)>;
    void setSendJob(SendJobFn sendJob) { m_sendJob = std::move(sendJob); }
    void sendJob(const store::Job& job, SendDone done) const;

    static JobRef jobRef(const store::Job& job) { return {job.recId, job.identity, job.name}; }
    // The key of a job's entries in "LastEvents" and "Retries": its identity, or for a job
    // that has none (a file no program of ours has saved yet) its record id.
    static QString markKey(const JobRef& job);

    // Records that a send starts: an "in progress" history row, saved before this returns, so a
    // send that is cut off is never missing from the history. Raises when the row cannot be
    // saved; the send must then not start.
    Attempt beginAttempt(const JobRef& job, SendKind kind, const QDateTime& slot = {}, bool repeat = false);
    // Replaces the attempt's row with its outcome; the status text, a log line and for a failed
    // scheduled send the notification follow. Raises what the save raises, after the log line.
    void finishAttempt(const Attempt& attempt, const SendOutcome& outcome);
    // An attempt whose send already ended, recorded at once: begin and finish.
    void recordAttempt(const JobRef& job, SendKind kind, const SendOutcome& outcome,
                       const QDateTime& slot = {});
    // A row saying that a slot is given up: no more attempts are made for it.
    void recordGivenUp(const JobRef& job, const QDateTime& slot, const QString& reason);
    // Attempts whose run ended before their outcome was recorded become "Sonucu bilinmiyor"; saves
    // only when there was one. Raises what the save raises.
    void settleAbandonedAttempts();

    // Writes the history's image with every row of its journal, then empties the journal; rows
    // older than [History] KeepDays days (when set) are dropped on the way, never one under way.
    // A pass calls it once the journal is long or once a day when rows expire.
    void foldHistory();
    bool historyWantsFold() const;

    // What the history holds of scheduled attempts for slots from `since` on, per job key (markKey).
    struct SlotRecords {
        QHash<QString, QDateTime> delivered;     // the latest slot delivered
        QHash<QString, QSet<QDateTime>> unknown; // slots whose attempt's outcome is unknown
    };
    SlotRecords slotRecords(const QDateTime& since) const;

    QString statusText() const { return m_statusText; }
    void setStatusText(const QString& text);

    // Several programs may share the directory. These read a table image again when another
    // program replaced it since this one last read or wrote it (the history: or added rows to its
    // journal); the job table only while no row is pending. Failures are logged; the job table then stays as
    // it was, the history closed until its next open.
    void reloadJobsIfChanged();
    void reloadHistoryIfChanged();

    // The error display: the message with the full-stop rule.
    void showError(const QString& message) const;

    // Handlers of the tables' events.
    void onJobInserted(store::MemTable& table);
    void onJobPosted(store::MemTable& table);
    void onHistoryOpening(store::MemTable& table);
    void onHistoryPosted(store::MemTable& table);
    // Deletes the current job row and saves, keeping what another program saved meanwhile.
    void deleteJob();

signals:
    void statusTextChanged(const QString& text);
    void mailFieldsLoaded();
    // A scheduled send failed; the desktop program shows a notification.
    void scheduledSendFailed(const QString& jobName, const QString& message);

private:
    MailFields readMailFields() const;
    void keepUnreadableFileAside(const QString& path) const;
    // Under the folder lock: the history as on disk, open.
    void openHistoryForWrite();
    int settleAbandoned();                        // the rows settled
    int rowOfAttempt(const QString& token) const; // -1 when no row has it
    QString historyJournalFile() const;
    // Adds (isNew: a token no row has) or replaces (by its ISLEM token) the entry's row without saving the
    // image and appends it to the journal. Raises when the journal cannot be written; the row stays in the
    // table then.
    void journalRow(const store::HistoryEntry& entry, bool isNew);
    void replayJournal(store::MemTable& table, qint64 from);
    void noteProgress(const store::HistoryEntry& entry);
    static void forgetAttempt(const QString& token);
    // The lock for one change of the settings file or a table, after making a missing folder.
    store::DirectoryLock lockFolder() const;
    QString jobFile() const;
    QString historyFile() const;
    void saveJobs();
    void writeJobs();
    int jobRowOf(const QString& identity) const; // -1 when no row has it
    void mergeJobsFromDisk(const QVariantList& posted, const QString& identity, bool deleted);
    void giveJobsIdentities();

    Folders m_folders;
    Prompter& m_prompter;
    const Clock* m_clock;
    DateTimeText m_dateTimeText;
    SecretBox m_secrets;
    std::unique_ptr<store::MemTable> m_jobs;
    std::unique_ptr<store::MemTable> m_snapshot;
    std::unique_ptr<store::MemTable> m_history;
    MailFields m_mail;
    reportdb::ReportDatabase m_db;
    SendJobFn m_sendJob;
    QString m_statusText;
    store::FileStamp m_jobsStamp;
    store::FileStamp m_historyStamp;
    qint64 m_journalEnd = 0;   // how far the history's journal has been read or written
    int m_journalRows = 0;     // its records
    bool m_journaling = false; // a post that the journal, not the image, keeps
    bool m_openingHistory = false;
    QDate m_lastExpiry; // the day rows were last dropped for their age
    bool m_savingJobs = false;
    QHash<QString, qint32> m_attemptsUnderWay; // attempts this Shell began: token, row id
    QSet<QString> m_inProgress;                // tokens of the history's rows in progress
};

} // namespace varnelo::app
