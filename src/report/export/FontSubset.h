// Subsets of TrueType fonts for embedding in PDF documents, written by hand: no maintained
// library for Qt builds them (Qt's own subsetter is private to its PDF writer).
#pragma once

#include <functional>
#include <QByteArray>
#include <QString>
#include <vector>

namespace varnelo::report {

// The font's tables by tag ("glyf", "head", ...); empty when the font has none.
using FontTables = std::function<QByteArray(const char* tag)>;

struct FontMetrics {
    int unitsPerEm = 1000;
    int xMin = 0, yMin = 0, xMax = 0, yMax = 0; // font units
    int ascent = 0, descent = 0, capHeight = 0;
    double italicAngle = 0;
    bool fixedPitch = false;
    QString postscriptName;        // empty when the font does not name itself
    std::vector<quint16> advances; // per glyph, font units
};

// Reads what a PDF font descriptor needs; nullopt-like (unitsPerEm 0) when the font lacks a
// readable "head", "hhea" or "hmtx".
FontMetrics readFontMetrics(const FontTables& tables);

// A TrueType font holding only the outlines of `glyphs` (and the glyphs they are built from);
// every glyph keeps its index, so text shows the same glyph numbers. Empty when the font has no
// TrueType outlines ("glyf") or its tables are damaged.
QByteArray subsetTrueType(const FontTables& tables, std::vector<quint32> glyphs);

} // namespace varnelo::report
