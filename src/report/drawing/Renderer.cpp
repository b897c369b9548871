#include "report/drawing/Renderer.h"

#include "report/drawing/Canvas.h"
#include "report/drawing/ChartDrawing.h"
#include "report/drawing/Hatch.h"
#include "report/layout/PageSpill.h"
#include "report/layout/RichLayout.h"
#include "report/layout/TextLayout.h"

#include <cmath>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

bool visibleColor(const QColor& c) {
    return c.isValid() && c.alpha() > 0;
}

Qt::PenStyle penStyle(LineStyle s) {
    switch (s) {
    case LineStyle::Dash:
        return Qt::DashLine;
    case LineStyle::Dot:
        return Qt::DotLine;
    case LineStyle::DashDot:
        return Qt::DashDotLine;
    case LineStyle::DashDotDot:
        return Qt::DashDotDotLine;
    default:
        return Qt::SolidLine;
    }
}

QPen pen(const FrameLine& l, double scale) {
    QPen p(l.color, std::max(l.width, 0.1) * scale, penStyle(l.style), Qt::FlatCap, Qt::MiterJoin);
    return p;
}

QRectF scaled(const QRectF& r, double s) {
    return QRectF(r.x() * s, r.y() * s, r.width() * s, r.height() * s);
}

// One frame side; a double line is two thin lines with a gap, drawn inside the memo's edge.
void drawSide(Canvas& canvas, QLineF line, const FrameLine& l, double scale, QPointF inward) {
    if (l.style != LineStyle::Double) {
        canvas.drawLine(line, pen(l, scale));
        return;
    }
    FrameLine thin = l;
    thin.style = LineStyle::Solid;
    const QPen p = pen(thin, scale);
    canvas.drawLine(line, p);
    const QPointF offset = inward * (2 * std::max(l.width, 1.0) * scale);
    canvas.drawLine(line.translated(offset), p);
}

void drawFrame(Canvas& canvas, const Frame& frame, const QRectF& r, double scale) {
    if (!frame.sides) return;
    const QRectF d = scaled(r, scale);
    if (frame.has(Frame::Left))
        drawSide(canvas, QLineF(d.topLeft(), d.bottomLeft()), frame.left, scale, {1, 0});
    if (frame.has(Frame::Right))
        drawSide(canvas, QLineF(d.topRight(), d.bottomRight()), frame.right, scale, {-1, 0});
    if (frame.has(Frame::Top)) drawSide(canvas, QLineF(d.topLeft(), d.topRight()), frame.top, scale, {0, 1});
    if (frame.has(Frame::Bottom))
        drawSide(canvas, QLineF(d.bottomLeft(), d.bottomRight()), frame.bottom, scale, {0, -1});
}

// Hatch lines are one pixel wide and 8 apart, as a brush pattern is on a 96 dpi screen; the
// first lies on a pixel centre so page images show it sharp.
void drawHatch(Canvas& canvas, const QPolygonF& area, const PreparedItem& item, const QRectF& box,
               double scale) {
    const QPen p(item.fill, scale, Qt::SolidLine, Qt::FlatCap);
    const QPointF origin = box.topLeft() + QPointF(scale / 2, scale / 2);
    for (const QLineF& l : hatchLines(area, item.fillStyle, 8 * scale, origin))
        canvas.drawLine(l, p);
}

void drawFill(Canvas& canvas, const PreparedItem& item, double scale) {
    if (!visibleColor(item.fill)) return;
    const QRectF r = scaled(item.rect, scale).normalized();
    if (item.fillStyle == FillStyle::Solid)
        canvas.fillRect(r, item.fill);
    else
        drawHatch(canvas, QPolygonF(r), item, r, scale);
}

// Under the object: the part of its box moved right and down that the object does not cover.
void drawShadow(Canvas& canvas, const PreparedItem& item, double scale) {
    const Frame& f = item.frame;
    if (!f.dropShadow || f.shadowWidth <= 0 || !visibleColor(f.shadowColor)) return;
    const QRectF r = scaled(item.rect, scale).normalized();
    const double w = f.shadowWidth * scale;
    canvas.fillRect(QRectF(r.right(), r.top() + w, w, r.height()), f.shadowColor);
    if (r.width() > w) canvas.fillRect(QRectF(r.left() + w, r.bottom(), r.width() - w, w), f.shadowColor);
}

// Whether every glyph of the laid-out text stays inside the box, with the lines placed as
// drawText places them (inner: the room for text, top: where the first line starts).
bool inkInside(const text::Layout& layout, const PreparedItem& item, const QRectF& box, const QRectF& inner,
               double top) {
    constexpr double kScale = text::kReferenceDpi / 96.0;
    double y = top;
    for (const text::Line& line : layout.lines) {
        double x = inner.left();
        if (item.hAlign == HAlign::Right)
            x += inner.width() - line.width;
        else if (item.hAlign == HAlign::Center)
            x += (inner.width() - line.width) / 2;
        else if (item.hAlign == HAlign::Block && !line.endsParagraph)
            return false; // words spread out: not worth following here
        const double baseline = y + layout.ascent;
        for (const text::Fragment& f : line.fragments) {
            if (f.space) continue;
            const text::Style& style = layout.styles[size_t(f.style)];
            const std::optional<QRectF> ink = text::inkBounds(f.text, style.font);
            if (!ink) return false;
            if (ink->isNull()) continue;
            const double shift = style.shift * layout.ascent * 0.35;
            const QRectF r(x + f.x + ink->left() / kScale, baseline - shift + ink->top() / kScale,
                           ink->width() / kScale, ink->height() / kScale);
            if (!box.contains(r)) return false;
        }
        y += layout.lineHeight;
    }
    return true;
}

// Rich text: each line at its own height and alignment, each fragment in its own font. Clipped
// to the object where the text is larger than it.
void drawRichText(Canvas& canvas, const PreparedItem& item, double scale) {
    const QRectF inner = item.rect.adjusted(item.gapX, item.gapY, -item.gapX, -item.gapY);
    const text::RichLayout layout = text::layoutRich(*item.rich, inner.width(), item.wordWrap);
    if (layout.lines.empty()) return;
    bool overflow = layout.height > inner.height() + 0.5;
    for (const text::RichLine& line : layout.lines)
        overflow = overflow || line.right > inner.width() + 0.5 || line.offset < -0.5;
    if (overflow) {
        canvas.save();
        canvas.clip(scaled(item.rect, scale));
    }
    for (const text::RichLine& line : layout.lines) {
        const double baseline = inner.top() + line.top + line.ascent;
        double extra = 0;
        for (const text::RichFragment& f : line.fragments) {
            if (f.space) extra += line.spaceExtra;
            // Underlined and struck-through text keeps its line across the blanks.
            if (f.tab || (f.space && !f.font.underline() && !f.font.strikeOut())) continue;
            const double x = inner.left() + line.offset + f.x + extra;
            canvas.drawText(QPointF(x * scale, (baseline - text::baselineShift(f)) * scale), f.text, f.font);
        }
    }
    if (overflow) canvas.restore();
}

void drawText(Canvas& canvas, const PreparedItem& item, double scale) {
    if (item.rich) return drawRichText(canvas, item, scale);
    if (item.text.isEmpty()) return;
    const int quarter = ((qRound(item.rotation) % 360 + 360) % 360) / 90;
    const bool upright = quarter % 2 == 0;
    QRectF box(0, 0, upright ? item.rect.width() : item.rect.height(),
               upright ? item.rect.height() : item.rect.width());
    QRectF inner = box.adjusted(item.gapX, item.gapY, -item.gapX, -item.gapY);
    const text::Layout layout = text::layout(item.text, item.html, item.font, inner.width(), item.wordWrap,
                                             item.lineSpacing, item.charSpacing);
    if (layout.lines.empty()) return;

    double textHeight = layout.height() - (layout.lineHeight - text::lineHeight(item.font, 0));
    bool overflow = textHeight > inner.height() + 0.5;
    for (const text::Line& line : layout.lines)
        overflow = overflow || line.width > inner.width() + 0.5;
    double y = inner.top();
    if (item.vAlign == VAlign::Center)
        y += (inner.height() - textHeight) / 2;
    else if (item.vAlign == VAlign::Bottom)
        y += inner.height() - textHeight;
    // A line box taller than the memo (a small gap, a large font) seldom puts ink outside it:
    // then the clip changes nothing and is left out.
    if (overflow && item.rotation == 0)
        overflow = !inkInside(layout, item, QRectF(item.rect.topLeft(), box.size()),
                              inner.translated(item.rect.topLeft()), y + item.rect.top());
    // Most cells are upright and fit: drawn in page coordinates, without a saved state (each
    // save, transform and clip costs the PDF its own operators).
    const bool transformed = item.rotation != 0 || overflow;
    if (transformed) {
        canvas.save();
        canvas.translate(scaled(item.rect, scale).center());
        if (item.rotation != 0) canvas.rotate(-item.rotation);
        canvas.translate(QPointF(-box.width() * scale / 2, -box.height() * scale / 2));
        if (overflow) canvas.clip(scaled(box, scale));
    } else {
        box.moveTopLeft(item.rect.topLeft());
        inner.moveTopLeft(box.topLeft() + QPointF(item.gapX, item.gapY));
    }

    if (!transformed) y += item.rect.top();

    for (const text::Line& line : layout.lines) {
        double x = inner.left();
        double spaceExtra = 0;
        if (item.hAlign == HAlign::Right)
            x += inner.width() - line.width;
        else if (item.hAlign == HAlign::Center)
            x += (inner.width() - line.width) / 2;
        else if (item.hAlign == HAlign::Block && !line.endsParagraph) {
            int spaces = 0;
            for (const text::Fragment& f : line.fragments)
                spaces += f.space ? 1 : 0;
            if (spaces) spaceExtra = (inner.width() - line.width) / spaces;
        }
        const double baseline = y + layout.ascent;
        double extra = 0;
        for (const text::Fragment& f : line.fragments) {
            if (f.space) {
                extra += spaceExtra;
                continue;
            }
            const text::Style& style = layout.styles[size_t(f.style)];
            const double shift = style.shift * layout.ascent * 0.35;
            if (item.charSpacing == 0) {
                canvas.drawText(QPointF((x + f.x + extra) * scale, (baseline - shift) * scale), f.text,
                                style.font);
                continue;
            }
            // The layout measured each character with the spacing after it: draw them one by one.
            double cx = x + f.x + extra;
            for (qsizetype i = 0; i < f.text.size();) {
                const qsizetype n = f.text.at(i).isHighSurrogate() && i + 1 < f.text.size() ? 2 : 1;
                const QString ch = f.text.mid(i, n);
                canvas.drawText(QPointF(cx * scale, (baseline - shift) * scale), ch, style.font);
                cx += text::textWidth(ch, style.font) + item.charSpacing;
                i += n;
            }
        }
        y += layout.lineHeight;
    }
    if (transformed) canvas.restore();
}

void drawShape(Canvas& canvas, const PreparedItem& item, double scale) {
    const QRectF r = scaled(item.rect, scale);
    const QPen outline = pen(item.frame.top, scale); // a shape is always outlined
    const bool hatched = item.fillStyle != FillStyle::Solid;
    const QBrush brush = visibleColor(item.fill) && !hatched ? QBrush(item.fill) : QBrush(Qt::NoBrush);
    QPainterPath path;
    switch (item.shape) {
    case ShapeData::Kind::Rectangle:
        path.addRect(r);
        break;
    case ShapeData::Kind::RoundRectangle: {
        const double c =
            (item.curve > 0 ? item.curve * 4 : std::min(r.width(), r.height()) / 4 / scale) * scale;
        path.addRoundedRect(r, c, c);
        break;
    }
    case ShapeData::Kind::Ellipse:
        path.addEllipse(r);
        break;
    case ShapeData::Kind::Triangle:
        path.addPolygon(QPolygonF({QPointF(r.center().x(), r.top()), r.bottomRight(), r.bottomLeft()}));
        path.closeSubpath();
        break;
    case ShapeData::Kind::Diamond:
        path.addPolygon(QPolygonF({QPointF(r.center().x(), r.top()), QPointF(r.right(), r.center().y()),
                                   QPointF(r.center().x(), r.bottom()), QPointF(r.left(), r.center().y())}));
        path.closeSubpath();
        break;
    case ShapeData::Kind::Diagonal1:
        canvas.drawLine(QLineF(r.bottomLeft(), r.topRight()), outline);
        return;
    case ShapeData::Kind::Diagonal2:
        canvas.drawLine(QLineF(r.topLeft(), r.bottomRight()), outline);
        return;
    }
    if (hatched && visibleColor(item.fill))
        drawHatch(canvas, path.toFillPolygon(), item, r.normalized(), scale);
    canvas.drawPath(path, outline, brush);
}

void drawPicture(Canvas& canvas, const PreparedItem& item, double scale) {
    drawFill(canvas, item, scale);
    if (!item.image.isNull()) {
        const QRectF box = scaled(item.rect, scale);
        QSizeF size = QSizeF(item.image.size()) * scale; // natural size: one image pixel per page pixel
        if (item.stretched) {
            size = box.size();
            if (item.keepAspectRatio)
                size = QSizeF(item.image.size()).scaled(box.size(), Qt::KeepAspectRatio);
        }
        QPointF at = box.topLeft();
        if (item.center) at = box.center() - QPointF(size.width() / 2, size.height() / 2);
        canvas.save();
        canvas.clip(box);
        canvas.drawImage(QRectF(at, size), item.image);
        canvas.restore();
    }
    drawFrame(canvas, item.frame, item.rect, scale);
}

void drawMark(Canvas& canvas, const QRectF& r, CheckBoxData::Style style, const QColor& color, double scale) {
    const QPen p(color, std::max(1.5, r.width() / scale / 8) * scale, Qt::SolidLine, Qt::RoundCap,
                 Qt::RoundJoin);
    const QRectF m = r.adjusted(r.width() * 0.2, r.height() * 0.2, -r.width() * 0.2, -r.height() * 0.2);
    switch (style) {
    case CheckBoxData::Style::Cross:
        canvas.drawLine(QLineF(m.topLeft(), m.bottomRight()), p);
        canvas.drawLine(QLineF(m.bottomLeft(), m.topRight()), p);
        break;
    case CheckBoxData::Style::Check: {
        QPainterPath tick;
        tick.addPolygon(QPolygonF({QPointF(m.left(), m.center().y()),
                                   QPointF(m.left() + m.width() * 0.4, m.bottom()), m.topRight()}));
        canvas.drawPath(tick, p, Qt::NoBrush);
        break;
    }
    case CheckBoxData::Style::LineMark:
        canvas.drawLine(QLineF(m.bottomLeft(), m.topRight()), p);
        break;
    case CheckBoxData::Style::Minus:
        canvas.drawLine(QLineF(QPointF(m.left(), m.center().y()), QPointF(m.right(), m.center().y())), p);
        break;
    case CheckBoxData::Style::Plus:
        canvas.drawLine(QLineF(QPointF(m.left(), m.center().y()), QPointF(m.right(), m.center().y())), p);
        canvas.drawLine(QLineF(QPointF(m.center().x(), m.top()), QPointF(m.center().x(), m.bottom())), p);
        break;
    }
}

void drawCheckBox(Canvas& canvas, const PreparedItem& item, double scale) {
    drawFill(canvas, item, scale);
    const QRectF r = scaled(item.rect, scale);
    if (item.checked)
        drawMark(canvas, r, item.checkStyle, item.checkColor, scale);
    else if (item.showUnchecked)
        drawMark(canvas, r, item.uncheckStyle, item.checkColor, scale);
    drawFrame(canvas, item.frame, item.rect, scale);
}

void drawGradient(Canvas& canvas, const PreparedItem& item, double scale) {
    const QRectF r = scaled(item.rect, scale);
    using S = GradientData::Style;
    QBrush brush;
    if (item.gradientStyle == S::Elliptic || item.gradientStyle == S::Rectangle) {
        QRadialGradient g(r.center(), std::max(r.width(), r.height()) / 2);
        g.setColorAt(0, item.endColor);
        g.setColorAt(1, item.beginColor);
        brush = g;
    } else {
        const bool horizontal = item.gradientStyle == S::Horizontal || item.gradientStyle == S::HorizCenter;
        QLinearGradient g(r.topLeft(), horizontal ? r.topRight() : r.bottomLeft());
        g.setColorAt(0, item.beginColor);
        if (item.gradientStyle == S::VertCenter || item.gradientStyle == S::HorizCenter) {
            g.setColorAt(0.5, item.endColor);
            g.setColorAt(1, item.beginColor);
        } else {
            g.setColorAt(1, item.endColor);
        }
        brush = g;
    }
    canvas.fillRect(r, brush);
    drawFrame(canvas, item.frame, item.rect, scale);
}

// The symbol scaled into the object's box: 2D codes keep square modules and are centred; linear
// codes take the box's height and their natural width (or the box's width without AutoSize),
// with their text on a line of the object's font below the bars.
void drawBarcode(Canvas& canvas, const PreparedItem& item, double scale) {
    drawFill(canvas, item, scale);
    if (!item.barcode || item.barcode->size.isEmpty()) {
        PreparedItem caption = item;
        caption.text = item.showText ? item.barcodeText : QString();
        caption.rotation = 0;
        caption.hAlign = HAlign::Center;
        caption.vAlign = VAlign::Bottom;
        drawText(canvas, caption, scale);
        drawFrame(canvas, item.frame, item.rect, scale);
        return;
    }
    const BarcodeSymbol& sym = *item.barcode;
    const int quarter = ((qRound(item.rotation) % 360 + 360) % 360) / 90;
    const bool upright = quarter % 2 == 0;
    const double boxW = upright ? item.rect.width() : item.rect.height();
    const double boxH = upright ? item.rect.height() : item.rect.width();
    if (boxW <= 0 || boxH <= 0) return;

    double sx, sy, ox = 0, oy = 0, textH = 0;
    if (sym.matrix) {
        sx = sy = std::min(boxW / sym.size.width(), boxH / sym.size.height());
        ox = (boxW - sym.size.width() * sx) / 2;
        oy = (boxH - sym.size.height() * sy) / 2;
    } else {
        const double width =
            item.autoSize ? std::min(sym.size.width() * std::max(item.zoom, 0.01), boxW) : boxW;
        sx = width / sym.size.width();
        if (!sym.texts.empty()) textH = std::min(text::lineHeight(item.font, 0), boxH / 2);
        sy = (boxH - textH) / std::max(sym.barBottom, 1.0);
    }

    canvas.save();
    canvas.translate(scaled(item.rect, scale).center());
    if (quarter) canvas.rotate(-90.0 * quarter);
    canvas.translate(QPointF(-boxW * scale / 2, -boxH * scale / 2));
    const double kx = sx * scale, ky = sy * scale;
    const double x0 = ox * scale, y0 = oy * scale, bottom = boxH * scale;

    QPainterPath ink;
    ink.setFillRule(Qt::WindingFill);
    for (const QRectF& r : sym.rects) {
        const double top = y0 + r.y() * ky;
        ink.addRect(QRectF(x0 + r.x() * kx, top, r.width() * kx, std::min(r.height() * ky, bottom - top)));
    }
    for (const BarcodeSymbol::Hexagon& h : sym.hexagons) {
        const double rad = h.diameter / 2;
        const bool pointUp = h.rotation % 180 == 0;
        QPolygonF hex;
        for (int k = 0; k < 6; ++k) {
            const double angle = (pointUp ? 90.0 : 0.0) + 60.0 * k;
            const QPointF p(h.centre.x() + rad * std::cos(qDegreesToRadians(angle)),
                            h.centre.y() - rad * std::sin(qDegreesToRadians(angle)));
            hex << QPointF(x0 + p.x() * kx, y0 + p.y() * ky);
        }
        ink.addPolygon(hex);
        ink.closeSubpath();
    }
    const QColor ink0 = Qt::black;
    const QColor paper = visibleColor(item.fill) ? item.fill : QColor(Qt::white);
    if (!ink.isEmpty()) canvas.drawPath(ink, Qt::NoPen, ink0);
    for (const BarcodeSymbol::Circle& c : sym.circles) {
        const QPointF centre(x0 + c.centre.x() * kx, y0 + c.centre.y() * ky);
        const double rx = c.diameter / 2 * kx, ry = c.diameter / 2 * ky;
        const QColor colour = c.background ? paper : ink0;
        QPainterPath ring;
        ring.addEllipse(centre, rx, ry);
        if (c.width > 0)
            canvas.drawPath(ring, QPen(colour, c.width * kx), Qt::NoBrush);
        else
            canvas.drawPath(ring, Qt::NoPen, colour);
    }

    for (const BarcodeSymbol::Text& t : sym.texts) {
        Font font = item.font;
        text::Layout l = text::layout(t.text, false, font, 1e6, false, 0, 0);
        if (l.lines.empty()) continue;
        double width = l.lines.front().width;
        const double room = t.width > 0 ? t.width * sx : boxW;
        if (width > room * 1.02 && width > 0) {
            font.sizePt *= room / width;
            l = text::layout(t.text, false, font, 1e6, false, 0, 0);
            if (l.lines.empty()) continue;
            width = l.lines.front().width;
        }
        const double anchor = ox + t.anchor.x() * sx;
        const double x = t.halign == 1 ? anchor : t.halign == 2 ? anchor - width : anchor - width / 2;
        const double baseline = oy + sym.barBottom * sy + (textH - l.lineHeight) / 2 + l.ascent;
        canvas.drawText(QPointF(x * scale, baseline * scale), t.text, font);
    }
    canvas.restore();
    drawFrame(canvas, item.frame, item.rect, scale);
}

} // namespace

void drawItem(Canvas& canvas, const PreparedItem& item, double scale) {
    using K = PreparedItem::Kind;
    if (item.kind != K::Line) drawShadow(canvas, item, scale);
    switch (item.kind) {
    case K::Text:
        drawFill(canvas, item, scale);
        drawText(canvas, item, scale);
        drawFrame(canvas, item.frame, item.rect, scale);
        break;
    case K::Line:
        canvas.drawLine(QLineF(item.line.p1() * scale, item.line.p2() * scale), pen(item.frame.top, scale));
        break;
    case K::Shape:
        drawShape(canvas, item, scale);
        break;
    case K::Picture:
        drawPicture(canvas, item, scale);
        break;
    case K::CheckBox:
        drawCheckBox(canvas, item, scale);
        break;
    case K::Gradient:
        drawGradient(canvas, item, scale);
        break;
    case K::Barcode:
        drawBarcode(canvas, item, scale);
        break;
    case K::FrameOnly:
        drawFill(canvas, item, scale);
        if (item.chart) drawChart(canvas, item, scale);
        drawFrame(canvas, item.frame, item.rect, scale);
        break;
    }
}

void drawPage(Canvas& canvas, const PreparedPage& page, double scale) {
    const LoadedPage loaded(page);
    for (const PreparedItem& item : loaded->items)
        drawItem(canvas, item, scale);
}

void drawItem(QPainter& painter, const PreparedItem& item, double scale) {
    QPainterCanvas canvas(painter);
    drawItem(canvas, item, scale);
}

QImage drawItems(const std::vector<const PreparedItem*>& items, QRect area, double scale) {
    QImage image(area.size() * scale, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.setDotsPerMeterX(qRound(3780 * scale)); // 96 dpi times the scale
    image.setDotsPerMeterY(qRound(3780 * scale));
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(-QPointF(area.topLeft()) * scale);
    for (const PreparedItem* item : items)
        drawItem(painter, *item, scale);
    return image;
}

QImage renderPage(const PreparedPage& page, double dpi) {
    // An endless page at a high zoom would take gigabytes: its picture is made at a lower dpi.
    constexpr double kMaxPixels = 64e6;
    const double pixels = page.widthPx() * page.heightPx() * (dpi / 96.0) * (dpi / 96.0);
    if (pixels > kMaxPixels) dpi *= std::sqrt(kMaxPixels / pixels);
    const double scale = dpi / 96.0;
    QImage image(QSize(qCeil(page.widthPx() * scale), qCeil(page.heightPx() * scale)), QImage::Format_RGB32);
    const int dpm = qRound(dpi / 0.0254);
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QPainterCanvas canvas(painter);
    drawPage(canvas, page, scale);
    return image;
}

} // namespace varnelo::report
