// The job table as `varneloctl jobs` prints it: one line per job in words, as the window's list
// shows it, fitted to a terminal's width.
#pragma once

#include "app/Shell.h"

#include <QDateTime>
#include <QString>

namespace varnelo::cli {

// Name, schedule, form, recipients, active and next send, each line at most `width` characters:
// the name, the schedule and the recipients give up characters (ending in "…") when needed.
QString jobListText(app::Shell& shell, const QDateTime& now, int width = 100);

} // namespace varnelo::cli
