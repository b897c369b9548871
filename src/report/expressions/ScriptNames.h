// The names a template script knows without declaring them: types, built-in routines, the report
// format's constants and the members a `with` object answers; shared by the parser and the check.
#pragma once

#include "report/expressions/ScriptTree.h"

namespace varnelo::report::script {

const QHash<QString, Type>& typeNames();
// name -> routine, the number of arguments it needs at least
const QHash<QString, std::pair<Builtin, int>>& builtins();
// Constants of the report format scripts use: colours (as TColor numbers), frame sides, font
// styles, chart series kinds.
const QHash<QString, QVariant>& namedConstants();
// Member names a `with` object answers before the script's own names.
bool isObjectMember(const QString& lower);

} // namespace varnelo::report::script
