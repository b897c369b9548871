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
#include <QStringList>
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
// The font's ascent in px at 96 dpi.
double ascent(const Font& font);

// Text shaped once in a font on the reference device, shared by measuring and drawing: the PDF
// writer draws these glyphs without shaping the text again.
struct Shaped {
    double width = 0;      // reference-device px
    QList<QGlyphRun> runs; // glyph positions from the start of the baseline; empty: draw as text
    // By run and glyph, the text the glyph shows: a cluster's characters go to the glyphs the
    // font maps them to, the rest of them to its first glyph of no character of its own (a
    // ligature, a conjunct); the other glyphs show nothing.
    std::vector<QStringList> glyphTexts;
    // The glyph texts spell the text as readers take it from the glyphs: no glyph reordered (a
    // vowel sign drawn before its consonant), nothing left out, no mark drawn back over the
    // glyph before it in left-to-right text.
    bool textInOrder = true;
    // Characters no installed font has (drawn as boxes), each once; blanks and invisible
    // characters are not counted.
    std::vector<char32_t> missing;
    // Where the glyphs put ink, from the start of the baseline (reference-device px); none when
    // that cannot be told from the runs (decorations, text that is not drawn from them).
    std::optional<QRectF> inkBounds() const;

private:
    mutable std::optional<std::optional<QRectF>> m_ink;
};
std::shared_ptr<const Shaped> shape(const QString& text, const Font& font);

// A run Qt drew with no font at all (its box engine, for a script no installed font can shape):
// such a font has no tables, names or size.
bool isBoxFont(const QRawFont& raw);

// The font itself on the reference device, without its fallback fonts.
QRawFont rawFont(const Font& font);

// Characters no installed font has, named once each: shaping notes them to every collector
// alive on its thread (a report run, an export). Text is shaped once and kept, so what a run
// meets is noted however often it is drawn.
class MissingCharacters {
public:
    MissingCharacters();
    ~MissingCharacters();
    MissingCharacters(const MissingCharacters&) = delete;
    MissingCharacters& operator=(const MissingCharacters&) = delete;

    // In the order they were met.
    const std::vector<char32_t>& characters() const { return m_characters; }
    // One line each for the run's warnings: "No installed font has U+0A95 ક; ...".
    QStringList messages() const;

    static void note(const std::vector<char32_t>& characters);

private:
    MissingCharacters* m_outer;
    std::vector<char32_t> m_characters;
};

// "U+0A95 ક"; the character itself only where it shows something.
QString characterName(char32_t c);

// Shaped(text, font).inkBounds(), without shaping text that needs none.
std::optional<QRectF> inkBounds(const QString& text, const Font& font);

// The glyphs of text that needs no shaping in the font (one glyph per character at its nominal
// advance, as measured), and the font they index; false when the text must be shaped.
bool plainGlyphs(const QString& text, const Font& font, QRawFont& raw, QVarLengthArray<quint32, 64>& glyphs);

// The text with the tags removed and the entities decoded (for exports that show plain text).
QString plainText(const QString& htmlText);

} // namespace varnelo::report::text
