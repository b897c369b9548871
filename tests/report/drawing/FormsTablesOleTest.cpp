// Dialog controls read by expressions and query parameters, table objects laid out as their grid,
// data components placed on a report page, and OLE previews: templates written here, data in
// SQLite, the PDF read back by pdftotext and the page image by its pixels.
#include "report/drawing/Renderer.h"
#include "report/export/PdfExport.h"
#include "report/export/ReportRun.h"
#include "report/ReportTestUtil.h"
#include "report/template/TemplateCheck.h"
#include "report/TemplateTestUtil.h"
#include "reportdb/ReportDatabase.h"

#include <QBuffer>
#include <QRegularExpression>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;
using varnelo::test::TempDir;

namespace {

constexpr double kPtPerPx = 72.0 / 96.0;

QString pageXml(const QString& content) {
    return uR"(<TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
%1
</TfrxReportPage>)"_s.arg(content);
}

// Words of the first page with the top-left corner pdftotext -bbox gives them, in points.
QMultiMap<QString, QPointF> wordsOf(const QString& pdf) {
    const QString html =
        test::runTool(u"pdftotext"_s, {u"-bbox"_s, u"-f"_s, u"1"_s, u"-l"_s, u"1"_s, pdf, u"-"_s}).out;
    static const QRegularExpression word(
        uR"re(<word xMin="([\d.]+)" yMin="([\d.]+)"[^>]*>([^<]*)</word>)re"_s);
    QMultiMap<QString, QPointF> words;
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        words.insert(m.captured(3), QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()));
    }
    return words;
}

class FormsTablesOleTest : public ::testing::Test {
protected:
    void SetUp() override { database.setConnectionString(test::writeSalesDatabase(dir.file(u"sales.db"_s))); }

    std::pair<ReportRun, QString> render(const QString& xml, const QString& name) {
        dir.write(name, xml.toUtf8());
        EngineSettings settings;
        settings.now = QDateTime(QDate(2026, 12, 13), QTime(8, 32, 5));
        ReportRun run = runReport(dir.file(name), database, settings);
        const auto file = exportRunPdf(run, dir.path());
        return {std::move(run), file ? file->path : QString()};
    }

    TempDir dir;
    reportdb::ReportDatabase database;
};

// The dialog is not shown; its controls' stored values reach a memo and a query's parameters.
TEST_F(FormsTablesOleTest, DialogControlsFeedMemosAndQueryParameters) {
    const QString xml = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.9.3">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="Q" UserName="Chosen" SQL.Text="SELECT customer, :D AS picked FROM sales WHERE region = :REG ORDER BY id LIMIT 2">
      <Parameters>
        <item Name="REG" DataType="ftString" Expression="&lt;Edit1.Text&gt;"/>
        <item Name="D" DataType="ftDate" Expression="&lt;DateEdit1.Date&gt;"/>
      </Parameters>
    </TfrxADOQuery>
  </TfrxDataPage>
  %1
  <TfrxDialogPage Name="Ask" Caption="Report options">
    <TfrxLabelControl Name="Label1" Caption="Region"/>
    <TfrxEditControl Name="Edit1" Text="Region 2"/>
    <TfrxCheckBoxControl Name="CheckBox1" Checked="True"/>
    <TfrxComboBoxControl Name="ComboBox1" Items.Text="Daily&#13;&#10;Weekly&#13;&#10;" ItemIndex="1"/>
    <TfrxDateEditControl Name="DateEdit1" Date="46000"/>
    <TfrxButtonControl Name="OK" ModalResult="1" OnClick="OKClick"/>
  </TfrxDialogPage>
</TfrxReport>)"_s.arg(pageXml(uR"(
    <TfrxReportTitle Name="T" Top="0" Height="30" Width="718">
      <TfrxMemoView Name="Head" Left="0" Top="0" Width="700" Height="20" Text="[Label1.Caption]: [Edit1.Text] | [IIF(CheckBox1.Checked, 'totals', 'none')] | [ComboBox1.Text] | [FormatDateTime('yyyy-mm-dd', &lt;DateEdit1.Date&gt;)]"/>
    </TfrxReportTitle>
    <TfrxMasterData Name="MD" Top="50" Height="20" Width="718" DataSet="Q" DataSetName="Chosen">
      <TfrxMemoView Name="Row" Left="0" Top="0" Width="700" Height="20" Text="[Chosen.&#34;customer&#34;] picked [Chosen.&#34;picked&#34;]"/>
    </TfrxMasterData>)"_s));
    auto [run, pdf] = render(xml, u"Dialog.fr3"_s);
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    const QString text = test::pdfPages(pdf).join(u'\n');
    EXPECT_TRUE(text.contains(u"Region: Region 2 | totals | Weekly | 2025-12-09"_s)) << text.toStdString();
    // Region 2 holds the sales 21..40.
    EXPECT_TRUE(text.contains(u"Customer 021 picked 2025-12-09"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Customer 022 picked"_s)) << text.toStdString();
    EXPECT_FALSE(text.contains(u"Customer 001"_s)) << text.toStdString();
    // the OK button's OnClick runs as the form closes
    EXPECT_EQ(unsupportedFeatures(run.report), QStringList());
}

// A 2 x 3 table in a data band: each row of data prints the grid at the table's place, cells at
// their column and row offsets, a bound cell showing the row's field; a spanning cell covers the
// cell beside it.
TEST_F(FormsTablesOleTest, TableCellsPrintInTheirGrid) {
    const QString xml = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.9.3">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="Q" UserName="Sales" SQL.Text="SELECT id, customer, amount FROM sales WHERE id &lt;= 2 ORDER BY id"/>
  </TfrxDataPage>
  %1
</TfrxReport>)"_s.arg(pageXml(uR"(
    <TfrxMasterData Name="MD" Top="100" Height="90" Width="718" DataSet="Q" DataSetName="Sales">
      <TfrxTableObject Name="Table1" Left="20" Top="5" Width="400" Height="70">
        <TfrxTableColumn Name="C1" Width="150"/>
        <TfrxTableColumn Name="C2" Width="250"/>
        <TfrxTableRow Name="R1" Height="20">
          <TfrxTableCell Name="NameLabel" Text="Name" Frame.Typ="15"/>
          <TfrxTableCell Name="NameValue" DataSet="Q" DataSetName="Sales" DataField="customer" Frame.Typ="15"/>
        </TfrxTableRow>
        <TfrxTableRow Name="R2" Height="20">
          <TfrxTableCell Name="AmountLabel" Text="Amount" Fill.BackColor="15790320"/>
          <TfrxTableCell Name="AmountValue" Text="[Sales.&#34;id&#34;] x [Sales.&#34;amount&#34;]" HAlign="haRight"/>
        </TfrxTableRow>
        <TfrxTableRow Name="R3" Height="30">
          <TfrxTableCell Name="Note" ColSpan="2" Text="Spanning note"/>
          <TfrxTableCell Name="Covered" Text="Covered"/>
        </TfrxTableRow>
      </TfrxTableObject>
    </TfrxMasterData>)"_s));
    auto [run, pdf] = render(xml, u"Table.fr3"_s);
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    EXPECT_TRUE(unsupportedFeatures(run.report).isEmpty())
        << unsupportedFeatures(run.report).join(u'\n').toStdString();

    const auto words = wordsOf(pdf);
    ASSERT_EQ(words.count(u"Name"_s), 2);
    ASSERT_EQ(words.count(u"Spanning"_s), 2);
    EXPECT_FALSE(words.contains(u"Covered"_s));
    // QMultiMap gives the latest insert first: the last value is the first in reading order.
    const auto first = [&](const QString& w) { return words.values(w).last(); };
    const QPointF name1 = first(u"Name"_s);
    const QPointF name2 = words.values(u"Name"_s).first();
    // Left margin 10 mm, table at 20 px, text padding 2 px.
    const double left = 10 * 72 / 25.4 + (20 + 2) * kPtPerPx;
    EXPECT_NEAR(name1.x(), left, 1.0);
    EXPECT_NEAR(first(u"Customer"_s).x() - name1.x(), 150 * kPtPerPx, 1.0);
    EXPECT_NEAR(first(u"Amount"_s).y() - name1.y(), 20 * kPtPerPx, 1.0);
    EXPECT_NEAR(first(u"Spanning"_s).y() - name1.y(), 40 * kPtPerPx, 1.0);
    EXPECT_NEAR(name2.y() - name1.y(), 90 * kPtPerPx, 1.0); // the next row of data
    EXPECT_NEAR(name2.x(), name1.x(), 0.1);
    const QString text = test::pdfPages(pdf).join(u'\n');
    EXPECT_TRUE(text.contains(u"Customer 001"_s) && text.contains(u"Customer 002"_s)) << text.toStdString();
    // The right-aligned cell ends at the grid's right edge, less its padding.
    const auto amount = std::find_if(run.prepared.pages[0].items.begin(), run.prepared.pages[0].items.end(),
                                     [](const PreparedItem& i) { return i.name == u"AmountValue"_s; });
    ASSERT_NE(amount, run.prepared.pages[0].items.end());
    EXPECT_NEAR(amount->rect.left(), 10 * kPixelsPerMm + 20 + 150, 0.01);
    EXPECT_NEAR(amount->rect.width(), 250, 0.01);
    const auto note = std::find_if(run.prepared.pages[0].items.begin(), run.prepared.pages[0].items.end(),
                                   [](const PreparedItem& i) { return i.name == u"Note"_s; });
    ASSERT_NE(note, run.prepared.pages[0].items.end());
    EXPECT_NEAR(note->rect.width(), 400, 0.01);
    EXPECT_NEAR(note->rect.height(), 30, 0.01);
}

// In a stretched band a cell that grows with its text makes its whole row taller and moves the
// rows below it, and the band, down.
TEST_F(FormsTablesOleTest, GrowingCellPushesTheRowsBelowDown) {
    const QString xml = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.9.3">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="Q" UserName="Sales" SQL.Text="SELECT id, customer FROM sales WHERE id &lt;= 2 ORDER BY id"/>
  </TfrxDataPage>
  %1
</TfrxReport>)"_s.arg(pageXml(uR"(
    <TfrxMasterData Name="MD" Top="100" Height="50" Width="718" DataSet="Q" DataSetName="Sales" Stretched="True">
      <TfrxTableObject Name="Table1" Left="0" Top="0">
        <TfrxTableColumn Width="80"/>
        <TfrxTableColumn Width="200"/>
        <TfrxTableRow Height="20">
          <TfrxTableCell Name="Long" StretchMode="smActualHeight" Text="[IIF(&lt;Sales.&#34;id&#34;&gt; = 1, 'one two three four five six seven eight nine ten', 'short')]"/>
          <TfrxTableCell Name="Beside" DataSetName="Sales" DataField="customer"/>
        </TfrxTableRow>
        <TfrxTableRow Height="20">
          <TfrxTableCell Name="Below" Text="below"/>
          <TfrxTableCell Name="BelowRight" Text="right"/>
        </TfrxTableRow>
      </TfrxTableObject>
    </TfrxMasterData>)"_s));
    auto [run, pdf] = render(xml, u"Grow.fr3"_s);
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    ASSERT_EQ(run.prepared.pages.size(), 1u);
    std::vector<QRectF> rects[4]; // Long, Beside, Below, BelowRight per printed row
    const QStringList names{u"Long"_s, u"Beside"_s, u"Below"_s, u"BelowRight"_s};
    for (const PreparedItem& item : run.prepared.pages[0].items)
        if (const qsizetype i = names.indexOf(item.name); i >= 0) rects[i].push_back(item.rect);
    for (const auto& r : rects)
        ASSERT_EQ(r.size(), 2u);
    // First row of data: the long text wraps, its row grows and takes the cell beside it along.
    EXPECT_GT(rects[0][0].height(), 40);
    EXPECT_EQ(rects[1][0].height(), rects[0][0].height());
    EXPECT_NEAR(rects[2][0].top(), rects[0][0].bottom(), 0.01);
    EXPECT_NEAR(rects[3][0].top(), rects[0][0].bottom(), 0.01);
    EXPECT_NEAR(rects[2][0].height(), 20, 0.01);
    // The band grew to the table's new bottom: the second row of data starts below it and keeps
    // its design.
    EXPECT_NEAR(rects[0][1].top() - rects[0][0].top(), std::max(50.0, rects[0][0].height() + 20), 0.01);
    EXPECT_NEAR(rects[0][1].height(), 20, 0.01);
    EXPECT_NEAR(rects[2][1].top(), rects[0][1].top() + 20, 0.01);
    const QString text = test::pdfPages(pdf).join(u'\n');
    EXPECT_TRUE(text.contains(u"seven"_s) && text.contains(u"ten"_s)) << text.toStdString();
}

// An older template keeps its data components on the report page: they are data, not objects.
// A query on a database of a driver we lack reads the default connection; a table linked to a
// master reads the master row's part.
TEST_F(FormsTablesOleTest, DataComponentsOnAReportPageRun) {
    const QString xml = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="3.20">
  %1
</TfrxReport>)"_s.arg(pageXml(uR"(
    <TfrxDBXDatabase Name="Dbx" DriverName="Interbase" ConnectionName="IBConnection" Params.Text="Database=c:\data\sales.gdb&#13;&#10;User_Name=sysdba" LoginPrompt="False" Left="0" Top="0" Width="28" Height="28"/>
    <TfrxDBXQuery Name="Q" UserName="Sales" Database="Dbx" SQL.Text="SELECT id, customer FROM sales WHERE id &lt;= 3 ORDER BY id" Left="40" Top="0" Width="28" Height="28"/>
    <TfrxADOTable Name="T" UserName="Items" TableName="items" Master="Q" MasterFields="sale_id=id" Left="80" Top="0" Width="28" Height="28"/>
    <TfrxMasterData Name="MD" Top="100" Height="20" Width="718" DataSet="Q" DataSetName="Sales">
      <TfrxMemoView Name="M" Left="0" Top="0" Width="300" Height="20" Text="[Sales.&#34;customer&#34;]"/>
    </TfrxMasterData>
    <TfrxDetailData Name="DD" Top="140" Height="20" Width="718" DataSet="T" DataSetName="Items">
      <TfrxMemoView Name="D" Left="40" Top="0" Width="300" Height="20" Text="[Items.&#34;item&#34;]"/>
    </TfrxDetailData>)"_s));
    auto [run, pdf] = render(xml, u"Old.fr3"_s);
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    QStringList lines = test::pdfPages(pdf).join(u'\n').split(u'\n', Qt::SkipEmptyParts);
    for (QString& l : lines)
        l = l.trimmed();
    const QStringList expected{u"Customer 001"_s, u"Item 1.1"_s, u"Customer 002"_s,
                               u"Item 2.1"_s,     u"Item 2.2"_s, u"Customer 003"_s,
                               u"Item 3.1"_s,     u"Item 3.2"_s, u"Item 3.3"_s};
    EXPECT_EQ(lines, expected) << lines.join(u'\n').toStdString();
    ASSERT_EQ(run.prepared.pages.size(), 1u);
    for (const PreparedItem& item : run.prepared.pages[0].items)
        EXPECT_TRUE(item.name == u"M"_s || item.name == u"D"_s) << item.name.toStdString();
    const QStringList check = unsupportedFeatures(run.report);
    ASSERT_EQ(check.size(), 2) << check.join(u'\n').toStdString();
    EXPECT_TRUE(check[0].startsWith(u"Database \"Dbx\" (TfrxDBXDatabase, driver \"Interbase\")"_s));
    EXPECT_TRUE(check[1].startsWith(u"Query \"Q\" (TfrxDBXQuery)"_s));
}

// An OLE object is drawn from the preview its container stored: a bare bitmap (as presentation
// data keeps it) or a PNG, wherever it sits in the stored data. A metafile preview is listed.
TEST_F(FormsTablesOleTest, OlePreviewIsDrawn) {
    // 4 x 4 pixels, 24 bits, bottom-up rows of blue-green-red triples: all red.
    QByteArray dib = test::PropBuilder()
                         .le<quint32>(40)
                         .le<qint32>(4)
                         .le<qint32>(4)
                         .le<quint16>(1)
                         .le<quint16>(24)
                         .le<quint32>(0)
                         .le<quint32>(48)
                         .le<qint32>(3780)
                         .le<qint32>(3780)
                         .le<quint32>(0)
                         .le<quint32>(0)
                         .bytes();
    for (int i = 0; i < 16; ++i)
        dib.append("\x00\x00\xFF", 3);
    QByteArray png;
    {
        QImage green(5, 5, QImage::Format_RGB32);
        green.fill(Qt::green);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        green.save(&buffer, "PNG");
    }
    QByteArray emf(44, '\0');
    emf[0] = 1;
    emf.replace(40, 4, " EMF");
    // Container bytes around the preview, as a compound document and its presentation header.
    const QByteArray before = QByteArray::fromHex("D0CF11E0A1B11AE1") + QByteArray(60, '\x11') +
                              QByteArray::fromHex("FFFFFFFF08000000");
    const auto ole = [&](const QByteArray& preview) {
        return test::PropBuilder()
            .name("OleObject")
            .binary(before + preview + QByteArray(32, '\0'))
            .byte(0)
            .hex();
    };
    const QString xml = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.9.3">
  %1
</TfrxReport>)"_s.arg(pageXml(uR"(
    <TfrxReportTitle Name="T" Top="0" Height="200" Width="718">
      <TfrxOLEView Name="Dib" Left="0" Top="0" Width="100" Height="100" PropData="%1"/>
      <TfrxOLEView Name="Png" Left="200" Top="0" Width="100" Height="100" PropData="%2"/>
      <TfrxOLEView Name="Meta" Left="400" Top="0" Width="100" Height="100" Frame.Typ="15" PropData="%3"/>
    </TfrxReportTitle>)"_s.arg(ole(dib), ole(png), ole(emf))));
    auto [run, pdf] = render(xml, u"Ole.fr3"_s);
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    ASSERT_EQ(run.prepared.pages.size(), 1u);
    const QImage image = renderPage(run.prepared.pages[0], 96);
    const int top = qRound(10 * kPixelsPerMm), left = qRound(10 * kPixelsPerMm);
    EXPECT_EQ(image.pixelColor(left + 50, top + 50), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(left + 250, top + 50), QColor(Qt::green));
    EXPECT_EQ(image.pixelColor(left + 450, top + 50), QColor(Qt::white));
    EXPECT_EQ(
        unsupportedFeatures(run.report),
        QStringList{u"OLE object \"Meta\" (TfrxOLEView) on band \"T\": its preview is a metafile (emf), "
                    u"drawn as an empty frame"_s});
    // The PDF carries the previews as images.
    const QString images = test::runTool(u"pdfimages"_s, {u"-list"_s, pdf}).out;
    static const QRegularExpression row(uR"(^\s*1\s+\d+\s+image\s+(\d+)\s+(\d+))"_s,
                                        QRegularExpression::MultilineOption);
    QStringList sizes;
    for (auto it = row.globalMatch(images); it.hasNext();) {
        const auto m = it.next();
        sizes << m.captured(1) + u'x' + m.captured(2);
    }
    EXPECT_EQ(sizes, (QStringList{u"4x4"_s, u"5x5"_s})) << images.toStdString();
}

} // namespace
