// Processes this test process started, found by name in /proc, to be signalled or counted.
#pragma once

#include <QDir>
#include <QFile>
#include <QList>
#include <unistd.h>

namespace varnelo::test {

// The ids of this process's children whose command name is `name`.
inline QList<qint64> childProcesses(const QString& name) {
    QList<qint64> found;
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "pid (comm) state ppid ..."; comm may hold blanks, so read around its parentheses.
        const QString line = QString::fromUtf8(stat.readAll());
        const qsizetype open = line.indexOf(u'('), close = line.lastIndexOf(u')');
        if (open < 0 || close < open) continue;
        const QStringList rest = line.mid(close + 2).split(u' ');
        if (line.mid(open + 1, close - open - 1) == name && rest.size() > 1 && rest.at(1) == self)
            found << entry.toLongLong();
    }
    return found;
}

} // namespace varnelo::test
