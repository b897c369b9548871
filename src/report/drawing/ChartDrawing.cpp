// Drawing of a prepared chart inside its item's rectangle: title, legend where the stream puts it,
// then a pie or the series over axes (ChartAxes.cpp), all as vector operations of the canvas.
#include "report/drawing/ChartDrawing.h"

#include "report/drawing/Canvas.h"
#include "report/drawing/ChartParts.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

using Kind = ChartSeries::Kind;
using namespace chart;

void drawPie(Painter& p, const ChartSeries& s, const std::vector<ChartPoint>& points, const QRectF& area) {
    double total = 0;
    for (const ChartPoint& pt : points)
        if (pt.value > 0 && std::isfinite(pt.value)) total += pt.value;
    if (total <= 0) return;
    const Font font = labelFont();
    const Metrics m = metrics(font);
    // Marks stand around the pie: room for the widest beside it and a line above and below.
    double markWidth = 0;
    if (s.marksVisible)
        for (const ChartPoint& pt : points)
            markWidth = std::max(markWidth, Painter::markSize(markText(s, pt, total), font, m).width());
    const double roomX = s.marksVisible ? markWidth + kPad : 0,
                 roomY = s.marksVisible ? m.height + 2 + kPad : 0;
    const double d = std::max(0.0, std::min(area.width() - 2 * roomX, area.height() - 2 * roomY));
    if (d < 4) return;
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
        if (s.marksVisible) {
            const double mid = (angle - sweep / 2) * std::numbers::pi / 180;
            const QPointF edge =
                circle.center() + QPointF(std::cos(mid), -std::sin(mid)) * (d / 2 + kPad / 2);
            const QString text = markText(s, points[i], total);
            const QSizeF size = Painter::markSize(text, font, m);
            const double x = std::cos(mid) >= 0 ? edge.x() : edge.x() - size.width();
            const double y = std::sin(mid) >= 0 ? edge.y() - size.height() : edge.y();
            p.mark(text, {x, y}, font, m);
        }
        angle -= sweep;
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

    // The first series with points decides: a pie fills the chart, the others share the axes.
    std::optional<size_t> lead;
    for (size_t i = 0; i < model.series.size() && i < points.size(); ++i) {
        if (model.series[i].kind == Kind::Other) continue;
        if (!lead) lead = i;
        if (!points[i].empty()) {
            lead = i;
            break;
        }
    }
    const bool pie = lead && model.series[*lead].kind == Kind::Pie;

    // Legend: point labels of a pie, else the series.
    std::vector<std::pair<QString, QColor>> entries;
    if (pie) {
        for (size_t i = 0; i < points[*lead].size(); ++i)
            entries.emplace_back(points[*lead][i].label, chartPaletteColor(i));
    } else {
        for (size_t i = 0; i < model.series.size(); ++i)
            if (model.series[i].kind != Kind::Other && model.series[i].kind != Kind::Pie)
                entries.emplace_back(seriesCaption(model.series[i], i), seriesColor(model.series[i], i));
    }
    const Font font = labelFont();
    const Metrics m = metrics(font);
    if (model.legendVisible && !entries.empty()) {
        using Place = ChartData::LegendPlace;
        const double swatch = m.height * 0.7;
        const bool across = model.legendPlace == Place::Top || model.legendPlace == Place::Bottom;
        double width = 0;
        for (const auto& e : entries) {
            const double w = text::textWidth(e.first, font) + swatch + 3 * kPad;
            width = across ? width + w : std::max(width, w);
        }
        width = std::min(width, across ? area.width() : area.width() / 2);
        const double height = across ? m.height + 2 * kPad : double(entries.size()) * m.height + 2 * kPad;
        QRectF box;
        switch (model.legendPlace) {
        case Place::Left:
            box = QRectF(area.left(), area.center().y() - height / 2, width, height);
            area.setLeft(box.right() + kPad);
            break;
        case Place::Top:
            box = QRectF(area.center().x() - width / 2, area.top(), width, height);
            area.setTop(box.bottom() + kPad);
            break;
        case Place::Bottom:
            box = QRectF(area.center().x() - width / 2, area.bottom() - height, width, height);
            area.setBottom(box.top() - kPad);
            break;
        case Place::Right:
            box = QRectF(area.right() - width, area.center().y() - height / 2, width, height);
            area.setRight(box.left() - kPad);
            break;
        }
        p.fill(box, Qt::white);
        QPainterPath border;
        border.addRect(box);
        p.path(border, QColor(Qt::black), Qt::NoBrush, 0.5);
        QPointF at(box.left() + kPad, box.top() + kPad);
        for (const auto& [label, color] : entries) {
            p.fill(QRectF(at.x(), at.y() + (m.height - swatch) / 2, swatch, swatch), color);
            p.text(label, {at.x() + kPad + swatch, at.y()}, 0, font, m);
            if (across)
                at.rx() += text::textWidth(label, font) + swatch + 3 * kPad;
            else
                at.ry() += m.height;
        }
    }

    if (area.width() > 4 && area.height() > 4) {
        if (pie)
            drawPie(p, model.series[*lead], points[*lead], area);
        else
            drawAxes(p, model, points, area);
    }
    canvas.restore();
}

} // namespace varnelo::report
