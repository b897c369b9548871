// Pages shaped by their content: endless pages, vertical bands laid out across the page, and
// drill-down groups as a mailed report shows them. Read back from the PDF with pdfinfo and
// pdftotext -bbox, and from the Excel and HTML files and the page pictures.
#include "report/drawing/Renderer.h"
#include "report/ExportTestUtil.h"
#include "report/ReportTestUtil.h"

#include <gtest/gtest.h>
#include <map>
#include <QFile>
#include <QRegularExpression>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;

namespace {

constexpr double kPtPerPx = 0.75;
// About 28.35 points. It has to match the margins of 10 written in the templates, since expected
// positions start from it.
constexpr double kMarginPt = 10 * 72 / 25.4; // 10 mm

using Word = test::PdfWord;
using test::pdfWords;

// Page sizes in points as pdfinfo gives them, page by page.
std::vector<QSizeF> pdfPageSizes(const QString& pdf, int pages) {
    // Given a first and a last page, pdfinfo prints a size line for each page instead of one for
    // the document. A line the pattern does not match adds no entry, so callers that index the
    // result depend on the number of lines found.
    const QString info =
        test::runTool(u"pdfinfo"_s, {u"-f"_s, u"1"_s, u"-l"_s, QString::number(pages), pdf}).out;
    static const QRegularExpression size(uR"(Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts)"_s);
    std::vector<QSizeF> out;
    for (auto it = size.globalMatch(info); it.hasNext();) {
        const auto m = it.next();
        out.emplace_back(m.captured(1).toDouble(), m.captured(2).toDouble());
    }
    return out;
}

// A word that occurs more than once keeps its last place. A row label repeated on three pages
// across is thus found on the third, which still gives the right height, as rows lie equally high
// on each of them.
std::map<QString, Word> byText(const std::vector<Word>& words) {
    std::map<QString, Word> out;
    for (const Word& w : words)
        out[w.text] = w;
    return out;
}

class PageShapeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString path = dir.file(u"calendar.db"_s);
        {
            // The block destroys the handle and the query before removeDatabase runs; Qt wants no
            // user of a connection left at that point.
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"calendar-fill"_s);
            db.setDatabaseName(path);
            ASSERT_TRUE(db.open());
            test::fillSales(db);
            QSqlQuery q(db);
            q.exec(u"CREATE TABLE months(m INTEGER, days INTEGER)"_s);
            q.exec(u"CREATE TABLE days(d INTEGER)"_s);
            q.exec(u"CREATE TABLE rows300(n INTEGER)"_s);
            // Month lengths of a year with a February of 28 days. The sub-report test repeats
            // these numbers as its expected row lengths, so the two lists have to change together.
            const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            db.transaction();
            for (int m = 1; m <= 12; ++m)
                q.exec(u"INSERT INTO months VALUES (%1, %2)"_s.arg(m).arg(lengths[m - 1]));
            // The table holds 31 days whatever the month; cutting them to the month's length is
            // left to the filter or to the query parameter.
            for (int d = 1; d <= 31; ++d)
                q.exec(u"INSERT INTO days VALUES (%1)"_s.arg(d));
            for (int n = 1; n <= 300; ++n)
                q.exec(u"INSERT INTO rows300 VALUES (%1)"_s.arg(n));
            db.commit();
            db.close();
        }
        QSqlDatabase::removeDatabase(u"calendar-fill"_s);
        database.setConnectionString(u"Data Source="_s + path);
    }

    // Each call overwrites the same template file, so the result describes the latest run. Errors
    // in the run fail the test unless the caller expects them and checks them itself.
    ReportRun run(const QString& xml, bool errorsExpected = false) {
        dir.write(u"Shape.fr3"_s, xml.toUtf8());
        ReportRun r = runReport(dir.file(u"Shape.fr3"_s), database, EngineSettings{});
        if (!errorsExpected) {
            EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join(u'\n').toStdString();
        }
        return r;
    }
    QString pdf(ReportRun& r) {
        const auto file = exportRunPdf(r, dir.path());
        EXPECT_TRUE(file);
        // A failed export is recorded as a test failure and gives an empty path, so the caller
        // carries on and the optional is not read while empty.
        return file ? file->path : QString();
    }

    test::TempDir dir;
    reportdb::ReportDatabase database;
};

// All templates share these queries. Blocks divides whole numbers, so ids 1 to 10 give block 0 and
// 11 to 20 give block 1. MonthDays reads the current month's length as its parameter. Grid joins
// every month with every day, 12 x 31 = 372 rows, and its v is unique because days stay below 100:
// month 2, day 1 is 201.
const QString kDataPage = uR"(<TfrxDataPage Name="Data">
    <TfrxADOQuery Name="QM" UserName="Months" SQL.Text="SELECT m, days FROM months ORDER BY m"/>
    <TfrxADOQuery Name="QD" UserName="Days" SQL.Text="SELECT d FROM days ORDER BY d"/>
    <TfrxADOQuery Name="QR" UserName="Rows" SQL.Text="SELECT n FROM rows300 ORDER BY n"/>
    <TfrxADOQuery Name="QS" UserName="Sales" SQL.Text="SELECT id, region, customer, amount FROM sales ORDER BY id"/>
    <TfrxADOQuery Name="QB" UserName="Blocks" SQL.Text="SELECT id, region, customer, amount, (id - 1) / 10 AS block FROM sales ORDER BY id"/>
    <TfrxADOQuery Name="QL" UserName="MonthDays" SQL.Text="SELECT d FROM days WHERE d &lt;= :len ORDER BY d">
      <Parameters><item Name="len" DataType="ftInteger" Expression="&lt;Months.&#34;days&#34;&gt;"/></Parameters>
    </TfrxADOQuery>
    <TfrxADOQuery Name="QX" UserName="Grid" SQL.Text="SELECT m, d, m * 100 + d AS v FROM months, days"/>
  </TfrxDataPage>)"_s;

QString report(const QString& pages) {
    // Both markers are filled by one call, so text put in for the first is not searched for the
    // second.
    return uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  %1
  %2
</TfrxReport>)"_s.arg(kDataPage, pages);
}

// ---- Endless pages

// Rows of 20 px under a page header, with a page footer: the page ends below the last row and the
// footer, but is never shorter than its paper.
QString endlessList(int rows, const QString& pageAttributes) {
    // The filter on the band sets the number of rows; the query gives all 300 each time. The first
    // arg call fills %1 in the filter and the second %2 in the page's attributes, so their order
    // matters.
    return report(
        uR"(<TfrxReportPage Name="P" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10" %2>
    <TfrxPageHeader Name="PH" Top="0" Height="20" Width="718">
      <TfrxMemoView Name="H" Left="0" Top="0" Width="200" Height="20" Text="Head [Page#]"/>
    </TfrxPageHeader>
    <TfrxMasterData Name="MD" Top="40" Height="20" Width="718" DataSet="QR" DataSetName="Rows" Filter="&#60;Rows.&#34;n&#34;&#62; &#60;= %1">
      <TfrxMemoView Name="R" Left="0" Top="0" Width="200" Height="20" Text="Row[Rows.&#34;n&#34;]"/>
    </TfrxMasterData>
    <TfrxPageFooter Name="PF" Top="80" Height="30" Width="718">
      <TfrxMemoView Name="F" Left="0" Top="0" Width="200" Height="20" Text="Foot [Page#]/[TotalPages#]"/>
    </TfrxPageFooter>
  </TfrxReportPage>)"_s.arg(rows)
            .arg(pageAttributes));
}

TEST_F(PageShapeTest, EndlessHeightMakesOnePageAsTallAsItsContent) {
    struct Case {
        int rows;
        const char* attributes;
        int pages;
        double heightPt; // of the first page
    };
    const double a4 = 297 / 25.4 * 72;
    // For 300 endless rows the height is 56.7 + 6050 x 0.75 = 4594.2 pt. Five rows need far less
    // than A4, so the paper's height holds. On plain A4 about 1047 px lie between the margins,
    // less 50 for header and footer, which leaves room for 49 rows: 300 rows take 7 pages. Endless
    // width has no effect on that.
    const Case cases[] = {
        // margins, header, 300 rows and the footer: 20 + 6000 + 30 px
        {300, R"(EndlessHeight="True")", 1, 2 * kMarginPt + (20 + 300 * 20 + 30) * kPtPerPx},
        {5, R"(EndlessHeight="True")", 1, a4},
        {300, "", 7, a4},
        {300, R"(EndlessHeight="False" EndlessWidth="True")", 7, a4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attributes) + " rows " + std::to_string(c.rows));
        ReportRun r = run(endlessList(c.rows, QString::fromLatin1(c.attributes)));
        const QString file = pdf(r);
        ASSERT_EQ(test::pdfPageCount(file), c.pages);
        const auto sizes = pdfPageSizes(file, c.pages);
        ASSERT_EQ(int(sizes.size()), c.pages);
        EXPECT_NEAR(sizes[0].height(), c.heightPt, 1.0);
        EXPECT_NEAR(sizes[0].width(), 210 / 25.4 * 72, 1.0); // no wider than the paper

        const std::vector<Word> words = pdfWords(file);
        // The counter asks for Row1, Row2 and so on in the order the words are read, over all
        // pages. A row lost, doubled or out of place breaks the sequence, and the check after the
        // loop catches rows missing at the end.
        int expected = 1;
        double lastRowY = 0, footerY = 0, headerY = 0;
        for (const Word& w : words) {
            if (w.text == u"Head"_s && w.page == 1) headerY = w.y;
            if (w.text.startsWith(u"Row"_s)) {
                EXPECT_EQ(w.text, u"Row%1"_s.arg(expected++));
                if (w.page == c.pages) lastRowY = w.y;
            }
            if (w.text == u"Foot"_s && w.page == 1) footerY = w.y;
        }
        EXPECT_EQ(expected, c.rows + 1);
        if (c.pages == 1) {
            // The footer at the page's bottom, below the last row; "Foot 1/1".
            EXPECT_GT(footerY, lastRowY);
            // The footer band starts 30 px above the bottom margin and the header band at the top
            // margin. Both have a memo of the same height at their top, so the text must sit
            // equally far below the start of either band, whatever the font's own offset is.
            EXPECT_NEAR(footerY - (c.heightPt - kMarginPt - 30 * kPtPerPx), headerY - kMarginPt, 0.5);
            EXPECT_TRUE(test::pdfPages(file).value(0).contains(u"Foot 1/1"_s));
            // The page picture is the page's size.
            const QImage image = renderPage(r.prepared.pages[0], 48);
            // The picture is drawn at 48 pixels an inch: 4594.2 pt become 4594.2 / 72 x 48, about
            // 3063 pixels. The tolerance leaves room for rounding to whole pixels.
            EXPECT_NEAR(image.height(), c.heightPt / 72 * 48, 1.5);
        }
    }
}

// The picture of an endless page stays within reason however far it is zoomed.
TEST(EndlessPagePicture, LongPageIsDrawnSmaller) {
    PreparedPage page;
    // 5080 mm are 200 inches, which at the 768 pixels an inch asked for below would make a picture
    // 153600 pixels high.
    page.heightMm = 5080;
    PreparedItem& item = page.items.emplace_back();
    item.rect = QRectF(0, page.heightPx() - 100, 200, 50);
    item.fill = Qt::black;
    const QImage image = renderPage(page, 96 * 8);
    ASSERT_FALSE(image.isNull());
    // The limit is on the area, 64 million pixels; the small extra allows for rounding either side
    // up. The next check makes sure that both sides shrink alike.
    EXPECT_LE(double(image.width()) * image.height(), 64e6 + 1e5);
    EXPECT_NEAR(double(image.height()) / image.width(), page.heightMm / page.widthMm, 0.01);
    // The bottom of the page is drawn: the item near it is black.
    const double scale = image.height() / page.heightPx();
    // The item reaches from 100 to 50 px above the bottom edge and is 200 px wide, so the point
    // 100 px in and 75 px up is its middle, well away from blurred edges.
    EXPECT_EQ(image.pixelColor(int(100 * scale), image.height() - int(75 * scale)), QColor(Qt::black));
}

// Every export takes the page's own size: all 300 rows of the one tall page reach the HTML and
// Excel files.
TEST_F(PageShapeTest, EndlessPageReachesEveryExport) {
    ReportRun r = run(endlessList(300, u"EndlessHeight=\"True\""_s));
    const auto html = exportRunHtml(r, dir.path());
    ASSERT_TRUE(html && !html->isEmpty());
    QFile f(html->first());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // The angle brackets tie the match to a whole cell text, as Row1 alone would also be found in
    // Row10 and Row150. The count after it shows that no row is missing or written twice.
    for (int n : {1, 150, 300})
        EXPECT_TRUE(text.contains(u">Row%1<"_s.arg(n))) << n;
    EXPECT_EQ(text.count(u"Row"_s), 300);

    const auto xls = exportRunXls(r, dir.path());
    ASSERT_TRUE(xls);
    const QJsonObject book = test::readWorkbook(xls->path);
    // Cells that start with Row are counted in the one sheet asked for, so rows put on another
    // sheet would leave the count short.
    int rows = 0;
    for (const QJsonObject& c : test::workbookCells(book, 1))
        rows += c.value(u"v"_s).toString().startsWith(u"Row"_s);
    EXPECT_EQ(rows, 300);
    EXPECT_FALSE(test::cellWithText(book, u"Row300"_s).isEmpty());
}

// A cross-tab wider than the paper: on pages across, or on one page as wide as the grid.
TEST_F(PageShapeTest, EndlessWidthKeepsACrossTabOnOnePage) {
    for (const bool endless : {false, true}) {
        SCOPED_TRACE(endless);
        ReportRun r = run(report(
            uR"(<TfrxReportPage Name="P" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10" EndlessWidth="%1">
    <TfrxDBCrossView Name="X" Left="0" Top="0" Width="400" Height="40" DataSet="QX" DataSetName="Grid"
      RowFields.Text="m" ColumnFields.Text="d" CellFields.Text="v"/>
  </TfrxReportPage>)"_s.arg(endless ? u"True"_s : u"False"_s)));
        const QString file = pdf(r);
        const int pages = test::pdfPageCount(file);
        const std::vector<Word> words = pdfWords(file);
        // Counting words rather than looking them up shows both a value that is missing and one
        // printed twice, as could happen where the grid is cut between pages. Values start at 101,
        // so they cannot be confused with the month and day headings.
        QHash<QString, int> seen;
        double right = 0;
        for (const Word& w : words) {
            ++seen[w.text];
            right = std::max(right, w.x);
        }
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= 31; ++d)
                EXPECT_EQ(seen.value(QString::number(m * 100 + d)), 1) << m << "/" << d;
        const auto sizes = pdfPageSizes(file, pages);
        if (endless) {
            ASSERT_EQ(pages, 1);
            // 595.3 points is the width of A4. The variable right holds the largest left edge of
            // any word, so a value beyond it must lie on a wider page.
            EXPECT_GT(right, 595.3);                              // beyond the paper's width
            EXPECT_GT(sizes[0].width(), right);                   // and on the page
            EXPECT_NEAR(sizes[0].height(), 297 / 25.4 * 72, 1.0); // as tall as the paper
        } else {
            EXPECT_GT(pages, 1);
            // Each word's x is measured on its own page, so a grid cut into pages must stay within
            // the paper's width on all of them.
            EXPECT_LT(right, 595.3);
        }
    }
}

// ---- Vertical bands

// Months down the page, days across: a vertical header column, a column for each day, a vertical
// footer column with the row's total. Every cell "month/day" where its row and column meet (in a small font:
// "12/31" fits a 21 px column). The cells' objects lie on the horizontal bands, or on the vertical data band
// where it crosses them.
QString monthsByDays(const QString& pageAttributes, int dayWidth, bool onVerticalBand) {
    // An object's place counts from its own band. On the vertical data band, which starts at 20,
    // the cell has left 0; on a horizontal band it has left 20. The tops differ in the same way:
    // the vertical band starts at 30, so a cell for the header at 40 has top 10 and one for the
    // month row at 80 has top 50.
    const QString dayLeft = onVerticalBand ? u"0"_s : u"20"_s;
    const QString head =
        uR"(<TfrxMemoView Name="HD" Font.Height="-6" Left="%1" Top="%3" Width="%2" Height="20" Text="d[Days.&#34;d&#34;]"/>)"_s
            .arg(dayLeft)
            .arg(dayWidth)
            .arg(onVerticalBand ? 10 : 0);
    const QString cell =
        uR"(<TfrxMemoView Name="MC" Font.Height="-6" Left="%1" Top="%3" Width="%2" Height="20" Text="[Months.&#34;m&#34;]/[Days.&#34;d&#34;]"/>)"_s
            .arg(dayLeft)
            .arg(dayWidth)
            .arg(onVerticalBand ? 50 : 0);
    // The vertical bands start at 30, below the title and above the header, so the title is not
    // crossed and is not repeated for each day. The footer column starts at 20 plus the width of a
    // day, right after the data column. The last arg call fills three markers at once; the cells
    // go either to %4 and %5 or to %6, and the other places stay empty.
    return report(
        uR"(<TfrxReportPage Name="P" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10" %1>
    <TfrxReportTitle Name="T" Top="0" Height="20" Width="718">
      <TfrxMemoView Name="TT" Font.Height="-6" Left="20" Top="0" Width="100" Height="20" Text="Calendar"/>
    </TfrxReportTitle>
    <TfrxHeader Name="HH" Top="40" Height="20" Width="718">
      <TfrxMemoView Name="HL" Font.Height="-6" Left="0" Top="0" Width="20" Height="20" Text="Mon"/>
%4      <TfrxMemoView Name="HF" Font.Height="-6" Left="%3" Top="0" Width="40" Height="20" Text="End"/>
    </TfrxHeader>
    <TfrxMasterData Name="MD" Top="80" Height="20" Width="718" DataSet="QM" DataSetName="Months">
      <TfrxMemoView Name="ML" Font.Height="-6" Left="0" Top="0" Width="20" Height="20" Text="m[Months.&#34;m&#34;]"/>
%5      <TfrxMemoView Name="MF" Font.Height="-6" Left="%3" Top="0" Width="40" Height="20" Text="e[Months.&#34;m&#34;]:[SUM(&#60;Days.&#34;d&#34;&#62; * &#60;Months.&#34;m&#34;&#62;,VD)]"/>
    </TfrxMasterData>
    <TfrxHeader Name="VH" Vertical="True" Left="0" Top="30" Width="20" Height="1000"/>
    <TfrxMasterData Name="VD" Vertical="True" Left="20" Top="30" Width="%2" Height="1000" DataSet="QD" DataSetName="Days">%6</TfrxMasterData>
    <TfrxFooter Name="VF" Vertical="True" Left="%3" Top="30" Width="40" Height="1000"/>
  </TfrxReportPage>)"_s.arg(pageAttributes)
            .arg(dayWidth)
            .arg(20 + dayWidth)
            .arg(onVerticalBand ? QString() : head, onVerticalBand ? QString() : cell,
                 onVerticalBand ? head + cell : QString()));
}

TEST_F(PageShapeTest, VerticalBandsPrintACellWhereEachRowMeetsEachColumn) {
    struct Case {
        const char* attributes;
        int dayWidth;
        // The number of entries is also the number of pages expected, and each pair gives the
        // first and last day on its page.
        std::vector<std::pair<int, int>> parts; // the days of each page across
        bool onVerticalBand = false;
    };
    // With days 50 px wide the last page across holds 20 + 5 x 50 + 40 = 310 px, so the footer
    // column fits beside days 27 to 31 and needs no page of its own. Endless height leaves this
    // division as it is, because it does not widen the page.
    const Case cases[] = {
        {"", 21, {{1, 31}}}, // 20 + 31 x 21 + 40 = 711 px fit on A4
        {"", 21, {{1, 31}}, true},
        {"", 50, {{1, 13}, {14, 26}, {27, 31}}},   // 698 px beside the header: 13 days a page
        {R"(EndlessWidth="True")", 50, {{1, 31}}}, // one page as wide as the table
        {R"(EndlessHeight="True")", 50, {{1, 13}, {14, 26}, {27, 31}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attributes) + " width " + std::to_string(c.dayWidth) +
                     (c.onVerticalBand ? " on the vertical band" : ""));
        ReportRun r = run(monthsByDays(QString::fromLatin1(c.attributes), c.dayWidth, c.onVerticalBand));
        const QString file = pdf(r);
        const int pages = int(c.parts.size());
        // The page as a picture, kept in the build folder for a look.
        if (&c == &cases[0]) {
            EXPECT_TRUE(
                renderPage(r.prepared.pages[0], 96)
                    .save(QStringLiteral(VARNELO_BINARY_DIR) + u"/report-vertical-months-by-days.png"_s));
        }
        ASSERT_EQ(test::pdfPageCount(file), pages);
        const auto sizes = pdfPageSizes(file, pages);
        // With days of 50 px the table takes 20 + 1550 + 40 = 1610 px. On one page that gives 56.7
        // + 1207.5 = 1264.2 pt. A table within the 718 px between the margins, or one divided over
        // pages, keeps the paper's width.
        const double tableWidthPx = 20 + 31 * c.dayWidth + 40;
        const double expectedWidth =
            pages == 1 && tableWidthPx > 718 ? 2 * kMarginPt + tableWidthPx * kPtPerPx : 210 / 25.4 * 72;
        for (const QSizeF& s : sizes)
            EXPECT_NEAR(s.width(), expectedWidth, 1.0);

        // Cells are unique, so a lookup by text finds their one place. Row labels are on each page
        // across, and the one found is from the last of them; only its height is used.
        const auto words = byText(pdfWords(file));
        const double textX = kMarginPt + 2 * kPtPerPx; // a memo's text starts 2 px in
        // Negative until the first page has been looked at. The day headings of later pages must
        // then lie at the same height as those of the first.
        double headerY = -1;
        for (int p = 0; p < pages; ++p) {
            const auto [first, last] = c.parts[size_t(p)];
            for (int m = 1; m <= 12; ++m) {
                SCOPED_TRACE(m);
                const auto label = words.find(u"m%1"_s.arg(m));
                ASSERT_NE(label, words.end());
                const double rowY = label->second.y;
                for (int d = first; d <= last; ++d) {
                    const auto cell = words.find(u"%1/%2"_s.arg(m).arg(d));
                    ASSERT_NE(cell, words.end()) << d;
                    EXPECT_EQ(cell->second.page, p + 1) << d;
                    EXPECT_NEAR(cell->second.y, rowY, 0.5) << d;
                    // Columns start again beside the repeated header column on each page: day 14,
                    // the first on the second page, is 20 px in, as day 1 is on the first.
                    EXPECT_NEAR(cell->second.x, textX + (20 + (d - first) * c.dayWidth) * kPtPerPx, 0.5) << d;
                }
                // The footer column only after the last day, with the row's total over every day.
                const auto end = words.find(u"e%1:%2"_s.arg(m).arg(496 * m));
                // The days 1 to 31 add up to 496, and the sum multiplies each by the month, so
                // month 2 shows e2:992. A total taken over the days of one page across would not
                // be found under this text.
                ASSERT_NE(end, words.end());
                EXPECT_EQ(end->second.page, pages);
                if (p == pages - 1) {
                    EXPECT_NEAR(end->second.x, textX + (20 + (last - first + 1) * c.dayWidth) * kPtPerPx,
                                0.5);
                }
            }
            const auto day = words.find(u"d%1"_s.arg(first));
            ASSERT_NE(day, words.end());
            EXPECT_EQ(day->second.page, p + 1);
            if (headerY < 0) headerY = day->second.y;
            EXPECT_NEAR(day->second.y, headerY, 0.5);
        }
        // The row labels and the header's label on every page across; each cell once.
        const QString all = test::pdfPages(file).join(u'\n');
        // Word boundaries keep Mon from matching inside a longer word.
        EXPECT_EQ(all.count(QRegularExpression(u"\\bMon\\b"_s)), pages);
        EXPECT_EQ(all.count(QRegularExpression(u"\\bm12\\b"_s)), pages);
        // Without the boundaries this would also match within 12/31. The table prints all 31 days
        // for each month, so February has this cell too.
        EXPECT_EQ(all.count(QRegularExpression(u"\\b2/31\\b"_s)), 1);
        EXPECT_EQ(all.count(QRegularExpression(u"\\bEnd\\b"_s)), 1);
        EXPECT_EQ(all.count(u"Calendar"_s), pages);
        // The title is not part of the columns, yet it is on each page across, 20 px in as the
        // template puts it.
        EXPECT_NEAR(words.at(u"Calendar"_s).x, textX + 20 * kPtPerPx, 0.5);
    }
}

// A calendar: a sub-report per month lays out that month's days across, their rows chosen by the
// month row of the band around the sub-report: by the vertical band's filter, or by a query
// parameter (read again each time the sub-report prints).
TEST_F(PageShapeTest, VerticalBandsInsideASubreportPerRow) {
    const QString byFilter =
        uR"(DataSet="QD" DataSetName="Days" Filter="&#60;Days.&#34;d&#34;&#62; &#60;= &#60;Months.&#34;days&#34;&#62;")"_s;
    const QString byParameter = uR"(DataSet="QL" DataSetName="MonthDays")"_s;
    for (const QString& rows : {byFilter, byParameter}) {
        SCOPED_TRACE(rows.toStdString());
        // The memo has to read the day from the dataset its vertical band runs through, so the
        // name put into its expression changes along with the band's attributes.
        const QString set = rows == byFilter ? u"Days"_s : u"MonthDays"_s;
        ReportRun r = run(report(
            uR"(<TfrxReportPage Name="P" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxMasterData Name="MD" Top="0" Height="24" Width="718" DataSet="QM" DataSetName="Months">
      <TfrxMemoView Name="ML" Left="0" Top="0" Width="60" Height="20" Text="Month[Months.&#34;m&#34;]"/>
      <TfrxSubreport Name="S" Left="60" Top="0" Width="650" Height="20" Page="Days"/>
    </TfrxMasterData>
  </TfrxReportPage>
  <TfrxReportPage Name="Days">
    <TfrxMasterData Name="W" Top="0" Height="20" Width="650" RowCount="1">
      <TfrxMemoView Name="D" Left="0" Top="0" Width="20" Height="20" Text="[%2.&#34;d&#34;]"/>
    </TfrxMasterData>
    <TfrxMasterData Name="VD" Vertical="True" Left="0" Top="0" Width="20" Height="1000" %1/>
  </TfrxReportPage>)"_s.arg(rows, set)));
        const QString file = pdf(r);
        // Twelve month rows of 24 px take 288 px, so the month labels lie on a single page and can
        // be told apart by height alone.
        ASSERT_EQ(test::pdfPageCount(file), 1);
        const std::vector<Word> words = pdfWords(file);
        const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        std::map<int, std::vector<Word>> days; // month -> its day numbers
        std::map<int, double> monthY;
        for (const Word& w : words)
            if (w.text.startsWith(u"Month"_s)) monthY[w.text.mid(5).toInt()] = w.y;
        ASSERT_EQ(monthY.size(), 12u);
        // A day number does not say which month it belongs to, so it is given to the month label
        // at the same height. Rows lie 24 px, or 18 pt, apart, and half a point of tolerance
        // cannot match two of them.
        for (const Word& w : words) {
            if (w.text.startsWith(u"Month"_s)) continue;
            for (const auto& [m, y] : monthY)
                if (std::abs(w.y - y) < 0.5) days[m].push_back(w);
        }
        for (int m = 1; m <= 12; ++m) {
            SCOPED_TRACE(m);
            const std::vector<Word>& row = days[m];
            // A month with no days found gives an empty list here and fails, instead of being
            // passed over by the loop below.
            ASSERT_EQ(int(row.size()), lengths[m - 1]);
            for (int d = 1; d <= int(row.size()); ++d) {
                EXPECT_EQ(row[size_t(d - 1)].text, QString::number(d));
                // The sum follows the nesting: 60 px to the sub-report, 20 px for each day before
                // this one, and 2 px from the memo's edge to its text. Day 3 thus starts 102 px
                // right of the margin.
                EXPECT_NEAR(row[size_t(d - 1)].x, kMarginPt + (60 + (d - 1) * 20 + 2) * kPtPerPx, 0.5);
            }
        }
    }
}

// Inside a sub-report the columns cannot go on to pages across: those that do not fit are left
// out and the run says so.
TEST_F(PageShapeTest, VerticalColumnsBeyondASubreportsPageAreReported) {
    ReportRun r = run(
        report(
            uR"(<TfrxReportPage Name="P" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxMasterData Name="MD" Top="0" Height="24" Width="718" RowCount="1">
      <TfrxSubreport Name="S" Left="60" Top="0" Width="650" Height="20" Page="Days"/>
    </TfrxMasterData>
  </TfrxReportPage>
  <TfrxReportPage Name="Days">
    <TfrxMasterData Name="W" Top="0" Height="20" Width="650" RowCount="1">
      <TfrxMemoView Name="D" Left="0" Top="0" Width="30" Height="20" Text="[Days.&#34;d&#34;]"/>
    </TfrxMasterData>
    <TfrxMasterData Name="VD" Vertical="True" Left="0" Top="0" Width="30" Height="1000" DataSet="QD" DataSetName="Days"/>
  </TfrxReportPage>)"_s),
        true);
    // One message is expected for the band as a whole, not one for each of the ten columns left
    // out.
    ASSERT_EQ(r.errors.size(), 1);
    EXPECT_TRUE(r.errors[0].contains(u"W"_s)) << r.errors[0].toStdString();
    // 658 px right of the sub-report: 21 columns of 30 px.
    const std::vector<Word> words = pdfWords(pdf(r));
    ASSERT_EQ(words.size(), 21u);
    // The columns left out are those at the end, so the days 1 to 21 remain, with 21 as the last
    // word.
    EXPECT_EQ(words.back().text, u"21"_s);
    EXPECT_LE(words.back().x + 30 * kPtPerPx, 595.3 - kMarginPt);
}

// ---- Drill-down groups

QString drillDownSales(const QString& groupAttributes) {
    // The child band hangs on the group header and the sums run over the data band, so header,
    // child, rows, footer and summary each leave words of their own to count when the group's
    // attributes hide some of them.
    return report(
        uR"(<TfrxReportPage Name="P" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxHeader Name="H" Top="0" Height="20" Width="718">
      <TfrxMemoView Name="HC" Left="0" Top="0" Width="300" Height="20" Text="Columns"/>
    </TfrxHeader>
    <TfrxGroupHeader Name="GH" Top="40" Height="20" Width="718" Condition="Sales.&#34;region&#34;" Child="GC" %1>
      <TfrxMemoView Name="G" Left="0" Top="0" Width="300" Height="20" Text="Group [Sales.&#34;region&#34;]"/>
    </TfrxGroupHeader>
    <TfrxChild Name="GC" Top="60" Height="20" Width="718">
      <TfrxMemoView Name="C" Left="0" Top="0" Width="300" Height="20" Text="Under [Sales.&#34;region&#34;]"/>
    </TfrxChild>
    <TfrxMasterData Name="MD" Top="80" Height="20" Width="718" DataSet="QS" DataSetName="Sales">
      <TfrxMemoView Name="M" Left="0" Top="0" Width="300" Height="20" Text="[Sales.&#34;customer&#34;]"/>
    </TfrxMasterData>
    <TfrxGroupFooter Name="GF" Top="120" Height="20" Width="718">
      <TfrxMemoView Name="F" Left="0" Top="0" Width="300" Height="20" Text="Total [SUM(&#60;Sales.&#34;amount&#34;&#62;,MD)] of [COUNT(MD)]"/>
    </TfrxGroupFooter>
    <TfrxReportSummary Name="S" Top="160" Height="20" Width="718">
      <TfrxMemoView Name="ST" Left="0" Top="0" Width="300" Height="20" Text="Grand [SUM(&#60;Sales.&#34;amount&#34;&#62;,MD)]"/>
    </TfrxReportSummary>
  </TfrxReportPage>)"_s.arg(groupAttributes));
}

TEST_F(PageShapeTest, DrillDownGroupsShowAsTheTemplateSets) {
    struct Case {
        const char* attributes;
        bool rows, child, footer;
    };
    // DrillDown alone collapses the groups; ExpandDrillDown opens them again. For a collapsed
    // group the footer and the child band each have an attribute that brings back that band and
    // not the other, while the rows stay hidden.
    const Case cases[] = {
        {"", true, true, true},
        {R"(DrillDown="False")", true, true, true},
        {R"(DrillDown="True" ExpandDrillDown="True")", true, true, true},
        {R"(DrillDown="True")", false, false, false},
        {R"(DrillDown="True" ExpandDrillDown="False" ShowFooterIfDrillDown="True")", false, false, true},
        {R"(DrillDown="True" ShowChildIfDrillDown="True")", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        ReportRun r = run(drillDownSales(QString::fromLatin1(c.attributes)));
        const QString all = test::pdfPages(pdf(r)).join(u'\n');
        // The column header is printed once even where no data rows follow it.
        EXPECT_EQ(all.count(u"Columns"_s), 1);
        EXPECT_EQ(all.count(QRegularExpression(u"Group Region \\d"_s)), 3);
        EXPECT_EQ(all.count(QRegularExpression(u"Customer \\d\\d\\d"_s)), c.rows ? 60 : 0);
        EXPECT_EQ(all.count(QRegularExpression(u"Under Region \\d"_s)), c.child ? 3 : 0);
        // The totals count the hidden rows.
        EXPECT_EQ(all.count(u"Total 2152.5 of 20"_s), c.footer ? 1 : 0);
        // The two group totals checked leave 18757.5 - 2152.5 - 10352.5 = 6252.5 for the remaining
        // region. The grand total below is expected in every case, so hiding rows or footers must
        // not take them out of the sums.
        EXPECT_EQ(all.count(u"Total 10352.5 of 20"_s), c.footer ? 1 : 0);
        EXPECT_EQ(all.count(u"Grand 18757.5"_s), 1);
        // Collapsed, the groups follow each other: the headers in order, one a line.
        const qsizetype g1 = all.indexOf(u"Group Region 1"_s), g3 = all.indexOf(u"Group Region 3"_s);
        // indexOf gives -1 for a text not found, so the first condition keeps a missing group from
        // passing as one that comes early.
        EXPECT_TRUE(g1 >= 0 && g3 > g1);
    }
}

// Groups inside groups: a collapsed group hides the groups inside it; a collapsed inner group
// leaves the outer group's header and footer around its own headers.
TEST_F(PageShapeTest, DrillDownInsideGroups) {
    struct Case {
        const char *outer, *inner;
        int outerFooters, innerHeaders, innerFooters;
    };
    // Each of the three regions has 20 rows in two blocks of 10, hence 3 outer footers and 6 inner
    // headers and footers at most. In the second case the outer footer comes back but the inner
    // headers do not, as the collapsed outer group hides all that lies inside it.
    const Case cases[] = {
        {R"(DrillDown="True")", "", 0, 0, 0},
        {R"(DrillDown="True" ShowFooterIfDrillDown="True")", R"(DrillDown="True")", 3, 0, 0},
        {R"(DrillDown="True" ExpandDrillDown="True")", R"(DrillDown="True" ShowFooterIfDrillDown="True")", 3,
         6, 6},
        {"", R"(DrillDown="True")", 3, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.outer) + " / " + c.inner);
        ReportRun r = run(report(
            uR"(<TfrxReportPage Name="P" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxGroupHeader Name="GO" Top="0" Height="20" Width="718" Condition="Blocks.&#34;region&#34;" %1>
      <TfrxMemoView Name="O" Left="0" Top="0" Width="300" Height="20" Text="Group [Blocks.&#34;region&#34;]"/>
    </TfrxGroupHeader>
    <TfrxGroupHeader Name="GI" Top="40" Height="20" Width="718" Condition="Blocks.&#34;block&#34;" %2>
      <TfrxMemoView Name="I" Left="0" Top="0" Width="300" Height="20" Text="Block [Blocks.&#34;block&#34;]"/>
    </TfrxGroupHeader>
    <TfrxMasterData Name="MD" Top="80" Height="20" Width="718" DataSet="QB" DataSetName="Blocks">
      <TfrxMemoView Name="M" Left="0" Top="0" Width="300" Height="20" Text="[Blocks.&#34;customer&#34;]"/>
    </TfrxMasterData>
    <TfrxGroupFooter Name="FI" Top="120" Height="20" Width="718">
      <TfrxMemoView Name="FIM" Left="0" Top="0" Width="300" Height="20" Text="Rows [COUNT(MD)] in block"/>
    </TfrxGroupFooter>
    <TfrxGroupFooter Name="FO" Top="160" Height="20" Width="718">
      <TfrxMemoView Name="FOM" Left="0" Top="0" Width="300" Height="20" Text="Rows [COUNT(MD)] in region"/>
    </TfrxGroupFooter>
  </TfrxReportPage>)"_s.arg(QString::fromLatin1(c.outer), QString::fromLatin1(c.inner))));
        const QString all = test::pdfPages(pdf(r)).join(u'\n');
        EXPECT_EQ(all.count(QRegularExpression(u"Group Region \\d"_s)), 3);
        // At least one of the two groups is collapsed in each case, so no data row may show.
        EXPECT_EQ(all.count(QRegularExpression(u"Customer \\d\\d\\d"_s)), 0);
        // The footers count rows that are not printed, each within its own group: 20 for a region
        // and 10 for a block, from the same COUNT(MD).
        EXPECT_EQ(all.count(u"Rows 20 in region"_s), c.outerFooters);
        EXPECT_EQ(all.count(QRegularExpression(u"Block \\d"_s)), c.innerHeaders);
        EXPECT_EQ(all.count(u"Rows 10 in block"_s), c.innerFooters);
    }
}

} // namespace
