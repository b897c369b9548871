#include "reportdb/ReportDatabase.h"

#include "common/Error.h"
#include "reportdb/ConnectionString.h"

#include <atomic>
#include <QSqlError>

using namespace Qt::StringLiterals;

namespace varnelo::reportdb {

namespace {

QString uniqueConnectionName() {
    static std::atomic<int> counter{0};
    return u"varnelo-report-db-%1"_s.arg(++counter);
}

} // namespace

ReportDatabase::ReportDatabase(QString connectionString)
    : m_connectionString(std::move(connectionString)), m_connectionName(uniqueConnectionName()) {}

ReportDatabase::~ReportDatabase() {
    close();
}

void ReportDatabase::setConnectionString(const QString& value) {
    if (value == m_connectionString) return;
    close();
    m_connectionString = value;
}

bool ReportDatabase::isOpen() const {
    return QSqlDatabase::contains(m_connectionName) &&
           QSqlDatabase::database(m_connectionName, false).isOpen();
}

void ReportDatabase::close() {
    if (!QSqlDatabase::contains(m_connectionName)) return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlDatabase ReportDatabase::database() {
    if (isOpen()) return QSqlDatabase::database(m_connectionName, false);
    close();
    const DriverSettings settings = driverSettingsFor(m_connectionString);
    if (!QSqlDatabase::isDriverAvailable(settings.driver))
        throw Error(u"The database driver %1 is not installed"_s.arg(settings.driver));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(settings.driver, m_connectionName);
        db.setDatabaseName(settings.databaseName);
        if (!settings.hostName.isEmpty()) db.setHostName(settings.hostName);
        if (settings.port > 0) db.setPort(settings.port);
        db.setUserName(settings.userName);
        db.setPassword(settings.password);
        db.setConnectOptions(settings.connectOptions);
        if (db.open()) return db;
        const QString message = db.lastError().text().trimmed();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
        throw Error(message.isEmpty() ? u"Cannot connect to the report database"_s : message);
    }
}

} // namespace varnelo::reportdb
