// The report database connection `db`: a connection string, opened by the first data set that
// needs it, never with a login prompt, kept open across report runs, closed when the string
// changes or a query fails. Templates with a database of their own get a connection of this kind
// as well.
//
// A connection belongs to the thread that opened it: create, use and destroy a ReportDatabase on
// one thread (any thread, not only the GUI thread).
#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <utility>
#include <vector>

class QThread;

namespace varnelo::reportdb {

// Values for the ":Name" placeholders of a query, bound, never pasted into its text.
using Bindings = QList<std::pair<QString, QVariant>>;

// The rows of a query read to the end: each row's values one after another.
struct QueryRows {
    QStringList fieldNames;
    std::vector<QVariant> cells;
    int rowCount = 0;
};

class ReportDatabase {
public:
    // Seconds; the connection's own command time-out, far above any report query.
    static constexpr int kCommandTimeout = 30000;
    // Seconds a check of a kept connection may take, like connecting.
    static constexpr int kCheckTimeout = 15;

    explicit ReportDatabase(QString connectionString = QString());
    ~ReportDatabase();
    ReportDatabase(const ReportDatabase&) = delete;
    ReportDatabase& operator=(const ReportDatabase&) = delete;

    const QString& connectionString() const { return m_connectionString; }
    // A different string closes the connection; the next use opens it with the new one.
    void setConnectionString(const QString& value);

    bool isOpen() const;
    void close();
    // Opens on first use. Raises Error with the driver's message when it cannot.
    QSqlDatabase database();

    // A connection kept open since an earlier run may have been broken meanwhile (the server
    // restarted): asks the server something that changes nothing and, when that fails, opens the
    // connection again. Call it before the first query of a run. Raises Error when the new
    // connection cannot be opened.
    void checkConnection();

    // Runs a report query and reads all its rows, within `timeoutSeconds` (0 or less: no limit).
    // Raises Error naming `dataSetName` when it fails or runs out of time; either closes the
    // connection, so the next use opens a fresh one.
    QueryRows select(const QString& sql, const Bindings& bindings, int timeoutSeconds,
                     const QString& dataSetName);

private:
    struct Outcome;
    Outcome run(const QString& sql, const Bindings& bindings, int timeoutSeconds);
    void applySessionTimeout(int seconds, Outcome& outcome);

    QString m_connectionString;
    QString m_connectionName; // a new one for every open
    QSqlDatabase m_db;        // the only handle kept; removeDatabase needs it gone
    QThread* m_thread = nullptr;
    int m_sessionTimeoutMs = -1; // PostgreSQL statement_timeout in force; -1: not set yet
};

} // namespace varnelo::reportdb
