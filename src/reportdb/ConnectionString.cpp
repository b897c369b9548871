#include "reportdb/ConnectionString.h"

#include "common/Error.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace varnelo::reportdb {

namespace {

bool sameKey(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// An ODBC attribute value needs braces when it holds a separator or a brace.
QString odbcValue(const QString& value) {
    if (!value.contains(u';') && !value.contains(u'{') && !value.contains(u'}') && value.trimmed() == value)
        return value;
    QString escaped = value;
    escaped.replace(u"}"_s, u"}}"_s);
    return u'{' + escaped + u'}';
}

[[noreturn]] void unsupported(const QString& provider) {
    throw Error(provider.isEmpty()
                    ? u"The connection string names no provider, driver or database file"_s
                    : u"The connection string's provider '%1' is not supported"_s.arg(provider));
}

} // namespace

ConnectionString ConnectionString::parse(const QString& text) {
    ConnectionString result;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const qsizetype eq = text.indexOf(u'=', i);
        const qsizetype semi = text.indexOf(u';', i);
        if (eq < 0 || (semi >= 0 && semi < eq)) {
            // A fragment without "=" carries no setting.
            i = semi < 0 ? n : semi + 1;
            continue;
        }
        const QString key = text.mid(i, eq - i).trimmed();
        const qsizetype from = i;
        qsizetype j = eq + 1;
        while (j < n && text.at(j).isSpace())
            ++j;
        const qsizetype valueFrom = j;
        qsizetype valueTo = j;
        QString value;
        if (j < n && (text.at(j) == u'"' || text.at(j) == u'\'' || text.at(j) == u'{')) {
            const QChar close = text.at(j) == u'{' ? u'}' : text.at(j);
            ++j;
            while (j < n) {
                if (text.at(j) == close) {
                    if (j + 1 < n && text.at(j + 1) == close) { // doubled: a literal quote
                        value += close;
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                value += text.at(j++);
            }
            valueTo = j;
        } else {
            const qsizetype end = text.indexOf(u';', j);
            value = text.mid(j, (end < 0 ? n : end) - j).trimmed();
            valueTo = j + value.size();
        }
        const qsizetype end = text.indexOf(u';', valueTo);
        const qsizetype to = end < 0 ? n : end;
        i = end < 0 ? n : end + 1;
        if (!key.isEmpty()) result.m_pairs.append({key, value, from, valueFrom, valueTo, to});
    }
    return result;
}

bool ConnectionString::has(QStringView key) const {
    for (const Pair& p : m_pairs)
        if (sameKey(p.key, key)) return true;
    return false;
}

QString ConnectionString::value(QStringView key) const {
    for (const Pair& p : m_pairs)
        if (sameKey(p.key, key)) return p.value;
    return QString();
}

QString ConnectionString::valueOf(std::initializer_list<QStringView> keys) const {
    for (QStringView key : keys)
        if (has(key)) return value(key);
    return QString();
}

DriverSettings driverSettingsFor(const QString& connectionString) {
    const ConnectionString cs = ConnectionString::parse(connectionString);
    DriverSettings s;
    const QString provider = cs.value(u"Provider");

    if (cs.has(u"Driver") || cs.has(u"DSN")) {
        s.driver = u"QODBC"_s;
        s.databaseName = connectionString;
        return s;
    }

    const QString dataSource = cs.valueOf({u"Data Source", u"DataSource"});
    const bool sqliteFile = dataSource.endsWith(u".db"_s, Qt::CaseInsensitive) ||
                            dataSource.endsWith(u".sqlite"_s, Qt::CaseInsensitive) ||
                            dataSource.endsWith(u".sqlite3"_s, Qt::CaseInsensitive);
    if (sameKey(provider, u"SQLite") || (provider.isEmpty() && sqliteFile)) {
        s.driver = u"QSQLITE"_s;
        s.databaseName = dataSource.isEmpty() ? cs.value(u"Database") : dataSource;
        // The driver would create a missing file and then fail on every table: say what is wrong.
        if (!QFileInfo(s.databaseName).isFile())
            throw Error(u"The database file \"%1\" does not exist"_s.arg(s.databaseName));
        return s;
    }

    if (sameKey(provider, u"PostgreSQL") || sameKey(provider, u"PostgreSQL OLE DB Provider") ||
        sameKey(provider, u"PGNP")) {
        s.driver = u"QPSQL"_s;
        s.hostName = cs.valueOf({u"Host", u"Server", u"Data Source"});
        const QString port = cs.value(u"Port");
        s.port = port.isEmpty() ? -1 : port.toInt();
        s.databaseName = cs.valueOf({u"Database", u"Initial Catalog"});
        s.userName = cs.valueOf({u"User ID", u"User Id", u"UID", u"Username", u"User"});
        s.password = cs.valueOf({u"Password", u"PWD"});
        // The statement time-out works on the server; a server host that vanishes mid-query is
        // noticed by TCP keepalives and by sent data left unacknowledged, not waited for.
        s.connectOptions =
            u"connect_timeout=15;keepalives_idle=60;keepalives_interval=10;keepalives_count=3;tcp_user_timeout=60000"_s;
        return s;
    }

    if (sameKey(provider, u"SQLOLEDB") || provider.startsWith(u"SQLOLEDB."_s, Qt::CaseInsensitive) ||
        provider.startsWith(u"MSOLEDBSQL"_s, Qt::CaseInsensitive) ||
        provider.startsWith(u"SQLNCLI"_s, Qt::CaseInsensitive)) {
        const QString integrated = cs.value(u"Integrated Security");
        if (!integrated.isEmpty() && !sameKey(integrated, u"False") && !sameKey(integrated, u"no"))
            throw Error(u"Integrated Security is not available here; give User ID and Password in the "
                        u"connection string"_s);
        QString server = dataSource;
        QString port = u"1433"_s;
        if (const qsizetype comma = server.indexOf(u','); comma >= 0) {
            port = server.mid(comma + 1).trimmed();
            server = server.left(comma).trimmed();
        }
        QStringList odbc{u"Driver={FreeTDS}"_s, u"Server="_s + odbcValue(server),
                         u"Port="_s + odbcValue(port), u"TDS_Version=7.4"_s, u"ClientCharset=UTF-8"_s};
        if (const QString db = cs.valueOf({u"Initial Catalog", u"Database"}); !db.isEmpty())
            odbc << u"Database="_s + odbcValue(db);
        if (const QString user = cs.valueOf({u"User ID", u"UID"}); !user.isEmpty())
            odbc << u"UID="_s + odbcValue(user);
        if (const QString password = cs.valueOf({u"Password", u"PWD"}); !password.isEmpty())
            odbc << u"PWD="_s + odbcValue(password);
        s.driver = u"QODBC"_s;
        s.databaseName = odbc.join(u';');
        s.connectOptions = u"SQL_ATTR_LOGIN_TIMEOUT=15"_s;
        return s;
    }

    unsupported(provider);
}

} // namespace varnelo::reportdb
