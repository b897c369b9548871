// Line breaking of memo text, shared by the layout engine (which needs the height of stretching
// text) and the renderer (which draws the same lines). Text is measured once, on a reference
// device at the PDF's resolution with unhinted fonts, so widths scale linearly to any device and
// a memo wraps the same way in every export.
#pragma once

#include "report/template/Template.h"

#include <memory>
#include <optional>
#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QRawFont>
#include <QRectF>
#include <QString>
#include <QVarLengthArray>
#include <vector>

namespace varnelo::report::text {

// Dots per inch of the reference device; the PDF writer uses the same.
constexpr int kReferenceDpi = 1200;

// The Qt font for a template font (fontconfig substitutes the Windows names).
QFont qtFont(const Font& font);

struct Style {
    Font font;
    int shift = 0; // -1 subscript, +1 superscript
};

struct Fragment {
    QString text;
    int style = 0; // index into Layout::styles
    double x = 0;  // px from the line's start
    double width = 0;
    bool space = false; // a blank between words: widened in justified lines
};

struct Line {
    std::vector<Fragment> fragments;
    double width = 0;
    bool endsParagraph = true; // justified text leaves these lines ragged
};

struct Layout {
    std::vector<Style> styles;
    std::vector<Line> lines;
    double lineHeight = 0; // px, one line including the line spacing
    double ascent = 0;     // px, of the base font
    double height() const { return lines.empty() ? 0 : lines.size() * lineHeight; }
};

// Lays text out in px at 96 dpi. width: the room for text (the memo's width minus its gaps);
// html: the text carries <b> <i> <u> <s> <font color=..> <sub> <sup> <br> tags.
Layout layout(const QString& text, bool html, const Font& font, double width, bool wordWrap,
              double lineSpacing = 2, double charSpacing = 0);

// Width and height in px at 96 dpi of text on one line in the font.
double textWidth(const QString& text, const Font& font);
double lineHeight(const Font& font, double lineSpacing);

// Text shaped once in a font on the reference device, shared by measuring and drawing: the PDF
// writer draws these glyphs without shaping the text again.
struct Shaped {
    double width = 0;      // reference-device px
    QList<QGlyphRun> runs; // glyph positions from the start of the baseline; empty: draw as text
    // Where the glyphs put ink, from the start of the baseline (reference-device px); none when
    // that cannot be told from the runs (decorations, text that is not drawn from them).
    std::optional<QRectF> inkBounds() const;

private:
    mutable std::optional<std::optional<QRectF>> m_ink;
};
std::shared_ptr<const Shaped> shape(const QString& text, const Font& font);

// Shaped(text, font).inkBounds(), without shaping text that needs none.
std::optional<QRectF> inkBounds(const QString& text, const Font& font);

// The glyphs of text that needs no shaping in the font (one glyph per character at its nominal
// advance, as measured), and the font they index; false when the text must be shaped.
bool plainGlyphs(const QString& text, const Font& font, QRawFont& raw, QVarLengthArray<quint32, 64>& glyphs);

// The text with the tags removed and the entities decoded (for exports that show plain text).
QString plainText(const QString& htmlText);

} // namespace varnelo::report::text
