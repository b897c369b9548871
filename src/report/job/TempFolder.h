// The private temporary folder T where exports are written, and the names of export files in it.
#pragma once

#include <QString>

namespace varnelo::report {

// QDir::tempPath() + "/varnelo-<uid>/": created with mode 0700 when missing; refused (Error)
// when it is a symbolic link, not a folder, or not owned by the current user. Ends with '/'.
QString privateTempFolder();

// B: the template path's file name without its last extension, "=" replaced by "_"; empty for an
// empty path.
QString exportBaseName(const QString& templatePath);

// D: the report name when not empty, else the template's file name with the text of its
// extension taken out once (first occurrence, letter case significant).
QString exportDisplayName(const QString& reportName, const QString& templatePath);

// folder + B + extension; with no template path a fresh unique name with the prefix "fr" is
// created in folder (the file exists, empty, when this returns). extension includes the point.
QString exportFilePath(const QString& folder, const QString& templatePath, const QString& extension);

} // namespace varnelo::report
