// The report template model: what a ".fr3" file describes, read once and then walked by the layout
// engine as pages -> bands -> objects. Units are those of the file: page sizes and margins in
// millimetres, band and object geometry in pixels at 96 dpi. Every element also keeps its raw
// attributes, so later work can read what is not modelled here without touching the reader.
#pragma once

#include "report/template/DialogPage.h"

#include <memory>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QLineF>
#include <QList>
#include <QMap>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <variant>

namespace varnelo::report {

// Attribute name (flattened with dots, e.g. "Font.Name") -> value exactly as written.
using AttributeMap = QMap<QString, QString>;

constexpr double kPixelsPerMm = 96.0 / 25.4;

struct Font {
    enum Style { Bold = 1, Italic = 2, Underline = 4, StrikeOut = 8 };
    QString name = QStringLiteral("Arial");
    double sizePt = 10.0;
    int style = 0; // Style bits
    QColor color = Qt::black;

    bool bold() const { return style & Bold; }
    bool italic() const { return style & Italic; }
    bool underline() const { return style & Underline; }
    bool strikeOut() const { return style & StrikeOut; }
    bool operator==(const Font&) const = default;
};

enum class LineStyle { Solid, Dash, Dot, DashDot, DashDotDot, Double };

struct FrameLine {
    QColor color = Qt::black;
    double width = 1.0; // px
    LineStyle style = LineStyle::Solid;
};

struct Frame {
    enum Side { Left = 1, Right = 2, Top = 4, Bottom = 8 };
    int sides = 0; // Side bits: which lines are drawn
    // Per side; each starts from Frame.Color/Width/Style and takes Frame.LeftLine.* etc. on top.
    FrameLine left, right, top, bottom;
    // A shadow of the object's box offset to the right and below by shadowWidth px.
    bool dropShadow = false;
    QColor shadowColor = Qt::black;
    double shadowWidth = 4;

    bool has(Side s) const { return sides & s; }
};

// How an object's fill colour is painted: a plain fill, nothing, or hatch lines in that colour over
// what lies below.
enum class FillStyle { Solid, Clear, Horizontal, Vertical, FDiagonal, BDiagonal, Cross, DiagCross };

// The FontStyle bits of dot-matrix pages and memos: print modes of the printer, not a font.
namespace dot_matrix {
enum Style {
    Bold = 1,
    Italic = 2,
    Underline = 4,
    Superscript = 8,
    Subscript = 16,
    Condensed = 32, // 17.14 characters per inch
    Wide = 64,      // double width
    Pitch12 = 128,  // 12 characters per inch
    Pitch15 = 256,  // 15 characters per inch
};
constexpr double kCharWidth = 9.6;      // px at 10 characters per inch
constexpr double kLineHeight = 18.1052; // px
} // namespace dot_matrix

enum class HAlign { Left, Right, Center, Block };
enum class VAlign { Top, Center, Bottom };
enum class StretchMode { None, ActualHeight, MaxHeight };

struct DisplayFormat {
    enum class Kind { Text, Numeric, DateTime, Boolean };
    Kind kind = Kind::Text;
    QString formatStr;
    QString decimalSeparator; // empty: the locale's
    QString thousandSeparator;
};

// Conditional look of a memo: when the condition holds, its font and fill replace the memo's.
struct Highlight {
    QString condition; // empty: no highlight
    Font font;         // the memo's font with Highlight.Font.* on top
    QColor fill;       // invalid: keep the memo's fill
};

struct RichDocument; // RichText.h

struct MemoData {
    QString text; // lines joined with '\n'
    HAlign hAlign = HAlign::Left;
    VAlign vAlign = VAlign::Top;
    bool wordWrap = true;
    bool allowExpressions = true;
    bool allowHtmlTags = false;
    bool hideZeros = false;
    DisplayFormat displayFormat;
    double rotation = 0; // degrees
    double lineSpacing = 2;
    double charSpacing = 0;
    double gapX = 2, gapY = 1; // text padding, px
    StretchMode stretchMode = StretchMode::None;
    Highlight highlight;
    bool isSysMemo = false;
    bool dotMatrix = false; // lines on the character grid of a dot-matrix page
    // Rich text: its styled paragraphs (text holds their plain text); null for memos
    std::shared_ptr<const RichDocument> rich;
};

struct LineData {
    bool diagonal = false;
    bool arrowStart = false, arrowEnd = false;
    // The stroke comes from the object's frame (Frame.Color/Width/Style), i.e. frame.top.
};

struct ShapeData {
    enum class Kind { Rectangle, RoundRectangle, Ellipse, Triangle, Diamond, Diagonal1, Diagonal2 };
    Kind kind = Kind::Rectangle;
    double curve = 0;
};

struct PictureData {
    QByteArray imageBytes; // the embedded image file (PNG, BMP, JPEG, ...), empty if none
    QString format;        // "png", "bmp", "jpeg", "gif", "emf", "wmf" or empty when not recognised
    // How Picture.PropData stored it: the graphic class written before the image (TPNGObject,
    // TBitmap, TJPEGImage, TMetafile...), "PNG" for the bare PNG property; empty if nothing is stored.
    QString storedAs;
    bool center = false;
    bool autoSize = false;
    bool keepAspectRatio = true;
    bool stretched = true;
    QString fileLink; // a path or an expression

    // The stored image, decoded; null when there is none or it cannot be decoded. The template
    // check and the layout both ask, so they agree on what is drawn.
    QImage image() const {
        if (imageBytes.isEmpty()) return {};
        return QImage::fromData(imageBytes, format.isEmpty() ? nullptr : format.toLatin1().constData());
    }
};

struct BarcodeData {
    bool is2D = false;
    QString barType; // bcCode128, bcCodeQR, ... as written
    QString expression;
    QString text; // Text, or the decoded HexData of 2D codes
    double rotation = 0;
    bool showText = true;
    double zoom = 1;
    bool autoSize = true; // linear codes keep their natural width (modules x zoom px)
};

struct CheckBoxData {
    enum class Style { Cross, Check, LineMark, Minus, Plus };
    bool checked = true;
    QString expression;
    Style checkStyle = Style::Cross;
    Style uncheckStyle = Style::Cross;
    bool showUnchecked = false; // UncheckStyle written: draw something when unchecked
    QColor checkColor = Qt::black;
};

struct GradientData {
    enum class Style { Horizontal, Vertical, Elliptic, Rectangle, VertCenter, HorizCenter };
    QColor beginColor = Qt::white;
    QColor endColor = Qt::gray;
    Style style = Style::Vertical;
};

struct ChartData;    // Chart.h
struct CrossTabData; // template/CrossTab.h

struct SubreportData {
    QString page; // Name of the report page whose bands print here
};

enum class ObjectKind {
    Memo, // TfrxMemoView, TfrxSysMemoView
    Line,
    Shape,
    Picture,
    Barcode, // linear and 2D
    CheckBox,
    Gradient,
    Subreport,
    // Known but not supported: the layout engine draws their frame only (rich text: plain text).
    Chart,
    CrossTab,
    RichText,
    Table,
    Ole,
    Other,
};

struct ReportObject {
    ObjectKind kind = ObjectKind::Other;
    QString className; // element name as written, e.g. TfrxMemoView
    QString name;
    QRectF rect; // px, relative to the band (or to the page's printable area)
    bool visible = true;
    Font font; // resolved: parent's font unless ParentFont="False", then own Font.*
    Frame frame;
    QColor fill; // Color or Fill.BackColor; transparent when none
    FillStyle fillStyle = FillStyle::Solid;
    QString dataSet, dataSetName, dataField;
    std::variant<std::monostate, MemoData, LineData, ShapeData, PictureData, BarcodeData, CheckBoxData,
                 GradientData, SubreportData, std::shared_ptr<const ChartData>>
        data;
    std::shared_ptr<const CrossTabData> crossTab; // cross-tabs: rows, columns, cells and their memos
    AttributeMap attributes;

    const MemoData* memo() const { return std::get_if<MemoData>(&data); }
    const LineData* line() const { return std::get_if<LineData>(&data); }
    const ShapeData* shape() const { return std::get_if<ShapeData>(&data); }
    const PictureData* picture() const { return std::get_if<PictureData>(&data); }
    const BarcodeData* barcode() const { return std::get_if<BarcodeData>(&data); }
    const CheckBoxData* checkBox() const { return std::get_if<CheckBoxData>(&data); }
    const GradientData* gradient() const { return std::get_if<GradientData>(&data); }
    const SubreportData* subreport() const { return std::get_if<SubreportData>(&data); }
    std::shared_ptr<const ChartData> chart() const {
        const auto* c = std::get_if<std::shared_ptr<const ChartData>>(&data);
        return c ? *c : nullptr;
    }
    // A line runs from the top-left corner to (Left+Width, Top+Height); sizes may be negative.
    QLineF lineGeometry() const {
        return QLineF(rect.topLeft(), rect.topLeft() + QPointF(rect.width(), rect.height()));
    }
};

enum class BandKind {
    ReportTitle,
    ReportSummary,
    PageHeader,
    PageFooter,
    ColumnHeader,
    ColumnFooter,
    Header,
    Footer,
    MasterData,    // data level 1
    DetailData,    // 2
    SubdetailData, // 3
    DataBand4,
    DataBand5,
    DataBand6,
    GroupHeader,
    GroupFooter,
    Child,
    Overlay,
    Other,
};

struct Band {
    BandKind kind = BandKind::Other;
    QString className;
    QString name;
    QRectF rect; // px; Top is only the place on the design canvas, it orders and nests bands
    bool visible = true;
    Font font;
    Frame frame;
    QColor fill;

    // Data bands
    QString dataSet, dataSetName;
    int rowCount = 0; // 0: one per data row; N with no data set: N times
    QString filter;
    bool printIfDetailEmpty = false;
    int columns = 0;                       // several columns of one data band
    double columnWidth = 0, columnGap = 0; // px
    // Group headers
    QString condition;
    // Common
    QString child; // Name of the TfrxChild printed right after this band
    bool startNewPage = false;
    bool keepTogether = false;
    bool stretched = false;
    bool printOnFirstPage = true;
    bool printOnLastPage = true;
    bool reprintOnNewPage = false;
    bool printChildIfInvisible = false;

    QList<ReportObject> objects;
    AttributeMap attributes;

    // 1..6 for data bands (master, detail, subdetail, 4..6), 0 otherwise.
    int dataLevel() const {
        switch (kind) {
        case BandKind::MasterData:
            return 1;
        case BandKind::DetailData:
            return 2;
        case BandKind::SubdetailData:
            return 3;
        case BandKind::DataBand4:
            return 4;
        case BandKind::DataBand5:
            return 5;
        case BandKind::DataBand6:
            return 6;
        default:
            return 0;
        }
    }
    bool isDataBand() const { return dataLevel() > 0; }
};

struct ReportPage {
    QString name;
    double paperWidth = 210, paperHeight = 297; // mm, already swapped for landscape
    int paperSize = 9;                          // Windows paper code; the sizes win
    bool landscape = false;
    double leftMargin = 10, rightMargin = 10, topMargin = 10, bottomMargin = 10; // mm
    int columns = 0;
    double columnWidth = 0; // mm
    Font font;              // default font of the page's bands
    bool printOnPreviousPage = false;
    bool resetPageNumbers = false;
    bool visible = true;
    bool dotMatrix = false; // TfrxDMPPage: its memos print in the printer's fixed-pitch font

    QList<Band> bands;           // in file order; that order means nothing
    QList<ReportObject> objects; // outside any band: printed on every page of this page template
    AttributeMap attributes;

    const Band* findBand(QStringView bandName) const;
};

struct QueryParam {
    QString name;
    QString dataType;   // ftInteger, ftString, ... as written
    QString expression; // bound as a query parameter, never pasted into the SQL text
    QString value;
};

struct DataComponent {
    enum class Kind {
        AdoDatabase, // its own connection string
        AdoQuery,
        AdoTable,
        OtherQuery, // a ...Query of a driver we do not have: runs on the default connection
        OtherTable, // a ...Table of such a driver: read whole from the default connection
        Other,      // anything else on the data page (kept, not used)
    };
    Kind kind = Kind::Other;
    QString className;
    QString name;
    QString userName; // the name expressions use; defaults to Name
    // AdoDatabase
    QString connectionString; // DatabaseName
    bool loginPrompt = false;
    // Queries and tables
    QString database; // Name of a TfrxADODatabase; empty: the default connection
    QString sql;      // SQL.Text, lines joined with '\n'
    QString tableName;
    int commandTimeout = 30;
    QList<QueryParam> params;
    AttributeMap attributes;

    bool isQueryOrTable() const {
        return kind == Kind::AdoQuery || kind == Kind::AdoTable || kind == Kind::OtherQuery ||
               kind == Kind::OtherTable;
    }
};

struct DataSetRef {
    QString dataSet;     // component name as written (may carry "Form1." of the host program)
    QString dataSetName; // alias used in expressions
};

struct Variable {
    QString name;
    QString value; // an expression
    QString category;
};

struct Template {
    bool loaded = false; // false: the path named no file; the report is empty
    QString path;        // the file it was read from (the child's, for inherited templates)
    QString version;
    QString reportName; // ReportOptions.Name
    QString scriptText; // lines joined with '\n'
    bool doublePass = false;
    QList<DataSetRef> datasets;
    QList<Variable> variables;
    QList<DataComponent> dataComponents;
    QList<ReportPage> pages;
    QStringList dialogPages;   // names of TfrxDialogPage elements
    QList<DialogPage> dialogs; // the same pages with their controls
    AttributeMap attributes;

    const ReportPage* findPage(QStringView pageName) const;
    const DataComponent* findDataComponent(QStringView componentName) const; // by Name or UserName
    // A control of a dialog page by Name, letter case ignored; nullptr when none has that name.
    const DialogControl* findControl(QStringView controlName) const;
};

} // namespace varnelo::report
