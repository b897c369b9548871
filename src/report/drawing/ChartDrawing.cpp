#include "report/drawing/ChartDrawing.h"

#include "report/drawing/Canvas.h"
#include "report/layout/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <QPainterPath>
#include <QPolygonF>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

using Kind = ChartSeries::Kind;

constexpr double kPad = 4; // px between the chart's parts

struct Metrics {
    double ascent = 0, height = 0;
};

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

// Draws in page px; the canvas gets them times the scale.
class Painter {
public:
    Painter(Canvas& canvas, double scale) : m_canvas(canvas), m_scale(scale) {}

    void fill(const QRectF& r, const QColor& c) {
        m_canvas.fillRect(QRectF(r.topLeft() * m_scale, r.size() * m_scale), c);
    }
    void line(QPointF a, QPointF b, const QColor& c, double width = 1) {
        m_canvas.drawLine(QLineF(a * m_scale, b * m_scale), pen(c, width));
    }
    void path(const QPainterPath& p, const QColor& stroke, const QBrush& brush, double width = 1) {
        QTransform t;
        t.scale(m_scale, m_scale);
        m_canvas.drawPath(t.map(p), stroke.isValid() ? pen(stroke, width) : QPen(Qt::NoPen), brush);
    }
    // at: the top of the line; align 0: the text starts there, 1: centred on it, 2: ends there.
    void text(const QString& s, QPointF at, int align, const Font& font, const Metrics& m) {
        if (s.isEmpty()) return;
        const double w = text::textWidth(s, font);
        const double x = align == 1 ? at.x() - w / 2 : align == 2 ? at.x() - w : at.x();
        m_canvas.drawText(QPointF(x, at.y() + m.ascent) * m_scale, s, font);
    }
    Canvas& canvas() { return m_canvas; }
    double scale() const { return m_scale; }

private:
    QPen pen(const QColor& c, double width) const {
        return QPen(c, width * m_scale, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    }
    Canvas& m_canvas;
    double m_scale;
};

QColor seriesColor(const ChartSeries& s, size_t index) {
    return s.color.isValid() ? s.color : chartPaletteColor(index);
}

QString seriesCaption(const ChartSeries& s, size_t index) {
    if (!s.title.isEmpty()) return s.title;
    if (!s.name.isEmpty()) return s.name;
    return u"Series%1"_s.arg(index + 1);
}

// A round step near span/5: 1, 2 or 5 times a power of ten.
double niceStep(double span) {
    const double raw = span / 5;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / power;
    return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * power;
}

QString tickText(double v) {
    if (std::abs(v) < 1e-12) v = 0;
    return QString::number(v, 'g', 12);
}

struct Axis {
    double min = 0, max = 1, step = 0.2;
    double at(double v, double from, double to) const { return from + (v - min) / (max - min) * (to - from); }
};

Axis valueAxis(const ChartData& model, const std::vector<std::vector<ChartPoint>>& points) {
    double lo = 0, hi = 0;
    for (size_t i = 0; i < model.series.size() && i < points.size(); ++i) {
        if (model.series[i].kind == Kind::Pie || model.series[i].kind == Kind::Other) continue;
        for (const ChartPoint& p : points[i]) {
            if (!std::isfinite(p.value)) continue;
            lo = std::min(lo, p.value);
            hi = std::max(hi, p.value);
        }
    }
    if (hi - lo < 1e-12) hi = lo + 1;
    Axis a;
    a.step = niceStep(hi - lo);
    a.min = std::floor(lo / a.step + 1e-9) * a.step;
    a.max = std::ceil(hi / a.step - 1e-9) * a.step;
    if (a.max <= a.min) a.max = a.min + a.step;
    // Values near the limits of a double: a plain axis, the bars clipped at the plot.
    if (!std::isfinite(a.step) || !std::isfinite(a.max - a.min) || !(a.step > 0)) return Axis{};
    return a;
}

void drawPie(Painter& p, const ChartSeries&, const std::vector<ChartPoint>& points, const QRectF& area) {
    double total = 0;
    for (const ChartPoint& pt : points)
        if (pt.value > 0 && std::isfinite(pt.value)) total += pt.value;
    if (total <= 0) return;
    const double d = std::min(area.width(), area.height());
    const QRectF circle(area.center().x() - d / 2, area.center().y() - d / 2, d, d);
    double angle = 90; // from the top, clockwise
    for (size_t i = 0; i < points.size(); ++i) {
        const double v = points[i].value;
        if (!(v > 0) || !std::isfinite(v)) continue;
        const double sweep = v / total * 360;
        QPainterPath slice;
        slice.moveTo(circle.center());
        slice.arcTo(circle, angle, -sweep);
        slice.closeSubpath();
        p.path(slice, Qt::black, chartPaletteColor(i), 0.5);
        angle -= sweep;
    }
}

// Bars, lines, areas and points over categories along one axis and values along the other.
void drawAxes(Painter& p, const ChartData& model, const std::vector<std::vector<ChartPoint>>& points,
              QRectF area) {
    const Font font = labelFont();
    const Metrics m = metrics(font);
    bool horizontal = false;
    size_t categories = 0;
    const std::vector<ChartPoint>* labels = nullptr;
    size_t bars = 0;
    for (size_t i = 0; i < model.series.size() && i < points.size(); ++i) {
        const Kind k = model.series[i].kind;
        if (k == Kind::Pie || k == Kind::Other) continue;
        if (k == Kind::HorizBar) horizontal = true;
        if (k == Kind::Bar || k == Kind::HorizBar) ++bars;
        categories = std::max(categories, points[i].size());
        if (!labels && !points[i].empty()) labels = &points[i];
    }
    const Axis axis = valueAxis(model, points);
    QStringList ticks;
    double tickWidth = 0;
    for (int i = 0; i <= 100 && axis.min + i * axis.step <= axis.max + axis.step / 2; ++i) {
        ticks << tickText(axis.min + i * axis.step);
        tickWidth = std::max(tickWidth, text::textWidth(ticks.back(), font));
    }
    double labelWidth = 0;
    if (labels)
        for (const ChartPoint& pt : *labels)
            labelWidth = std::max(labelWidth, text::textWidth(pt.label, font));

    // Room for the labels: values (or categories, lying) on the left, the others below.
    const double left = horizontal ? std::min(labelWidth, area.width() / 3) : tickWidth;
    const QRectF plot = area.adjusted(left + kPad, m.height / 2, -tickWidth / 2, -(m.height + kPad));
    if (plot.width() < 4 || plot.height() < 4) return;
    if (visibleColor(model.backWall)) p.fill(plot, model.backWall);

    // Value grid and tick labels.
    for (qsizetype i = 0; i < ticks.size(); ++i) {
        const double v = axis.min + double(i) * axis.step;
        if (horizontal) {
            const double x = axis.at(v, plot.left(), plot.right());
            p.line({x, plot.top()}, {x, plot.bottom()}, QColor(0xD0, 0xD0, 0xD0), 0.5);
            p.text(ticks[i], {x, plot.bottom() + kPad / 2}, 1, font, m);
        } else {
            const double y = axis.at(v, plot.bottom(), plot.top());
            p.line({plot.left(), y}, {plot.right(), y}, QColor(0xD0, 0xD0, 0xD0), 0.5);
            p.text(ticks[i], {plot.left() - kPad, y - m.height / 2}, 2, font, m);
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

    if (labels) {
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
            QPainterPath area;
            area.addPolygon(outline);
            area.closeSubpath();
            p.path(area, {}, color);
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
    }
    // The axes over the series.
    p.line(plot.bottomLeft(), plot.topLeft(), Qt::black);
    p.line(plot.bottomLeft(), plot.bottomRight(), Qt::black);
    if (axis.min < 0 && axis.max > 0) {
        if (horizontal)
            p.line({zero, plot.top()}, {zero, plot.bottom()}, Qt::black);
        else
            p.line({plot.left(), zero}, {plot.right(), zero}, Qt::black);
    }
}

} // namespace

QColor chartPaletteColor(size_t index) {
    static const QRgb palette[] = {0xE41A1C, 0x377EB8, 0x4DAF4A, 0x984EA3, 0xFF7F00,
                                   0xFFD92F, 0xA65628, 0xF781BF, 0x999999, 0x1B9E77};
    return QColor::fromRgb(palette[index % std::size(palette)]);
}

void drawChart(Canvas& canvas, const PreparedItem& item, double scale) {
    if (!item.chart || !item.chart->model) return;
    const ChartData& model = *item.chart->model;
    const std::vector<std::vector<ChartPoint>>& points = item.chart->points;
    Painter p(canvas, scale);
    canvas.save();
    canvas.clip(QRectF(item.rect.topLeft() * scale, item.rect.size() * scale));
    if (visibleColor(model.color)) p.fill(item.rect, model.color);
    QRectF area = item.rect.adjusted(kPad, kPad, -kPad, -kPad);

    // Title lines, centred at the top.
    const Metrics tm = metrics(model.titleFont);
    for (const QString& line : model.title) {
        p.text(line, {area.center().x(), area.top()}, 1, model.titleFont, tm);
        area.setTop(area.top() + tm.height);
    }
    if (!model.title.isEmpty()) area.setTop(area.top() + kPad);

    // The pie of the first drawn series, when it is one; else the series over axes.
    const ChartSeries* pie = nullptr;
    size_t pieIndex = 0;
    for (size_t i = 0; i < model.series.size() && i < points.size(); ++i) {
        if (model.series[i].kind == Kind::Other) continue;
        if (model.series[i].kind == Kind::Pie) pie = &model.series[i], pieIndex = i;
        break;
    }

    // Legend on the right: point labels of a pie, else the series.
    std::vector<std::pair<QString, QColor>> entries;
    if (pie) {
        for (size_t i = 0; i < points[pieIndex].size(); ++i)
            entries.emplace_back(points[pieIndex][i].label, chartPaletteColor(i));
    } else {
        for (size_t i = 0; i < model.series.size(); ++i)
            if (model.series[i].kind != Kind::Other && model.series[i].kind != Kind::Pie)
                entries.emplace_back(seriesCaption(model.series[i], i), seriesColor(model.series[i], i));
    }
    const Font font = labelFont();
    const Metrics m = metrics(font);
    if (model.legendVisible && !entries.empty()) {
        double width = 0;
        for (const auto& e : entries)
            width = std::max(width, text::textWidth(e.first, font));
        const double swatch = m.height * 0.7;
        width = std::min(width + swatch + 3 * kPad, area.width() / 2);
        const double height = double(entries.size()) * m.height + 2 * kPad;
        const QRectF box(area.right() - width, area.center().y() - height / 2, width, height);
        p.fill(box, Qt::white);
        QPainterPath border;
        border.addRect(box);
        p.path(border, QColor(Qt::black), Qt::NoBrush, 0.5);
        double y = box.top() + kPad;
        for (const auto& [label, color] : entries) {
            p.fill(QRectF(box.left() + kPad, y + (m.height - swatch) / 2, swatch, swatch), color);
            p.text(label, {box.left() + 2 * kPad + swatch, y}, 0, font, m);
            y += m.height;
        }
        area.setRight(box.left() - kPad);
    }

    if (area.width() > 4 && area.height() > 4) {
        if (pie)
            drawPie(p, *pie, points[pieIndex], area);
        else
            drawAxes(p, model, points, area);
    }
    canvas.restore();
}

} // namespace varnelo::report
