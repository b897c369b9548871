// Time limits for one query, by each driver's own means: Qt SQL has no statement time-out.
#pragma once

#include <chrono>
#include <QString>

class QSqlDatabase;
class QSqlQuery;
struct sqlite3;

namespace varnelo::reportdb {

// SQLite: a progress handler stops the running statement (sqlite3_step fails with
// SQLITE_INTERRUPT) once the deadline has passed. Lives while the query runs and its rows are
// read: SQLite does its work while stepping through the rows.
class SqliteDeadline {
public:
    SqliteDeadline(const QSqlDatabase& db, int seconds); // seconds <= 0: no limit
    ~SqliteDeadline();
    SqliteDeadline(const SqliteDeadline&) = delete;
    SqliteDeadline& operator=(const SqliteDeadline&) = delete;

    bool expired() const { return m_expired; }

private:
    static int onProgress(void* self);

    sqlite3* m_handle = nullptr;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_expired = false;
};

// ODBC: SQL_ATTR_QUERY_TIMEOUT of the prepared statement (0: no limit); the driver cancels the
// statement when it runs out. False when the statement has no handle or the driver refuses.
bool setOdbcQueryTimeout(const QSqlQuery& query, int seconds);

// The SQLSTATE of the statement's first diagnostic record, empty when there is none.
QString odbcSqlState(const QSqlQuery& query);

} // namespace varnelo::reportdb
