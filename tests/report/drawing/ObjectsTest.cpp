// Barcodes, sub-reports, columns, overlays and rich text end to end: templates written here, data
// in SQLite, the output read back by independent tools (zbarimg decodes the codes from page
// images, pdftotext gives the layout).
#include "report/drawing/Renderer.h"
#include "report/EngineTestUtil.h"
#include "report/export/PdfExport.h"
#include "report/export/ReportRun.h"
#include "report/ReportTestUtil.h"
#include "report/template/TemplateCheck.h"
#include "report/TemplateTestUtil.h"
#include "reportdb/ReportDatabase.h"

#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;
using varnelo::test::TempDir;

namespace {

using test::fixedSettings;

// A report page on A4 with 10 mm margins around the given bands.
QString reportXml(const QString& pages, const QString& data = {}) {
    return uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="Q" UserName="Sales" SQL.Text="SELECT id, region, customer, amount FROM sales ORDER BY id"/>
    <TfrxADOQuery Name="I" UserName="Items" SQL.Text="SELECT sale_id, item, qty FROM items ORDER BY sale_id, item"/>
    %1
  </TfrxDataPage>
  %2
</TfrxReport>
)"_s.arg(data, pages);
}

QString page(const QString& bands, const QString& attributes = {}, const QString& name = u"Page1"_s) {
    return uR"(<TfrxReportPage Name="%1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10" %2>
%3
</TfrxReportPage>)"_s.arg(name, attributes, bands);
}

// UTF-16LE hex, as 2D codes keep their text.
QString hexData(const QString& text) {
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return QString::fromLatin1(bytes.toHex().toUpper());
}

// Symbols zbarimg finds in an image, "TYPE:data" each.
QStringList decode(const QString& image) {
    const test::ToolResult r = test::runTool(u"zbarimg"_s, {u"-q"_s, image});
    QStringList symbols = r.out.split(u'\n', Qt::SkipEmptyParts);
    symbols.sort();
    return symbols;
}

// Line of pdftotext -layout output holding needle.
qsizetype lineOf(const QStringList& lines, const QString& needle) {
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].contains(needle)) return i;
    return -1;
}

class ObjectsTest : public ::testing::Test {
protected:
    void SetUp() override { database.setConnectionString(test::writeSalesDatabase(dir.file(u"sales.db"_s))); }

    std::pair<ReportRun, QString> render(const QString& xml, const QString& name) {
        dir.write(name, xml.toUtf8());
        ReportRun run = runReport(dir.file(name), database, fixedSettings());
        const auto file = exportRunPdf(run, dir.path());
        return {std::move(run), file ? file->path : QString()};
    }

    TempDir dir;
    reportdb::ReportDatabase database;
};

// Codes drawn into a page image by the renderer and, through the PDF, by poppler: zbarimg reads
// back what the template says, including per-row values and a rotated code.
TEST_F(ObjectsTest, BarcodesDecodeToTheirData) {
    const QString qrText = u"Varnelo rapor: Çağrı Şahin ğüşıöç 42"_s;
    const QString bands = uR"(
    <TfrxReportTitle Name="T" Top="0" Height="280" Width="718">
      <TfrxBarcode2DView Name="QR" Left="0" Top="0" Width="150" Height="150" BarType="bcCodeQR" HexData="%1"/>
      <TfrxBarCodeView Name="EAN" Left="200" Top="0" Width="180" Height="90" BarType="bcCodeEAN13" Text="590123412345" Zoom="2"/>
      <TfrxBarCodeView Name="C128" Left="200" Top="120" Width="240" Height="60" BarType="bcCode128" Text="Varnelo-128" Zoom="2"/>
      <TfrxBarCodeView Name="Rot" Left="560" Top="0" Width="60" Height="260" BarType="bcCode39" Text="ROT39" Rotation="90" Zoom="2"/>
      <TfrxBarcode2DView Name="Maxi" Left="0" Top="170" Width="100" Height="100" BarType="bcCodeMaxiCode" Text="Hexagons and rings"/>
    </TfrxReportTitle>
    <TfrxMasterData Name="MD" Top="300" Height="60" Width="718" DataSet="Q" DataSetName="Sales" Filter="&lt;Sales.&#34;id&#34;&gt; &lt;= 2">
      <TfrxBarCodeView Name="Row" Left="0" Top="5" Width="300" Height="50" BarType="bcCode128" Expression="&lt;Sales.&#34;customer&#34;&gt;" Zoom="2" AutoSize="False"/>
    </TfrxMasterData>)"_s.arg(hexData(qrText));
    auto [run, pdf] = render(reportXml(page(bands)), u"Codes.fr3"_s);
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    ASSERT_EQ(run.prepared.pages.size(), 1u);
    for (const PreparedItem& item : run.prepared.pages[0].items)
        EXPECT_TRUE(item.barcode) << item.name.toStdString();
    // MaxiCode, which zbar does not read, is drawn as hexagons around rings.
    const auto maxi = std::find_if(run.prepared.pages[0].items.begin(), run.prepared.pages[0].items.end(),
                                   [](const PreparedItem& i) { return i.name == u"Maxi"_s; });
    ASSERT_NE(maxi, run.prepared.pages[0].items.end());
    ASSERT_TRUE(maxi->barcode);
    EXPECT_GT(maxi->barcode->hexagons.size(), 100u);
    EXPECT_EQ(maxi->barcode->circles.size(), 3u);

    const QStringList expected{u"CODE-128:Customer 001"_s, u"CODE-128:Customer 002"_s,
                               u"CODE-128:Varnelo-128"_s,  u"CODE-39:ROT39"_s,
                               u"EAN-13:5901234123457"_s,  u"QR-Code:"_s + qrText};
    const QString image = dir.file(u"codes.png"_s);
    ASSERT_TRUE(renderPage(run.prepared.pages[0], 200).save(image));
    EXPECT_EQ(decode(image), expected);
    ASSERT_EQ(test::runTool(u"pdftoppm"_s,
                            {u"-png"_s, u"-r"_s, u"200"_s, u"-singlefile"_s, pdf, dir.file(u"codes-pdf"_s)})
                  .exitCode,
              0);
    EXPECT_EQ(decode(dir.file(u"codes-pdf.png"_s)), expected);
    // Human-readable text is text in the PDF.
    const QString text = test::pdfPages(pdf).join(u'\n');
    EXPECT_TRUE(text.contains(u"Varnelo-128"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"901234"_s)) << text.toStdString();
}

// Data a symbology cannot hold and unknown bar types: the frame and text are drawn and the run's
// error list names the object.
TEST_F(ObjectsTest, BadBarcodesAreReportedAndDrawnAsText) {
    const QString bands = uR"(
    <TfrxReportTitle Name="T" Top="0" Height="200" Width="718">
      <TfrxBarCodeView Name="BadEan" Left="0" Top="0" Width="200" Height="60" BarType="bcCodeEAN13" Text="NOT-A-NUMBER" Frame.Typ="15"/>
      <TfrxBarCodeView Name="Strange" Left="0" Top="80" Width="200" Height="60" BarType="bcCodeTelepen" Text="TELEPEN DATA" Frame.Typ="15"/>
      <TfrxBarCodeView Name="Empty" Left="0" Top="150" Width="200" Height="40" BarType="bcCode128" Text=""/>
    </TfrxReportTitle>)"_s;
    auto [run, pdf] = render(reportXml(page(bands)), u"Bad.fr3"_s);
    ASSERT_EQ(run.errors.size(), 2) << run.errors.join(u'\n').toStdString();
    EXPECT_TRUE(run.errors[0].contains(u"\"BadEan\""_s) && run.errors[0].contains(u"bcCodeEAN13"_s))
        << run.errors[0].toStdString();
    EXPECT_TRUE(run.errors[1].contains(u"\"Strange\""_s) && run.errors[1].contains(u"bcCodeTelepen"_s))
        << run.errors[1].toStdString();
    const QString text = test::pdfPages(pdf).join(u'\n');
    EXPECT_TRUE(text.contains(u"NOT-A-NUMBER"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"TELEPEN DATA"_s)) << text.toStdString();

    // varneloctl check lists the bar type it does not know, and nothing of the rest.
    const QStringList lines = unsupportedFeatures(run.report);
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].contains(u"bcCodeTelepen"_s));
}

// A sub-report in the master band prints that row's items beside it; its page does not print on
// its own, and the report goes on below the longer of band and sub-report.
TEST_F(ObjectsTest, SubreportPrintsItsBandsInsideTheMasterRow) {
    const QString main = page(uR"(
    <TfrxMasterData Name="MD" Top="100" Height="20" Width="718" DataSet="Q" DataSetName="Sales" Filter="&lt;Sales.&#34;id&#34;&gt; &lt;= 4">
      <TfrxMemoView Name="S" Left="0" Top="0" Width="150" Height="20" Text="Sale [Sales.&#34;id&#34;]"/>
      <TfrxSubreport Name="Sub" Left="300" Top="0" Width="300" Height="20" Page="ItemsPage"/>
    </TfrxMasterData>
    <TfrxReportSummary Name="Sum" Top="200" Height="20" Width="718">
      <TfrxMemoView Name="E" Left="0" Top="0" Width="200" Height="20" Text="End of list"/>
    </TfrxReportSummary>)"_s);
    const QString sub = page(uR"(
    <TfrxMasterData Name="IB" Top="50" Height="20" Width="300" DataSet="I" DataSetName="Items" Filter="&lt;Items.&#34;sale_id&#34;&gt; = &lt;Sales.&#34;id&#34;&gt;">
      <TfrxMemoView Name="IM" Left="0" Top="0" Width="200" Height="20" Text="[Items.&#34;item&#34;] x[Items.&#34;qty&#34;]"/>
    </TfrxMasterData>
    <TfrxReportSummary Name="IS" Top="100" Height="20" Width="300">
      <TfrxMemoView Name="ISM" Left="0" Top="0" Width="200" Height="20" Text="[COUNT(IB)] items"/>
    </TfrxReportSummary>)"_s,
                             {}, u"ItemsPage"_s);
    auto [run, pdf] = render(reportXml(main + sub), u"Sub.fr3"_s);
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    EXPECT_EQ(test::pdfPageCount(pdf), 1);
    const QStringList lines = test::pdfPages(pdf).value(0).split(u'\n');

    // Each sale's first item on its line, further items below, then the sub-report's summary.
    struct Row {
        QString left, right;
    };
    const std::vector<Row> rows{
        {u"Sale 1"_s, u"Item 1.1 x2"_s}, {{}, u"1 items"_s},     {u"Sale 2"_s, u"Item 2.1 x2"_s},
        {{}, u"Item 2.2 x4"_s},          {{}, u"2 items"_s},     {u"Sale 3"_s, u"Item 3.1 x2"_s},
        {{}, u"Item 3.2 x4"_s},          {{}, u"Item 3.3 x6"_s}, {{}, u"3 items"_s},
        {u"Sale 4"_s, u"0 items"_s},     {u"End of list"_s, {}}};
    qsizetype previous = -1;
    const qsizetype column = lines[lineOf(lines, u"Item 1.1"_s)].indexOf(u"Item 1.1"_s);
    for (const Row& r : rows) {
        const QString key = r.right.isEmpty() ? r.left : r.right;
        const qsizetype at = lineOf(lines, key);
        ASSERT_GT(at, previous) << key.toStdString() << "\n" << lines.join(u'\n').toStdString();
        if (!r.left.isEmpty()) {
            EXPECT_TRUE(lines[at].trimmed().startsWith(r.left)) << lines[at].toStdString();
        }
        if (!r.right.isEmpty()) {
            EXPECT_EQ(lines[at].indexOf(r.right), column) << lines[at].toStdString();
            if (r.left.isEmpty()) {
                EXPECT_TRUE(lines[at].trimmed().startsWith(r.right)) << lines[at].toStdString();
            }
        }
        previous = at;
    }
    // The sub-report's rows are placed by the object: 300 px right of the band.
    for (const PreparedItem& item : run.prepared.pages[0].items) {
        if (item.name == u"IM"_s) {
            EXPECT_NEAR(item.rect.left(), 10 * kPixelsPerMm + 300, 0.01);
        }
    }
}

// Page columns: rows run down the first column, then the second, then onto the next page; each
// column has its column header. A data band with columns puts its rows side by side.
TEST_F(ObjectsTest, PageColumnsAndBandColumns) {
    const QString bands = uR"(
    <TfrxColumnHeader Name="CH" Top="20" Height="20" Width="340">
      <TfrxMemoView Name="CHM" Left="0" Top="0" Width="200" Height="20" Text="Customer list"/>
    </TfrxColumnHeader>
    <TfrxMasterData Name="MD" Top="100" Height="40" Width="340" DataSet="Q" DataSetName="Sales">
      <TfrxMemoView Name="M" Left="0" Top="0" Width="200" Height="20" Text="[Sales.&#34;customer&#34;]"/>
    </TfrxMasterData>
    <TfrxReportSummary Name="Sum" Top="200" Height="20" Width="718">
      <TfrxMemoView Name="E" Left="0" Top="0" Width="300" Height="20" Text="[COUNT(MD)] customers"/>
    </TfrxReportSummary>)"_s;
    auto [run, pdf] = render(reportXml(page(bands, u"Columns=\"2\" ColumnWidth=\"95\""_s)), u"Cols.fr3"_s);
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    ASSERT_EQ(test::pdfPageCount(pdf), 2);
    const QStringList pages = test::pdfPages(pdf);
    ASSERT_EQ(pages.size(), 2);
    auto customer = [](int i) { return u"Customer %1"_s.arg(i, 3, 10, QChar(u'0')); };

    // Body: 277 mm less the column header, rows of 40 px.
    const int perColumn = int((277 * kPixelsPerMm - 20) / 40);
    QStringList first = pages[0].split(u'\n');
    EXPECT_EQ(first[lineOf(first, u"Customer list"_s)].count(u"Customer list"_s), 2);
    for (int i = 1; i <= perColumn; ++i) {
        const QString& line = first.value(lineOf(first, customer(i)));
        const QRegularExpression pair(u"^\\s*%1\\s+%2\\s*$"_s.arg(customer(i), customer(i + perColumn)));
        EXPECT_TRUE(pair.match(line).hasMatch()) << line.toStdString();
    }
    const QStringList second = pages[1].split(u'\n');
    EXPECT_GE(lineOf(second, customer(2 * perColumn + 1)), 0);
    EXPECT_GE(lineOf(second, customer(60)), 0);
    EXPECT_GT(lineOf(second, u"60 customers"_s), lineOf(second, customer(60)));

    // Band columns: three cells a row, across then down.
    const QString cells = uR"(
    <TfrxMasterData Name="MD" Top="100" Height="30" Width="240" Columns="3" ColumnWidth="240" ColumnGap="0" DataSet="Q" DataSetName="Sales" Filter="&lt;Sales.&#34;id&#34;&gt; &lt;= 7">
      <TfrxMemoView Name="M" Left="0" Top="0" Width="200" Height="20" Text="[Sales.&#34;customer&#34;]"/>
    </TfrxMasterData>
    <TfrxFooter Name="F" Top="200" Height="20" Width="718">
      <TfrxMemoView Name="FM" Left="0" Top="0" Width="300" Height="20" Text="Footer"/>
    </TfrxFooter>)"_s;
    auto [run2, pdf2] = render(reportXml(page(cells)), u"Cells.fr3"_s);
    EXPECT_TRUE(run2.errors.isEmpty()) << run2.errors.join(u'\n').toStdString();
    const QStringList lines = test::pdfPages(pdf2).value(0).split(u'\n', Qt::SkipEmptyParts);
    QStringList simplified;
    for (const QString& l : lines)
        simplified << l.simplified();
    EXPECT_EQ(simplified,
              QStringList({u"Customer 001 Customer 002 Customer 003"_s,
                           u"Customer 004 Customer 005 Customer 006"_s, u"Customer 007"_s, u"Footer"_s}));
}

// The overlay is on every page, behind the other items or, with PrintOnTop, above them.
TEST_F(ObjectsTest, OverlayOnEveryPage) {
    for (const bool onTop : {false, true}) {
        const QString bands = uR"(
    <TfrxOverlay Name="O" Top="500" Height="300" Width="718" PrintOnTop="%1">
      <TfrxMemoView Name="Mark" Left="100" Top="200" Width="400" Height="40" Font.Height="-32" Text="CONFIDENTIAL"/>
    </TfrxOverlay>
    <TfrxMasterData Name="MD" Top="100" Height="40" Width="718" DataSet="Q" DataSetName="Sales">
      <TfrxMemoView Name="M" Left="0" Top="0" Width="200" Height="20" Text="[Sales.&#34;customer&#34;]"/>
    </TfrxMasterData>)"_s.arg(onTop ? u"True"_s : u"False"_s);
        auto [run, pdf] = render(reportXml(page(bands)), u"Overlay.fr3"_s);
        EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
        const QStringList pages = test::pdfPages(pdf);
        ASSERT_GE(pages.size(), 2);
        for (const QString& p : pages)
            EXPECT_EQ(p.count(u"CONFIDENTIAL"_s), 1) << p.toStdString();
        for (const PreparedPage& p : run.prepared.pages) {
            ASSERT_FALSE(p.items.empty());
            const PreparedItem& mark = onTop ? p.items.back() : p.items.front();
            EXPECT_EQ(mark.name, u"Mark"_s) << onTop;
            EXPECT_NEAR(mark.rect.top(), 10 * kPixelsPerMm + 200, 0.01);
        }
    }
}

} // namespace
