// The wall clock behind every "current moment", injected so tests can run a day in milliseconds.
#pragma once

#include <QDateTime>

namespace varnelo::app {

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0; // local time, naive
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    static SystemClock& instance() {
        static SystemClock clock;
        return clock;
    }
};

} // namespace varnelo::app
