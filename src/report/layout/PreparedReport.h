// The prepared report: what the layout engine produced and every export reads. Pages hold a flat
// list of positioned items in page pixels at 96 dpi; nothing here depends on a painter, so the
// PDF, Excel and HTML exports can each walk it their own way.
#pragma once

#include "report/layout/Barcode.h"
#include "report/template/Chart.h"
#include "report/template/RichText.h"
#include "report/template/Template.h"

#include <memory>
#include <optional>
#include <QImage>
#include <QLineF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <vector>

namespace varnelo::report {

struct PreparedItem {
    enum class Kind {
        Text, // memo, sys-memo, rich text (plain)
        Line,
        Shape,
        Picture,
        CheckBox,
        Gradient,
        Barcode,
        FrameOnly, // charts, cross-tabs, tables, OLE objects: their fill and frame
    };
    // What the value of a single-expression memo was, for exports that keep cell types.
    enum class ValueType { Text, Number, Date };

    Kind kind = Kind::Text;
    QString name; // the template object's name
    QRectF rect;  // page pixels (96 dpi), from the page's top-left corner

    Font font;
    QColor fill; // invalid or transparent: none
    FillStyle fillStyle = FillStyle::Solid;
    Frame frame;

    // Text
    QString text;      // expanded; holds the tags when html is set; rich text: its plain text
    bool html = false; // <b> <i> <u> <font color> <sub> <sup> in text
    QVariant value;    // the raw value when the memo is one expression (or a bound field)
    ValueType valueType = ValueType::Text;
    DisplayFormat displayFormat;
    HAlign hAlign = HAlign::Left;
    VAlign vAlign = VAlign::Top;
    bool wordWrap = true;
    double rotation = 0; // degrees, counter-clockwise
    double gapX = 2, gapY = 1;
    double lineSpacing = 2; // px between lines
    double charSpacing = 0;

    // Line: the stroke is frame.top
    QLineF line;
    // Shape
    ShapeData::Kind shape = ShapeData::Kind::Rectangle;
    double curve = 0;
    // Picture
    QImage image;
    bool center = false, stretched = true, keepAspectRatio = true;
    // Check box
    bool checked = false;
    CheckBoxData::Style checkStyle = CheckBoxData::Style::Cross;
    CheckBoxData::Style uncheckStyle = CheckBoxData::Style::Cross;
    bool showUnchecked = false;
    QColor checkColor = Qt::black;
    // Gradient
    QColor beginColor, endColor;
    GradientData::Style gradientStyle = GradientData::Style::Vertical;
    // Barcode: the encoded symbol; null when it could not be encoded (frame and text are drawn)
    QString barType;
    QString barcodeText;
    bool showText = true;
    std::shared_ptr<const BarcodeSymbol> barcode;
    double zoom = 1;      // px per module when the symbol keeps its natural width
    bool autoSize = true; // linear codes: natural width (modules x zoom); false: the rect's width
    // Chart: drawn inside the fill and frame of a FrameOnly item; null for other items
    std::shared_ptr<const PreparedChart> chart;
    // Rich text: its paragraphs, expressions expanded, drawn instead of text; null for memos
    std::shared_ptr<const RichDocument> rich;
    // A link over the item: an http, https or mailto address, or "#name" for an anchor of the report
    QString url;
};

class PageSpill;

// Where the items of a page written to a temporary file are (PageSpill.h).
struct SpilledItems {
    std::shared_ptr<PageSpill> file;
    qint64 offset = 0, size = 0;
    size_t count = 0;
    std::vector<std::pair<size_t, PreparedItem>> replaced; // items set after the page was written
};

struct PreparedPage {
    double widthMm = 210, heightMm = 297;
    bool landscape = false;
    std::vector<PreparedItem> items; // in drawing order; empty while spilled: read with LoadedPage
    std::optional<SpilledItems> spilled = std::nullopt;

    double widthPx() const { return widthMm * kPixelsPerMm; }
    double heightPx() const { return heightMm * kPixelsPerMm; }
};

// A place in the prepared pages: an index into pages and the y from the page's top (px).
struct PreparedPlace {
    size_t page = 0;
    double y = 0;
};

struct PreparedAnchor {
    QString name;
    PreparedPlace place;
};

// An entry of the document outline; parents come before their children.
struct OutlineEntry {
    QString title;
    PreparedPlace place;
    int parent = -1; // index into the outline; -1: top level
};

struct PreparedReport {
    QString reportName; // ReportOptions.Name of the template
    std::vector<PreparedPage> pages;
    std::vector<PreparedAnchor> anchors; // in the order they were set; a link goes to the first of a name
    std::vector<OutlineEntry> outline;
};

} // namespace varnelo::report
