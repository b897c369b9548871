#include "cli/SettingKeys.h"

#include "cli/Options.h"
#include "reportdb/ConnectionString.h"

#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace varnelo::cli {

namespace {

using Check = std::function<QString(const QString&)>;

[[noreturn]] void refuse(const QString& key, const QString& wanted, const QString& value) {
    throw UsageError(u"%1 takes %2, not \"%3\""_s.arg(key, wanted, value));
}

Check anyText() {
    return [](const QString& value) { return value.trimmed(); };
}

Check oneOf(const QString& key, const QStringList& words) {
    return [key, words](const QString& value) {
        for (const QString& word : words)
            if (value.trimmed().compare(word, Qt::CaseInsensitive) == 0) return word;
        refuse(key, words.join(u", "_s), value);
    };
}

Check wholeNumber(const QString& key, int low, int high) {
    return [=](const QString& value) {
        bool ok = false;
        const int n = value.trimmed().toInt(&ok);
        if (!ok || n < low || n > high)
            refuse(key, u"a whole number from %1 to %2"_s.arg(low).arg(high), value);
        return QString::number(n);
    };
}

Check httpsAddress(const QString& key) {
    return [key](const QString& value) {
        const QUrl url(value.trimmed(), QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty() || url.scheme() != u"https"_s)
            refuse(key, u"an https:// address"_s, value);
        return url.toString();
    };
}

Check address(const QString& key) {
    static const QRegularExpression mail(u"^[^@\\s<>\"]+@[^@\\s<>\"]+\\.[^@\\s<>\"]+$"_s);
    return [key](const QString& value) {
        if (!mail.match(value.trimmed()).hasMatch()) refuse(key, u"one mail address"_s, value);
        return value.trimmed();
    };
}

Check hostName(const QString& key) {
    static const QRegularExpression host(u"^[A-Za-z0-9._:\\[\\]-]+$"_s);
    return [key](const QString& value) {
        if (!host.match(value.trimmed()).hasMatch()) refuse(key, u"a host name or address"_s, value);
        return value.trimmed();
    };
}

Check tenant(const QString& key) {
    static const QRegularExpression text(u"^[A-Za-z0-9][A-Za-z0-9.-]*$"_s);
    return [key](const QString& value) {
        if (!text.match(value.trimmed()).hasMatch())
            refuse(key, u"a tenant id, a domain, organizations, common or consumers"_s, value);
        return value.trimmed();
    };
}

// The string must name a provider this program connects to; the file of a SQLite database is
// looked for when a report runs, not here, as it may live on a share mounted later.
Check connectionString(const QString& key) {
    return [key](const QString& value) {
        const reportdb::ConnectionString cs = reportdb::ConnectionString::parse(value);
        const QString provider = cs.value(u"Provider");
        const bool known = cs.has(u"Driver") || cs.has(u"DSN") || provider.isEmpty() ||
                           provider.compare(u"SQLite"_s, Qt::CaseInsensitive) == 0 ||
                           provider.startsWith(u"PostgreSQL"_s, Qt::CaseInsensitive) ||
                           provider.compare(u"PGNP"_s, Qt::CaseInsensitive) == 0 ||
                           provider.startsWith(u"SQLOLEDB"_s, Qt::CaseInsensitive) ||
                           provider.startsWith(u"MSOLEDBSQL"_s, Qt::CaseInsensitive) ||
                           provider.startsWith(u"SQLNCLI"_s, Qt::CaseInsensitive);
        if (cs.pairs().isEmpty() || !known)
            refuse(key, u"a connection string of SQLite, PostgreSQL or SQL Server (see the README)"_s, value);
        if (provider.isEmpty() && !cs.has(u"Driver") && !cs.has(u"DSN")) {
            const QString file = cs.valueOf({u"Data Source", u"DataSource", u"Database"});
            if (!file.endsWith(u".db"_s, Qt::CaseInsensitive) &&
                !file.endsWith(u".sqlite"_s, Qt::CaseInsensitive) &&
                !file.endsWith(u".sqlite3"_s, Qt::CaseInsensitive))
                refuse(key, u"a Provider= (SQLite, PostgreSQL, SQLOLEDB), a Driver= or a .db file"_s, value);
        }
        return value.trimmed();
    };
}

QList<SettingKey> makeKeys() {
    const QString mail = u"MailSettings"_s;
    const QString bit = u"0 or 1"_s;
    auto k = [&](QString section, QString name, QString def, QString meaning, bool secret, Check check) {
        return SettingKey{std::move(section), std::move(name), std::move(def),
                          std::move(meaning), secret,          std::move(check)};
    };
    auto m = [&](QString name, QString def, QString meaning, Check check, bool secret = false) {
        return k(mail, std::move(name), std::move(def), std::move(meaning), secret, std::move(check));
    };
    return {
        m(u"Host"_s, {}, u"SMTP server"_s, hostName(u"MailSettings.Host"_s)),
        m(u"Port"_s, {}, u"SMTP port (25, 465, 587)"_s, wholeNumber(u"MailSettings.Port"_s, 1, 65535)),
        m(u"SSL"_s, u"0"_s, u"1: TLS (\"SSL Güvenlik Gerektirir\")"_s,
          oneOf(u"MailSettings.SSL"_s, {u"0"_s, u"1"_s})),
        m(u"TLS"_s, u"0"_s, u"with SSL=1: 1 is STARTTLS (port 587), 0 TLS from the first byte (465)"_s,
          oneOf(u"MailSettings.TLS"_s, {u"0"_s, u"1"_s})),
        m(u"User"_s, {}, u"SMTP user name; empty: no sign-in"_s, anyText()),
        m(u"Pass"_s, {}, u"SMTP password"_s, {}, true),
        m(u"AllowPlainAuth"_s, u"0"_s, u"1: send the password without TLS"_s,
          oneOf(u"MailSettings.AllowPlainAuth"_s, {u"0"_s, u"1"_s})),
        m(u"CaFile"_s, {}, u"PEM file of CAs trusted beside the system's (SMTP, token endpoints)"_s,
          anyText()),
        m(u"Auth"_s, u"0"_s, u"1: sign in with OAuth 2.0 instead of the password"_s,
          oneOf(u"MailSettings.Auth"_s, {u"0"_s, u"1"_s})),
        m(u"OAuthProvider"_s, u"microsoft"_s, u"microsoft, google or other"_s,
          oneOf(u"MailSettings.OAuthProvider"_s, {u"microsoft"_s, u"google"_s, u"other"_s})),
        m(u"OAuthGrant"_s, u"client (google: code)"_s,
          u"client: application permission; code: a user signs in"_s,
          oneOf(u"MailSettings.OAuthGrant"_s, {u"client"_s, u"code"_s})),
        m(u"OAuthTenant"_s, u"organizations (code only)"_s, u"Microsoft tenant id or domain"_s,
          tenant(u"MailSettings.OAuthTenant"_s)),
        m(u"OAuthClientId"_s, {}, u"application (client) id"_s, anyText()),
        m(u"OAuthClientSecret"_s, {}, u"client secret"_s, {}, true),
        m(u"OAuthMailbox"_s, {}, u"the mailbox mail goes out as"_s, address(u"MailSettings.OAuthMailbox"_s)),
        m(u"OAuthScope"_s, u"the provider's"_s, u"scope asked for"_s, anyText()),
        m(u"OAuthTokenUrl"_s, u"the provider's"_s, u"token endpoint (other only)"_s,
          httpsAddress(u"MailSettings.OAuthTokenUrl"_s)),
        m(u"OAuthAuthorizeUrl"_s, u"the provider's"_s, u"authorization endpoint (other only)"_s,
          httpsAddress(u"MailSettings.OAuthAuthorizeUrl"_s)),
        m(u"OAuthDeviceUrl"_s, u"the provider's"_s, u"device authorization endpoint (other only)"_s,
          httpsAddress(u"MailSettings.OAuthDeviceUrl"_s)),
        m(u"OAuthRefreshToken"_s, {}, u"written by the sign-in"_s, {}, true),
        k(u"DB"_s, u"ConStr"_s, {}, u"report database connection string"_s, true,
          connectionString(u"DB.ConStr"_s)),
        k(u"Reports"_s, u"TimeLimitSeconds"_s, u"600"_s, u"longest run of a report; 0: the default"_s, false,
          wholeNumber(u"Reports.TimeLimitSeconds"_s, 0, 86400)),
        k(u"Reports"_s, u"MemoryLimitMB"_s, u"2048"_s, u"most memory of a report; 0: the default"_s, false,
          wholeNumber(u"Reports.MemoryLimitMB"_s, 0, 1048576)),
        k(u"History"_s, u"KeepDays"_s, u"0"_s, u"days of history kept; 0: all"_s, false,
          wholeNumber(u"History.KeepDays"_s, 0, 36500)),
        k(u"Arayuz"_s, u"DenemeAdresi"_s, {}, u"last address of \"Deneme Gönderimi\""_s, false,
          address(u"Arayuz.DenemeAdresi"_s)),
        k(u"Arayuz"_s, u"RaporKlasoru"_s, {}, u"folder the template chooser opens"_s, false, anyText()),
        k(u"Scheduler"_s, u"LastPass"_s, {}, u"moment of the last scheduler pass"_s, false, {}),
        k(u"LastEvents"_s, {}, {}, u"per job: the last slot sent"_s, false, {}),
        k(u"Retries"_s, {}, {}, u"per job: the failed slot being tried again"_s, false, {}),
    };
}

} // namespace

const QList<SettingKey>& settingKeys() {
    static const QList<SettingKey> keys = makeKeys();
    return keys;
}

FoundKey findSettingKey(const QString& text) {
    const qsizetype dot = text.indexOf(u'.');
    const QString section = dot < 0 ? QString() : text.left(dot).trimmed();
    const QString name = dot < 0 ? QString() : text.mid(dot + 1).trimmed();
    for (const SettingKey& key : settingKeys()) {
        if (section.compare(key.section, Qt::CaseInsensitive) != 0) continue;
        if (key.perJob() && !name.isEmpty()) return {&key, key.section, name};
        if (name.compare(key.name, Qt::CaseInsensitive) == 0) return {&key, key.section, key.name};
    }
    throw UsageError(
        u"unknown setting \"%1\" (Section.Key; `varneloctl settings list` shows them)"_s.arg(text));
}

} // namespace varnelo::cli
