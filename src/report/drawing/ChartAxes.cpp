// Charts over axes: the value axis (automatic or as the stream fixes it), the category labels,
// bars, lines, areas and points, their value marks, and the axes' titles.
#include "report/drawing/ChartDrawing.h"
#include "report/drawing/ChartParts.h"

#include <algorithm>
#include <cmath>
#include <QPolygonF>

using namespace Qt::StringLiterals;

namespace varnelo::report::chart {

namespace {

using Kind = ChartSeries::Kind;

// A round step near span/5: 1, 2 or 5 times a power of ten.
double niceStep(double span) {
    const double raw = span / 5;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / power;
    return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * power;
}

struct Axis {
    double min = 0, max = 1, step = 0.2;
    double at(double v, double from, double to) const { return from + (v - min) / (max - min) * (to - from); }
};

Axis valueAxis(const ChartData& model, const std::vector<std::vector<ChartPoint>>& points,
               const ChartAxis& settings) {
    double lo = 0, hi = 0;
    for (size_t i = 0; i < model.series.size() && i < points.size(); ++i) {
        if (model.series[i].kind == Kind::Pie || model.series[i].kind == Kind::Other) continue;
        for (const ChartPoint& p : points[i]) {
            if (!std::isfinite(p.value)) continue;
            lo = std::min(lo, p.value);
            hi = std::max(hi, p.value);
        }
    }
    if (settings.minimum) lo = *settings.minimum;
    if (settings.maximum) hi = *settings.maximum;
    if (hi - lo < 1e-12) hi = lo + 1;
    Axis a;
    a.step = niceStep(hi - lo);
    a.min = settings.minimum ? lo : std::floor(lo / a.step + 1e-9) * a.step;
    a.max = settings.maximum ? hi : std::ceil(hi / a.step - 1e-9) * a.step;
    if (a.max <= a.min) a.max = a.min + a.step;
    // Values near the limits of a double: a plain axis, the bars clipped at the plot.
    if (!std::isfinite(a.step) || !std::isfinite(a.max - a.min) || !(a.step > 0)) return Axis{};
    return a;
}

double seriesTotal(const std::vector<ChartPoint>& points) {
    double total = 0;
    for (const ChartPoint& p : points)
        if (std::isfinite(p.value)) total += p.value;
    return total;
}

} // namespace

Metrics metrics(const Font& font) {
    const text::Layout l = text::layout(u"X"_s, false, font, 1e6, false, 0, 0);
    return {l.ascent, l.lineHeight};
}

Font labelFont() {
    Font f;
    f.sizePt = 8;
    return f;
}

bool visibleColor(const QColor& c) {
    return c.isValid() && c.alpha() > 0;
}

QColor seriesColor(const ChartSeries& s, size_t index) {
    return s.color.isValid() ? s.color : chartPaletteColor(index);
}

QString seriesCaption(const ChartSeries& s, size_t index) {
    if (!s.title.isEmpty()) return s.title;
    if (!s.name.isEmpty()) return s.name;
    return u"Series%1"_s.arg(index + 1);
}

QString numberText(double v) {
    if (std::abs(v) < 1e-12) v = 0;
    return QString::number(v, 'g', 12);
}

QString markText(const ChartSeries& s, const ChartPoint& p, double total) {
    using M = ChartSeries::Marks;
    const QString percent =
        total != 0 && std::isfinite(total)
            ? QString::number(std::round(p.value / total * 10000) / 100, 'g', 12) + u" %"_s
            : QString();
    switch (s.marks) {
    case M::Label:
        return p.label.isEmpty() ? numberText(p.value) : p.label;
    case M::Percent:
        return percent;
    case M::LabelValue:
        return QString(p.label + u' ' + numberText(p.value)).trimmed();
    case M::LabelPercent:
        return QString(p.label + u' ' + percent).trimmed();
    default:
        return numberText(p.value);
    }
}

void drawAxes(Painter& p, const ChartData& model, const std::vector<std::vector<ChartPoint>>& points,
              QRectF area) {
    const Font font = labelFont();
    const Metrics m = metrics(font);
    bool horizontal = false, marks = false;
    size_t categories = 0;
    const std::vector<ChartPoint>* labels = nullptr;
    size_t bars = 0;
    for (size_t i = 0; i < model.series.size() && i < points.size(); ++i) {
        const Kind k = model.series[i].kind;
        if (k == Kind::Pie || k == Kind::Other) continue;
        if (k == Kind::HorizBar) horizontal = true;
        if (k == Kind::Bar || k == Kind::HorizBar) ++bars;
        marks = marks || (model.series[i].marksVisible && !points[i].empty());
        categories = std::max(categories, points[i].size());
        if (!labels && !points[i].empty()) labels = &points[i];
    }
    // The left axis holds the categories of horizontal bars, the values of the others.
    const ChartAxis& values = horizontal ? model.bottomAxis : model.leftAxis;
    const ChartAxis& names = horizontal ? model.leftAxis : model.bottomAxis;
    const Axis axis = valueAxis(model, points, values);
    QStringList ticks;
    double tickWidth = 0;
    for (int i = 0; i <= 100 && axis.min + i * axis.step <= axis.max + axis.step / 2; ++i) {
        ticks << numberText(axis.min + i * axis.step);
        tickWidth = std::max(tickWidth, text::textWidth(ticks.back(), font));
    }
    if (!values.visible) tickWidth = 0;
    double labelWidth = 0;
    if (labels && names.visible)
        for (const ChartPoint& pt : *labels)
            labelWidth = std::max(labelWidth, text::textWidth(pt.label, font));

    // Room for the axes' titles, then for the labels: on the left the values (or the categories
    // of horizontal bars), below the others.
    if (!model.leftAxis.title.isEmpty()) area.setLeft(area.left() + m.height + kPad);
    if (!model.bottomAxis.title.isEmpty()) area.setBottom(area.bottom() - m.height - kPad);
    const double left = horizontal ? std::min(labelWidth, area.width() / 3) : tickWidth;
    const bool labelsBelow = horizontal ? values.visible : names.visible;
    // Marks stand over the highest bar: a line's room above the plot.
    const double top = marks ? m.height + 2 + kPad : m.height / 2;
    const QRectF plot = area.adjusted(left + kPad, top, -std::max(tickWidth / 2, marks ? kPad * 4 : 0.0),
                                      labelsBelow ? -(m.height + kPad) : -kPad);
    if (plot.width() < 4 || plot.height() < 4) return;
    if (visibleColor(model.backWall)) p.fill(plot, model.backWall);
    p.upwardText(model.leftAxis.title, {area.left() - kPad - m.height / 2, plot.center().y()}, font, m);
    p.text(model.bottomAxis.title, {plot.center().x(), area.bottom() + kPad}, 1, font, m);

    // Value grid and tick labels.
    for (qsizetype i = 0; i < ticks.size(); ++i) {
        const double v = axis.min + double(i) * axis.step;
        if (horizontal) {
            const double x = axis.at(v, plot.left(), plot.right());
            if (values.grid) p.line({x, plot.top()}, {x, plot.bottom()}, QColor(0xD0, 0xD0, 0xD0), 0.5);
            if (values.visible) p.text(ticks[i], {x, plot.bottom() + kPad / 2}, 1, font, m);
        } else {
            const double y = axis.at(v, plot.bottom(), plot.top());
            if (values.grid) p.line({plot.left(), y}, {plot.right(), y}, QColor(0xD0, 0xD0, 0xD0), 0.5);
            if (values.visible) p.text(ticks[i], {plot.left() - kPad, y - m.height / 2}, 2, font, m);
        }
    }

    const double length = horizontal ? plot.height() : plot.width();
    const double slot = categories ? length / double(categories) : length;
    // Category i's centre along the category axis, and a value's place along the value axis.
    auto along = [&](size_t i) {
        return horizontal ? plot.top() + (double(i) + 0.5) * slot : plot.left() + (double(i) + 0.5) * slot;
    };
    auto across = [&](double v) {
        return horizontal ? axis.at(v, plot.left(), plot.right()) : axis.at(v, plot.bottom(), plot.top());
    };
    auto at = [&](size_t i, double v) {
        return horizontal ? QPointF(across(v), along(i)) : QPointF(along(i), across(v));
    };
    const double zero = across(std::clamp(0.0, axis.min, axis.max));

    if (labels && names.visible) {
        // Every k-th label, so neighbours do not run into each other.
        size_t every = 1;
        if (!horizontal) {
            const double widest = labelWidth + kPad;
            while (slot * double(every) < widest && every < categories)
                ++every;
        } else {
            while (slot * double(every) < m.height && every < categories)
                ++every;
        }
        for (size_t i = 0; i < labels->size(); i += every) {
            const QString& s = (*labels)[i].label;
            if (horizontal)
                p.text(s, {plot.left() - kPad, along(i) - m.height / 2}, 2, font, m);
            else
                p.text(s, {along(i), plot.bottom() + kPad / 2}, 1, font, m);
        }
    }

    // Series inside the plot: fixed limits may cut them.
    p.canvas().save();
    p.canvas().clip(QRectF(plot.topLeft() * p.scale(), plot.size() * p.scale()));
    struct Mark {
        QString text;
        QPointF anchor; // the end of the bar or the point
        bool below;     // a negative bar's mark hangs under it
    };
    std::vector<Mark> markList;
    size_t bar = 0;
    for (size_t si = 0; si < model.series.size() && si < points.size(); ++si) {
        const ChartSeries& s = model.series[si];
        const std::vector<ChartPoint>& pts = points[si];
        const QColor color = seriesColor(s, si);
        const QColor lineColor = s.lineColor.isValid() ? s.lineColor : color;
        // The series' points joined in order (line series, and the edge of an area).
        const auto polyline = [&] {
            QPainterPath path;
            path.moveTo(at(0, pts[0].value));
            for (size_t i = 1; i < pts.size(); ++i)
                path.lineTo(at(i, pts[i].value));
            return path;
        };
        const double total = seriesTotal(pts);
        switch (s.kind) {
        case Kind::Bar:
        case Kind::HorizBar: {
            const double group = slot * 0.7;
            const double width = group / double(std::max<size_t>(bars, 1));
            for (size_t i = 0; i < pts.size(); ++i) {
                const double start = along(i) - group / 2 + double(bar) * width;
                const double end = across(pts[i].value);
                const QRectF r = horizontal ? QRectF(QPointF(zero, start), QPointF(end, start + width))
                                            : QRectF(QPointF(start, end), QPointF(start + width, zero));
                QPainterPath box;
                box.addRect(r.normalized());
                p.path(box, QColor(Qt::black), s.colorEachPoint ? chartPaletteColor(i) : color, 0.5);
                if (s.marksVisible && std::isfinite(pts[i].value))
                    markList.push_back(
                        {markText(s, pts[i], total),
                         horizontal ? QPointF(end, start + width / 2) : QPointF(start + width / 2, end),
                         pts[i].value < 0});
            }
            ++bar;
            break;
        }
        case Kind::Area: {
            if (pts.empty()) break;
            QPolygonF outline;
            outline << at(0, axis.min < 0 && axis.max > 0 ? 0.0 : axis.min);
            for (size_t i = 0; i < pts.size(); ++i)
                outline << at(i, pts[i].value);
            outline << at(pts.size() - 1, axis.min < 0 && axis.max > 0 ? 0.0 : axis.min);
            QPainterPath areaPath;
            areaPath.addPolygon(outline);
            areaPath.closeSubpath();
            p.path(areaPath, {}, color);
            p.path(polyline(), lineColor, Qt::NoBrush, 1);
            break;
        }
        case Kind::Line: {
            if (pts.empty()) break;
            p.path(polyline(), lineColor, Qt::NoBrush, 2);
            break;
        }
        case Kind::Point:
            for (size_t i = 0; i < pts.size(); ++i) {
                QPainterPath dot;
                dot.addEllipse(at(i, pts[i].value), 3, 3);
                p.path(dot, QColor(Qt::black), s.colorEachPoint ? chartPaletteColor(i) : color, 0.5);
            }
            break;
        default:
            break;
        }
        if (s.marksVisible && (s.kind == Kind::Line || s.kind == Kind::Area || s.kind == Kind::Point))
            for (size_t i = 0; i < pts.size(); ++i)
                if (std::isfinite(pts[i].value))
                    markList.push_back({markText(s, pts[i], total), at(i, pts[i].value), false});
    }
    p.canvas().restore();
    // The axes over the series.
    if (horizontal ? names.visible : values.visible) p.line(plot.bottomLeft(), plot.topLeft(), Qt::black);
    if (horizontal ? values.visible : names.visible) p.line(plot.bottomLeft(), plot.bottomRight(), Qt::black);
    if (axis.min < 0 && axis.max > 0) {
        if (horizontal)
            p.line({zero, plot.top()}, {zero, plot.bottom()}, Qt::black);
        else
            p.line({plot.left(), zero}, {plot.right(), zero}, Qt::black);
    }
    // Marks last, over everything: beyond the bar's end, inside the chart's area.
    for (const Mark& mk : markList) {
        if (!std::isfinite(mk.anchor.x()) || !std::isfinite(mk.anchor.y())) continue;
        const QSizeF size = Painter::markSize(mk.text, font, m);
        QPointF corner =
            horizontal && !mk.below ? QPointF(mk.anchor.x() + kPad / 2, mk.anchor.y() - size.height() / 2)
            : horizontal ? QPointF(mk.anchor.x() - kPad / 2 - size.width(), mk.anchor.y() - size.height() / 2)
            : mk.below   ? QPointF(mk.anchor.x() - size.width() / 2, mk.anchor.y() + kPad / 2)
                       : QPointF(mk.anchor.x() - size.width() / 2, mk.anchor.y() - kPad / 2 - size.height());
        corner.setX(std::clamp(corner.x(), area.left(), std::max(area.left(), area.right() - size.width())));
        corner.setY(std::clamp(corner.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
        p.mark(mk.text, corner, font, m);
    }
}

} // namespace varnelo::report::chart
