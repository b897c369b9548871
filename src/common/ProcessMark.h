// A mark that names one run of one process on this machine, and tells later whether that run is
// still alive. A process id alone is reused; with the process's start time and the boot it
// belongs to, a mark never matches a later process.
#pragma once

#include <QString>

namespace varnelo {

namespace process_mark {

// This process's mark: "host:boot:pid:start".
QString current();
// False only when the mark names a run of this machine that is gone. A mark of another machine,
// or one that cannot be read, counts as alive: nothing of it is touched.
bool isAlive(const QString& mark);
// True when the mark names this very process.
bool isCurrent(const QString& mark);
// The process's start time in clock ticks after boot (proc(5), field 22); empty when it is gone.
QString startTimeOf(qint64 pid);

} // namespace process_mark

} // namespace varnelo
