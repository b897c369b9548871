// Where the [expressions] of a text end: memo texts and rich texts find them alike.
#pragma once

#include <QStringView>

namespace varnelo::report {

// The index of the ']' that closes the '[' at `open`, skipping quoted texts; -1 when none.
qsizetype closingBracket(QStringView text, qsizetype open);

} // namespace varnelo::report
