#include "cli/UserTimer.h"

#include "common/AtomicFile.h"
#include "common/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Resources of a static library are registered by hand, outside any namespace.
static void initSystemdResources() {
    Q_INIT_RESOURCE(systemd);
}

namespace varnelo::cli {

namespace {

// The first line of every unit enable writes: disable removes only files that start with it.
const QByteArray kMark =
    QByteArrayLiteral("# Written by `varneloctl timer enable`; `varneloctl timer disable` removes it.\n");

QString resourceText(const QString& name) {
    initSystemdResources();
    QFile file(u":/systemd/"_s + name);
    if (!file.open(QIODevice::ReadOnly)) throw Error(u"The unit %1 is missing from varneloctl."_s.arg(name));
    return QString::fromUtf8(file.readAll());
}

void writeUnit(const QString& path, const QString& text) {
    try {
        AtomicFile::replace(path, QByteArray(kMark + text.toUtf8()));
    } catch (const Error& e) {
        throw Error(u"Cannot write %1. %2"_s.arg(path, e.message()));
    }
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// systemctl without a user manager to talk to says only "Failed to connect to bus" (or "to
// user scope bus"), which tells the operator nothing about what to do.
bool noUserManager(const QString& said) {
    return said.contains(u"Failed to connect to"_s) && said.contains(u"bus"_s);
}

QString noUserManagerText(const QString& said) {
    return u"The user's systemd instance is not reachable (%1). The timer runs in it: log in to a "
           "desktop or console session, or have it started at boot without a login with "
           "`loginctl enable-linger %2` (once, as root), and run varneloctl in a session whose "
           "XDG_RUNTIME_DIR is set (/run/user/%3)."_s.arg(
               said.simplified(), qEnvironmentVariable("USER", u"$USER"_s), QString::number(::getuid()));
}

} // namespace

UserTimer::UserTimer(QString unitDir, QString systemctl)
    : m_unitDir(std::move(unitDir)), m_systemctl(std::move(systemctl)) {}

QString UserTimer::defaultUnitDir() {
    // systemd ignores a relative XDG_CONFIG_HOME, as QStandardPaths does.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/systemd/user"_s;
}

QString UserTimer::execWord(const QString& word) {
    QString escaped;
    bool quote = word.isEmpty();
    for (const QChar c : word) {
        switch (c.unicode()) {
        case u'%':
            escaped += u"%%"_s;
            break;
        case u'$':
            escaped += u"$$"_s;
            break;
        case u'\\':
        case u'"':
            escaped += u'\\' + QString(c);
            quote = true;
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
                escaped += u"\\x%1"_s.arg(uint(c.unicode()), 2, 16, QChar(u'0'));
                quote = true;
            } else {
                escaped += c;
                quote = quote || c.isSpace() || c == u'\'' || c == u';';
            }
        }
    }
    return quote ? u'"' + escaped + u'"' : escaped;
}

QString UserTimer::serviceText(const QString& varneloctl, const QString& dir) {
    QStringList lines = resourceText(kServiceUnit + u".in"_s).split(u'\n');
    for (QString& line : lines) {
        if (!line.startsWith(u"ExecStart="_s)) continue;
        line.replace(u"@VARNELOCTL@"_s, execWord(varneloctl));
        if (!dir.isEmpty()) line += u" --dir "_s + execWord(dir);
    }
    return lines.join(u'\n');
}

QString UserTimer::timerText() {
    return resourceText(kTimerUnit);
}

QString UserTimer::servicePath() const {
    return m_unitDir + u'/' + kServiceUnit;
}

QString UserTimer::timerPath() const {
    return m_unitDir + u'/' + kTimerUnit;
}

bool UserTimer::isOurs(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(kMark.size()) == kMark;
}

// A failure leaves the unit folder as it was: units this call wrote are removed again, units an
// earlier enable wrote get their old text back.
void UserTimer::enable(const QString& varneloctl, const QString& dir) const {
    const QList<std::pair<QString, QString>> units{{servicePath(), serviceText(varneloctl, dir)},
                                                   {timerPath(), timerText()}};
    for (const auto& [path, text] : units)
        if (QFileInfo::exists(path) && !isOurs(path))
            throw Error(u"%1 was not written by varneloctl; move it away first."_s.arg(path));
    if (!QDir().mkpath(m_unitDir)) throw Error(u"Cannot create the folder %1."_s.arg(m_unitDir));
    QList<std::pair<QString, QByteArray>> before;
    for (const auto& [path, text] : units)
        before.append({path, readAll(path)});
    bool reloaded = false;
    try {
        for (const auto& [path, text] : units)
            writeUnit(path, text);
        systemctl({u"daemon-reload"_s});
        reloaded = true;
        systemctl({u"enable"_s, u"--now"_s, kTimerUnit});
    } catch (const Error& e) {
        QStringList undone;
        for (const auto& [path, old] : before) {
            try {
                if (old.isEmpty() && QFileInfo::exists(path) && !QFile::remove(path)) continue;
                if (!old.isEmpty()) AtomicFile::replace(path, old);
                undone << path;
            } catch (const Error&) {
            }
        }
        if (reloaded) {
            try {
                systemctl({u"daemon-reload"_s});
            } catch (const Error&) {
            }
        }
        const bool allUndone = undone.size() == before.size();
        throw Error(e.message() + u'\n' +
                    (allUndone ? u"The unit files are as they were before."_s
                               : u"Check the unit files in %1."_s.arg(m_unitDir)));
    }
}

QStringList UserTimer::disable() const {
    // The units go whatever systemctl says: a timer left half removed is worse than one that
    // systemd drops at its next reload.
    QString failure;
    try {
        systemctl({u"disable"_s, u"--now"_s, kTimerUnit});
    } catch (const Error& e) {
        failure = e.message();
    }
    QStringList removed;
    QStringList kept;
    for (const QString& path : {timerPath(), servicePath()}) {
        if (!isOurs(path)) continue;
        if (QFile::remove(path))
            removed << path;
        else
            kept << path;
    }
    // systemd forgets the removed units only when it reads the folders again.
    if (failure.isEmpty() && !removed.isEmpty()) {
        try {
            systemctl({u"daemon-reload"_s});
        } catch (const Error& e) {
            failure = e.message();
        }
    }
    QStringList lines;
    for (const QString& path : kept)
        lines << u"Cannot remove %1."_s.arg(path);
    if (!failure.isEmpty()) {
        lines << failure;
        for (const QString& path : removed)
            lines << u"Removed %1; systemd stops using it at its next reload."_s.arg(path);
    }
    if (!lines.isEmpty()) throw Error(lines.join(u'\n'));
    return removed;
}

QString UserTimer::status() const {
    // status exits 3 for a timer that is not running and 4 for one systemd does not know: answers,
    // not failures.
    const QString status = systemctl({u"status"_s, u"--no-pager"_s, kTimerUnit}, {0, 3, 4});
    return status + systemctl({u"list-timers"_s, u"--all"_s, u"--no-pager"_s, kTimerUnit});
}

QString UserTimer::systemctl(const QStringList& arguments, const QList<int>& answers) const {
    const QString program = QStandardPaths::findExecutable(m_systemctl);
    if (program.isEmpty())
        throw Error(u"%1 was not found on PATH: the timer needs systemd."_s.arg(m_systemctl));
    const QStringList all = QStringList{u"--user"_s} + arguments;
    const QString call = u"systemctl "_s + all.join(u' ');
    QProcess process;
    process.start(program, all);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        throw Error(u"%1 did not finish. %2"_s.arg(call, process.errorString()));
    }
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit || !answers.contains(process.exitCode())) {
        if (noUserManager(err)) throw Error(noUserManagerText(err));
        throw Error(
            u"%1 failed: %2"_s.arg(call, err.isEmpty() ? u"exit code %1"_s.arg(process.exitCode()) : err));
    }
    return process.exitCode() == 0 || err.isEmpty() ? out : out + err + u'\n';
}

} // namespace varnelo::cli
