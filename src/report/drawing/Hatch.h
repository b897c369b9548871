// Hatched fills as plain line segments, so every canvas (the PDF's included) draws them as vector
// lines without a clip or a pattern.
#pragma once

#include "report/template/Template.h"

#include <QLineF>
#include <QPointF>
#include <QPolygonF>
#include <vector>

namespace varnelo::report {

// The hatch lines of style inside area (any simple polygon), `spacing` apart across the lines
// (along x for diagonal ones, as an 8 x 8 pattern repeats), the first half a step from `origin`.
// Empty for Solid and Clear.
std::vector<QLineF> hatchLines(const QPolygonF& area, FillStyle style, double spacing, QPointF origin);

} // namespace varnelo::report
