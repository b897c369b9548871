// Secrets typed by the operator: never an argument (the process list and the shell's history
// would keep it), but a prompt without echo or standard input.
#pragma once

#include <QString>
#include <QTextStream>

namespace varnelo::cli {

// From a terminal: asks with `prompt` on err and reads one line with the echo off. Otherwise the
// whole of standard input, less one line end at its close. Raises Error for empty text.
QString readSecret(const QString& prompt, QTextStream& err);

} // namespace varnelo::cli
