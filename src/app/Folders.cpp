#include "app/Folders.h"

#include "common/Error.h"
#include "store/Tables.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace varnelo::app {

namespace {

const QString kSubfolder = u"varnelo"_s;

QString withSeparator(QString dir) {
    if (!dir.endsWith(u'/')) dir += u'/';
    return dir;
}

QString absoluteDir(const QString& dir) {
    return withSeparator(QDir::cleanPath(QFileInfo(dir).absoluteFilePath()));
}

void makePrivateFolder(const QString& dir) {
    if (QFileInfo(dir).isDir()) return;
    // mkpath gives the parents the usual mode; only our own folder is kept to the user.
    if (!QDir().mkpath(dir) ||
        !QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw Error(u"Cannot create the folder %1."_s.arg(QDir::toNativeSeparators(QDir::cleanPath(dir))));
}

} // namespace

Folders Folders::single(const QString& dir) {
    const QString folder = withSeparator(dir);
    return {folder + kSettingsFileName, folder, FolderRule::Option};
}

Folders resolveFolders(const QString& dirOption, const QString& exeDir) {
    if (!dirOption.isEmpty()) {
        // An empty folder would start as a fresh install and hide the operator's mistake.
        const QFileInfo info(dirOption);
        const QString shown = QDir::toNativeSeparators(dirOption);
        if (!info.exists()) throw Error(u"The folder %1 does not exist."_s.arg(shown));
        if (!info.isDir()) throw Error(u"%1 is not a folder."_s.arg(shown));
        return Folders::single(absoluteDir(dirOption));
    }
    const QString beside = absoluteDir(exeDir);
    // A job table alone also keeps the folder: an older install that never wrote a setting would
    // otherwise start on empty XDG folders and seem to have lost its jobs.
    if (QFileInfo(beside + kSettingsFileName).isFile() || QFileInfo(beside + store::kJobFileName).isFile()) {
        Folders folders = Folders::single(beside);
        folders.rule = FolderRule::Portable;
        return folders;
    }
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return {absoluteDir(config + u'/' + kSubfolder) + kSettingsFileName,
            absoluteDir(data + u'/' + kSubfolder), FolderRule::Xdg};
}

void createFolders(const Folders& folders) {
    if (folders.rule != FolderRule::Xdg) return;
    makePrivateFolder(QFileInfo(folders.settingsFile).absolutePath());
    makePrivateFolder(folders.dataDir);
}

QString folderRuleText(FolderRule rule) {
    switch (rule) {
    case FolderRule::Option:
        return u"--dir"_s;
    case FolderRule::Portable:
        return u"taşınabilir: Varnelo.ini yürütülebilir dosyanın yanında"_s;
    case FolderRule::Xdg:
        return u"XDG"_s;
    }
    return {};
}

QString folderRuleName(FolderRule rule) {
    switch (rule) {
    case FolderRule::Option:
        return u"dir"_s;
    case FolderRule::Portable:
        return u"portable"_s;
    case FolderRule::Xdg:
        return u"xdg"_s;
    }
    return {};
}

} // namespace varnelo::app
