#include "cli/UserTimer.h"

#include "common/AtomicFile.h"
#include "common/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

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
    if (QFileInfo::exists(path) && !UserTimer::isOurs(path))
        throw Error(u"%1 was not written by varneloctl; move it away first."_s.arg(path));
    try {
        AtomicFile::replace(path, QByteArray(kMark + text.toUtf8()));
    } catch (const Error& e) {
        throw Error(u"Cannot write %1. %2"_s.arg(path, e.message()));
    }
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

void UserTimer::enable(const QString& varneloctl, const QString& dir) const {
    if (!QDir().mkpath(m_unitDir)) throw Error(u"Cannot create the folder %1."_s.arg(m_unitDir));
    writeUnit(servicePath(), serviceText(varneloctl, dir));
    writeUnit(timerPath(), timerText());
    systemctl({u"daemon-reload"_s});
    systemctl({u"enable"_s, u"--now"_s, kTimerUnit});
}

QStringList UserTimer::disable() const {
    systemctl({u"disable"_s, u"--now"_s, kTimerUnit});
    QStringList removed;
    for (const QString& path : {timerPath(), servicePath()}) {
        if (!isOurs(path)) continue;
        if (!QFile::remove(path)) throw Error(u"Cannot remove %1."_s.arg(path));
        removed << path;
    }
    // systemd forgets the removed units only when it reads the folders again.
    if (!removed.isEmpty()) systemctl({u"daemon-reload"_s});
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
    if (process.exitStatus() != QProcess::NormalExit || !answers.contains(process.exitCode()))
        throw Error(
            u"%1 failed: %2"_s.arg(call, err.isEmpty() ? u"exit code %1"_s.arg(process.exitCode()) : err));
    return process.exitCode() == 0 || err.isEmpty() ? out : out + err + u'\n';
}

} // namespace varnelo::cli
