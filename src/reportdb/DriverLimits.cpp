/*
 * Reaches beneath Qt SQL to the native SQLite and ODBC handles to limit how long a statement runs.
 * For SQLite, an object holds a deadline that a callback on the running thread compares with the
 * steady clock. For ODBC, the limit is handed to the driver before execution, and a failure is
 * recognised afterwards by its SQLSTATE. Without a usable handle, each path does nothing or
 * returns an empty result.
 */
#include "reportdb/DriverLimits.h"

#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlResult>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

namespace varnelo::reportdb {

namespace {

// Opcodes between two looks at the clock: often enough to stop within milliseconds, rare
// enough to cost nothing.
constexpr int kProgressInterval = 1000;

sqlite3* sqliteHandle(const QSqlDatabase& db) {
    if (!db.driver()) return nullptr;
    const QVariant v = db.driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0) return nullptr;
    // The variant stores the pointer itself, so constData() is the address of a sqlite3*; the type
    // name check above must come first.
    return *static_cast<sqlite3* const*>(v.constData());
}

SQLHANDLE statementHandle(const QSqlQuery& query) {
    if (!query.result()) return nullptr;
    const QVariant v = query.result()->handle();
    // SQLHANDLE is a void pointer: its meta type is void*.
    if (!v.isValid() || v.metaType().sizeOf() != sizeof(SQLHANDLE) ||
        (v.metaType().id() != QMetaType::VoidStar && qstrcmp(v.typeName(), "SQLHANDLE") != 0))
        return nullptr;
    return *static_cast<const SQLHANDLE*>(v.constData());
}

} // namespace

// With no limit or no SQLite handle, m_handle stays null and the destructor has nothing to undo.
SqliteDeadline::SqliteDeadline(const QSqlDatabase& db, int seconds) {
    if (seconds <= 0) return;
    m_handle = sqliteHandle(db);
    if (!m_handle) return;
    m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    sqlite3_progress_handler(m_handle, kProgressInterval, &SqliteDeadline::onProgress, this);
}

// SQLite still holds this object's address, so the handler must go before the object does, while
// the connection is still open.
SqliteDeadline::~SqliteDeadline() {
    if (m_handle) sqlite3_progress_handler(m_handle, 0, nullptr, nullptr);
}

// A nonzero return makes SQLite interrupt the statement; m_expired lets the caller tell this from
// other errors.
int SqliteDeadline::onProgress(void* self) {
    auto* deadline = static_cast<SqliteDeadline*>(self);
    if (std::chrono::steady_clock::now() < deadline->m_deadline) return 0;
    deadline->m_expired = true;
    return 1;
}

bool setOdbcQueryTimeout(const QSqlQuery& query, int seconds) {
    const SQLHANDLE statement = statementHandle(query);
    if (!statement) return false;
    const SQLULEN value = seconds > 0 ? static_cast<SQLULEN>(seconds) : 0;
    const SQLRETURN r = SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(value),
                                       SQL_IS_UINTEGER);
    return SQL_SUCCEEDED(r);
}

QString odbcSqlState(const QSqlQuery& query) {
    const SQLHANDLE statement = statementHandle(query);
    if (!statement) return QString();
    SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
    SQLINTEGER nativeCode = 0;
    SQLCHAR message[SQL_MAX_MESSAGE_LENGTH] = {};
    SQLSMALLINT length = 0;
    // Record 1 is the first; with no record the call returns SQL_NO_DATA, which does not count as
    // success.
    const SQLRETURN r =
        SQLGetDiagRec(SQL_HANDLE_STMT, statement, 1, state, &nativeCode, message, sizeof message, &length);
    return SQL_SUCCEEDED(r) ? QString::fromLatin1(reinterpret_cast<const char*>(state)) : QString();
}

} // namespace varnelo::reportdb
