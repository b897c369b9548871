// The layout engine and the PDF export end to end: templates written here, data in SQLite (and
// PostgreSQL), the PDFs read back by qpdf and poppler, not by our own code.
#include "common/Error.h"
#include "report/drawing/Renderer.h"
#include "report/EngineTestUtil.h"
#include "report/export/PdfExport.h"
#include "report/export/ReportRun.h"
#include "report/job/TempFolder.h"
#include "report/layout/TextLayout.h"
#include "report/ReportTestUtil.h"
#include "report/TemplateTestUtil.h"
#include "reportdb/ReportDatabase.h"
#include "support/PostgresServer.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;
using varnelo::test::TempDir;

namespace {

// The sales list: title, page header, a group per region with its sum, the rows, a grand total
// and "Page n of m" in the page footer. Rows are tall enough for the list to take several pages.
const QString kSalesTemplate = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0" ReportOptions.Name="%REPORTNAME%">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="Q" UserName="Sales" SQL.Text="SELECT id, region, customer, amount FROM sales ORDER BY id"/>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxReportTitle Name="Title" Top="0" Height="30" Width="718">
      <TfrxMemoView Name="T1" Left="0" Top="0" Width="718" Height="26" Font.Name="Arial" Font.Height="-21" Font.Style="1" HAlign="haCenter" Text="Sales report"/>
    </TfrxReportTitle>
    <TfrxPageHeader Name="PH" Top="40" Height="22" Width="718">
      <TfrxMemoView Name="H1" Left="0" Top="0" Width="100" Height="20" Font.Style="1" Frame.Typ="8" Text="No"/>
      <TfrxMemoView Name="H2" Left="100" Top="0" Width="300" Height="20" Font.Style="1" Frame.Typ="8" Text="Customer"/>
      <TfrxMemoView Name="H3" Left="400" Top="0" Width="150" Height="20" Font.Style="1" Frame.Typ="8" HAlign="haRight" Text="Amount"/>
    </TfrxPageHeader>
    <TfrxGroupHeader Name="GH" Top="80" Height="24" Width="718" Condition="Sales.&#34;region&#34;">
      <TfrxMemoView Name="G1" Left="0" Top="2" Width="400" Height="20" Font.Style="1" Fill.BackColor="15790320" Text="Group: [Sales.&#34;region&#34;]"/>
    </TfrxGroupHeader>
    <TfrxMasterData Name="MD" Top="120" Height="%ROWHEIGHT%" Width="718" DataSet="Q" DataSetName="Sales">
      <TfrxMemoView Name="M1" Left="0" Top="0" Width="100" Height="20" Text="[Line]. [Sales.&#34;id&#34;]"/>
      <TfrxMemoView Name="M2" Left="100" Top="0" Width="300" Height="20" Font.Name="Times New Roman" Text="[Sales.&#34;customer&#34;]"/>
      <TfrxMemoView Name="M3" Left="400" Top="0" Width="150" Height="20" HAlign="haRight" DisplayFormat.Kind="fkNumeric" DisplayFormat.FormatStr="%2.2n" Text="[Sales.&#34;amount&#34;]"/>
    </TfrxMasterData>
    <TfrxGroupFooter Name="GF" Top="160" Height="24" Width="718">
      <TfrxMemoView Name="F1" Left="100" Top="2" Width="300" Height="20" Font.Style="1" Text="Total [Sales.&#34;region&#34;] ([COUNT(MD)] rows):"/>
      <TfrxMemoView Name="F2" Left="400" Top="2" Width="150" Height="20" Font.Style="1" HAlign="haRight" Frame.Typ="4" DisplayFormat.Kind="fkNumeric" DisplayFormat.FormatStr="%2.2n" Text="[SUM(&#60;Sales.&#34;amount&#34;&#62;,MD)]"/>
    </TfrxGroupFooter>
    <TfrxReportSummary Name="S" Top="200" Height="30" Width="718">
      <TfrxMemoView Name="S1" Left="100" Top="4" Width="300" Height="20" Font.Style="1" Text="Grand total:"/>
      <TfrxMemoView Name="S2" Left="400" Top="4" Width="150" Height="20" Font.Style="1" HAlign="haRight" Frame.Typ="12" Frame.Style="fsDouble" DisplayFormat.Kind="fkNumeric" DisplayFormat.FormatStr="%2.2n" Text="[SUM(&#60;Sales.&#34;amount&#34;&#62;,MD)]"/>
    </TfrxReportSummary>
    <TfrxPageFooter Name="PF" Top="260" Height="22" Width="718">
      <TfrxMemoView Name="P1" Left="0" Top="2" Width="718" Height="18" HAlign="haCenter" Font.Name="Courier New" Text="Page [Page#] of [TotalPages#][CopyName#]"/>
    </TfrxPageFooter>
  </TfrxReportPage>
</TfrxReport>
)"_s;

QString salesTemplate(int rowHeight = 40, const QString& reportName = {}) {
    return QString(kSalesTemplate)
        .replace(u"%ROWHEIGHT%"_s, QString::number(rowHeight))
        .replace(u"%REPORTNAME%"_s, reportName);
}

using test::fixedSettings;

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { database.setConnectionString(test::writeSalesDatabase(dir.file(u"sales.db"_s))); }

    QString writeTemplate(const QString& name, const QString& xml) {
        dir.write(name, xml.toUtf8());
        return dir.file(name);
    }

    // Loads, prepares and writes the PDF into the test folder.
    std::pair<ReportRun, QString> render(const QString& xml, const QString& name = u"Sales.fr3"_s) {
        ReportRun run = runReport(writeTemplate(name, xml), database, fixedSettings());
        const auto file = exportRunPdf(run, dir.path());
        return {std::move(run), file ? file->path : QString()};
    }

    TempDir dir;
    reportdb::ReportDatabase database;
};

TEST_F(EngineTest, GroupedListWithTotalsAndPageNumbers) {
    auto [run, pdf] = render(salesTemplate());
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    ASSERT_FALSE(pdf.isEmpty());
    EXPECT_EQ(QFileInfo(pdf).fileName(), u"Sales.pdf"_s);
    const QStringList pages = test::pdfPages(pdf);
    const QString all = pages.join(u'\n');
    EXPECT_EQ(test::runTool(u"qpdf"_s, {u"--check"_s, pdf}).exitCode, 0);
    const int count = test::pdfPageCount(pdf);
    ASSERT_GE(count, 3);
    EXPECT_EQ(int(run.prepared.pages.size()), count);
    int fonts = 0;
    EXPECT_TRUE(test::allFontsEmbedded(pdf, &fonts));
    EXPECT_GE(fonts, 3);
    for (int p = 0; p < count && p < pages.size(); ++p)
        EXPECT_TRUE(pages[p].contains(u"Page %1 of %2"_s.arg(p + 1).arg(count))) << pages[p].toStdString();
    EXPECT_EQ(all.count(u"Sales report"_s), 1);
    EXPECT_TRUE(pages[0].contains(u"Sales report"_s));
    // The page header repeats on every page.
    EXPECT_EQ(all.count(QRegularExpression(u"No\\s+Customer\\s+Amount"_s)), count);

    const QStringList expected{u"Group: Region 1"_s,
                               u"1. 1"_s,
                               u"Customer 001"_s,
                               u"10.25"_s,
                               u"20. 20"_s,
                               u"Total Region 1 (20 rows):"_s,
                               u"2,152.50"_s,
                               u"Group: Region 2"_s,
                               u"1. 21"_s,
                               u"Customer 021"_s,
                               u"Total Region 2 (20 rows):"_s,
                               u"6,252.50"_s,
                               u"Group: Region 3"_s,
                               u"Customer 060"_s,
                               u"615.00"_s,
                               u"Total Region 3 (20 rows):"_s,
                               u"10,352.50"_s,
                               u"Grand total:"_s,
                               u"18,757.50"_s};
    qsizetype at = 0;
    for (const QString& e : expected) {
        const qsizetype found = all.indexOf(e, at);
        EXPECT_GE(found, 0) << "missing or out of order: " << e.toStdString();
        if (found >= 0) at = found + qsizetype(e.size());
    }
    // Every row once.
    for (int i = 1; i <= 60; ++i)
        EXPECT_EQ(all.count(u"Customer %1"_s.arg(i, 3, 10, QChar(u'0'))), 1) << i;
    // Nothing below the page footer's top: the rows stop above it on every page.
    for (const PreparedPage& page : run.prepared.pages) {
        double footerTop = 0, lowestRow = 0;
        for (const PreparedItem& item : page.items) {
            if (item.name == u"P1"_s) footerTop = item.rect.top();
            if (item.name == u"M2"_s) lowestRow = std::max(lowestRow, item.rect.bottom());
        }
        EXPECT_GT(footerTop, lowestRow);
    }

    // The page as an image, kept in the build folder for a look.
    const QString png = QStringLiteral(VARNELO_BINARY_DIR) + u"/report-sales-page1"_s;
    EXPECT_EQ(test::runTool(u"pdftoppm"_s, {u"-png"_s, u"-r"_s, u"60"_s, u"-f"_s, u"1"_s, u"-l"_s, u"1"_s,
                                            u"-singlefile"_s, pdf, png})
                  .exitCode,
              0);
    EXPECT_TRUE(QFileInfo::exists(png + u".png"_s));
    EXPECT_TRUE(renderPage(run.prepared.pages[0], 60)
                    .save(QStringLiteral(VARNELO_BINARY_DIR) + u"/report-sales-page1-qt.png"_s));
}

// Master/detail with a bound parameter, headers and footers of the detail band, a stretching
// memo with word-wrapped HTML text, a child band, a filter and highlight.
TEST_F(EngineTest, MasterDetailStretchAndChild) {
    const QString xml = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="M" UserName="Master" SQL.Text="SELECT id, customer FROM sales WHERE id &lt;= 4 ORDER BY id"/>
    <TfrxADOQuery Name="D" UserName="Detail" SQL.Text="SELECT item, qty FROM items WHERE sale_id = :sid ORDER BY item">
      <Parameters><item Name="sid" DataType="ftInteger" Expression="&lt;Master.&#34;id&#34;&gt;"/></Parameters>
    </TfrxADOQuery>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="148" PaperHeight="210" Orientation="poPortrait" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxMasterData Name="MB" Top="100" Height="20" Width="500" DataSet="M" DataSetName="Master" Filter="&lt;Master.&#34;id&#34;&gt; &lt;&gt; 2" Child="C1">
      <TfrxMemoView Name="MM" Left="0" Top="0" Width="300" Height="20" Text="Sale [Master.&#34;id&#34;] for [Master.&#34;customer&#34;]"/>
    </TfrxMasterData>
    <TfrxChild Name="C1" Top="400" Height="18" Width="500">
      <TfrxMemoView Name="CM" Left="0" Top="0" Width="300" Height="18" Font.Style="2" Text="child of [Master.&#34;id&#34;]"/>
    </TfrxChild>
    <TfrxHeader Name="DH" Top="130" Height="18" Width="500">
      <TfrxMemoView Name="DHM" Left="20" Top="0" Width="200" Height="18" Font.Style="4" Text="Items"/>
    </TfrxHeader>
    <TfrxDetailData Name="DB" Top="160" Height="20" Width="500" DataSet="D" DataSetName="Detail" Stretched="True">
      <TfrxMemoView Name="DM" Left="20" Top="0" Width="120" Height="20" StretchMode="smActualHeight" AllowHTMLTags="True" Highlight.Condition="&lt;Detail.&#34;qty&#34;&gt; &gt; 4" Highlight.Font.Color="255" Text="&lt;b&gt;[Detail.&#34;item&#34;]&lt;/b&gt; with a long description that has to wrap over several lines"/>
      <TfrxMemoView Name="DQ" Left="150" Top="0" Width="60" Height="20" HAlign="haRight" Text="[Detail.&#34;qty&#34;]"/>
    </TfrxDetailData>
    <TfrxFooter Name="DF" Top="200" Height="18" Width="500">
      <TfrxMemoView Name="DFM" Left="20" Top="0" Width="200" Height="18" Text="Qty [SUM(&lt;Detail.&#34;qty&#34;&gt;,DB)]"/>
    </TfrxFooter>
  </TfrxReportPage>
</TfrxReport>
)"_s;
    auto [run, pdf] = render(xml, u"Detail.fr3"_s);
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    ASSERT_EQ(run.prepared.pages.size(), 1u);
    EXPECT_EQ(test::pdfPageCount(pdf), 1);
    const QString text = test::pdfPages(pdf).join(u'\n').simplified();
    // Sale 2 is filtered out, sale 4 has no items (and PrintIfDetailEmpty is off).
    const QStringList expected{u"Sale 1 for Customer 001"_s,
                               u"child of 1"_s,
                               u"Items"_s,
                               u"Item 1.1 with a"_s,
                               u"Qty 2"_s,
                               u"Sale 3 for Customer 003"_s,
                               u"child of 3"_s,
                               u"Items"_s,
                               u"Item 3.1"_s,
                               u"Item 3.3"_s,
                               u"Qty 12"_s};
    qsizetype at = 0;
    for (const QString& e : expected) {
        const qsizetype found = text.indexOf(e, at);
        EXPECT_GE(found, 0) << "missing or out of order: " << e.toStdString() << " in " << text.toStdString();
        if (found >= 0) at = found + qsizetype(e.size());
    }
    EXPECT_FALSE(text.contains(u"Sale 2"_s));
    EXPECT_FALSE(text.contains(u"Sale 4"_s));

    // The wrapped memos stretch their band: each detail row starts below the previous one's text.
    std::vector<const PreparedItem*> details;
    for (const PreparedItem& item : run.prepared.pages[0].items)
        if (item.name == u"DM"_s) details.push_back(&item);
    ASSERT_EQ(details.size(), 4u);
    for (size_t i = 0; i < details.size(); ++i) {
        EXPECT_GT(details[i]->rect.height(), 40) << i; // three lines or more
        EXPECT_TRUE(details[i]->html);
        if (i > 0 && i != 1) {
            EXPECT_GE(details[i]->rect.top(), details[i - 1]->rect.bottom() - 0.01) << i;
        }
        // Highlight: the item with quantity 6 is red.
        EXPECT_EQ(details[i]->font.color == QColor(Qt::red), i == 3) << i;
    }
    const text::Layout l = text::layout(details[0]->text, true, details[0]->font, 116, true);
    EXPECT_GE(l.lines.size(), 3u);
    EXPECT_TRUE(l.styles[size_t(l.lines[0].fragments[0].style)].font.bold());
}

// Every kind of object on one page, drawn to PDF and read back: the texts by pdftotext, the
// look by a page image kept in the build folder.
TEST_F(EngineTest, DrawingOfEveryObjectKind) {
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(QColor(30, 120, 220));
    ASSERT_TRUE(picture.save(dir.file(u"pic.png"_s)));
    const QString xml = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxReportPage Name="Page1" PaperWidth="297" PaperHeight="210" Orientation="poLandscape" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxReportTitle Name="T" Top="0" Height="500" Width="1000">
      <TfrxMemoView Name="Just" Left="0" Top="0" Width="300" Height="80" HAlign="haBlock" Frame.Typ="15" Frame.Style="fsDash" Text="Justified text that wraps over a few lines so that the blanks between the words grow. Last line"/>
      <TfrxMemoView Name="Html" Left="320" Top="0" Width="300" Height="40" AllowHTMLTags="True" Fill.BackColor="13434879" Text="&lt;b&gt;bold&lt;/b&gt; &lt;i&gt;italic&lt;/i&gt; &lt;u&gt;under&lt;/u&gt; &lt;font color=&#34;#FF0000&#34;&gt;red&lt;/font&gt; H&lt;sub&gt;2&lt;/sub&gt;O x&lt;sup&gt;2&lt;/sup&gt;"/>
      <TfrxMemoView Name="Rot" Left="640" Top="0" Width="30" Height="120" Rotation="90" Frame.Typ="15" Text="Rotated"/>
      <TfrxMemoView Name="Dbl" Left="320" Top="50" Width="200" Height="30" Frame.Typ="15" Frame.Style="fsDouble" Frame.Width="1" HAlign="haCenter" VAlign="vaCenter" Font.Color="16711680" Text="Double frame, blue"/>
      <TfrxLineView Name="L1" Left="0" Top="100" Width="600" Height="0" Frame.Width="2" Frame.Color="255"/>
      <TfrxShapeView Name="S1" Left="0" Top="120" Width="80" Height="50" Shape="skRectangle" Fill.BackColor="65280"/>
      <TfrxShapeView Name="S2" Left="90" Top="120" Width="80" Height="50" Shape="skRoundRectangle"/>
      <TfrxShapeView Name="S3" Left="180" Top="120" Width="80" Height="50" Shape="skEllipse" Fill.BackColor="16776960"/>
      <TfrxShapeView Name="S4" Left="270" Top="120" Width="80" Height="50" Shape="skTriangle"/>
      <TfrxShapeView Name="S5" Left="360" Top="120" Width="80" Height="50" Shape="skDiamond"/>
      <TfrxShapeView Name="S6" Left="450" Top="120" Width="80" Height="50" Shape="skDiagonal1"/>
      <TfrxCheckBoxView Name="C1" Left="0" Top="190" Width="20" Height="20" Checked="True" CheckStyle="csCheck" Frame.Typ="15"/>
      <TfrxCheckBoxView Name="C2" Left="30" Top="190" Width="20" Height="20" Checked="True" CheckStyle="csCross" Frame.Typ="15"/>
      <TfrxGradientView Name="G1" Left="80" Top="190" Width="200" Height="40" BeginColor="16777215" EndColor="8388608" Style="gsHorizontal"/>
      <TfrxPictureView Name="P1" Left="300" Top="190" Width="80" Height="60" Stretched="True" KeepAspectRatio="True" Center="True" Frame.Typ="15" FileLink="%PIC%"/>
      <TfrxBarCodeView Name="B1" Left="400" Top="190" Width="150" Height="50" BarType="bcCode128" Text="12345678" Frame.Typ="15"/>
      <TfrxChartView Name="Ch" Left="570" Top="190" Width="100" Height="60" Frame.Typ="15" Fill.BackColor="15790320"/>
      <TfrxMemoView Name="Fmt" Left="0" Top="260" Width="400" Height="20" Text="[FormatFloat('#,##0.00', 1234.5)] [IIF(1 &gt; 0, 'yes', 'no')] [Date] [1234.5 #n%2.1n]"/>
    </TfrxReportTitle>
  </TfrxReportPage>
</TfrxReport>
)"_s;
    auto [run, pdf] = render(QString(xml).replace(u"%PIC%"_s, dir.file(u"pic.png"_s)), u"Kinds.fr3"_s);
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    EXPECT_EQ(test::runTool(u"qpdf"_s, {u"--check"_s, pdf}).exitCode, 0);
    EXPECT_TRUE(test::runTool(u"pdfinfo"_s, {pdf}).out.contains(u"842 x 595"_s)); // A4 landscape in points
    const QString text = test::pdfPages(pdf).join(u'\n');
    for (const QString& e : {u"Justified"_s, u"bold italic under red"_s, u"Rotated"_s, u"12345678"_s,
                             u"1,234.50 yes 13/12/2026 1,234.5"_s})
        EXPECT_TRUE(text.simplified().contains(e) || text.contains(e)) << e.toStdString() << "\n"
                                                                       << text.toStdString();
    ASSERT_EQ(run.prepared.pages.size(), 1u);
    const QImage page = renderPage(run.prepared.pages[0], 96);
    EXPECT_TRUE(page.save(QStringLiteral(VARNELO_BINARY_DIR) + u"/report-kinds-qt.png"_s));
    EXPECT_EQ(test::runTool(u"pdftoppm"_s, {u"-png"_s, u"-r"_s, u"96"_s, u"-singlefile"_s, pdf,
                                            QStringLiteral(VARNELO_BINARY_DIR) + u"/report-kinds"_s})
                  .exitCode,
              0);
    // The picture is drawn: its blue inside the picture's box.
    const double mm = kPixelsPerMm;
    EXPECT_EQ(page.pixelColor(int(10 * mm + 340), int(10 * mm + 220)), QColor(30, 120, 220));
}

// What a run does with missing, unreadable and failing inputs.
TEST_F(EngineTest, MissingTemplateGivesEmptyPdfWithoutError) {
    ReportRun run = runReport(dir.file(u"Nowhere.fr3"_s), database, fixedSettings());
    EXPECT_TRUE(run.errors.isEmpty());
    EXPECT_TRUE(run.prepared.pages.empty());
    const auto file = exportRunPdf(run, dir.path());
    ASSERT_TRUE(file);
    // Without a template there is no template path: a fresh "fr" name and an empty display name.
    EXPECT_TRUE(QFileInfo(file->path).fileName().startsWith(u"fr"_s)) << file->path.toStdString();
    EXPECT_EQ(file->displayName, u".pdf"_s);
    EXPECT_EQ(test::runTool(u"qpdf"_s, {u"--check"_s, file->path}).exitCode, 0);
    // One blank page, so that every reader opens the mail's attachment.
    EXPECT_EQ(test::pdfPageCount(file->path), 1);
}

TEST_F(EngineTest, UnreadableTemplateIsReportedAndTheRunGoesOn) {
    auto [run, pdf] = render(u"this is no template"_s, u"Broken.fr3"_s);
    ASSERT_EQ(run.errors.size(), 1);
    EXPECT_FALSE(pdf.isEmpty());
    EXPECT_EQ(test::pdfPageCount(pdf), 1);
}

TEST_F(EngineTest, TemplateThatCannotBeOpenedRaises) {
    // A folder in the template's place exists but cannot be read, whoever runs the test.
    const QString path = writeTemplate(u"Locked.fr3"_s, salesTemplate());
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_THROW(runReport(path, database, fixedSettings()), Error);
}

TEST_F(EngineTest, DatabaseErrorIsReportedAndPreparedPagesExported) {
    QString xml = salesTemplate();
    xml.replace(u"FROM sales"_s, u"FROM no_such_table"_s);
    auto [run, pdf] = render(xml);
    ASSERT_FALSE(run.errors.isEmpty());
    EXPECT_TRUE(run.errors.join(u' ').contains(u"no_such_table"_s)) << run.errors.join(u'\n').toStdString();
    EXPECT_EQ(run.errors.size(), 1) << run.errors.join(u'\n').toStdString();
    const QString text = test::pdfPages(pdf).join(u'\n');
    EXPECT_TRUE(text.contains(u"Sales report"_s));
    EXPECT_TRUE(text.contains(u"Grand total:"_s));
    EXPECT_TRUE(text.contains(u"Page 1 of 1"_s));
}

TEST_F(EngineTest, UnwritablePdfIsAnErrorAndLeavesNoFile) {
    ReportRun run = runReport(writeTemplate(u"Sales.fr3"_s, salesTemplate()), database, fixedSettings());
    const auto file = exportRunPdf(run, dir.file(u"missing/folder"_s));
    EXPECT_FALSE(file);
    ASSERT_EQ(run.errors.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(dir.file(u"missing/folder/Sales.pdf"_s)));
}

TEST(ExportNames, BaseAndDisplayNames) {
    struct Case {
        QString path, reportName, base, display;
    } cases[] = {
        {u"/x/Satis.fr3"_s, {}, u"Satis"_s, u"Satis"_s},
        {u"/x/Satis.fr3"_s, u"Aylık satış"_s, u"Satis"_s, u"Aylık satış"_s},
        {u"/x/a.fr3.b.fr3"_s, {}, u"a.fr3.b"_s, u"a.b.fr3"_s}, // the extension's text out once, the first
        {u"/x/A.FR3"_s, {}, u"A"_s, u"A"_s},
        {u"rel/NoExt"_s, {}, u"NoExt"_s, u"NoExt"_s},
        {u"/x/a=b.fr3"_s, {}, u"a_b"_s, u"a=b"_s}, // "=" would end the path in the file list
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exportBaseName(c.path), c.base) << c.path.toStdString();
        EXPECT_EQ(exportDisplayName(c.reportName, c.path), c.display) << c.path.toStdString();
    }
}

TEST(ExportNames, PrivateFolderAndUniqueNames) {
    const QString t = privateTempFolder();
    EXPECT_TRUE(t.startsWith(QDir::tempPath()));
    EXPECT_TRUE(t.endsWith(u'/'));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(t).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(privateTempFolder(), t);

    TempDir dir;
    EXPECT_EQ(exportFilePath(dir.path(), u"/a/Satis.fr3"_s, u".pdf"_s), dir.file(u"Satis.pdf"_s));
    const QString a = exportFilePath(dir.path(), {}, u".pdf"_s);
    const QString b = exportFilePath(dir.path(), {}, u".pdf"_s);
    EXPECT_NE(a, b);
    EXPECT_TRUE(QFileInfo(a).fileName().startsWith(u"fr"_s));
    EXPECT_TRUE(a.endsWith(u".pdf"_s));

    // A link in the folder's place is refused.
    TempDir other;
    const QString linkTarget = other.path();
    qputenv("TMPDIR", QFile::encodeName(dir.file(u"tmp"_s)));
    QDir().mkpath(dir.file(u"tmp"_s));
    QFile::link(linkTarget, dir.file(u"tmp/varnelo-"_s + QString::number(::getuid())));
    EXPECT_THROW(privateTempFolder(), Error);
    qunsetenv("TMPDIR");
}

// A page template that resets the page numbers starts a count of its own for [TotalPages#] too.
TEST_F(EngineTest, ResetPageNumbersStartsItsOwnTotal) {
    const QString xml = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="Q" UserName="Sales" SQL.Text="SELECT id FROM sales ORDER BY id"/>
  </TfrxDataPage>
  <TfrxReportPage Name="List" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxMasterData Name="MD" Top="0" Height="60" Width="718" DataSet="Q" DataSetName="Sales">
      <TfrxMemoView Name="M1" Left="0" Top="0" Width="100" Height="20" Text="[Sales.&#34;id&#34;]"/>
    </TfrxMasterData>
    <TfrxPageFooter Name="PF1" Top="100" Height="22" Width="718">
      <TfrxMemoView Name="P1" Left="0" Top="2" Width="400" Height="18" Text="List page [Page#] of [TotalPages#]"/>
    </TfrxPageFooter>
  </TfrxReportPage>
  <TfrxReportPage Name="Appendix" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10" ResetPageNumbers="True">
    <TfrxReportTitle Name="T" Top="0" Height="30" Width="718">
      <TfrxMemoView Name="T1" Left="0" Top="0" Width="400" Height="26" Text="Appendix"/>
    </TfrxReportTitle>
    <TfrxPageFooter Name="PF2" Top="100" Height="22" Width="718">
      <TfrxMemoView Name="P2" Left="0" Top="2" Width="400" Height="18" Text="Appendix page [Page#] of [TotalPages#]"/>
    </TfrxPageFooter>
  </TfrxReportPage>
</TfrxReport>
)"_s;
    auto [run, pdf] = render(xml);
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    const QStringList pages = test::pdfPages(pdf);
    ASSERT_GE(pages.size(), 3);
    const int listPages = int(pages.size()) - 1;
    for (int p = 0; p < listPages; ++p)
        EXPECT_TRUE(pages[p].contains(u"List page %1 of %2"_s.arg(p + 1).arg(listPages)))
            << pages[p].toStdString();
    EXPECT_TRUE(pages.back().contains(u"Appendix page 1 of 1"_s)) << pages.back().toStdString();
}

// The public sample templates load and render. Their data sets are the host program's, listed
// but defined by no component: each is named as one nothing fills, so no such report goes out as
// if it had no data.
TEST_F(EngineTest, PublicSamplesRender) {
    const QDir samples(QStringLiteral(VARNELO_SOURCE_DIR) + u"/tests/report/samples"_s);
    const QStringList files = samples.entryList({u"*.fr3"_s}, QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    const QHash<QString, QStringList> expectedErrors{
        {u"agenda-report.fr3"_s, {u"Tanımsız veri kümesi: frxDBDataset1"_s}},
        {u"gzp-price-list.fr3"_s, {u"Tanımsız veri kümesi: frxUserDataSet1"_s}},
    };
    reportdb::ReportDatabase none;
    for (const QString& f : files) {
        ReportRun run = runReport(samples.filePath(f), none, fixedSettings());
        EXPECT_EQ(run.errors, expectedErrors.value(f)) << f.toStdString();
        EXPECT_FALSE(run.prepared.pages.empty()) << f.toStdString();
        const auto file = exportRunPdf(run, dir.path());
        ASSERT_TRUE(file) << f.toStdString();
        EXPECT_EQ(test::runTool(u"qpdf"_s, {u"--check"_s, file->path}).exitCode, 0) << f.toStdString();
        EXPECT_TRUE(test::allFontsEmbedded(file->path)) << f.toStdString();
    }
}

// The same grouped list read from PostgreSQL.
TEST(EnginePostgres, GroupedListFromPostgres) {
    test::PostgresServer server;
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QPSQL"_s, u"engine-test-pg"_s);
        db.setHostName(u"127.0.0.1"_s);
        db.setPort(server.port());
        db.setUserName(server.user());
        db.setDatabaseName(u"postgres"_s);
        ASSERT_TRUE(db.open());
        test::fillSales(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(u"engine-test-pg"_s);
    reportdb::ReportDatabase database(server.connectionString());
    TempDir dir;
    dir.write(u"Sales.fr3"_s, salesTemplate(40, u"Satış listesi"_s).toUtf8());
    ReportRun run = runReport(dir.file(u"Sales.fr3"_s), database, fixedSettings());
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    const auto file = exportRunPdf(run, dir.path());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->displayName, u"Satış listesi.pdf"_s);
    const QString text = test::pdfPages(file->path).join(u'\n');
    for (const QString& e : {u"2,152.50"_s, u"6,252.50"_s, u"10,352.50"_s, u"18,757.50"_s})
        EXPECT_TRUE(text.contains(e)) << e.toStdString();
    const int count = test::pdfPageCount(file->path);
    EXPECT_TRUE(text.contains(u"Page %1 of %1"_s.arg(count)));
}

} // namespace
