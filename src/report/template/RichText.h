// A rich text object's document: paragraphs of styled runs, as read from its RTF (RtfText.h).
// The layout engine fills the [expressions] in it and lays it out (layout/RichLayout.h); every
// export draws or writes it from here.
#pragma once

#include "report/template/Template.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace varnelo::report {

struct RichRun {
    QString text;  // '\t' a tab, '\n' a line break inside the paragraph
    Font font;     // the font's colour is the text's
    int shift = 0; // -1 subscript, +1 superscript (the font is already smaller)
    bool operator==(const RichRun&) const = default;
};

struct RichParagraph {
    HAlign align = HAlign::Left;
    double spaceBefore = 0, spaceAfter = 0; // px
    // Line spacing: 0 single; > 0 at least this many px; < 0 exactly -lineSpacing px; with
    // lineMultiple, lineSpacing times the single line's height.
    double lineSpacing = 0;
    bool lineMultiple = false;
    double leftIndent = 0, rightIndent = 0, firstIndent = 0; // px; firstIndent is added to leftIndent
    std::vector<double> tabStops; // px from the left edge, ascending; then multiples of defaultTab
    double defaultTab = 48;
    Font markFont;             // the font of the paragraph mark: an empty paragraph's height
    std::vector<RichRun> runs; // none in an empty paragraph
};

struct RichDocument {
    std::vector<RichParagraph> paragraphs;
    // What the RTF asks for that is drawn plainer ("tables", "pictures", ...), each once.
    QStringList unsupported;

    // Paragraphs joined with '\n', trailing empty paragraphs left out.
    QString plainText() const;
};

// Gives each [expression] that spans several runs the style of its first character, so that the
// expansion of a run's text (markedText/withRunTexts) holds whole expressions.
void joinExpressionRuns(RichDocument& doc);

// The texts of all runs, one kRunSeparator between consecutive runs: a memo text whose expansion
// withRunTexts puts back into the runs.
constexpr char16_t kRunSeparator = 0xFDD0; // a Unicode noncharacter: never in text or data
QString markedText(const RichDocument& doc);
// The document with the runs' texts taken from an expanded markedText; raises Error when the
// expansion does not hold one text per run (a value that carries the separator).
RichDocument withRunTexts(const RichDocument& doc, const QString& expanded);

} // namespace varnelo::report
