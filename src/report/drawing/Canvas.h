// What the renderer draws on: the few operations report objects need. The PDF writer implements
// them as PDF operators of its own; QPainterCanvas puts them on any QPaintDevice (page images,
// pictures of the HTML export).
#pragma once

#include "report/template/Template.h"

#include <QBrush>
#include <QFont>
#include <QPen>

class QImage;
class QLineF;
class QPainter;
class QPainterPath;
class QPointF;
class QRectF;
class QString;

namespace varnelo::report {

class Canvas {
public:
    virtual ~Canvas() = default;

    // Coordinates are page pixels (96 dpi) times the scale the renderer was given.
    virtual void save() = 0;
    virtual void restore() = 0;
    virtual void translate(const QPointF& offset) = 0;
    virtual void rotate(double degrees) = 0; // as QPainter::rotate: clockwise on the page
    virtual void clip(const QRectF& rect) = 0;

    // brush: a solid colour or a linear or radial gradient
    virtual void fillRect(const QRectF& rect, const QBrush& brush) = 0;
    virtual void drawLine(const QLineF& line, const QPen& pen) = 0;
    // Stroked with pen unless Qt::NoPen, filled with a solid brush unless Qt::NoBrush.
    virtual void drawPath(const QPainterPath& path, const QPen& pen, const QBrush& brush) = 0;
    virtual void drawImage(const QRectF& target, const QImage& image) = 0;
    // One line of text from the start of its baseline, in the font's colour; `scale` as above.
    virtual void drawText(const QPointF& baseline, const QString& text, const Font& font) = 0;
};

class QPainterCanvas final : public Canvas {
public:
    explicit QPainterCanvas(QPainter& painter) : m_painter(painter) {}

    void save() override;
    void restore() override;
    void translate(const QPointF& offset) override;
    void rotate(double degrees) override;
    void clip(const QRectF& rect) override;
    void fillRect(const QRectF& rect, const QBrush& brush) override;
    void drawLine(const QLineF& line, const QPen& pen) override;
    void drawPath(const QPainterPath& path, const QPen& pen, const QBrush& brush) override;
    void drawImage(const QRectF& target, const QImage& image) override;
    void drawText(const QPointF& baseline, const QString& text, const Font& font) override;

private:
    QPainter& m_painter;
    Font m_font;
    QFont m_qtFont;
    bool m_hasFont = false;
};

} // namespace varnelo::report
