// The pieces chart drawing shares between its files: a painter in page px, text metrics, the
// colours and captions of series, and the text of value marks.
#pragma once

#include "report/drawing/Canvas.h"
#include "report/layout/PreparedReport.h"
#include "report/layout/TextLayout.h"

#include <QPainterPath>

namespace varnelo::report::chart {

constexpr double kPad = 4; // px between the chart's parts

struct Metrics {
    double ascent = 0, height = 0;
};

Metrics metrics(const Font& font);
Font labelFont();
bool visibleColor(const QColor& c);
QColor seriesColor(const ChartSeries& s, size_t index);
QString seriesCaption(const ChartSeries& s, size_t index);
QString numberText(double v);
// A point's mark as the series' style says; total: the sum of the series' values, for percents.
QString markText(const ChartSeries& s, const ChartPoint& p, double total);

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
    // Text read upwards, centred on at, its top towards the left.
    void upwardText(const QString& s, QPointF at, const Font& font, const Metrics& m) {
        if (s.isEmpty()) return;
        m_canvas.save();
        m_canvas.translate(at * m_scale);
        m_canvas.rotate(-90);
        m_canvas.drawText(QPointF(-text::textWidth(s, font) / 2, m.ascent - m.height / 2) * m_scale, s, font);
        m_canvas.restore();
    }
    // A value mark: its text in a pale box whose top-left corner is at.
    void mark(const QString& s, QPointF at, const Font& font, const Metrics& m) {
        const QRectF box(at, QSizeF(text::textWidth(s, font) + 4, m.height + 2));
        QPainterPath border;
        border.addRect(box);
        path(border, QColor(0x80, 0x80, 0x80), QColor(0xFF, 0xFF, 0xE1), 0.5);
        text(s, {at.x() + 2, at.y() + 1}, 0, font, m);
    }
    static QSizeF markSize(const QString& s, const Font& font, const Metrics& m) {
        return {text::textWidth(s, font) + 4, m.height + 2};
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

// Bars, lines, areas and points over categories along one axis and values along the other.
void drawAxes(Painter& p, const ChartData& model, const std::vector<std::vector<ChartPoint>>& points,
              QRectF area);

} // namespace varnelo::report::chart
