// The contrast ratio of two colours as WCAG 2 defines it: 1 for the same colour, 21 for black
// on white; 4.5 is the least for body text.
#pragma once

#include <algorithm>
#include <cmath>
#include <QColor>

namespace varnelo::test {

inline double contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

} // namespace varnelo::test
