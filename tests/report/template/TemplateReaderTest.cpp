#include "report/template/TemplateReader.h"

#include "report/TemplateTestUtil.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QDir>
#include <QImage>

using namespace Qt::StringLiterals;
using namespace varnelo::report;
using varnelo::test::PropBuilder;
using varnelo::test::TempDir;

namespace {

QByteArray imageBytes(const char* format) {
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Picture.PropData as the designer writes it: "Data" = class name, then the image.
QString picturePropData(const QByteArray& className, const QByteArray& image, bool sizePrefix) {
    QByteArray data = char(className.size()) + className;
    if (sizePrefix) data += PropBuilder().le<quint32>(quint32(image.size())).bytes();
    data += image;
    return PropBuilder().name("Data").binary(data).byte(0).hex();
}

const ReportObject& object(const Band& band, const QString& name) {
    for (const ReportObject& o : band.objects)
        if (o.name == name) return o;
    throw std::runtime_error("no object " + name.toStdString());
}

QByteArray fullTemplate() {
    const QString params =
        PropBuilder()
            .name("Parameters")
            .byte(1)
            .longString(12, R"( Name="P1" DataType="ftInteger" Expression="<Master."ID">")")
            .byte(0)
            .byte(0)
            .hex();
    const QString xml = uR"(<?xml version="1.0" encoding="utf-8" standalone="no"?>
<TfrxReport Version="6.9.12" ReportOptions.Name="Satış Özeti" EngineOptions.DoublePass="True" ScriptText.Text="begin&#13;&#10;&#13;&#10;end.">
  <Datasets><item DataSet="frxdsOrders" DataSetName="Orders"/></Datasets>
  <Variables><item Name=" Genel"/><item Name="Firma" Value="'ACME'"/></Variables>
  <TfrxDataPage Name="Data">
    <TfrxADODatabase Name="DB1" DatabaseName="Provider=SQLite;Data Source=x.db" LoginPrompt="False"/>
    <TfrxADOQuery Name="Q1" UserName="Orders" Database="DB1" CommandTimeout="60" SQL.Text="SELECT *&#13;&#10;FROM Orders WHERE Id = :P1" PropData="@PARAMS@"/>
    <TfrxADOTable Name="T1" UserName="Items" TableName="Order Items"/>
    <TfrxIBXQuery Name="IBX1" UserName="Legacy" Database="IBXDatabase1" SQL.Text="SELECT 1"/>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="297" PaperHeight="210" PaperSize="9" Orientation="poLandscape" LeftMargin="12,5" RightMargin="1.05E1" TopMargin="5" BottomMargin="7" Columns="2" ColumnWidth="135" Font.Name="Tahoma" Font.Height="-16" PrintOnPreviousPage="True" ResetPageNumbers="True">
    <TfrxMasterData Name="MD1" Left="0" Top="60,5" Width="718" Height="2,685E1" DataSet="frxdsOrders" DataSetName="Orders" RowCount="0" Filter="&lt;Orders.&#34;Total&#34;&gt; &gt; 0" Child="Child1" StartNewPage="True" KeepTogether="True" Stretched="True" PrintIfDetailEmpty="True" Columns="3" ColumnWidth="200" ColumnGap="4,5">
      <TfrxMemoView Name="Memo1" Left="1,5E1" Top="0" Width="100" Height="18,9" Text="Line1&#13;&#10;[Orders.&#34;Name&#34;]" HAlign="haBlock" VAlign="vaCenter" WordWrap="False" AllowExpressions="False" AllowHTMLTags="True" DisplayFormat.Kind="fkNumeric" DisplayFormat.FormatStr="%2.2n" DisplayFormat.DecimalSeparator="," HideZeros="True" ParentFont="False" Font.Name="Courier New" Font.Height="-12" Font.Style="5" Font.Color="255" Frame.Typ="9" Frame.Width="2" Frame.Color="16711680" Frame.Style="fsDash" Frame.BottomLine.Color="-16777208" Frame.BottomLine.Style="fsDouble" Fill.BackColor="536870911" Rotation="90" GapX="4" LineSpacing="3" StretchMode="smMaxHeight" Highlight.Condition="Value &lt; 0" Highlight.Font.Color="255" Highlight.Fill.BackColor="65535" DataField="Name" DataSet="frxdsOrders" DataSetName="Orders" Visible="False" Custom.Thing="kept">
        <Formats><item/></Formats>
      </TfrxMemoView>
      <TfrxSysMemoView Name="SysMemo1" Memo.Text="[SUM(&lt;Orders.&#34;Total&#34;&gt;,MD1)]" Color="-16777201"/>
      <TfrxLineView Name="Line1" Left="10" Top="30" Width="0" Height="-20" Frame.Color="32768" Frame.Width="0,5" Frame.Style="fsDot" ArrowEnd="True"/>
      <TfrxShapeView Name="Shape1" Shape="skRoundRectangle" Curve="3" Color="65280" Frame.Typ="15"/>
      <TfrxPictureView Name="Picture1" Center="True" KeepAspectRatio="False" FileLink="[Orders.&#34;Logo&#34;]" Picture.PropData="@PNG@"/>
      <TfrxPictureView Name="Picture2" Picture.PropData="@BMP@"/>
      <TfrxBarCodeView Name="Barcode1" BarType="bcCode128" Expression="&lt;Orders.&#34;No&#34;&gt;" Rotation="90" ShowText="False" Zoom="1,5"/>
      <TfrxBarcode2DView Name="Barcode2" BarType="bcCodeQR" HexData="4100C700"/>
      <TfrxCheckBoxView Name="Check1" Checked="False" CheckStyle="csCheck" UncheckStyle="csCross" CheckColor="128" Expression="&lt;Orders.&#34;Paid&#34;&gt;"/>
      <TfrxGradientView Name="Gradient1" BeginColor="16777215" EndColor="0" Style="gsHorizontal"/>
      <TfrxSubreport Name="Sub1" Page="Page2"/>
    </TfrxMasterData>
    <TfrxGroupHeader Name="GH1" Top="20" Height="20" Condition="Orders.&#34;Region&#34;" ReprintOnNewPage="True"/>
    <TfrxChild Name="Child1" Top="100" Height="10"/>
    <TfrxPageFooter Name="PF1" Top="300" Height="20" PrintOnFirstPage="False"/>
    <TfrxMemoView Name="PageMemo" Left="0" Top="700" Width="50" Height="10" Text="[Page#]"/>
  </TfrxReportPage>
  <TfrxReportPage Name="Page2"/>
  <TfrxDialogPage Name="Dialog1"/>
</TfrxReport>
)"_s;
    return QString(xml)
        .replace(u"@PARAMS@"_s, params)
        .replace(u"@PNG@"_s, picturePropData("TPNGObject", imageBytes("PNG"), false))
        .replace(u"@BMP@"_s, picturePropData("TBitmap", imageBytes("BMP"), true))
        .toUtf8();
}

} // namespace

TEST(TemplateReader, ReadsRootDataAndPages) {
    const Template t = parseTemplate(fullTemplate());
    EXPECT_TRUE(t.loaded);
    EXPECT_EQ(t.reportName, u"Satış Özeti"_s);
    EXPECT_EQ(t.scriptText, u"begin\n\nend."_s);
    EXPECT_TRUE(t.doublePass);
    ASSERT_EQ(t.datasets.size(), 1);
    EXPECT_EQ(t.datasets[0].dataSetName, u"Orders"_s);
    ASSERT_EQ(t.variables.size(), 1); // " Genel" is a category
    EXPECT_EQ(t.variables[0].name, u"Firma"_s);
    EXPECT_EQ(t.variables[0].value, u"'ACME'"_s);
    EXPECT_EQ(t.variables[0].category, u"Genel"_s);
    EXPECT_EQ(t.dialogPages, QStringList{u"Dialog1"_s});

    ASSERT_EQ(t.dataComponents.size(), 4);
    const DataComponent* db = t.findDataComponent(u"DB1");
    EXPECT_EQ(db->kind, DataComponent::Kind::AdoDatabase);
    EXPECT_EQ(db->connectionString, u"Provider=SQLite;Data Source=x.db"_s);
    EXPECT_FALSE(db->loginPrompt);
    const DataComponent* q = t.findDataComponent(u"Orders"); // by UserName
    ASSERT_TRUE(q);
    EXPECT_EQ(q->kind, DataComponent::Kind::AdoQuery);
    EXPECT_EQ(q->database, u"DB1"_s);
    EXPECT_EQ(q->sql, u"SELECT *\nFROM Orders WHERE Id = :P1"_s);
    EXPECT_EQ(q->commandTimeout, 60);
    ASSERT_EQ(q->params.size(), 1);
    EXPECT_EQ(q->params[0].name, u"P1"_s);
    EXPECT_EQ(q->params[0].dataType, u"ftInteger"_s);
    EXPECT_EQ(q->params[0].expression, uR"(<Master."ID">)"_s);
    const DataComponent* table = t.findDataComponent(u"T1");
    EXPECT_EQ(table->kind, DataComponent::Kind::AdoTable);
    EXPECT_EQ(table->tableName, u"Order Items"_s);
    EXPECT_TRUE(table->database.isEmpty());
    const DataComponent* ibx = t.findDataComponent(u"IBX1");
    EXPECT_EQ(ibx->kind, DataComponent::Kind::OtherQuery);
    EXPECT_TRUE(ibx->database.isEmpty()) << "a database we cannot use means the default connection";

    ASSERT_EQ(t.pages.size(), 2);
    const ReportPage& p = t.pages[0];
    EXPECT_EQ(p.paperWidth, 297);
    EXPECT_TRUE(p.landscape);
    EXPECT_DOUBLE_EQ(p.leftMargin, 12.5);
    EXPECT_DOUBLE_EQ(p.rightMargin, 10.5);
    EXPECT_EQ(p.columns, 2);
    EXPECT_EQ(p.font.name, u"Tahoma"_s);
    EXPECT_DOUBLE_EQ(p.font.sizePt, 12.0);
    EXPECT_TRUE(p.printOnPreviousPage);
    EXPECT_TRUE(p.resetPageNumbers);
    ASSERT_EQ(p.objects.size(), 1);
    EXPECT_EQ(p.objects[0].memo()->text, u"[Page#]"_s);
    const ReportPage& p2 = t.pages[1]; // defaults: A4 portrait, 10 mm margins
    EXPECT_EQ(p2.paperHeight, 297);
    EXPECT_FALSE(p2.landscape);
    EXPECT_EQ(p2.topMargin, 10);
    EXPECT_EQ(t.findPage(u"Page2"), &t.pages[1]);
}

TEST(TemplateReader, ReadsBands) {
    const Template t = parseTemplate(fullTemplate());
    const ReportPage& p = t.pages[0];
    ASSERT_EQ(p.bands.size(), 4);
    const Band& md = *p.findBand(u"MD1");
    EXPECT_EQ(md.kind, BandKind::MasterData);
    EXPECT_EQ(md.dataLevel(), 1);
    EXPECT_EQ(md.rect, QRectF(0, 60.5, 718, 26.85));
    EXPECT_EQ(md.dataSet, u"frxdsOrders"_s);
    EXPECT_EQ(md.dataSetName, u"Orders"_s);
    EXPECT_EQ(md.filter, uR"(<Orders."Total"> > 0)"_s);
    EXPECT_EQ(md.child, u"Child1"_s);
    EXPECT_TRUE(md.startNewPage && md.keepTogether && md.stretched && md.printIfDetailEmpty);
    EXPECT_EQ(md.columns, 3);
    EXPECT_DOUBLE_EQ(md.columnGap, 4.5);
    EXPECT_EQ(md.font, p.font);
    EXPECT_EQ(md.objects.size(), 11);
    const Band& gh = *p.findBand(u"GH1");
    EXPECT_EQ(gh.kind, BandKind::GroupHeader);
    EXPECT_FALSE(gh.isDataBand());
    EXPECT_EQ(gh.condition, uR"(Orders."Region")"_s);
    EXPECT_TRUE(gh.reprintOnNewPage);
    EXPECT_EQ(p.findBand(u"Child1")->kind, BandKind::Child);
    EXPECT_FALSE(p.findBand(u"PF1")->printOnFirstPage);
    EXPECT_TRUE(p.findBand(u"PF1")->printOnLastPage);
}

TEST(TemplateReader, ReadsObjectsOfEveryKind) {
    const Template t = parseTemplate(fullTemplate());
    const Band& md = *t.pages[0].findBand(u"MD1");

    const ReportObject& memo = object(md, u"Memo1"_s);
    EXPECT_EQ(memo.kind, ObjectKind::Memo);
    EXPECT_EQ(memo.rect, QRectF(15, 0, 100, 18.9));
    EXPECT_FALSE(memo.visible);
    EXPECT_EQ(memo.dataField, u"Name"_s);
    EXPECT_EQ(memo.attributes.value(u"Custom.Thing"_s), u"kept"_s);
    EXPECT_EQ(memo.font.name, u"Courier New"_s);
    EXPECT_DOUBLE_EQ(memo.font.sizePt, 9.0);
    EXPECT_TRUE(memo.font.bold() && memo.font.underline() && !memo.font.italic());
    EXPECT_EQ(memo.font.color, QColor(255, 0, 0));
    EXPECT_TRUE(memo.frame.has(Frame::Left) && memo.frame.has(Frame::Bottom) && !memo.frame.has(Frame::Top));
    EXPECT_EQ(memo.frame.left.color, QColor(0, 0, 255));
    EXPECT_EQ(memo.frame.left.width, 2);
    EXPECT_EQ(memo.frame.left.style, LineStyle::Dash);
    EXPECT_EQ(memo.frame.bottom.color, QColor(0, 0, 0)); // system color: window text
    EXPECT_EQ(memo.frame.bottom.style, LineStyle::Double);
    EXPECT_EQ(memo.fill.alpha(), 0);
    const MemoData& m = *memo.memo();
    EXPECT_EQ(m.text, u"Line1\n[Orders.\"Name\"]"_s);
    EXPECT_EQ(m.hAlign, HAlign::Block);
    EXPECT_EQ(m.vAlign, VAlign::Center);
    EXPECT_FALSE(m.wordWrap);
    EXPECT_FALSE(m.allowExpressions);
    EXPECT_TRUE(m.allowHtmlTags);
    EXPECT_TRUE(m.hideZeros);
    EXPECT_EQ(m.displayFormat.kind, DisplayFormat::Kind::Numeric);
    EXPECT_EQ(m.displayFormat.formatStr, u"%2.2n"_s);
    EXPECT_EQ(m.displayFormat.decimalSeparator, u","_s);
    EXPECT_EQ(m.rotation, 90);
    EXPECT_EQ(m.gapX, 4);
    EXPECT_EQ(m.gapY, 1);
    EXPECT_EQ(m.lineSpacing, 3);
    EXPECT_EQ(m.stretchMode, StretchMode::MaxHeight);
    EXPECT_EQ(m.highlight.condition, u"Value < 0"_s);
    EXPECT_EQ(m.highlight.font.color, QColor(255, 0, 0));
    EXPECT_EQ(m.highlight.font.name, u"Courier New"_s);
    EXPECT_EQ(m.highlight.fill, QColor(255, 255, 0));

    const ReportObject& sys = object(md, u"SysMemo1"_s);
    EXPECT_TRUE(sys.memo()->isSysMemo);
    EXPECT_EQ(sys.memo()->text, u"[SUM(<Orders.\"Total\">,MD1)]"_s);
    EXPECT_EQ(sys.fill, QColor(240, 240, 240)); // button face
    EXPECT_EQ(sys.font, t.pages[0].font);       // inherited through the band
    EXPECT_TRUE(sys.memo()->wordWrap);

    const ReportObject& line = object(md, u"Line1"_s);
    EXPECT_EQ(line.lineGeometry(), QLineF(10, 30, 10, 10));
    EXPECT_EQ(line.frame.top.color, QColor(0, 128, 0));
    EXPECT_DOUBLE_EQ(line.frame.top.width, 0.5);
    EXPECT_EQ(line.frame.top.style, LineStyle::Dot);
    EXPECT_TRUE(line.line()->arrowEnd);

    const ReportObject& shape = object(md, u"Shape1"_s);
    EXPECT_EQ(shape.shape()->kind, ShapeData::Kind::RoundRectangle);
    EXPECT_EQ(shape.shape()->curve, 3);
    EXPECT_EQ(shape.fill, QColor(0, 255, 0));
    EXPECT_EQ(shape.frame.sides, 15);

    for (const auto& [name, format] : {std::pair{u"Picture1"_s, "png"}, std::pair{u"Picture2"_s, "bmp"}}) {
        const PictureData& pic = *object(md, name).picture();
        EXPECT_EQ(pic.format, QLatin1StringView(format)) << format;
        EXPECT_EQ(pic.imageBytes, imageBytes(format == std::string("png") ? "PNG" : "BMP"));
        EXPECT_EQ(QImage::fromData(pic.imageBytes).size(), QSize(3, 2));
    }
    const PictureData& pic = *object(md, u"Picture1"_s).picture();
    EXPECT_TRUE(pic.center);
    EXPECT_FALSE(pic.keepAspectRatio);
    EXPECT_EQ(pic.fileLink, u"[Orders.\"Logo\"]"_s);

    const BarcodeData& bc = *object(md, u"Barcode1"_s).barcode();
    EXPECT_FALSE(bc.is2D);
    EXPECT_EQ(bc.barType, u"bcCode128"_s);
    EXPECT_EQ(bc.expression, u"<Orders.\"No\">"_s);
    EXPECT_EQ(bc.rotation, 90);
    EXPECT_FALSE(bc.showText);
    EXPECT_DOUBLE_EQ(bc.zoom, 1.5);
    const BarcodeData& qr = *object(md, u"Barcode2"_s).barcode();
    EXPECT_TRUE(qr.is2D);
    EXPECT_EQ(qr.text, u"AÇ"_s);

    const CheckBoxData& cb = *object(md, u"Check1"_s).checkBox();
    EXPECT_FALSE(cb.checked);
    EXPECT_EQ(cb.checkStyle, CheckBoxData::Style::Check);
    EXPECT_TRUE(cb.showUnchecked);
    EXPECT_EQ(cb.checkColor, QColor(128, 0, 0));
    EXPECT_EQ(cb.expression, u"<Orders.\"Paid\">"_s);

    const GradientData& g = *object(md, u"Gradient1"_s).gradient();
    EXPECT_EQ(g.beginColor, QColor(255, 255, 255));
    EXPECT_EQ(g.endColor, QColor(0, 0, 0));
    EXPECT_EQ(g.style, GradientData::Style::Horizontal);

    EXPECT_EQ(object(md, u"Sub1"_s).subreport()->page, u"Page2"_s);
}

TEST(TemplateReader, AttributeValueRules) {
    struct NumberCase {
        const char16_t* text;
        std::optional<double> value;
    };
    const NumberCase numbers[] = {
        {u"12", 12},    {u"209,973333333333", 209.973333333333},
        {u"1.5", 1.5},  {u"-2,685E-5", -2.685e-5},
        {u"1e3", 1000}, {u" 7 ", 7},
        {u"", {}},      {u"abc", {}},
        {u"1,2,3", {}}, {u"1e400", {}},
        {u"nan", {}},   {u"inf", {}},
    };
    for (const NumberCase& c : numbers) {
        const auto v = attr::toNumber(QStringView(c.text));
        EXPECT_EQ(v.has_value(), c.value.has_value()) << QStringView(c.text).toString().toStdString();
        if (v && c.value) {
            EXPECT_DOUBLE_EQ(*v, *c.value) << QStringView(c.text).toString().toStdString();
        }
    }
    EXPECT_EQ(attr::toInt(u"3,6", 0), 4);
    EXPECT_EQ(attr::toInt(u"9e99", -1), -1);
    EXPECT_TRUE(attr::toBool(u"TRUE", false));
    EXPECT_FALSE(attr::toBool(u"False", true));
    EXPECT_TRUE(attr::toBool(u"maybe", true));

    using attr::ColorRole;
    struct ColorCase {
        const char16_t* text;
        ColorRole role;
        QColor expected;
    };
    const QColor fallback(1, 2, 3);
    const ColorCase colors[] = {
        {u"255", ColorRole::Text, QColor(255, 0, 0)},
        {u"16711680", ColorRole::Text, QColor(0, 0, 255)},
        {u"13434879", ColorRole::Fill, QColor(255, 255, 204)},
        {u"536870911", ColorRole::Fill, QColor(Qt::transparent)},
        {u"-16777208", ColorRole::Text, QColor(0, 0, 0)},         // 0xFF000008 window text
        {u"-16777211", ColorRole::Fill, QColor(255, 255, 255)},   // 0xFF000005 window
        {u"-2147483633", ColorRole::Fill, QColor(240, 240, 240)}, // 0x8000000F button face
        {u"-16777203", ColorRole::Text, QColor(0, 0, 0)},         // other system colors
        {u"-16777203", ColorRole::Fill, QColor(255, 255, 255)},
        {u"clRed", ColorRole::Text, QColor(255, 0, 0)},
        {u"clNone", ColorRole::Fill, QColor(Qt::transparent)},
        {u"$0000FF00", ColorRole::Fill, QColor(0, 255, 0)},
        {u"", ColorRole::Text, fallback},
        {u"purple-ish", ColorRole::Text, fallback},
    };
    for (const ColorCase& c : colors)
        EXPECT_EQ(attr::toColor(QStringView(c.text), c.role, fallback), c.expected)
            << QStringView(c.text).toString().toStdString();

    EXPECT_EQ(attr::toSet(u"[fsBold, fsStrikeOut]", {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"}, 0),
              9);
    EXPECT_EQ(attr::toSet(u"6", {"a"}, 0), 6);
    EXPECT_EQ(attr::toSet(u"fsNope", {"fsBold"}, -1), -1);
}

TEST(TemplateReader, GzipAndSingleByteText) {
    TempDir dir;
    const QByteArray xml = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport ReportOptions.Name="Zipped"><TfrxReportPage Name="P" PaperWidth="148"/></TfrxReport>)";
    dir.write(u"z.fr3"_s, varnelo::test::gzip(xml));
    const Template t = loadTemplate(dir.file(u"z.fr3"_s));
    EXPECT_EQ(t.reportName, u"Zipped"_s);
    EXPECT_EQ(t.path, dir.file(u"z.fr3"_s));
    ASSERT_EQ(t.pages.size(), 1);
    EXPECT_EQ(t.pages[0].paperWidth, 148);

    // Older files: Windows-1254 bytes under a utf-8 declaration.
    const Template legacy = parseTemplate("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                          "<TfrxReport ReportOptions.Name=\"Sat\xFD\xDE\"/>");
    EXPECT_EQ(legacy.reportName, u"SatıŞ"_s);
}

TEST(TemplateReader, FailureKinds) {
    TempDir dir;
    // (a) No file: an empty report and no error.
    for (const QString& path : {dir.file(u"missing.fr3"_s), QString()}) {
        const Template t = loadTemplate(path);
        EXPECT_FALSE(t.loaded);
        EXPECT_TRUE(t.pages.isEmpty());
    }

    // (b) Exists but cannot be opened: the platform's file-open error, not a template error.
    QDir(dir.path()).mkdir(u"folder.fr3"_s);
    const QString folder = dir.file(u"folder.fr3"_s);
    try {
        loadTemplate(folder);
        ADD_FAILURE() << "no error";
    } catch (const TemplateError&) {
        ADD_FAILURE() << "a folder is an open failure, not an unreadable template";
    } catch (const varnelo::Error& e) {
        EXPECT_TRUE(e.message().startsWith(u"Cannot open file \"%1\". "_s.arg(folder))) << e.what();
        EXPECT_GT(e.message().size(), u"Cannot open file \"%1\". "_s.arg(folder).size());
    }

    // (c) Opens but is not a readable template.
    const std::pair<const char*, QByteArray> unreadable[] = {
        {"empty", QByteArray()},
        {"text", "just some text"},
        {"binary", QByteArray::fromHex("00FF10208899")},
        {"encrypted-looking", QByteArray("rij") + QByteArray(40, '\x9C')},
        {"gzip header only", QByteArray::fromHex("1F8B0800")},
        {"gzip of text", varnelo::test::gzip("not xml at all")},
        {"cut gzip", varnelo::test::gzip("<TfrxReport/>").chopped(6)},
        {"other root", "<?xml version=\"1.0\"?><Workbook/>"},
        {"cut XML", "<TfrxReport><TfrxReportPage Name=\"P\">"},
    };
    for (const auto& [what, bytes] : unreadable) {
        dir.write(u"bad.fr3"_s, bytes);
        try {
            loadTemplate(dir.file(u"bad.fr3"_s));
            ADD_FAILURE() << what << ": no error";
        } catch (const TemplateError& e) {
            EXPECT_TRUE(e.message().contains(dir.file(u"bad.fr3"_s))) << what << ": " << e.what();
        }
    }
}

TEST(TemplateReader, InheritedTemplates) {
    TempDir dir;
    dir.write(u"base.fr3"_s, R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport ReportOptions.Name="Base" ScriptText.Text="begin end.">
  <Datasets><item DataSet="a" DataSetName="A"/></Datasets>
  <TfrxReportPage Name="Page1" LeftMargin="20">
    <TfrxPageHeader Name="PH" Top="10" Height="30">
      <TfrxMemoView Name="Title" Width="200" Height="20" Text="Old title" ParentFont="False" Font.Name="Verdana"/>
      <TfrxMemoView Name="Logo" Width="50" Height="20" Text="LOGO"/>
    </TfrxPageHeader>
  </TfrxReportPage>
</TfrxReport>)");
    // The parent's path as written is a Windows path: the same file name beside the child is used.
    dir.write(u"child.fr3"_s, R"(<?xml version="1.0" encoding="utf-8"?>
<inherited ParentReport="C:\Reports\base.fr3" ReportOptions.Name="Child">
  <Datasets><item DataSet="b" DataSetName="B"/></Datasets>
  <inherited Name="Page1" TopMargin="15">
    <inherited Name="PH">
      <inherited Name="Title" Text="New title"/>
      <TfrxMemoView Name="Added" Left="300" Width="10" Height="10" Text="new"/>
    </inherited>
    <TfrxMasterData Name="MD" Top="60" Height="20" RowCount="3"/>
  </inherited>
</inherited>)");
    const Template t = loadTemplate(dir.file(u"child.fr3"_s));
    EXPECT_EQ(t.reportName, u"Child"_s);
    EXPECT_EQ(t.attributes.value(u"ParentReport"_s), QString());
    // The parent's bands still name the parent's data set: the child's list adds to it.
    ASSERT_EQ(t.datasets.size(), 2);
    EXPECT_EQ(t.datasets[0].dataSetName, u"A"_s);
    EXPECT_EQ(t.datasets[1].dataSetName, u"B"_s);
    ASSERT_EQ(t.pages.size(), 1);
    const ReportPage& p = t.pages[0];
    EXPECT_EQ(p.leftMargin, 20);
    EXPECT_EQ(p.topMargin, 15);
    ASSERT_EQ(p.bands.size(), 2);
    const Band& ph = *p.findBand(u"PH");
    ASSERT_EQ(ph.objects.size(), 3);
    const ReportObject& title = object(ph, u"Title"_s);
    EXPECT_EQ(title.memo()->text, u"New title"_s);
    EXPECT_EQ(title.font.name, u"Verdana"_s); // the parent's attributes stay
    EXPECT_EQ(title.rect.width(), 200);
    EXPECT_EQ(object(ph, u"Logo"_s).memo()->text, u"LOGO"_s);
    EXPECT_EQ(object(ph, u"Added"_s).rect.left(), 300);
    EXPECT_EQ(p.findBand(u"MD")->rowCount, 3);

    // Missing parent, and parents that form a loop: not readable.
    dir.write(u"orphan.fr3"_s, R"(<inherited ParentReport="nowhere.fr3"/>)");
    dir.write(u"a.fr3"_s, R"(<inherited ParentReport="b.fr3"/>)");
    dir.write(u"b.fr3"_s, R"(<inherited ParentReport="a.fr3"/>)");
    dir.write(u"self.fr3"_s, R"(<inherited ParentReport="self.fr3"/>)");
    for (const QString& name : {u"orphan.fr3"_s, u"a.fr3"_s, u"self.fr3"_s})
        EXPECT_THROW(loadTemplate(dir.file(name)), TemplateError) << name.toStdString();
}

// The child keeps parent variables by InheritedName (a Value overrides), adds its own by Name after
// the item it lists before them (after the parent's when it names none), and keeps all of the
// parent's when it has no list.
TEST(TemplateReader, InheritedVariablesMergeWithTheParents) {
    TempDir dir;
    dir.write(u"base.fr3"_s, R"(<TfrxReport>
  <Variables>
    <item Name=" Genel"/><item Name="Firma" Value="'ACME'"/><item Name="Yil" Value="2020"/>
    <item Name=" Diger"/><item Name="Kur" Value="1"/>
  </Variables>
</TfrxReport>)");
    using V = std::tuple<QString, QString, QString>; // name, value, category
    const V firma{u"Firma"_s, u"'ACME'"_s, u"Genel"_s}, kur{u"Kur"_s, u"1"_s, u"Diger"_s};
    const struct {
        const char* what;
        QByteArray variables;
        std::vector<V> expected;
    } cases[] = {
        {"every parent variable named, one overridden, one added",
         R"(<Variables><item InheritedName=" Genel"/><item InheritedName="Firma"/>
            <item InheritedName="Yil" Value="2026"/><item Name="Yeni" Value="'n'"/>
            <item InheritedName=" Diger"/><item InheritedName="Kur"/></Variables>)",
         {firma, {u"Yil"_s, u"2026"_s, u"Genel"_s}, {u"Yeni"_s, u"'n'"_s, u"Genel"_s}, kur}},
        {"no list", "", {firma, {u"Yil"_s, u"2020"_s, u"Genel"_s}, kur}},
        {"only additions, in a new category",
         R"(<Variables><item Name=" Ek"/><item Name="Z" Value="5"/></Variables>)",
         {firma, {u"Yil"_s, u"2020"_s, u"Genel"_s}, kur, {u"Z"_s, u"5"_s, u"Ek"_s}}},
        {"a name the parent lacks is still defined",
         R"(<Variables><item InheritedName="Kur"/><item InheritedName="Gone" Value="0"/></Variables>)",
         {firma, {u"Yil"_s, u"2020"_s, u"Genel"_s}, kur, {u"Gone"_s, u"0"_s, u"Diger"_s}}},
    };
    for (const auto& c : cases) {
        dir.write(u"child.fr3"_s, R"(<inherited ParentReport="base.fr3">)" + c.variables + "</inherited>");
        const Template t = loadTemplate(dir.file(u"child.fr3"_s));
        std::vector<V> got;
        for (const Variable& v : t.variables)
            got.emplace_back(v.name, v.value, v.category);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

// ParentReport as written in the field: relative Windows paths from the child's folder, other
// letter case, absolute Windows paths; a file of that name in the working directory is not it.
TEST(TemplateReader, ParentReportPathsAsWritten) {
    TempDir dir;
    QDir(dir.path()).mkpath(u"reports"_s);
    QDir(dir.path()).mkpath(u"shared"_s);
    QDir(dir.path()).mkpath(u"elsewhere"_s);
    const auto parent = [](const char* name) -> QByteArray {
        return QByteArray(R"(<TfrxReport ReportOptions.Name=")") + name + R"("/>)";
    };
    dir.write(u"shared/Common.fr3"_s, parent("shared"));
    dir.write(u"reports/Base.fr3"_s, parent("beside"));
    dir.write(u"elsewhere/Base.fr3"_s, parent("elsewhere"));
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(dir.file(u"elsewhere"_s));
    const std::pair<const char*, QString> cases[] = {
        {R"(..\shared\Common.fr3)", u"shared"_s},
        {R"(Base.fr3)", u"beside"_s},
        {R"(base.FR3)", u"beside"_s},
        {R"(D:\Raporlar\Ortak\Base.fr3)", u"beside"_s},
        {R"(..\elsewhere\Base.fr3)", u"elsewhere"_s},
    };
    for (const auto& [written, expected] : cases) {
        dir.write(u"reports/child.fr3"_s, QByteArray(R"(<inherited ParentReport=")") + written + R"("/>)");
        try {
            EXPECT_EQ(loadTemplate(dir.file(u"reports/child.fr3"_s)).reportName, expected) << written;
        } catch (const TemplateError& e) {
            ADD_FAILURE() << written << ": " << e.what();
        }
    }
    QDir::setCurrent(cwd);
}

// Every form Picture.PropData keeps an image in, decoded to the same 3x2 red picture.
TEST(TemplateReader, PictureStorageForms) {
    const QByteArray png = imageBytes("PNG");
    const struct {
        QString storedAs;
        QString propData;
        QString format;
    } cases[] = {
        {u"TPNGObject"_s, picturePropData("TPNGObject", png, false), u"png"_s},
        {u"TBitmap"_s, picturePropData("TBitmap", imageBytes("BMP"), true), u"bmp"_s},
        {u"TJPEGImage"_s, picturePropData("TJPEGImage", imageBytes("JPEG"), true), u"jpeg"_s},
        {u"PNG"_s, PropBuilder().name("PNG").binary(png).byte(0).hex(), u"png"_s},
    };
    for (const auto& c : cases) {
        const Template t = parseTemplate(uR"(<TfrxReport><TfrxReportPage Name="P">
<TfrxPictureView Name="Pic" Width="30" Height="20" Picture.PropData="%1"/></TfrxReportPage></TfrxReport>)"_s
                                             .arg(c.propData)
                                             .toUtf8());
        ASSERT_EQ(t.pages.size(), 1);
        ASSERT_EQ(t.pages[0].objects.size(), 1);
        const PictureData& p = *t.pages[0].objects[0].picture();
        EXPECT_EQ(p.storedAs, c.storedAs);
        EXPECT_EQ(p.format, c.format) << c.storedAs.toStdString();
        const QImage image = p.image();
        EXPECT_EQ(image.size(), QSize(3, 2)) << c.storedAs.toStdString();
        if (!image.isNull()) {
            EXPECT_GT(qRed(image.pixel(1, 1)), 200) << c.storedAs.toStdString();
        }
    }
}

// Public sample templates (see samples/README.txt).
TEST(TemplateReader, PublicSamples) {
    const QString samples = QStringLiteral(VARNELO_SOURCE_DIR "/tests/report/samples/");

    const Template old = loadTemplate(samples + u"agenda-report.fr3"_s);
    ASSERT_EQ(old.datasets.size(), 1); // from the root's PropData
    EXPECT_EQ(old.datasets[0].dataSet, u"Form1.frxDBDataset1"_s);
    EXPECT_EQ(old.datasets[0].dataSetName, u"frxDBDataset1"_s);
    ASSERT_EQ(old.pages.size(), 1);
    EXPECT_DOUBLE_EQ(old.pages[0].paperWidth, 209.973333333333);
    ASSERT_EQ(old.pages[0].objects.size(), 3);
    const ReportObject& memo = old.pages[0].objects[0];
    EXPECT_EQ(memo.memo()->text, u"[frxDBDataset1.\"NOME\"]"_s); // 3.x Memo.Text
    EXPECT_DOUBLE_EQ(memo.rect.left(), 83.14966);
    EXPECT_EQ(memo.font, Font{});

    const Template gzp = loadTemplate(samples + u"gzp-price-list.fr3"_s);
    ASSERT_EQ(gzp.pages.size(), 1);
    const ReportPage& p = gzp.pages[0];
    ASSERT_EQ(p.bands.size(), 4);
    const Band& title = *p.findBand(u"ReportTitle1");
    EXPECT_EQ(title.kind, BandKind::ReportTitle);
    EXPECT_DOUBLE_EQ(title.font.sizePt, 9.75);
    EXPECT_DOUBLE_EQ(object(title, u"Memo1"_s).font.sizePt, 11.25);
    EXPECT_EQ(object(title, u"Memo1"_s).memo()->hAlign, HAlign::Center);
    const Band& md = *p.findBand(u"MasterData1");
    EXPECT_EQ(md.kind, BandKind::MasterData);
    EXPECT_EQ(md.dataSetName, u"frxUserDataSet1"_s);
    EXPECT_EQ(object(md, u"Line1"_s).kind, ObjectKind::Line);
    EXPECT_TRUE(object(md, u"Line1"_s).line()->diagonal);
    ASSERT_EQ(p.objects.size(), 1);
    EXPECT_EQ(p.objects[0].memo()->text, u"Cjenik je prikazan u EUR s uračunatim PDV-om"_s);
}
