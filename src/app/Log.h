// Logging categories of the program. varneloctl leaves Qt's default handler (standard error, which
// the journal keeps under a systemd timer); the desktop program also appends to a log file.
#pragma once

#include <QLoggingCategory>
#include <QString>

namespace varnelo::app {

Q_DECLARE_LOGGING_CATEGORY(lcSend)      // one line per send attempt
Q_DECLARE_LOGGING_CATEGORY(lcScheduler) // passes, retries, failures around them
Q_DECLARE_LOGGING_CATEGORY(lcStore)     // table images and the settings file

// The desktop program's log file: $XDG_STATE_HOME/varnelo/varnelo.log (else
// ~/.local/state/varnelo/varnelo.log).
QString defaultLogFilePath();

// Sends every message to standard error and appends it, with a time stamp, to the file.
// Returns false (and logs to standard error only) when the file cannot be opened.
bool installLogFile(const QString& path);

} // namespace varnelo::app
