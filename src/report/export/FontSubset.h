// The font programs the PDF writer embeds: subsets made by HarfBuzz's subsetter (hb-subset), and
// the few fixed fields a font descriptor needs, read from the tables by hand because HarfBuzz
// offers no call for some of them (the font's bounding box, the CIDs of a CID-keyed CFF font).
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

// The outlines a PDF can embed: TrueType ("glyf", a CIDFontType2's FontFile2) or CFF ("CFF ",
// a CIDFontType0's FontFile3). Fonts of other outlines (Type 1, bitmaps) have None.
enum class Outlines { None, TrueType, Cff };
Outlines outlinesOf(const FontTables& tables);

// The font program holding only the outlines of `glyphs` (and of the glyphs they are built
// from) and .notdef; every glyph keeps its index, so text shows the same glyph numbers. For
// TrueType outlines a whole font file, for CFF the "CFF " table alone, as PDF embeds it. Empty
// when the font has neither or HarfBuzz cannot read the tables.
QByteArray subsetFont(const FontTables& tables, const std::vector<quint32>& glyphs);

// The CID of every glyph of a CID-keyed CFF table, from its charset; empty for a name-keyed
// one, whose glyphs a PDF reader finds by their indexes. Glyphs the charset leaves out get CID 0.
std::vector<quint32> cffGlyphCids(const QByteArray& cff, int numGlyphs);

} // namespace varnelo::report
