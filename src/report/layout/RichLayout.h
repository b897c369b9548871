// Line breaking of rich text: each paragraph's runs broken into lines within its indents, each
// line as tall as its largest font (or as its paragraph's line spacing asks), aligned on its own.
// Shared by the layout engine (the height of stretching rich text, cutting it at a page's end)
// and the renderer, measured as memo text is (TextLayout.h).
#pragma once

#include "report/template/RichText.h"

#include <vector>

namespace varnelo::report::text {

struct RichFragment {
    QString text;
    Font font;
    int shift = 0;
    double x = 0; // px from the text box's left edge, before the line's alignment
    double width = 0;
    bool space = false; // a blank between words: widened in justified lines
    bool tab = false;   // a tab: nothing drawn
};

struct RichLine {
    std::vector<RichFragment> fragments;
    double offset = 0; // px the alignment moves the line right
    double top = 0;    // px from the text box's top
    double ascent = 0, height = 0;
    double right = 0;      // px from the box's left edge where the line's last ink ends, aligned
    double spaceExtra = 0; // justified lines: px added to each blank
    // Where the line starts: its paragraph, run and the character in that run.
    size_t paragraph = 0, run = 0;
    qsizetype offsetInRun = 0;
    bool firstOfParagraph = true;
};

struct RichLayout {
    std::vector<RichLine> lines;
    double height = 0; // px, down to the end of the last paragraph's space after
};

// width: the room for text (the object's width minus its gaps).
RichLayout layoutRich(const RichDocument& doc, double width, bool wordWrap);

// Where a raised or lowered fragment's baseline moves (px up).
double baselineShift(const RichFragment& f);

// The document before line `line` of its layout (head) or from it on (the rest), for rich text cut
// at a page's end; the part of a paragraph that goes on keeps its indent but not its first line's.
RichDocument cutRich(const RichDocument& doc, const RichLayout& layout, size_t line, bool head);

} // namespace varnelo::report::text
