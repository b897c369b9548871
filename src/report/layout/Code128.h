// Code 128 with FNC1 in the first position for EAN-128 values that carry no application
// identifiers: the designer draws them so, while zint's GS1-128 mode insists on identifiers and
// its Code 128 has no way to write FNC1.
#pragma once

#include "report/layout/Barcode.h"

#include <memory>
#include <QString>
#include <vector>

namespace varnelo::report::code128 {

// The symbol values from the start character to the check character (the stop left out).
// startSet: 'A', 'B' or 'C' to start in that code set, 0 to choose. Throws Error for a character
// Code 128 cannot encode.
std::vector<int> values(const QString& data, char startSet);

// The bar and space widths of a value (6 elements; the stop, 106, has 7).
const char* pattern(int value);

// The drawn symbol of values (a stop is added) laid out as zint lays out its linear codes: bars
// 50 modules high, the text below them.
std::shared_ptr<const BarcodeSymbol> symbol(const std::vector<int>& values, const QString& text,
                                            bool showText);

} // namespace varnelo::report::code128
