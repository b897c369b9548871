#include "report/drawing/Hatch.h"

#include <algorithm>
#include <cmath>

namespace varnelo::report {

namespace {

// One family of parallel lines a*x + b*y = value, cut where they run inside area.
void addFamily(std::vector<QLineF>& out, const QPolygonF& area, double a, double b, double spacing,
               QPointF origin) {
    if (area.size() < 3 || spacing <= 0) return;
    const auto value = [&](QPointF p) { return a * p.x() + b * p.y(); };
    double lo = value(area.front()), hi = lo;
    for (const QPointF& p : area) {
        lo = std::min(lo, value(p));
        hi = std::max(hi, value(p));
    }
    const double first = value(origin) + spacing / 2;
    const QPointF along(-b, a);
    const qsizetype n = area.size();
    std::vector<QPointF> cuts;
    for (double k = std::ceil((lo - first) / spacing); first + k * spacing <= hi; ++k) {
        const double v = first + k * spacing;
        cuts.clear();
        for (qsizetype i = 0; i < n; ++i) {
            const QPointF p = area[i], q = area[(i + 1) % n];
            const double vp = value(p), vq = value(q);
            // Half-open, so a line through a vertex is cut once.
            if ((vp <= v) == (vq <= v)) continue;
            cuts.push_back(p + (q - p) * ((v - vp) / (vq - vp)));
        }
        std::sort(cuts.begin(), cuts.end(), [&](QPointF l, QPointF r) {
            return QPointF::dotProduct(l, along) < QPointF::dotProduct(r, along);
        });
        for (size_t i = 0; i + 1 < cuts.size(); i += 2)
            if (cuts[i] != cuts[i + 1]) out.emplace_back(cuts[i], cuts[i + 1]);
    }
}

} // namespace

std::vector<QLineF> hatchLines(const QPolygonF& area, FillStyle style, double spacing, QPointF origin) {
    std::vector<QLineF> lines;
    const bool horizontal = style == FillStyle::Horizontal || style == FillStyle::Cross;
    const bool vertical = style == FillStyle::Vertical || style == FillStyle::Cross;
    // Forward diagonals run down to the right (x - y constant), backward ones up to the right.
    const bool forward = style == FillStyle::FDiagonal || style == FillStyle::DiagCross;
    const bool backward = style == FillStyle::BDiagonal || style == FillStyle::DiagCross;
    if (horizontal) addFamily(lines, area, 0, 1, spacing, origin);
    if (vertical) addFamily(lines, area, 1, 0, spacing, origin);
    if (forward) addFamily(lines, area, 1, -1, spacing, origin);
    if (backward) addFamily(lines, area, 1, 1, spacing, origin);
    return lines;
}

} // namespace varnelo::report
