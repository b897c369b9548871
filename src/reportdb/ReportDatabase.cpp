/*
 * Keeps one lazily opened connection and runs report queries on it, reading each result completely
 * into memory. Both the check of a kept connection and a report query go through run(), which
 * obtains the connection from database(), applies the driver's time limit and returns query
 * failures as an Outcome. The callers decide what a failure means: the check reconnects, while
 * select() closes the connection and throws. Closing also forgets the owning thread and the
 * session's time limit, so a later open starts from nothing.
 */
#include "reportdb/ReportDatabase.h"

#include "common/Error.h"
#include "reportdb/ConnectionString.h"
#include "reportdb/DriverLimits.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <optional>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

using namespace Qt::StringLiterals;

namespace varnelo::reportdb {

namespace {

// statement_timeout is an int of milliseconds.
constexpr int kMaxSeconds = INT_MAX / 1000;

// Qt SQL keeps connections by name in one table for all threads: every open gets its own.
QString uniqueConnectionName() {
    // Atomic because connections may be opened on several threads at once, and a repeated name
    // would replace another's connection.
    static std::atomic<int> counter{0};
    return u"varnelo-report-db-%1"_s.arg(++counter);
}

// A statement that changes nothing, for the kinds of server whose dialect we know.
QString probeFor(const QSqlDatabase& db) {
    if (db.driverName() == "QSQLITE"_L1) return QString(); // a file: nothing to break
    // Through ODBC the driver name does not tell which server answers; dbmsType() does, once the
    // connection is open.
    switch (db.driver()->dbmsType()) {
    case QSqlDriver::PostgreSQL:
    case QSqlDriver::MSSqlServer:
    case QSqlDriver::Sybase:
    case QSqlDriver::MySqlServer:
    case QSqlDriver::SQLite:
        return u"SELECT 1"_s;
    case QSqlDriver::Oracle:
        return u"SELECT 1 FROM DUAL"_s;
    case QSqlDriver::DB2:
        return u"SELECT 1 FROM SYSIBM.SYSDUMMY1"_s;
    case QSqlDriver::Interbase:
        return u"SELECT 1 FROM RDB$DATABASE"_s;
    default:
        // Unknown dialect: a probe refused for its syntax would look like a broken connection, so
        // none is sent.
        return QString();
    }
}

QString timeoutMessage(const QString& dataSetName, int seconds) {
    if (seconds == 1) return u"The query of data set '%1' did not finish within 1 second."_s.arg(dataSetName);
    return u"The query of data set '%1' did not finish within %2 seconds."_s.arg(dataSetName).arg(seconds);
}

} // namespace

struct ReportDatabase::Outcome {
    QueryRows rows;
    bool failed = false;
    bool timedOut = false;
    QString error;
};

ReportDatabase::ReportDatabase(QString connectionString) : m_connectionString(std::move(connectionString)) {}

ReportDatabase::~ReportDatabase() {
    close();
}

void ReportDatabase::setConnectionString(const QString& value) {
    if (value == m_connectionString) return;
    close();
    m_connectionString = value;
}

bool ReportDatabase::isOpen() const {
    return m_db.isOpen();
}

// The order matters: removeDatabase() expects no QSqlDatabase copy to remain, so m_db is emptied
// first. The copy and query inside run() are gone by the time its callers get here. Calling it
// again is harmless, since an emptied m_db is not valid.
void ReportDatabase::close() {
    if (!m_db.isValid()) return;
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
    m_thread = nullptr;
    // A new session starts with the server's own setting, so the next query must send its limit
    // again.
    m_sessionTimeoutMs = -1;
}

QSqlDatabase ReportDatabase::database() {
    if (m_db.isValid()) {
        if (m_thread != QThread::currentThread())
            throw Error(u"The report database connection is in use by another thread"_s);
        if (m_db.isOpen()) return m_db;
        // Registered but no longer open: drop it and register a new connection under a new name.
        close();
    }
    const DriverSettings settings = driverSettingsFor(m_connectionString);
    // Checked before addDatabase(), so a missing driver leaves nothing registered to clean up.
    if (!QSqlDatabase::isDriverAvailable(settings.driver))
        throw Error(u"The database driver %1 is not installed"_s.arg(settings.driver));
    m_connectionName = uniqueConnectionName();
    m_db = QSqlDatabase::addDatabase(settings.driver, m_connectionName);
    m_thread = QThread::currentThread();
    m_db.setDatabaseName(settings.databaseName);
    if (!settings.hostName.isEmpty()) m_db.setHostName(settings.hostName);
    // The default of -1 leaves the driver's own port in place.
    if (settings.port > 0) m_db.setPort(settings.port);
    m_db.setUserName(settings.userName);
    m_db.setPassword(settings.password);
    m_db.setConnectOptions(settings.connectOptions);
    if (m_db.open()) return m_db;
    // Read before close(), which discards the connection and its last error.
    const QString message = m_db.lastError().text().trimmed();
    close();
    throw Error(message.isEmpty() ? u"Cannot connect to the report database"_s : message);
}

void ReportDatabase::checkConnection() {
    if (!isOpen()) return;
    const QString probe = probeFor(m_db);
    // Only run()'s reported failure leads to a reconnect; an Error thrown by database(), as on the
    // wrong thread, passes through.
    if (probe.isEmpty() || !run(probe, {}, kCheckTimeout).failed) return;
    // Only the probe failed, so nothing of the report has been sent yet.
    close();
    database();
}

QueryRows ReportDatabase::select(const QString& sql, const Bindings& bindings, int timeoutSeconds,
                                 const QString& dataSetName) {
    Outcome outcome = run(sql, bindings, timeoutSeconds);
    // Moved explicitly, because returning a member of a local would copy all the rows.
    if (!outcome.failed) return std::move(outcome.rows);
    // Whatever broke (a restarted server, a cancelled statement), the next use starts afresh.
    close();
    if (outcome.timedOut) throw Error(timeoutMessage(dataSetName, timeoutSeconds));
    throw Error(u"%1: %2"_s.arg(dataSetName, outcome.error));
}

// Needs m_db open, as run() ensures. A refused SET is reported through outcome, so run() stops
// before sending the query without its limit.
void ReportDatabase::applySessionTimeout(int seconds, Outcome& outcome) {
    const int ms = seconds * 1000;
    // Saves a round trip when the limit is unchanged. Since -1 equals no real limit, a first query
    // with 0 still sends SET, overriding the server's default. A 15 second check followed by a 60
    // second query sends 15000, then 60000.
    if (ms == m_sessionTimeoutMs) return;
    QSqlQuery set(m_db);
    if (!set.exec(u"SET statement_timeout = %1"_s.arg(ms))) {
        outcome.failed = true;
        outcome.error = set.lastError().text().trimmed();
        return;
    }
    m_sessionTimeoutMs = ms;
}

ReportDatabase::Outcome ReportDatabase::run(const QString& sql, const Bindings& bindings,
                                            int timeoutSeconds) {
    Outcome outcome;
    // Negative values become 0, no limit; the upper bound of 2147483 seconds gives 2147483000 ms,
    // which still fits an int.
    const int seconds = std::clamp(timeoutSeconds, 0, kMaxSeconds);
    QSqlDatabase db = database();
    const QString driver = db.driverName();
    const bool psql = driver == "QPSQL"_L1;
    const bool sqlite = driver == "QSQLITE"_L1;
    const bool odbc = driver == "QODBC"_L1;

    // PostgreSQL cancels the statement on the server; the setting holds for the session.
    if (psql) {
        applySessionTimeout(seconds, outcome);
        if (outcome.failed) return outcome;
    }
    // Declared before the query, so it is destroyed after it and the handler covers prepare, exec
    // and every row read.
    std::optional<SqliteDeadline> deadline;
    if (sqlite) deadline.emplace(db, seconds);

    QSqlQuery query(db);
    // Must be set before the query is executed; rows are read once in order, so Qt need not cache
    // them.
    query.setForwardOnly(true);
    bool ok = query.prepare(sql);
    if (ok) {
        // After prepare(), which gives the statement its handle, and before exec(), which the
        // limit is meant for.
        if (odbc) setOdbcQueryTimeout(query, seconds); // a driver that cannot leaves it unlimited
        for (const auto& [placeholder, value] : bindings)
            query.bindValue(placeholder, value);
        ok = query.exec();
    }
    if (ok) {
        const QSqlRecord record = query.record();
        const int columns = record.count();
        for (int i = 0; i < columns; ++i)
            outcome.rows.fieldNames << record.fieldName(i);
        while (query.next()) {
            // Cells lie row by row: with 3 columns, row 2, column 1 (both from 0) is at 2 * 3 + 1
            // = 7.
            for (int i = 0; i < columns; ++i)
                outcome.rows.cells.push_back(query.value(i));
            ++outcome.rows.rowCount;
        }
        // Rows arrive while they are read: a failure there ends the loop like the last row.
        ok = !query.lastError().isValid();
    }
    if (ok) return outcome;

    outcome.failed = true;
    // Rows read before the failure stay in outcome, but select() throws and never returns a
    // partial result.
    outcome.error = query.lastError().text().trimmed();
    if (sqlite) {
        outcome.timedOut = deadline->expired();
    } else if (psql) {
        outcome.timedOut = query.lastError().nativeErrorCode() == "57014"_L1; // query_canceled
    } else if (odbc) {
        const QString state = odbcSqlState(query);
        // HYT00 is ODBC's own time-out state; 57014 is PostgreSQL's cancellation, seen when its
        // driver passes the server's code on.
        outcome.timedOut = state == "HYT00"_L1 || state == "57014"_L1;
    }
    return outcome;
}

} // namespace varnelo::reportdb
