// The message of the Error a piece of code raises, for tests that compare messages.
#pragma once

#include "common/Error.h"

#include <functional>
#include <QString>

namespace varnelo::test {

inline QString errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

} // namespace varnelo::test
