// The engine's settings for tests whose texts must not follow the machine: "." decimals, ","
// thousands, and a fixed moment for the Date and Time variables.
#pragma once

#include "report/layout/Engine.h"

namespace varnelo::test {

inline report::EngineSettings fixedSettings() {
    report::EngineSettings s;
    s.format = report::FormatSettings{};
    s.now = QDateTime(QDate(2026, 12, 13), QTime(8, 32, 5));
    return s;
}

} // namespace varnelo::test
