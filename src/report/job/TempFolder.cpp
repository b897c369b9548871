#include "report/job/TempFolder.h"

#include "common/Error.h"

#include <cerrno>
#include <cstring>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace varnelo::report {

QString privateTempFolder() {
    const QString path = QDir::tempPath() + u"/varnelo-"_s + QString::number(::getuid());
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw Error(
            u"Cannot create folder \"%1\". %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        throw Error(
            u"Cannot open folder \"%1\". %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    // Another user could have made the name first (or a link to elsewhere): never write there.
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        throw Error(u"The temporary folder \"%1\" is not a private folder of this user."_s.arg(path));
    if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        throw Error(
            u"Cannot protect folder \"%1\". %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return path + u'/';
}

QString exportBaseName(const QString& templatePath) {
    QString name = QFileInfo(templatePath).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0) name.truncate(dot);
    // The file list separates path and display name at the first "="; a path holding one could
    // never be attached, so the export file does without it.
    return name.replace(u'=', u'_');
}

QString exportDisplayName(const QString& reportName, const QString& templatePath) {
    if (!reportName.isEmpty()) return reportName;
    QString name = QFileInfo(templatePath).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0) {
        const QString extension = name.mid(dot);
        name.remove(name.indexOf(extension), extension.size());
    }
    return name;
}

QString exportFilePath(const QString& folder, const QString& templatePath, const QString& extension) {
    QString dir = folder;
    if (!dir.endsWith(u'/')) dir += u'/';
    if (!templatePath.isEmpty()) return dir + exportBaseName(templatePath) + extension;
    QTemporaryFile file(dir + u"frXXXXXX"_s + extension);
    file.setAutoRemove(false);
    if (!file.open()) throw Error(u"Cannot create a file in \"%1\". %2"_s.arg(dir, file.errorString()));
    return file.fileName();
}

} // namespace varnelo::report
