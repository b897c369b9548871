#include "cli/SettingsCommand.h"

#include "app/IniFile.h"
#include "app/Shell.h"
#include "cli/Options.h"
#include "cli/SecretInput.h"
#include "cli/SettingKeys.h"
#include "cli/StreamPrompter.h"
#include "reportdb/ConnectionString.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>

using namespace Qt::StringLiterals;

namespace varnelo::cli {

namespace {

// What a secret's stored text is, never the secret itself.
QString secretState(const app::Shell& shell, const QString& stored) {
    if (stored.isEmpty()) return u"unset"_s;
    if (!app::SecretBox::isProtected(stored)) return u"set, IN CLEAR (run `varneloctl settings protect`)"_s;
    if (shell.secrets().unprotect(stored).isEmpty())
        return u"set, protected, but unreadable with the key %1"_s.arg(shell.secrets().keyPath());
    return u"set, protected"_s;
}

QString storedText(const app::Shell& shell, const QString& section, const QString& name) {
    return app::IniFile(shell.iniPath()).readString(section, name, true);
}

// Written by the scheduler, never by hand: a wrong mark would send a slot twice or never.
bool schedulerOwns(const SettingKey& key) {
    return !key.secret && !key.check;
}

// A path typed on the command line means the current directory's, whoever reads it later.
QString checkedCaFile(const QString& value) {
    const QString path = QFileInfo(value.trimmed()).absoluteFilePath();
    if (!QFileInfo(path).isFile()) throw UsageError(u"MailSettings.CaFile: \"%1\" is no file"_s.arg(path));
    if (QSslCertificate::fromPath(path, QSsl::Pem).isEmpty())
        throw UsageError(u"MailSettings.CaFile: \"%1\" holds no PEM certificate"_s.arg(path));
    return path;
}

int list(const app::Shell& shell, bool all, bool json, Io io) {
    QJsonArray rows;
    QList<QStringList> lines;
    for (const SettingKey& key : settingKeys()) {
        QList<std::pair<QString, QString>> entries;
        if (key.perJob()) {
            if (!all) continue;
            entries = app::IniFile(shell.iniPath()).readSection(key.section);
        } else {
            entries.append({key.name, QString()});
        }
        for (const auto& [name, unused] : entries) {
            const QString stored = storedText(shell, key.section, name);
            QJsonObject row{{u"key"_s, QString(key.section + u'.' + name)},
                            {u"set"_s, !stored.isEmpty()},
                            {u"secret"_s, key.secret},
                            {u"default"_s, key.defaultText}};
            QString shown;
            if (key.secret) {
                row.insert(u"protected"_s, app::SecretBox::isProtected(stored));
                shown = secretState(shell, stored);
            } else {
                const QString value = shell.readSetting(key.section, name);
                row.insert(u"value"_s, value);
                shown = !value.isEmpty()            ? value
                        : key.defaultText.isEmpty() ? QString()
                                                    : u"(default: %1)"_s.arg(key.defaultText);
            }
            rows.append(row);
            lines.append({QString(key.section + u'.' + name), shown});
        }
    }
    if (json) {
        io.out << QJsonDocument(QJsonObject{{u"settings"_s, QDir::toNativeSeparators(shell.iniPath())},
                                            {u"keys"_s, rows}})
                      .toJson(QJsonDocument::Indented);
        return 0;
    }
    qsizetype width = 0;
    for (const QStringList& line : lines)
        width = std::max(width, line.at(0).size());
    io.out << u"# "_s << QDir::toNativeSeparators(shell.iniPath()) << u'\n';
    for (const QStringList& line : lines)
        io.out << QString(line.at(0).leftJustified(width + 2) + line.at(1)).trimmed() << u'\n';
    return 0;
}

int get(const app::Shell& shell, const FoundKey& found, Io io) {
    if (found.key->secret) {
        io.out << secretState(shell, storedText(shell, found.section, found.name)) << u'\n';
        return 0;
    }
    io.out << shell.readSetting(found.section, found.name) << u'\n';
    return 0;
}

// A connection string may travel on the command line only when it holds no password.
bool carriesPassword(const QString& connectionString) {
    return reportdb::ConnectionString::parse(connectionString).valueOf({u"Password", u"PWD"}).size() > 0;
}

int set(const app::Shell& shell, const FoundKey& found, const QStringList& values, Io io) {
    const SettingKey& key = *found.key;
    const QString id = found.section + u'.' + found.name;
    if (schedulerOwns(key)) throw UsageError(id + u" is kept by the scheduler and is not set by hand"_s);
    QString value;
    if (values.isEmpty()) {
        if (!key.secret) throw UsageError(u"missing VALUE"_s);
        value = readSecret(u"%1: "_s.arg(id), io.err);
    } else {
        value = values.constFirst();
        if (key.secret && !(key.check && !carriesPassword(value)))
            throw UsageError(id + u" is a secret: leave VALUE out, then type it at the prompt or give it on "
                                  u"standard input"_s);
    }
    if (key.check) value = key.check(value);
    if (key.name == u"CaFile"_s) value = checkedCaFile(value);
    if (key.name == u"RaporKlasoru"_s) value = QFileInfo(value).absoluteFilePath();
    shell.writeSetting(found.section, found.name, value);
    io.out << id << (key.secret ? u": set, protected"_s : u" = "_s + value) << u'\n';
    return 0;
}

int unset(const app::Shell& shell, const FoundKey& found, Io io) {
    const QString id = found.section + u'.' + found.name;
    if (schedulerOwns(*found.key))
        throw UsageError(id + u" is kept by the scheduler and is not set by hand"_s);
    io.out << id << (shell.removeSetting(found.section, found.name) ? u": removed"_s : u": was not set"_s)
           << u'\n';
    return 0;
}

int protect(const app::Shell& shell, Io io) {
    int done = 0;
    for (const SettingKey& key : settingKeys()) {
        if (!key.secret) continue;
        const QString stored = storedText(shell, key.section, key.name);
        if (stored.isEmpty() || app::SecretBox::isProtected(stored)) continue;
        shell.writeSetting(key.section, key.name, stored);
        io.out << key.section << u'.' << key.name << u": protected\n"_s;
        ++done;
    }
    if (done == 0) io.out << u"No secret is in clear.\n"_s;
    return 0;
}

} // namespace

QString SettingsCommand::description() const {
    return u"list [--all] [--json] | get KEY | set KEY [VALUE] | unset KEY | protect  read and change "
           u"Varnelo.ini (KEY: Section.Key; secrets are read without echo or from standard input)"_s;
}

int SettingsCommand::execute(const QStringList& arguments, Io io) {
    const QCommandLineOption allOption(u"all"_s, u"list: also the marks the scheduler keeps per job."_s);
    Options options(*this, {allOption});
    options.parse(arguments);
    const QStringList words = options.positional();
    if (words.isEmpty()) throw UsageError(u"missing action (list, get, set, unset or protect)"_s);
    const QString action = words.constFirst();

    StreamPrompter prompter(io.err);
    const app::Shell shell(folders(options.dir()), prompter);
    if (action == u"list"_s) {
        options.positional(1);
        return list(shell, options.parser().isSet(allOption), options.json(), io);
    }
    if (action == u"protect"_s) {
        options.positional(1);
        return protect(shell, io);
    }
    if (action != u"get"_s && action != u"set"_s && action != u"unset"_s)
        throw UsageError(u"unknown action '%1' (list, get, set, unset or protect)"_s.arg(action));
    if (words.size() < 2) throw UsageError(u"missing KEY"_s);
    const FoundKey found = findSettingKey(words.at(1));
    if (action == u"set"_s) {
        if (words.size() > 3) throw UsageError(u"unexpected argument '%1'"_s.arg(words.at(3)));
        return set(shell, found, words.mid(2), io);
    }
    options.positional(2);
    return action == u"get"_s ? get(shell, found, io) : unset(shell, found, io);
}

} // namespace varnelo::cli
