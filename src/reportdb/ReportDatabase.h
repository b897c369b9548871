// The report database connection `db`: a connection string, opened by the first data set that
// needs it, never with a login prompt, kept open across report runs, closed when the string
// changes. Templates with a database of their own get a connection of this kind as well.
#pragma once

#include <QSqlDatabase>
#include <QString>

namespace varnelo::reportdb {

class ReportDatabase {
public:
    // Seconds; the original's command time-out, far above any report query.
    static constexpr int kCommandTimeout = 30000;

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

private:
    QString m_connectionString;
    QString m_connectionName;
};

} // namespace varnelo::reportdb
