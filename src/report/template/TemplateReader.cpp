#include "report/template/TemplateReader.h"

#include "report/template/Chart.h"
#include "report/template/CrossTab.h"
#include "report/template/OleObject.h"
#include "report/template/PropData.h"
#include "report/template/RtfText.h"
#include "report/template/TableObject.h"
#include "report/template/TemplateLook.h"
#include "report/template/TemplateTree.h"

#include <algorithm>
#include <cmath>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

// ---------------------------------------------------------------------------------------------
// Model building

struct Attrs {
    const AttributeMap& map;
    bool has(const QString& k) const { return map.contains(k); }
    QString str(const QString& k, const QString& fallback = {}) const { return map.value(k, fallback); }
    QString text(const QString& k) const { return attr::toText(map.value(k)); }
    double num(const QString& k, double fallback) const {
        auto it = map.constFind(k);
        return it == map.cend() ? fallback : attr::toNumber(*it, fallback);
    }
    int integer(const QString& k, int fallback) const {
        auto it = map.constFind(k);
        return it == map.cend() ? fallback : attr::toInt(*it, fallback);
    }
    bool boolean(const QString& k, bool fallback) const {
        auto it = map.constFind(k);
        return it == map.cend() ? fallback : attr::toBool(*it, fallback);
    }
    QColor color(const QString& k, attr::ColorRole role, const QColor& fallback) const {
        auto it = map.constFind(k);
        return it == map.cend() ? fallback : attr::toColor(*it, role, fallback);
    }
    template <typename E>
    E enumeration(const QString& k, std::initializer_list<std::pair<const char*, E>> table,
                  E fallback) const {
        const QString v = map.value(k);
        for (const auto& [name, value] : table)
            if (v.compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0) return value;
        return fallback;
    }
};

Font applyFont(const Attrs& a, const QString& prefix, Font font) {
    const QString name = a.str(prefix + u"Name"_s);
    if (!name.isEmpty()) font.name = name;
    const double height = a.num(prefix + u"Height"_s, 0);
    if (height != 0)
        font.sizePt = std::abs(height) * 72.0 / 96.0;
    else if (const double size = a.num(prefix + u"Size"_s, 0); size > 0)
        font.sizePt = size;
    font.style = a.has(prefix + u"Style"_s)
                     ? attr::toSet(a.str(prefix + u"Style"_s),
                                   {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"}, font.style)
                     : font.style;
    font.color = a.color(prefix + u"Color"_s, attr::ColorRole::Text, font.color);
    return font;
}

// ParentFont="True": the parent's font (own Font.* are stale copies); "False": own Font.* over the
// default font. Not written (older files): own Font.* over the parent's, if any are written.
Font resolveFont(const Attrs& a, const Font& parent) {
    if (a.has(u"ParentFont"_s))
        return a.boolean(u"ParentFont"_s, true) ? parent : applyFont(a, u"Font."_s, Font{});
    return applyFont(a, u"Font."_s, parent);
}

LineStyle lineStyle(const Attrs& a, const QString& k, LineStyle fallback) {
    return a.enumeration<LineStyle>(k,
                                    {{"fsSolid", LineStyle::Solid},
                                     {"fsDash", LineStyle::Dash},
                                     {"fsDot", LineStyle::Dot},
                                     {"fsDashDot", LineStyle::DashDot},
                                     {"fsDashDotDot", LineStyle::DashDotDot},
                                     {"fsDouble", LineStyle::Double}},
                                    fallback);
}

Frame readFrame(const Attrs& a) {
    Frame f;
    f.sides = attr::toSet(a.str(u"Frame.Typ"_s), {"ftLeft", "ftRight", "ftTop", "ftBottom"}, 0) & 15;
    FrameLine base;
    base.color = a.color(u"Frame.Color"_s, attr::ColorRole::Text, base.color);
    base.width = a.num(u"Frame.Width"_s, base.width);
    base.style = lineStyle(a, u"Frame.Style"_s, base.style);
    const auto side = [&](const QString& prefix) {
        FrameLine l = base;
        l.color = a.color(prefix + u"Color"_s, attr::ColorRole::Text, l.color);
        l.width = a.num(prefix + u"Width"_s, l.width);
        l.style = lineStyle(a, prefix + u"Style"_s, l.style);
        return l;
    };
    f.left = side(u"Frame.LeftLine."_s);
    f.right = side(u"Frame.RightLine."_s);
    f.top = side(u"Frame.TopLine."_s);
    f.bottom = side(u"Frame.BottomLine."_s);
    return f;
}

QColor readFill(const Attrs& a) {
    const QColor none(Qt::transparent);
    if (a.has(u"Fill.BackColor"_s)) return a.color(u"Fill.BackColor"_s, attr::ColorRole::Fill, none);
    return a.color(u"Color"_s, attr::ColorRole::Fill, none);
}

QRectF readRect(const Attrs& a) {
    return QRectF(a.num(u"Left"_s, 0), a.num(u"Top"_s, 0), a.num(u"Width"_s, 0), a.num(u"Height"_s, 0));
}

QString sniffImage(QByteArrayView b) {
    if (b.startsWith("\x89PNG")) return u"png"_s;
    if (b.size() >= 3 && uchar(b[0]) == 0xFF && uchar(b[1]) == 0xD8 && uchar(b[2]) == 0xFF) return u"jpeg"_s;
    if (b.startsWith("BM")) return u"bmp"_s;
    if (b.startsWith("GIF8")) return u"gif"_s;
    if (b.size() >= 44 && b.sliced(40, 4) == " EMF") return u"emf"_s;
    if (b.startsWith("\xD7\xCD\xC6\x9A")) return u"wmf"_s; // placeable metafile
    return {};
}

// An image kept either directly or after its 32-bit size, as the graphic classes write themselves.
void takeImage(QByteArrayView rest, PictureData& p) {
    if (QString format = sniffImage(rest); !format.isEmpty()) {
        p.imageBytes = rest.toByteArray();
        p.format = format;
        return;
    }
    if (rest.size() >= 4) {
        const quint32 size =
            uchar(rest[0]) | uchar(rest[1]) << 8 | uchar(rest[2]) << 16 | quint32(uchar(rest[3])) << 24;
        const QByteArrayView body = rest.sliced(4);
        if (size <= quint64(body.size())) {
            const QByteArrayView image = body.first(qsizetype(size));
            p.imageBytes = image.toByteArray();
            p.format = sniffImage(image);
            return;
        }
    }
    p.imageBytes = rest.toByteArray();
}

// Picture.PropData: "Data" holds a length-prefixed class name, then the image, either directly
// (TPNGObject and newer graphic classes) or after a 32-bit size (TBitmap, TJPEGImage, TMetafile);
// older files keep a PNG file whole in "PNG". storedAs is set whenever something is stored, so a
// picture that cannot be decoded is reported rather than silently left out.
void readPicture(const QString& propData, PictureData& p) {
    if (propData.trimmed().isEmpty()) return;
    const PropStream stream = decodePropStream(decodeHex(propData));
    if (stream.properties.empty() && stream.complete) return;
    if (const PropValue* png = stream.find(u"PNG"); png && png->type == PropValue::Type::Binary) {
        p.storedAs = u"PNG"_s;
        takeImage(png->bytes, p);
        return;
    }
    const PropValue* data = stream.find(u"Data");
    if (!data || data->type != PropValue::Type::Binary || data->bytes.isEmpty()) {
        p.storedAs = u"unknown form"_s;
        return;
    }
    const QByteArrayView bytes(data->bytes);
    const qsizetype nameLength = uchar(bytes[0]);
    if (nameLength == 0 || 1 + nameLength > bytes.size()) {
        p.storedAs = u"unknown form"_s;
        return;
    }
    p.storedAs = QString::fromLatin1(bytes.sliced(1, nameLength));
    takeImage(bytes.sliced(1 + nameLength), p);
}

ObjectKind objectKind(const QString& cls) {
    static const QMap<QString, ObjectKind> kinds{
        {u"TfrxMemoView"_s, ObjectKind::Memo},         {u"TfrxSysMemoView"_s, ObjectKind::Memo},
        {u"TfrxDMPMemoView"_s, ObjectKind::Memo},      {u"TfrxLineView"_s, ObjectKind::Line},
        {u"TfrxDMPLineView"_s, ObjectKind::Line},      {u"TfrxShapeView"_s, ObjectKind::Shape},
        {u"TfrxPictureView"_s, ObjectKind::Picture},   {u"TfrxBarCodeView"_s, ObjectKind::Barcode},
        {u"TfrxBarcode2DView"_s, ObjectKind::Barcode}, {u"TfrxCheckBoxView"_s, ObjectKind::CheckBox},
        {u"TfrxGradientView"_s, ObjectKind::Gradient}, {u"TfrxSubreport"_s, ObjectKind::Subreport},
        {u"TfrxChartView"_s, ObjectKind::Chart},       {u"TfrxDBCrossView"_s, ObjectKind::CrossTab},
        {u"TfrxCrossView"_s, ObjectKind::CrossTab},    {u"TfrxRichView"_s, ObjectKind::RichText},
        {u"TfrxTableObject"_s, ObjectKind::Table},     {u"TfrxOleView"_s, ObjectKind::Ole},
        {u"TfrxOLEView"_s, ObjectKind::Ole},           {u"TfrxTableCell"_s, ObjectKind::Memo},
    };
    return kinds.value(cls, ObjectKind::Other);
}

std::optional<BandKind> bandKind(const QString& cls) {
    static const QMap<QString, BandKind> kinds{
        {u"TfrxReportTitle"_s, BandKind::ReportTitle},
        {u"TfrxReportSummary"_s, BandKind::ReportSummary},
        {u"TfrxPageHeader"_s, BandKind::PageHeader},
        {u"TfrxPageFooter"_s, BandKind::PageFooter},
        {u"TfrxColumnHeader"_s, BandKind::ColumnHeader},
        {u"TfrxColumnFooter"_s, BandKind::ColumnFooter},
        {u"TfrxHeader"_s, BandKind::Header},
        {u"TfrxFooter"_s, BandKind::Footer},
        {u"TfrxMasterData"_s, BandKind::MasterData},
        {u"TfrxDetailData"_s, BandKind::DetailData},
        {u"TfrxSubdetailData"_s, BandKind::SubdetailData},
        {u"TfrxDataBand4"_s, BandKind::DataBand4},
        {u"TfrxDataBand5"_s, BandKind::DataBand5},
        {u"TfrxDataBand6"_s, BandKind::DataBand6},
        {u"TfrxGroupHeader"_s, BandKind::GroupHeader},
        {u"TfrxGroupFooter"_s, BandKind::GroupFooter},
        {u"TfrxChild"_s, BandKind::Child},
        {u"TfrxOverlay"_s, BandKind::Overlay},
    };
    const auto it = kinds.constFind(cls);
    if (it != kinds.cend()) return *it;
    if (cls.startsWith(u"Tfrx"_s) && cls.endsWith(u"Band"_s)) // other band classes: kept, not laid out
        return BandKind::Other;
    return std::nullopt;
}

// Component elements are named by class (TfrxMemoView, ...); other elements (Formats, Highlights, ...)
// are not objects.
bool isComponent(const XmlNode& n) {
    return n.tag.size() > 1 && n.tag[0] == u'T' && n.tag[1].isLetter();
}

// What bands and objects alike carry: name, place, visibility, look and data set.
template <typename Element> void readCommon(Element& e, const Attrs& a, const Font& parentFont) {
    e.name = a.str(u"Name"_s);
    e.rect = readRect(a);
    e.visible = a.boolean(u"Visible"_s, true);
    e.font = resolveFont(a, parentFont);
    e.frame = readFrame(a);
    e.fill = readFill(a);
    e.dataSet = a.str(u"DataSet"_s);
    e.dataSetName = a.str(u"DataSetName"_s);
}

ReportObject readObject(const XmlNode& n, const Font& parentFont) {
    const Attrs a{n.attrs};
    ReportObject o;
    o.className = n.tag;
    o.kind = objectKind(n.tag);
    readCommon(o, a, parentFont);
    o.dataField = a.str(u"DataField"_s);
    o.attributes = n.attrs;
    o.fillStyle = readFillStyle(n.attrs);
    if (o.fillStyle == FillStyle::Clear) o.fill = QColor(Qt::transparent);
    readShadow(n.attrs, o.frame);

    switch (o.kind) {
    case ObjectKind::Memo: {
        MemoData m;
        m.isSysMemo = n.tag == u"TfrxSysMemoView"_s;
        m.text = a.has(u"Text"_s) ? a.text(u"Text"_s) : a.text(u"Memo.Text"_s);
        m.hAlign = a.enumeration<HAlign>(u"HAlign"_s,
                                         {{"haLeft", HAlign::Left},
                                          {"haRight", HAlign::Right},
                                          {"haCenter", HAlign::Center},
                                          {"haBlock", HAlign::Block}},
                                         HAlign::Left);
        m.vAlign = a.enumeration<VAlign>(
            u"VAlign"_s, {{"vaTop", VAlign::Top}, {"vaCenter", VAlign::Center}, {"vaBottom", VAlign::Bottom}},
            VAlign::Top);
        m.wordWrap = a.boolean(u"WordWrap"_s, true);
        m.allowExpressions = a.boolean(u"AllowExpressions"_s, true);
        m.allowHtmlTags = a.boolean(u"AllowHTMLTags"_s, false);
        m.hideZeros = a.boolean(u"HideZeros"_s, false);
        m.displayFormat.kind =
            a.enumeration<DisplayFormat::Kind>(u"DisplayFormat.Kind"_s,
                                               {{"fkText", DisplayFormat::Kind::Text},
                                                {"fkNumeric", DisplayFormat::Kind::Numeric},
                                                {"fkDateTime", DisplayFormat::Kind::DateTime},
                                                {"fkBoolean", DisplayFormat::Kind::Boolean}},
                                               DisplayFormat::Kind::Text);
        m.displayFormat.formatStr = a.str(u"DisplayFormat.FormatStr"_s);
        m.displayFormat.decimalSeparator = a.str(u"DisplayFormat.DecimalSeparator"_s);
        m.displayFormat.thousandSeparator = a.str(u"DisplayFormat.ThousandSeparator"_s);
        m.rotation = a.num(u"Rotation"_s, 0);
        m.lineSpacing = a.num(u"LineSpacing"_s, m.lineSpacing);
        m.charSpacing = a.num(u"CharSpacing"_s, 0);
        m.gapX = a.num(u"GapX"_s, m.gapX);
        m.gapY = a.num(u"GapY"_s, m.gapY);
        m.stretchMode = a.enumeration<StretchMode>(u"StretchMode"_s,
                                                   {{"smDontStretch", StretchMode::None},
                                                    {"smActualHeight", StretchMode::ActualHeight},
                                                    {"smMaxHeight", StretchMode::MaxHeight}},
                                                   StretchMode::None);
        m.highlight.condition = a.str(u"Highlight.Condition"_s);
        m.highlight.font = applyFont(a, u"Highlight.Font."_s, o.font);
        m.highlight.fill = a.has(u"Highlight.Fill.BackColor"_s)
                               ? a.color(u"Highlight.Fill.BackColor"_s, attr::ColorRole::Fill, {})
                               : a.color(u"Highlight.Color"_s, attr::ColorRole::Fill, {});
        o.data = std::move(m);
        break;
    }
    case ObjectKind::Line: {
        LineData l;
        l.diagonal = a.boolean(u"Diagonal"_s, false);
        l.arrowStart = a.boolean(u"ArrowStart"_s, false);
        l.arrowEnd = a.boolean(u"ArrowEnd"_s, false);
        o.data = l;
        break;
    }
    case ObjectKind::Shape: {
        ShapeData s;
        s.kind = a.enumeration<ShapeData::Kind>(u"Shape"_s,
                                                {{"skRectangle", ShapeData::Kind::Rectangle},
                                                 {"skRoundRectangle", ShapeData::Kind::RoundRectangle},
                                                 {"skEllipse", ShapeData::Kind::Ellipse},
                                                 {"skTriangle", ShapeData::Kind::Triangle},
                                                 {"skDiamond", ShapeData::Kind::Diamond},
                                                 {"skDiagonal1", ShapeData::Kind::Diagonal1},
                                                 {"skDiagonal2", ShapeData::Kind::Diagonal2}},
                                                ShapeData::Kind::Rectangle);
        s.curve = a.num(u"Curve"_s, 0);
        o.data = s;
        break;
    }
    case ObjectKind::Picture: {
        PictureData p;
        readPicture(a.str(u"Picture.PropData"_s), p);
        p.center = a.boolean(u"Center"_s, false);
        p.autoSize = a.boolean(u"AutoSize"_s, false);
        p.keepAspectRatio = a.boolean(u"KeepAspectRatio"_s, true);
        p.stretched = a.boolean(u"Stretched"_s, true);
        p.fileLink = a.str(u"FileLink"_s);
        o.data = std::move(p);
        break;
    }
    case ObjectKind::Barcode: {
        BarcodeData b;
        b.is2D = n.tag == u"TfrxBarcode2DView"_s;
        b.barType = a.str(u"BarType"_s, b.is2D ? u"bcCodeQR"_s : u"bcCode39"_s);
        b.expression = a.str(u"Expression"_s);
        b.text = a.text(u"Text"_s);
        if (a.has(u"HexData"_s)) {
            QStringDecoder utf16(QStringDecoder::Utf16LE);
            b.text = utf16(decodeHex(a.str(u"HexData"_s)));
        }
        b.rotation = a.num(u"Rotation"_s, 0);
        b.showText = a.boolean(u"ShowText"_s, true);
        b.zoom = a.num(u"Zoom"_s, 1);
        b.autoSize = a.boolean(u"AutoSize"_s, true);
        o.data = std::move(b);
        break;
    }
    case ObjectKind::CheckBox: {
        CheckBoxData c;
        using S = CheckBoxData::Style;
        const std::initializer_list<std::pair<const char*, S>> styles{{"csCross", S::Cross},
                                                                      {"csCheck", S::Check},
                                                                      {"csLineMark", S::LineMark},
                                                                      {"csMinus", S::Minus},
                                                                      {"csPlus", S::Plus}};
        c.checked = a.boolean(u"Checked"_s, true);
        c.expression = a.str(u"Expression"_s);
        c.checkStyle = a.enumeration<S>(u"CheckStyle"_s, styles, S::Cross);
        c.showUnchecked = a.has(u"UncheckStyle"_s);
        c.uncheckStyle = a.enumeration<S>(u"UncheckStyle"_s, styles, S::Cross);
        c.checkColor = a.color(u"CheckColor"_s, attr::ColorRole::Text, Qt::black);
        o.data = std::move(c);
        break;
    }
    case ObjectKind::Gradient: {
        GradientData g;
        using S = GradientData::Style;
        g.beginColor = a.color(u"BeginColor"_s, attr::ColorRole::Fill, g.beginColor);
        g.endColor = a.color(u"EndColor"_s, attr::ColorRole::Fill, g.endColor);
        g.style = a.enumeration<S>(u"Style"_s,
                                   {{"gsHorizontal", S::Horizontal},
                                    {"gsVertical", S::Vertical},
                                    {"gsElliptic", S::Elliptic},
                                    {"gsRectangle", S::Rectangle},
                                    {"gsVertCenter", S::VertCenter},
                                    {"gsHorizCenter", S::HorizCenter}},
                                   S::Vertical);
        o.data = g;
        break;
    }
    case ObjectKind::Subreport:
        o.data = SubreportData{a.str(u"Page"_s)};
        break;
    case ObjectKind::Chart:
        o.data = std::make_shared<const ChartData>(readChartPropData(a.str(u"PropData"_s)));
        break;
    case ObjectKind::CrossTab:
        o.crossTab = readCrossTab(n.tag, n.attrs, o.font);
        break;
    case ObjectKind::Ole: {
        PictureData p;
        readOlePreview(a.str(u"PropData"_s), p);
        const QString sizeMode = a.str(u"SizeMode"_s);
        p.center = sizeMode.contains(u"Center"_s, Qt::CaseInsensitive);
        p.stretched = !sizeMode.contains(u"Clip"_s, Qt::CaseInsensitive) && !p.center;
        p.keepAspectRatio = !sizeMode.contains(u"Stretch"_s, Qt::CaseInsensitive);
        if (!p.storedAs.isEmpty()) o.data = std::move(p);
        break;
    }
    case ObjectKind::RichText: {
        // The RTF is the property RichEdit in PropData.
        const PropStream props = decodePropStream(decodeHex(a.str(u"PropData"_s)));
        const PropValue* rich = props.find(u"RichEdit");
        const bool stored = rich && rich->type == PropValue::Type::Binary;
        if (!stored && o.dataField.isEmpty()) break; // nothing to show but its frame
        MemoData m;
        m.allowExpressions = a.boolean(u"AllowExpressions"_s, true);
        auto doc = std::make_shared<RichDocument>(readRtf(stored ? QByteArrayView(rich->bytes) : "", o.font));
        if (m.allowExpressions) joinExpressionRuns(*doc);
        m.text = doc->plainText();
        m.rich = std::move(doc);
        m.gapX = a.num(u"GapX"_s, m.gapX);
        m.gapY = a.num(u"GapY"_s, m.gapY);
        m.stretchMode = a.enumeration<StretchMode>(u"StretchMode"_s,
                                                   {{"smDontStretch", StretchMode::None},
                                                    {"smActualHeight", StretchMode::ActualHeight},
                                                    {"smMaxHeight", StretchMode::MaxHeight}},
                                                   StretchMode::None);
        o.data = std::move(m);
        break;
    }
    default:
        break;
    }
    return o;
}

// Objects of a band or page; a table adds its cells as memos (a table without a grid stays a table).
void appendObject(QList<ReportObject>& out, const XmlNode& n, const Font& parentFont) {
    ReportObject o = readObject(n, parentFont);
    if (o.kind != ObjectKind::Table) {
        out.append(std::move(o));
        return;
    }
    QList<double> widths;
    QList<TableRowCells> rows;
    for (const XmlNode& c : n.children) {
        const Attrs a{c.attrs};
        if (c.tag == u"TfrxTableColumn"_s) {
            widths.append(a.num(u"Width"_s, 0));
        } else if (c.tag == u"TfrxTableRow"_s) {
            TableRowCells& row = rows.emplace_back();
            row.height = a.num(u"Height"_s, 0);
            for (const XmlNode& cell : c.children)
                if (isComponent(cell)) row.cells.append(readObject(cell, o.font));
        }
    }
    if (widths.isEmpty() || rows.isEmpty())
        out.append(std::move(o));
    else
        out.append(expandTable(o, widths, rows));
}

// Data components that older templates keep on a report page: read as data, never drawn.
bool isDataComponent(const XmlNode& n) {
    if (!n.tag.startsWith(u"Tfrx"_s)) return false;
    for (const QString& end : {u"Query"_s, u"Table"_s, u"Database"_s, u"DataSet"_s, u"Connection"_s})
        if (n.tag.endsWith(end, Qt::CaseInsensitive)) return true;
    return false;
}

Band readBand(const XmlNode& n, BandKind kind, const Font& pageFont) {
    const Attrs a{n.attrs};
    Band b;
    b.kind = kind;
    b.className = n.tag;
    readCommon(b, a, pageFont);
    b.rowCount = std::max(0, a.integer(u"RowCount"_s, 0));
    b.filter = a.str(u"Filter"_s);
    b.printIfDetailEmpty = a.boolean(u"PrintIfDetailEmpty"_s, false);
    b.columns = std::max(0, a.integer(u"Columns"_s, 0));
    b.columnWidth = a.num(u"ColumnWidth"_s, 0);
    b.columnGap = a.num(u"ColumnGap"_s, 0);
    b.condition = a.str(u"Condition"_s);
    b.child = a.str(u"Child"_s);
    b.startNewPage = a.boolean(u"StartNewPage"_s, false);
    b.keepTogether = a.boolean(u"KeepTogether"_s, false);
    b.stretched = a.boolean(u"Stretched"_s, false);
    b.printOnFirstPage = a.boolean(u"PrintOnFirstPage"_s, true);
    b.printOnLastPage = a.boolean(u"PrintOnLastPage"_s, true);
    b.reprintOnNewPage = a.boolean(u"ReprintOnNewPage"_s, false);
    b.printChildIfInvisible = a.boolean(u"PrintChildIfInvisible"_s, false);
    b.attributes = n.attrs;
    for (const XmlNode& c : n.children)
        if (isComponent(c)) appendObject(b.objects, c, b.font);
    return b;
}

ReportPage readPage(const XmlNode& n) {
    const Attrs a{n.attrs};
    ReportPage p;
    p.name = a.str(u"Name"_s);
    p.paperWidth = a.num(u"PaperWidth"_s, p.paperWidth);
    p.paperHeight = a.num(u"PaperHeight"_s, p.paperHeight);
    p.paperSize = a.integer(u"PaperSize"_s, p.paperSize);
    p.landscape = a.str(u"Orientation"_s).compare(u"poLandscape"_s, Qt::CaseInsensitive) == 0;
    p.leftMargin = a.num(u"LeftMargin"_s, p.leftMargin);
    p.rightMargin = a.num(u"RightMargin"_s, p.rightMargin);
    p.topMargin = a.num(u"TopMargin"_s, p.topMargin);
    p.bottomMargin = a.num(u"BottomMargin"_s, p.bottomMargin);
    p.columns = std::max(0, a.integer(u"Columns"_s, 0));
    p.columnWidth = a.num(u"ColumnWidth"_s, 0);
    p.font = applyFont(a, u"Font."_s, Font{});
    p.printOnPreviousPage = a.boolean(u"PrintOnPreviousPage"_s, false);
    p.resetPageNumbers = a.boolean(u"ResetPageNumbers"_s, false);
    p.visible = a.boolean(u"Visible"_s, true);
    p.attributes = n.attrs;
    for (const XmlNode& c : n.children) {
        if (!isComponent(c) || isDataComponent(c)) continue;
        if (const auto kind = bandKind(c.tag))
            p.bands.append(readBand(c, *kind, p.font));
        else
            appendObject(p.objects, c, p.font);
    }
    if (n.tag == u"TfrxDMPPage"_s) applyDotMatrix(p);
    return p;
}

QueryParam paramFrom(const QList<std::pair<QString, QString>>& pairs) {
    QueryParam q;
    for (const auto& [k, v] : pairs) {
        if (k.compare(u"Name"_s, Qt::CaseInsensitive) == 0)
            q.name = v;
        else if (k.compare(u"DataType"_s, Qt::CaseInsensitive) == 0)
            q.dataType = v;
        else if (k.compare(u"Expression"_s, Qt::CaseInsensitive) == 0)
            q.expression = v;
        else if (k.compare(u"Value"_s, Qt::CaseInsensitive) == 0)
            q.value = v;
    }
    return q;
}

DataComponent readDataComponent(const XmlNode& n) {
    const Attrs a{n.attrs};
    DataComponent d;
    d.className = n.tag;
    d.name = a.str(u"Name"_s);
    d.userName = a.str(u"UserName"_s, d.name);
    if (d.userName.isEmpty()) d.userName = d.name;
    d.attributes = n.attrs;
    if (n.tag == u"TfrxADODatabase"_s) {
        d.kind = DataComponent::Kind::AdoDatabase;
        d.connectionString = a.str(u"DatabaseName"_s);
        d.loginPrompt = a.boolean(u"LoginPrompt"_s, true);
        return d;
    }
    if (n.tag == u"TfrxADOQuery"_s)
        d.kind = DataComponent::Kind::AdoQuery;
    else if (n.tag == u"TfrxADOTable"_s)
        d.kind = DataComponent::Kind::AdoTable;
    else if (n.tag.endsWith(u"Query"_s) && a.has(u"SQL.Text"_s))
        d.kind = DataComponent::Kind::OtherQuery;
    else if (n.tag.endsWith(u"Table"_s) && !a.str(u"TableName"_s).isEmpty())
        d.kind = DataComponent::Kind::OtherTable;
    else
        return d;
    d.database = a.str(u"Database"_s);
    d.sql = a.text(u"SQL.Text"_s);
    d.tableName = a.str(u"TableName"_s);
    d.commandTimeout = a.integer(u"CommandTimeout"_s, d.commandTimeout);
    if (a.has(u"PropData"_s)) {
        const PropStream stream = decodePropStream(decodeHex(a.str(u"PropData"_s)));
        const PropValue* params = stream.find(u"Parameters");
        if (!params) params = stream.find(u"Params");
        if (params)
            for (const QString& s : params->strings())
                if (QueryParam q = paramFrom(parseAttributeList(s)); !q.name.isEmpty()) d.params.append(q);
    }
    for (const XmlNode& c : n.children)
        if (c.tag == u"Parameters"_s || c.tag == u"Params"_s)
            for (const XmlNode& item : c.children) {
                QList<std::pair<QString, QString>> pairs;
                for (auto it = item.attrs.cbegin(); it != item.attrs.cend(); ++it)
                    pairs.append({it.key(), it.value()});
                if (QueryParam q = paramFrom(pairs); !q.name.isEmpty()) d.params.append(q);
            }
    return d;
}

// Controls sit on the page or inside panels and group boxes; all are known by their Name.
void readControls(const XmlNode& n, DialogPage& page) {
    for (const XmlNode& c : n.children) {
        if (!isComponent(c)) continue;
        page.controls.append({c.tag, c.name(), page.name, c.attrs});
        readControls(c, page);
    }
}

DialogPage readDialogPage(const XmlNode& n) {
    DialogPage page;
    page.name = n.name();
    page.caption = n.attr(u"Caption"_s);
    page.attributes = n.attrs;
    readControls(n, page);
    return page;
}

void addVariable(Template& t, QString& category, const QString& name, const QString& value) {
    if (name.startsWith(u' ')) {
        category = name.trimmed();
        return;
    }
    if (!name.isEmpty()) t.variables.append({name, value, category});
}

// Older files keep Datasets and Variables in the root's PropData: as collections of items with
// properties, or as lists of attribute-list strings.
void readRootPropData(Template& t, const QString& hex) {
    const PropStream stream = decodePropStream(decodeHex(hex));
    const auto itemValue = [](const std::vector<PropProperty>& item, QStringView name) {
        for (const PropProperty& p : item)
            if (p.name.compare(name, Qt::CaseInsensitive) == 0) return p.value.text;
        return QString();
    };
    if (const PropValue* ds = stream.find(u"Datasets")) {
        for (const auto& item : ds->items)
            t.datasets.append({itemValue(item, u"DataSet"), itemValue(item, u"DataSetName")});
        for (const QString& s : ds->strings()) {
            DataSetRef r;
            for (const auto& [k, v] : parseAttributeList(s)) {
                if (k.compare(u"DataSet"_s, Qt::CaseInsensitive) == 0)
                    r.dataSet = v;
                else if (k.compare(u"DataSetName"_s, Qt::CaseInsensitive) == 0)
                    r.dataSetName = v;
            }
            if (!r.dataSet.isEmpty() || !r.dataSetName.isEmpty()) t.datasets.append(r);
        }
    }
    if (const PropValue* vars = stream.find(u"Variables")) {
        QString category;
        for (const auto& item : vars->items)
            addVariable(t, category, itemValue(item, u"Name"), itemValue(item, u"Value"));
        for (const QString& s : vars->strings()) {
            QString name, value;
            for (const auto& [k, v] : parseAttributeList(s)) {
                if (k.compare(u"Name"_s, Qt::CaseInsensitive) == 0)
                    name = v;
                else if (k.compare(u"Value"_s, Qt::CaseInsensitive) == 0)
                    value = v;
            }
            addVariable(t, category, name, value);
        }
    }
}

Template buildModel(const XmlNode& root) {
    const Attrs a{root.attrs};
    Template t;
    t.loaded = true;
    t.attributes = root.attrs;
    t.version = a.str(u"Version"_s);
    t.reportName = a.str(u"ReportOptions.Name"_s);
    t.scriptText = a.has(u"ScriptText.Text"_s) ? a.text(u"ScriptText.Text"_s) : a.text(u"Script.Text"_s);
    t.doublePass = a.boolean(u"EngineOptions.DoublePass"_s, false);
    if (a.has(u"PropData"_s)) readRootPropData(t, a.str(u"PropData"_s));
    for (const XmlNode& c : root.children) {
        if (c.tag == u"Datasets"_s) {
            for (const XmlNode& item : c.children)
                t.datasets.append({item.attr(u"DataSet"_s), item.attr(u"DataSetName"_s)});
        } else if (c.tag == u"Variables"_s) {
            QString category;
            for (const XmlNode& item : c.children)
                addVariable(t, category, item.attr(u"Name"_s), item.attr(u"Value"_s));
        } else if (c.tag == u"TfrxDataPage"_s) {
            for (const XmlNode& d : c.children)
                if (isComponent(d)) t.dataComponents.append(readDataComponent(d));
        } else if (c.tag == u"TfrxReportPage"_s || c.tag == u"TfrxDMPPage"_s) {
            for (const XmlNode& d : c.children)
                if (isDataComponent(d)) t.dataComponents.append(readDataComponent(d));
            t.pages.append(readPage(c));
        } else if (c.tag == u"TfrxDialogPage"_s) {
            t.dialogPages.append(c.name());
            t.dialogs.append(readDialogPage(c));
        }
    }
    // A query of another driver runs on the default connection unless it names an ADO database.
    for (DataComponent& d : t.dataComponents) {
        const bool other =
            d.kind == DataComponent::Kind::OtherQuery || d.kind == DataComponent::Kind::OtherTable;
        if (!other || d.database.isEmpty()) continue;
        const DataComponent* db = t.findDataComponent(d.database);
        if (!db || db->kind != DataComponent::Kind::AdoDatabase) d.database.clear();
    }
    return t;
}

} // namespace

// -------------------------------------------------------------------------------------------------

ReportObject readObjectElement(const QString& className, const AttributeMap& attributes,
                               const Font& parentFont) {
    return readObject(XmlNode{className, attributes, {}}, parentFont);
}

const Band* ReportPage::findBand(QStringView bandName) const {
    for (const Band& b : bands)
        if (b.name == bandName) return &b;
    return nullptr;
}

const ReportPage* Template::findPage(QStringView pageName) const {
    for (const ReportPage& p : pages)
        if (p.name == pageName) return &p;
    return nullptr;
}

const DataComponent* Template::findDataComponent(QStringView componentName) const {
    for (const DataComponent& d : dataComponents)
        if (d.name.compare(componentName, Qt::CaseInsensitive) == 0) return &d;
    for (const DataComponent& d : dataComponents)
        if (d.userName.compare(componentName, Qt::CaseInsensitive) == 0) return &d;
    return nullptr;
}

Template parseTemplate(const QByteArray& bytes, const QString& baseDir, const QString& displayName) {
    const QString name = displayName.isEmpty() ? u"template"_s : displayName;
    if (bytes.size() > kMaxTemplateBytes) notReadable(name, u"the file is too large"_s);
    XmlNode root = readTree(bytes, name);
    QStringList chain;
    if (!displayName.isEmpty() && QFileInfo(displayName).isFile())
        chain.append(QFileInfo(displayName).canonicalFilePath());
    Template t = buildModel(resolveInheritance(std::move(root), baseDir, name, chain));
    return t;
}

Template loadTemplate(const QString& path) {
    if (path.isEmpty()) return {};
    const QFileInfo info(path);
    if (!info.exists()) return {};
    QFile file(path);
    const auto openError = [&] {
        return varnelo::Error(u"Cannot open file \"%1\". %2"_s.arg(
            QDir::toNativeSeparators(info.absoluteFilePath()), file.errorString()));
    };
    if (info.isDir()) // QFile opens no directory; give the system's own words for it
        throw varnelo::Error(u"Cannot open file \"%1\". %2"_s.arg(
            QDir::toNativeSeparators(info.absoluteFilePath()), qt_error_string(EISDIR)));
    if (!file.open(QIODevice::ReadOnly)) throw openError();
    if (file.size() > kMaxTemplateBytes)
        throw TemplateError(u"\"%1\" is not a readable report template: the file is too large"_s.arg(path));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) throw openError();
    Template t = parseTemplate(bytes, info.absolutePath(), path);
    t.path = path;
    return t;
}

} // namespace varnelo::report
