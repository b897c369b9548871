// The window-less half of the main window: it owns the tables, the SMTP fields and the report
// database string, runs the start-up sequence, reads and writes the settings file and records
// sends. The desktop window and varneloctl are thin layers over it.
#pragma once

#include "app/Clock.h"
#include "app/DateTimeText.h"
#include "app/IniFile.h"
#include "app/Prompter.h"
#include "app/SecretBox.h"
#include "reportdb/ReportDatabase.h"
#include "store/MemTable.h"

#include <functional>
#include <QObject>

namespace varnelo::app {

// The ribbon's SMTP fields: their texts as typed, the check box as the integer 1 or 0.
struct MailFields {
    QString host;
    QString user;
    QString pass;
    QString port;
    int ssl = 0;
};

class Shell : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString keyPath;                          // secret key file; empty: the per-user default
        const Clock* clock = nullptr;             // nullptr: the system clock
        std::optional<DateTimeText> dateTimeText; // nullopt: the user's locale
    };

    // appDir: the application directory; a trailing separator is added when missing.
    Shell(QString appDir, Prompter& prompter, Options options);
    Shell(QString appDir, Prompter& prompter) : Shell(std::move(appDir), prompter, Options()) {}
    ~Shell() override;

    QString AppPath() const { return m_appDir; }
    QString iniPath() const;
    Prompter& prompter() const { return m_prompter; }
    const Clock& clock() const { return *m_clock; }
    const DateTimeText& dateTimeText() const { return m_dateTimeText; }

    // Settings file: one key per call. "Pass" and "ConStr" are kept protected on disk.
    QString ReadStringFromIni(const QString& section, const QString& ident) const;
    void WriteStringToIni(const QString& section, const QString& ident, const QString& value) const;
    QDateTime ReadDateTimeFromIni(const QString& section, const QString& ident, const QDateTime& def) const;
    void WriteDateTimeToIni(const QString& section, const QString& ident, const QDateTime& value) const;

    // Start-up: settings into the fields, the report database string, the job table, the history.
    // Failures are shown in the error display, as the window would.
    void FormCreate();

    store::MemTable& TRec() { return *m_jobs; }
    store::MemTable& QRec() { return *m_snapshot; }
    store::MemTable& TEvents() { return *m_history; }

    MailFields& mailFields() { return m_mail; }
    const MailFields& mailFields() const { return m_mail; }
    // The report database connection `db`; its string comes from "ConStr" at start.
    reportdb::ReportDatabase& db() { return m_db; }
    QString connectionString() const { return m_db.connectionString(); }
    // The database choice: a string that differs (letter case counts) closes `db`, takes its
    // place and is written to "ConStr"; the same string changes nothing.
    void chooseConnectionString(const QString& answer);

    // How sends leave the core; set by the program (the mailing layer's SendJob).
    using SendJobFn = std::function<void(store::MemTable& dataSet)>;
    void setSendJob(SendJobFn sendJob) { m_sendJob = std::move(sendJob); }
    void SendJob(store::MemTable& dataSet) const;

    // Records a send of the job in the current row of jobTable: a history row, "Events.dat"
    // saved, the status text set. Raises what the open or the save raise.
    void AppendSendHistory(store::MemTable& jobTable);
    QString statusText() const { return m_statusText; }

    // The error display: the message with the full-stop rule.
    void showError(const QString& message) const;

    // Handlers of the tables' events.
    void TRecAfterInsert(store::MemTable& table);
    void TRecAfterPost(store::MemTable& table);
    void TEventsBeforeOpen(store::MemTable& table);
    void TEventsAfterPost(store::MemTable& table);

signals:
    void statusTextChanged(const QString& text);
    void mailFieldsLoaded();

private:
    void keepUnreadableFileAside(const QString& path) const;

    QString m_appDir;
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
};

} // namespace varnelo::app
