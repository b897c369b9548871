// Drawing of a prepared chart inside its item's rectangle: title, legend, axes and series, all as
// vector operations of the canvas.
#pragma once

#include "report/layout/PreparedReport.h"

namespace varnelo::report {

class Canvas;

void drawChart(Canvas& canvas, const PreparedItem& item, double scale);

// The colour of the index-th series or point where the template stores none.
QColor chartPaletteColor(size_t index);

} // namespace varnelo::report
