// A throwaway PostgreSQL server for one test process: initdb in a temporary folder, loopback
// only, stopped and removed when the object goes. As root the server runs as "postgres".
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace varnelo::test {

class PostgresServer {
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    bool isRunning() const { return m_running; }
    const QString& error() const { return m_error; }
    int port() const { return m_port; }
    QString user() const { return QStringLiteral("varnelo"); }

    // An operator's connection string for a database of this server.
    QString connectionString(const QString& database = QStringLiteral("postgres")) const;
    // The same database through ODBC, with the psqlODBC driver (package odbc-postgresql).
    QString odbcConnectionString(const QString& database = QStringLiteral("postgres")) const;
    // Runs SQL through psql; returns false and sets error() on failure.
    bool execute(const QString& sql, const QString& database = QStringLiteral("postgres"));

    // Stops the server (its connections end) and starts it again on the same port and data.
    bool restart();

private:
    bool start();
    bool run(const QString& program, const QStringList& arguments, bool asServerUser);

    QTemporaryDir m_dir;
    QString m_bin;
    QString m_data;
    QString m_options;
    int m_port = 0;
    bool m_running = false;
    QString m_error;
};

} // namespace varnelo::test
