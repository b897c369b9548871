// The bar types a template may name (BarType="bcCode128", ...) and the libzint symbology each is
// drawn with. Kept with the template so that checking a template needs no barcode encoder.
#pragma once

#include <QString>

namespace varnelo::report {

struct BarType {
    int symbology = 0;   // a libzint BARCODE_* number
    bool matrix = false; // 2D: square modules, the symbol keeps its aspect
};

// The bar type for a template's name (any case), or null when we do not draw it.
const BarType* findBarType(const QString& name);

inline bool isSupportedBarType(const QString& name) {
    return findBarType(name) != nullptr;
}

} // namespace varnelo::report
