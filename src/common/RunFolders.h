// Folders a run makes for its own use (a send's export files) carry the run's mark in their name,
// so that a later run can tell the folders of a run that died from those of one still working.
#pragma once

#include <QString>
#include <QStringList>

namespace varnelo {

// "<pid>-<start>": the process id and the moment the process started, in clock ticks since
// boot. A process id alone is reused; with its start time it names one process.
QString runMark();
// Whether the process of that mark is still running.
bool runAlive(const QString& mark);
// Removes the folders in `folder` named prefix + MARK + "-" + six characters whose run has
// ended, and those of the older unmarked form (prefix + six characters) left a day ago or more.
// What cannot be removed stays; nothing is raised.
void removeDeadRunFolders(const QString& folder, const QString& prefix);

// What killed runs left, removed at the start of a run: the temporary files of saves of these
// files (AtomicFile) and the export folders ("send-") of ended runs in the temporary folder.
void removeRunLeftovers(const QStringList& files, const QString& tempFolder);

} // namespace varnelo
