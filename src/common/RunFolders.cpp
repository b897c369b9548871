#include "common/RunFolders.h"

#include "common/AtomicFile.h"
#include "common/ProcessMark.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace varnelo {

using process_mark::startTimeOf;

QString runMark() {
    static const QString mark = u"%1-%2"_s.arg(::getpid()).arg(startTimeOf(::getpid()));
    return mark;
}

bool runAlive(const QString& mark) {
    const QString pid = mark.section(u'-', 0, 0);
    const QString start = mark.section(u'-', 1, 1);
    bool ok = false;
    const qint64 id = pid.toLongLong(&ok);
    return ok && id > 0 && !start.isEmpty() && startTimeOf(id) == start;
}

void removeDeadRunFolders(const QString& folder, const QString& prefix) {
    const QRegularExpression marked(
        u"^%1(\\d+-\\d+)-[A-Za-z0-9]{6}$"_s.arg(QRegularExpression::escape(prefix)));
    const QRegularExpression unmarked(u"^%1[A-Za-z0-9]{6}$"_s.arg(QRegularExpression::escape(prefix)));
    const QDateTime dayAgo = QDateTime::currentDateTime().addDays(-1);
    const QFileInfoList entries =
        QDir(folder).entryInfoList({prefix + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink()) continue;
        const QRegularExpressionMatch match = marked.match(entry.fileName());
        const bool dead = match.hasMatch()
                              ? !runAlive(match.captured(1))
                              : unmarked.match(entry.fileName()).hasMatch() && entry.lastModified() < dayAgo;
        if (dead) QDir(entry.filePath()).removeRecursively();
    }
}

void removeRunLeftovers(const QStringList& files, const QString& tempFolder) {
    for (const QString& path : files)
        AtomicFile::removeLeftovers(path);
    if (!tempFolder.isEmpty()) removeDeadRunFolders(tempFolder, u"send-"_s);
}

} // namespace varnelo
