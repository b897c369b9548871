// How objects look beyond their plain fill and frame: hatched fills, frame shadows and the print
// styles of dot-matrix pages. Used by the template reader.
#pragma once

#include "report/template/Template.h"

namespace varnelo::report {

// Fill.Style (newer files) or BrushStyle; Solid when neither names a style we know.
FillStyle readFillStyle(const AttributeMap& a);
// Frame.DropShadow, Frame.ShadowColor and Frame.ShadowWidth onto frame.
void readShadow(const AttributeMap& a, Frame& frame);

// The fixed-pitch font that prints dot_matrix::Style bits on the character grid.
Font dotMatrixFont(int style);
// Room added after each character: wide print doubles the pitch without widening the glyphs.
double dotMatrixCharSpacing(int style);
// A dot-matrix page's own font and its memos' fonts, gaps and spacing; called once the page is read.
void applyDotMatrix(ReportPage& page);

} // namespace varnelo::report
