#include "report/drawing/Canvas.h"

#include "report/layout/TextLayout.h"

#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>

namespace varnelo::report {

void QPainterCanvas::save() {
    m_painter.save();
}

void QPainterCanvas::restore() {
    m_painter.restore();
}

void QPainterCanvas::translate(const QPointF& offset) {
    m_painter.translate(offset);
}

void QPainterCanvas::rotate(double degrees) {
    m_painter.rotate(degrees);
}

void QPainterCanvas::clip(const QRectF& rect) {
    m_painter.setClipRect(rect, Qt::IntersectClip);
}

void QPainterCanvas::fillRect(const QRectF& rect, const QBrush& brush) {
    m_painter.fillRect(rect, brush);
}

void QPainterCanvas::drawLine(const QLineF& line, const QPen& pen) {
    m_painter.setPen(pen);
    m_painter.drawLine(line);
}

void QPainterCanvas::drawPath(const QPainterPath& path, const QPen& pen, const QBrush& brush) {
    m_painter.setPen(pen);
    m_painter.setBrush(brush);
    m_painter.drawPath(path);
    m_painter.setBrush(Qt::NoBrush);
}

void QPainterCanvas::drawImage(const QRectF& target, const QImage& image) {
    m_painter.save();
    m_painter.setRenderHint(QPainter::SmoothPixmapTransform);
    m_painter.drawImage(target, image);
    m_painter.restore();
}

void QPainterCanvas::drawText(const QPointF& baseline, const QString& text, const Font& font) {
    // Building a QFont and setting it again costs more than the text: consecutive cells mostly
    // share their font.
    if (!m_hasFont ||
        !(m_font.name == font.name && m_font.sizePt == font.sizePt && m_font.style == font.style)) {
        m_font = font;
        m_qtFont = text::qtFont(font);
        m_hasFont = true;
    }
    if (m_painter.font() != m_qtFont) m_painter.setFont(m_qtFont);
    m_painter.setPen(font.color.isValid() ? font.color : QColor(Qt::black));
    m_painter.drawText(baseline, text);
}

} // namespace varnelo::report
