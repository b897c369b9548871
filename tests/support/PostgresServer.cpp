/*
 * Runs a private PostgreSQL cluster through its command-line tools, each started as a child
 * process by run(). The constructor chooses the binaries, a free port and a data folder inside
 * m_dir, creates the cluster with initdb and hands over to start(); a step that fails there leaves
 * m_running false and the reason in m_error. Later, restart() and the destructor act only while
 * m_running holds, and both connection strings carry the port picked at construction.
 */
#include "support/PostgresServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace varnelo::test {

namespace {

QString serverBinDir() {
    QDir root(u"/usr/lib/postgresql"_s);
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Compared as numbers because by name "9" would come after "16" and be taken as the newest; a
    // name that is no integer counts as 0 and sorts first.
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    return versions.isEmpty() ? QString() : root.filePath(versions.constLast() + u"/bin"_s);
}

int freePort() {
    QTcpServer probe;
    // Port 0 lets the system pick a free one; the probe closes on return, which leaves the port
    // for the server to bind.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

PostgresServer::PostgresServer() : m_bin(serverBinDir()) {
    if (m_bin.isEmpty()) {
        m_error = u"PostgreSQL server binaries not found (install the postgresql package)"_s;
        return;
    }
    m_data = m_dir.filePath(u"data"_s);
    m_port = freePort();
    // PostgreSQL refuses to run as root; the folder must belong to the user that runs it.
    if (::geteuid() == 0 && !run(u"chown"_s, {u"postgres:postgres"_s, m_dir.path()}, false)) return;
    // With "trust" authentication no password is asked for, so the connection strings and psql
    // carry none.
    if (!run(m_bin + u"/initdb"_s,
             {u"-D"_s, m_data, u"-A"_s, u"trust"_s, u"-U"_s, user(), u"--no-sync"_s, u"-E"_s, u"UTF8"_s,
              u"--locale=C"_s},
             true))
        return;
    // The Unix socket goes into the temporary folder instead of the system's default one. The
    // options are kept because restart() must come back on the same port.
    m_options = u"-k %1 -p %2 -c listen_addresses=127.0.0.1 -c fsync=off"_s.arg(m_dir.path()).arg(m_port);
    m_running = start();
}

bool PostgresServer::start() {
    if (run(m_bin + u"/pg_ctl"_s,
            {u"-D"_s, m_data, u"-o"_s, m_options, u"-l"_s, m_dir.filePath(u"server.log"_s), u"-w"_s,
             u"start"_s},
            true))
        return true;
    QFile log(m_dir.filePath(u"server.log"_s));
    if (log.open(QIODevice::ReadOnly)) m_error += QString::fromUtf8(log.readAll());
    return false;
}

bool PostgresServer::restart() {
    if (!m_running) return false;
    // "fast" ends open sessions instead of waiting for clients to leave. If the stop fails,
    // m_running stays true and the destructor still tries.
    if (!run(m_bin + u"/pg_ctl"_s, {u"-D"_s, m_data, u"-m"_s, u"fast"_s, u"-w"_s, u"stop"_s}, true))
        return false;
    m_running = start();
    return m_running;
}

PostgresServer::~PostgresServer() {
    // This runs before m_dir is destroyed, so the server stops before its folder is removed.
    if (m_running)
        run(m_bin + u"/pg_ctl"_s, {u"-D"_s, m_data, u"-m"_s, u"immediate"_s, u"-w"_s, u"stop"_s}, true);
}

QString PostgresServer::connectionString(const QString& database) const {
    // Database and user are filled in by one call, so a "%3" inside a database name is not
    // replaced.
    return u"Provider=PostgreSQL;Host=127.0.0.1;Port=%1;Database=%2;User ID=%3"_s.arg(m_port).arg(database,
                                                                                                  user());
}

QString PostgresServer::odbcConnectionString(const QString& database) const {
    // The psqlODBC driver named by its file: no odbcinst.ini entry needed.
    QString driver;
    for (const QString& lib : QDir(u"/usr/lib"_s).entryList({u"*-linux-gnu"_s}, QDir::Dirs))
        if (QFile::exists(u"/usr/lib/%1/odbc/psqlodbcw.so"_s.arg(lib)))
            driver = u"/usr/lib/%1/odbc/psqlodbcw.so"_s.arg(lib);
    if (driver.isEmpty()) driver = u"psqlodbcw.so"_s; // not installed: the open says so
    return u"Driver=%1;Server=127.0.0.1;Port=%2;Database=%3;UID=%4"_s.arg(driver).arg(m_port).arg(database,
                                                                                                  user());
}

bool PostgresServer::execute(const QString& sql, const QString& database) {
    return run(u"psql"_s,
               {u"-h"_s, u"127.0.0.1"_s, u"-p"_s, QString::number(m_port), u"-U"_s, user(), u"-d"_s, database,
                u"-v"_s, u"ON_ERROR_STOP=1"_s, u"-q"_s, u"-c"_s, sql},
               false);
}

bool PostgresServer::run(const QString& program, const QStringList& arguments, bool asServerUser) {
    QProcess process;
    if (asServerUser && ::geteuid() == 0)
        process.start(u"runuser"_s, QStringList{u"-u"_s, u"postgres"_s, u"--"_s, program} + arguments);
    else
        process.start(program, arguments);
    // A program that could not be started also ends here, since waitForFinished() then returns
    // false.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        m_error = u"%1 failed: %2%3"_s.arg(program, QString::fromUtf8(process.readAllStandardError()),
                                           QString::fromUtf8(process.readAllStandardOutput()));
        return false;
    }
    return true;
}

} // namespace varnelo::test
