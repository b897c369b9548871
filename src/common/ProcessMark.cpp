#include "common/ProcessMark.h"

#include <QFile>
#include <QStringList>
#include <QSysInfo>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace varnelo::process_mark {

namespace {

QString bootId() {
    QFile file(u"/proc/sys/kernel/random/boot_id"_s);
    if (!file.open(QIODevice::ReadOnly)) return u"-"_s;
    return QString::fromLatin1(file.readAll().trimmed().left(8));
}

} // namespace

QString startTimeOf(qint64 pid) {
    QFile file(u"/proc/%1/stat"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray stat = file.readAll();
    // The command name, field 2, may hold spaces and parentheses: count from its last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return {};
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 19 ? QString::fromLatin1(fields.at(19)) : QString();
}

namespace {

// Host names may hold ':'; the mark's own separators must stay unambiguous.
QString hostName() {
    QString host = QSysInfo::machineHostName();
    host.replace(u':', u'_');
    return host.isEmpty() ? u"-"_s : host;
}

} // namespace

QString current() {
    static const QString mark = [] {
        const qint64 pid = ::getpid();
        return u"%1:%2:%3:%4"_s.arg(hostName(), bootId(), QString::number(pid), startTimeOf(pid));
    }();
    return mark;
}

bool isCurrent(const QString& mark) {
    return mark == current();
}

bool isAlive(const QString& mark) {
    const QStringList parts = mark.split(u':');
    if (parts.size() != 4 || parts[0] != hostName()) return true;
    if (parts[1] != bootId()) return false; // the machine started again since
    bool ok = false;
    const qint64 pid = parts[2].toLongLong(&ok);
    if (!ok || pid <= 0) return true;
    const QString start = startTimeOf(pid);
    return !start.isEmpty() && start == parts[3];
}

} // namespace varnelo::process_mark
