// The desktop program's command line: --dir DIR, --help and --version. It opens no box for
// them: the answers go to the streams, the caller ends with the code returned.
#pragma once

#include <optional>
#include <QStringList>
#include <QTextStream>

namespace varnelo::ui {

// --help (-h) or --version anywhere on the line (arguments with the program name first, as
// given): the answer on `out` and 0. Asked before the application object exists, so neither
// needs a display.
std::optional<int> answerHelpOrVersion(const QStringList& arguments, QTextStream& out);

// The arguments once the application object took its own (-platform, -style, ...): sets
// dirOption (empty without --dir). A bad option or a stray argument: the message and the usage
// on `err`, and 2.
std::optional<int> parseCommandLine(const QStringList& arguments, QString& dirOption, QTextStream& err);

} // namespace varnelo::ui
