// Where the program keeps its settings file and its tables. Three rules, the first that applies
// wins: --dir DIR (both in DIR); a Varnelo.ini or DB.dat beside the executable (portable, both
// there); else the user's XDG folders (settings under the config home, tables under the data home).
#pragma once

#include <QString>

namespace varnelo::app {

enum class FolderRule { Option, Portable, Xdg };

struct Folders {
    QString settingsFile; // the Varnelo.ini path
    QString dataDir;      // DB.dat, Events.dat and their locks; ends with a separator
    FolderRule rule = FolderRule::Option;

    // One folder for both, as before there were rules: the settings file inside it.
    static Folders single(const QString& dir);
};

inline const QString kSettingsFileName = QStringLiteral("Varnelo.ini");

// dirOption: the text of --dir, empty when not given; exeDir: the executable's folder. Absolute
// paths; creates nothing. Raises Error when --dir names no folder.
Folders resolveFolders(const QString& dirOption, const QString& exeDir);

// Makes the missing folders of an XDG answer (0700); the other rules' folders exist already.
// Raises Error when a folder cannot be made.
void createFolders(const Folders& folders);

// How the rule reads for the operator, e.g. "XDG".
QString folderRuleText(FolderRule rule);
// A short name for JSON: "dir", "portable" or "xdg".
QString folderRuleName(FolderRule rule);

} // namespace varnelo::app
