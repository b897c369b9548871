// Band rules of the page flow end to end: groups and data bands kept together, stretched bands
// split across pages, page numbers restarting with a group, and memos as wide as their text. Data
// in SQLite made here; pages read back from the PDF by poppler, or walked in the prepared report.
#include "report/EngineTestUtil.h"
#include "report/export/ReportRun.h"
#include "report/layout/TextLayout.h"
#include "report/ReportTestUtil.h"
#include "reportdb/ReportDatabase.h"

#include <functional>
#include <map>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <set>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;
using varnelo::test::TempDir;

namespace {

using test::fixedSettings;

// The three values go in with one arg() call, so a percent sign followed by a digit in bands or
// pageAttributes is not taken for another place marker. %1 becomes the literal %QUERIES%, which
// run() replaces with the data sets of the test.
QString page(const QString& bands, const QString& pageAttributes = {}) {
    return uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxDataPage Name="Data">%1</TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10" %2>
%3
  </TfrxReportPage>
</TfrxReport>
)"_s.arg(u"%QUERIES%"_s, pageAttributes, bands);
}

// The strings are put into XML attributes unescaped: a double quote, an ampersand or a less-than
// sign in sql has to be written as an entity or avoided, as with != in the column test.
QString query(const QString& name, const QString& alias, const QString& sql) {
    return uR"(<TfrxADOQuery Name="%1" UserName="%2" SQL.Text="%3"/>)"_s.arg(name, alias, sql);
}

// Appended to a template after its own arg() calls. The 22 px height is what
// StretchedBandsSplitOrMoveOnWhole takes off the page to find the bottom of the body, so change
// both together.
const QString kPageFooter = uR"(<TfrxPageFooter Name="PF" Top="900" Height="22" Width="718">
      <TfrxMemoView Name="PN" Left="0" Top="2" Width="718" Height="18" HAlign="haCenter" Text="Page [Page#] of [TotalPages#]"/>
    </TfrxPageFooter>)"_s;

// GoogleTest builds a new fixture for each test, so no test sees another's files or tables. A test
// calls makeDatabase() first, since run() reads through the connection string set there.
class Pagination : public ::testing::Test {
protected:
    // A SQLite file filled by fill, the default database of the runs.
    void makeDatabase(const std::function<void(QSqlDatabase&)>& fill) {
        const QString path = dir.file(u"data.db"_s);
        const QString connection = u"pagination-fill"_s;
        {
            // The inner block ends the life of this handle before removeDatabase(), which Qt
            // requires: a connection still held by a QSqlDatabase or QSqlQuery is reported as in
            // use. For the same reason fill must not keep a query beyond its call.
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, connection);
            db.setDatabaseName(path);
            ASSERT_TRUE(db.open());
            // With one transaction around all inserts SQLite does not commit to disk row by row,
            // which would slow the larger fills a lot.
            db.transaction();
            fill(db);
            db.commit();
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
        database.setConnectionString(u"Data Source="_s + path);
    }

    // Puts the queries into the template, writes it to the test's directory and runs it. Report
    // errors are recorded as failures but the run is still returned, so callers can go on with
    // their own checks. With pdf given, the report is exported too and *pdf gets the file's path,
    // or an empty string when the export failed.
    ReportRun run(const QString& xml, const QString& queries, QString* pdf = nullptr) {
        // replace() changes the string in place, hence the copy of xml.
        dir.write(u"Report.fr3"_s, QString(xml).replace(u"%QUERIES%"_s, queries).toUtf8());
        ReportRun r = runReport(dir.file(u"Report.fr3"_s), database, fixedSettings());
        EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join(u'\n').toStdString();
        if (pdf) {
            const auto file = exportRunPdf(r, dir.path());
            EXPECT_TRUE(file.has_value());
            *pdf = file ? file->path : QString();
        }
        return r;
    }

    // Declared before database, so it is destroyed after it: the report database is gone before
    // the directory holding its file.
    TempDir dir;
    reportdb::ReportDatabase database;
};

// ---------------------------------------------------------------------------------------------
// KeepTogether

// 54 groups of 1 to 13 rows, and group 20 of 70 rows (taller than a page); a group footer sums its
// rows and shows the page total, which is filled in once the pages are counted.
void fillGroups(QSqlDatabase& db) {
    QSqlQuery q(db);
    q.exec(u"CREATE TABLE rows(grp INTEGER, n INTEGER)"_s);
    q.prepare(u"INSERT INTO rows VALUES (?, ?)"_s);
    for (int g = 1; g <= 54; ++g) {
        // The formula gives each size from 1 to 13 once in any 13 groups in a row: group 1 has 8
        // rows, group 2 has 2, group 13 has 1. Rows are numbered from 1 within their group, which
        // the expected sums rely on.
        const int size = g == 20 ? 70 : 1 + (g * 7) % 13;
        for (int n = 1; n <= size; ++n) {
            q.addBindValue(g);
            q.addBindValue(n);
            q.exec();
        }
    }
}

// Repeats the size used in fillGroups(); the two have to change together, or the expected rows and
// sums no longer fit the data.
int groupSize(int g) {
    return g == 20 ? 70 : 1 + (g * 7) % 13;
}

// Numbers are padded to two digits because the tests count substrings: unpadded, "Row G1-1" would
// also be found in "Row G1-10". The bands are 340 px wide so that the same template fits a 95 mm
// column. The page footer is added after arg() has filled the two switches.
QString groupTemplate(bool keep, const QString& pageAttributes = {}, bool reprint = false) {
    return page(uR"(
    <TfrxPageHeader Name="PH" Top="0" Height="30" Width="718">
      <TfrxMemoView Name="PHT" Left="0" Top="0" Width="300" Height="20" Text="Rows by group"/>
    </TfrxPageHeader>
    <TfrxGroupHeader Name="GH" Top="40" Height="24" Width="340" Condition="D.&#34;grp&#34;" KeepTogether="%1" ReprintOnNewPage="%2">
      <TfrxMemoView Name="GHT" Left="0" Top="2" Width="300" Height="20" Text="Head G[FormatFloat('00', &#60;D.&#34;grp&#34;&#62;)]"/>
    </TfrxGroupHeader>
    <TfrxMasterData Name="MD" Top="80" Height="20" Width="340" DataSet="Q" DataSetName="D">
      <TfrxMemoView Name="MDT" Left="0" Top="0" Width="300" Height="20" Text="Row G[FormatFloat('00', &#60;D.&#34;grp&#34;&#62;)]-[FormatFloat('00', &#60;D.&#34;n&#34;&#62;)]"/>
    </TfrxMasterData>
    <TfrxGroupFooter Name="GF" Top="120" Height="24" Width="340">
      <TfrxMemoView Name="GFT" Left="0" Top="2" Width="330" Height="20" Text="Foot G[FormatFloat('00', &#60;D.&#34;grp&#34;&#62;)] sum [SUM(&#60;D.&#34;n&#34;&#62;,MD)] of [TotalPages#]"/>
    </TfrxGroupFooter>
    )"_s.arg(keep ? u"True"_s : u"False"_s, reprint ? u"True"_s : u"False"_s) +
                    kPageFooter,
                pageAttributes);
}

// Which pages (and columns) each group's texts are on, from the prepared report, and every text's
// count: a moved group must be neither lost nor doubled.
struct GroupPlaces {
    // A set, so many rows in one place count once and a size above 1 means the group was split.
    std::map<int, std::set<std::pair<size_t, int>>> places; // group -> (page, column)
    std::map<QString, int> counts;
};

// The column is the item's left edge divided by columnWidth, cut to a whole number. With 95 mm
// columns and a 10 mm margin, 10 / 95 gives column 0 and 105 / 95 gives column 1. A width of 1e6
// puts everything in column 0, so that places are simply pages.
GroupPlaces groupPlaces(const PreparedReport& report, double columnWidth) {
    static const QRegularExpression groupText(u"^(?:Head|Row|Foot) G(\\d\\d)"_s);
    GroupPlaces out;
    for (size_t p = 0; p < report.pages.size(); ++p)
        for (const PreparedItem& item : report.pages[p].items) {
            // Page headers and footers do not match and are left out; "Foot G05 sum 36 of 9"
            // yields 05, stored as group 5.
            const QRegularExpressionMatch m = groupText.match(item.text);
            if (!m.hasMatch()) continue;
            ++out.counts[item.text];
            out.places[m.captured(1).toInt()].insert({p, int(item.rect.left() / columnWidth)});
        }
    return out;
}

TEST_F(Pagination, KeepTogetherMovesEachGroupThatFitsAPageWhole) {
    makeDatabase(fillGroups);
    const QString queries = query(u"Q"_s, u"D"_s, u"SELECT grp, n FROM rows ORDER BY grp, n"_s);
    // Group 20 is not counted: its 70 rows of 20 px take 1400 px, more than one page can hold, so
    // it is split even when kept together.
    const auto splitGroups = [](const GroupPlaces& g) {
        int split = 0;
        for (const auto& [group, places] : g.places)
            if (group != 20 && places.size() > 1) ++split;
        return split;
    };
    // The fixture does split groups when nothing keeps them.
    EXPECT_GT(splitGroups(groupPlaces(run(groupTemplate(false), queries).prepared, 1e6)), 5);

    QString pdf;
    const ReportRun r = run(groupTemplate(true), queries, &pdf);
    const GroupPlaces g = groupPlaces(r.prepared, 1e6);
    // A group missing altogether would not count as split, so the number of groups is checked
    // first. It also guards the at(19) and at(20) lookups below.
    ASSERT_EQ(g.places.size(), 54u);
    EXPECT_EQ(splitGroups(g), 0);
    for (const auto& [text, count] : g.counts)
        EXPECT_EQ(count, 1) << text.toStdString();

    // From the PDF: each text once, every group's footer with its own sum and the report's total.
    const QStringList pages = test::pdfPages(pdf);
    const QString all = pages.join(u'\n');
    const int count = int(pages.size());
    ASSERT_EQ(count, int(r.prepared.pages.size()));
    for (int group = 1; group <= 54; ++group) {
        // Padded like FormatFloat('00') in the template: 5 becomes G05.
        const QString id = u"G%1"_s.arg(group, 2, 10, QChar(u'0'));
        const int n = groupSize(group);
        EXPECT_EQ(all.count(u"Head "_s + id), 1) << group;
        // The rows hold 1 to n, so the sum is n(n + 1) / 2: group 1 with 8 rows must read "Foot
        // G01 sum 36". The total after it must be the real page count, although most footers print
        // before that is known.
        EXPECT_EQ(all.count(u"Foot %1 sum %2 of %3"_s.arg(id).arg(n * (n + 1) / 2).arg(count)), 1) << group;
        for (int row = 1; row <= n; ++row)
            EXPECT_EQ(all.count(u"Row %1-%2"_s.arg(id).arg(row, 2, 10, QChar(u'0'))), 1)
                << group << " " << row;
        if (group == 20) continue;
        // Header, rows and footer on one page.
        for (const QString& p : pages) {
            // The header's page must also hold the footer and the last row; as rows print in
            // order, those between are there as well.
            if (p.contains(u"Head "_s + id)) {
                EXPECT_TRUE(p.contains(u"Foot "_s + id) &&
                            p.contains(u"Row %1-%2"_s.arg(id).arg(n, 2, 10, QChar(u'0'))))
                    << group;
            }
        }
    }
    // Moving a group on must not leave a page behind that has only its header and footer.
    for (int p = 0; p < count; ++p) {
        EXPECT_TRUE(pages[p].contains(u"Page %1 of %2"_s.arg(p + 1).arg(count))) << p;
        EXPECT_TRUE(pages[p].contains(u"Row G"_s)) << "page " << p + 1 << " holds no rows";
    }

    // The group taller than a page starts on the page the one before ended on, or the next one,
    // and then fills the pages it runs over.
    const auto& tall = g.places.at(20);
    // The set is ordered by page first, so rbegin() is the last page of group 19.
    const size_t before = g.places.at(19).rbegin()->first;
    EXPECT_LE(tall.begin()->first, before + 1);
    // Each place is one page here, so the size equals the span from first to last page only if no
    // page between was skipped.
    EXPECT_EQ(tall.size(), tall.rbegin()->first - tall.begin()->first + 1);
    // With its header and footer the group is 70 * 20 + 2 * 24 = 1448 px tall: more than one page
    // body, less than two, so even starting low on a page it needs no fourth.
    EXPECT_LE(tall.size(), 3u);
}

// Two columns: a kept group goes on in the next column, not split between the two; headers
// reprinted on a new column are its own and move with it.
TEST_F(Pagination, KeepTogetherInColumnsAndWithReprintedHeaders) {
    makeDatabase(fillGroups);
    // Group 20 is taller than a column and would have to be split, so it is left out and the
    // expected number of splits is zero for all groups.
    const QString queries =
        query(u"Q"_s, u"D"_s, u"SELECT grp, n FROM rows WHERE grp != 20 ORDER BY grp, n"_s);
    const double columnWidth = 95 * kPixelsPerMm;
    // With reprint on, a header printed again in a new column would show up as a second "Head"
    // text; a group that moved whole has no reason for one, so the count stays 1 in both runs.
    for (const bool reprint : {false, true}) {
        const ReportRun r = run(groupTemplate(true, u"Columns=\"2\" ColumnWidth=\"95\""_s, reprint), queries);
        // Columns are placed from the left margin.
        const GroupPlaces g = groupPlaces(r.prepared, columnWidth);
        int split = 0;
        std::set<std::pair<size_t, int>> used;
        for (const auto& [group, places] : g.places) {
            if (places.size() > 1) ++split;
            used.insert(places.begin(), places.end());
        }
        EXPECT_EQ(split, 0) << reprint;
        for (const auto& [text, count] : g.counts)
            EXPECT_EQ(count, 1) << text.toStdString() << " " << reprint;
        // If the report ignored the columns, everything would sit in column 0 and the split check
        // could pass without testing them. {0, 1} is the second column of the first page.
        EXPECT_TRUE(used.contains({0, 1})) << "the second column is used";
    }
}

// A master row with KeepTogether stays with its detail rows.
TEST_F(Pagination, KeepTogetherKeepsADataBandWithItsDetails) {
    makeDatabase([](QSqlDatabase& db) {
        QSqlQuery q(db);
        q.exec(u"CREATE TABLE orders(id INTEGER)"_s);
        q.exec(u"CREATE TABLE lines(order_id INTEGER, n INTEGER)"_s);
        // Orders get 1 to 9 lines: order 1 has 6, order 9 has 1. The largest block is 30 + 9 * 24
        // = 246 px, well below a page, so each can be kept whole.
        for (int o = 1; o <= 30; ++o) {
            q.exec(u"INSERT INTO orders VALUES (%1)"_s.arg(o));
            for (int n = 1; n <= 1 + (o * 5) % 9; ++n)
                q.exec(u"INSERT INTO lines VALUES (%1, %2)"_s.arg(o).arg(n));
        }
    });
    // The detail query takes its parameter from the master's current row, the entities spelling
    // <O."id">, so each order prints just its own lines.
    const QString queries =
        query(u"QO"_s, u"O"_s, u"SELECT id FROM orders ORDER BY id"_s) +
        uR"(<TfrxADOQuery Name="QL" UserName="L" SQL.Text="SELECT order_id, n FROM lines WHERE order_id = :id ORDER BY n">
              <Parameters><item Name="id" DataType="ftInteger" Expression="&#60;O.&#34;id&#34;&#62;"/></Parameters>
            </TfrxADOQuery>)"_s;
    // Runs the same bands with KeepTogether on or off and returns how many orders were found and
    // how many lie on more than one page.
    const auto placesOf = [&](bool keep) {
        const ReportRun r = run(page(uR"(
    <TfrxMasterData Name="MD" Top="0" Height="30" Width="718" DataSet="QO" DataSetName="O" KeepTogether="%1">
      <TfrxMemoView Name="OT" Left="0" Top="4" Width="300" Height="20" Text="Order O[FormatFloat('00', &#60;O.&#34;id&#34;&#62;)]"/>
    </TfrxMasterData>
    <TfrxDetailData Name="DD" Top="60" Height="24" Width="718" DataSet="QL" DataSetName="L">
      <TfrxMemoView Name="LT" Left="20" Top="2" Width="300" Height="20" Text="Line O[FormatFloat('00', &#60;L.&#34;order_id&#34;&#62;)]-[L.&#34;n&#34;]"/>
    </TfrxDetailData>)"_s.arg(keep ? u"True"_s : u"False"_s)),
                                queries);
        static const QRegularExpression orderText(u"^(?:Order|Line) O(\\d\\d)"_s);
        std::map<int, std::set<size_t>> places;
        for (size_t p = 0; p < r.prepared.pages.size(); ++p)
            for (const PreparedItem& item : r.prepared.pages[p].items)
                if (const auto m = orderText.match(item.text); m.hasMatch())
                    places[m.captured(1).toInt()].insert(p);
        int split = 0;
        for (const auto& [order, pages] : places)
            if (pages.size() > 1) ++split;
        return std::pair{int(places.size()), split};
    };
    // Without KeepTogether some order has to break, otherwise the next check would prove nothing.
    // That one also expects all 30 orders, so a lost order cannot pass as an unsplit one.
    EXPECT_GT(placesOf(false).second, 0);
    EXPECT_EQ(placesOf(true), std::pair(30, 0));
}

// ---------------------------------------------------------------------------------------------
// AllowSplit

// One memo of `lines` lines below a title `titleHeight` tall.
QString memoTemplate(int titleHeight, const QString& allowSplit) {
    // An empty allowSplit leaves the attribute out, which tests the default, while "False" writes
    // it. The title's height and the band's top are both titleHeight + 10, so 600 puts the data
    // band at 610.
    return page(uR"(
    <TfrxReportTitle Name="RT" Top="0" Height="%1" Width="718">
      <TfrxMemoView Name="RTT" Left="0" Top="0" Width="300" Height="20" Text="Long texts"/>
    </TfrxReportTitle>
    <TfrxMasterData Name="MD" Top="%1" Height="30" Width="718" DataSet="Q" DataSetName="D" Stretched="True" %2>
      <TfrxMemoView Name="Body" Left="10" Top="5" Width="400" Height="20" StretchMode="smActualHeight" Frame.Typ="15" Text="[D.&#34;body&#34;]"/>
      <TfrxMemoView Name="Tag" Left="450" Top="5" Width="200" Height="20" Text="id [D.&#34;id&#34;]"/>
    </TfrxMasterData>
    )"_s.arg(titleHeight + 10)
                    .arg(allowSplit.isEmpty() ? QString() : u"AllowSplit=\"%1\""_s.arg(allowSplit)) +
                kPageFooter);
}

TEST_F(Pagination, StretchedBandsSplitOrMoveOnWhole) {
    makeDatabase([](QSqlDatabase& db) {
        QSqlQuery q(db);
        q.exec(u"CREATE TABLE texts(id INTEGER, body TEXT)"_s);
        q.prepare(u"INSERT INTO texts VALUES (?, ?)"_s);
        // The id of each text is its number of lines, so a case selects its row with its own lines
        // value.
        for (const int lines : {200, 30}) {
            QStringList body;
            for (int i = 1; i <= lines; ++i)
                body << u"Line %1 of %2"_s.arg(i, 3, 10, QChar(u'0')).arg(lines);
            q.addBindValue(lines);
            q.addBindValue(body.join(u'\n'));
            q.exec();
        }
    });
    struct Case {
        const char* name;
        int lines;
        int titleHeight;
        QString allowSplit;
        bool splits;       // the text runs over pages, its first part where the band began
        int firstLinePage; // the page (from 1) the first line is on
    };
    // Below the 610 px title there is no room for 30 lines, though a whole page has it; 200 lines
    // exceed any page. In the last case the band first moves to page 2 and is split from there, as
    // it cannot be whole anywhere.
    const std::vector<Case> cases{
        {"long, AllowSplit", 200, 600, u"True"_s, true, 1},
        {"fits the next page, AllowSplit", 30, 600, u"True"_s, true, 1},
        {"fits the next page, no AllowSplit", 30, 600, u"False"_s, false, 2},
        {"fits the next page, default", 30, 600, {}, false, 2},
        {"taller than a page, no AllowSplit", 200, 600, u"False"_s, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString pdf;
        const ReportRun r =
            run(memoTemplate(c.titleHeight, c.allowSplit),
                query(u"Q"_s, u"D"_s, u"SELECT id, body FROM texts WHERE id = %1"_s.arg(c.lines)), &pdf);
        const QStringList pages = test::pdfPages(pdf);
        const QString all = pages.join(u'\n');
        // Every line once, in order, on the pages the band ran over.
        qsizetype at = 0;
        std::set<int> linePages;
        for (int i = 1; i <= c.lines; ++i) {
            const QString line = u"Line %1 of %2"_s.arg(i, 3, 10, QChar(u'0')).arg(c.lines);
            EXPECT_EQ(all.count(line), 1) << line.toStdString();
            // The search starts at the previous line's position, so a line that is missing or
            // comes too early gives -1 and fails. std::max then keeps the old position, and the
            // following lines are still checked against a valid start.
            const qsizetype next = all.indexOf(line, at);
            EXPECT_GE(next, at) << line.toStdString();
            at = std::max(at, next);
            for (int p = 0; p < pages.size(); ++p)
                if (pages[p].contains(line)) linePages.insert(p + 1);
        }
        // The checks below dereference begin() and rbegin(), which an empty set does not allow.
        ASSERT_FALSE(linePages.empty());
        EXPECT_EQ(*linePages.begin(), c.firstLinePage);
        EXPECT_EQ(linePages.size() > 1, c.splits);
        // Lines on pages 2 to 4 must give 4 - 2 + 1 = 3 pages: no page in the middle may be
        // without text.
        EXPECT_EQ(int(linePages.size()), *linePages.rbegin() - *linePages.begin() + 1);
        for (int p = 0; p < pages.size(); ++p)
            EXPECT_TRUE(pages[p].contains(u"Page %1 of %2"_s.arg(p + 1).arg(pages.size())));

        // Each part is framed on all four sides and inside the page's body.
        for (const PreparedPage& p : r.prepared.pages) {
            // The body ends above the 10 mm bottom margin and the 22 px page footer.
            const double bottom = p.heightPx() - 10 * kPixelsPerMm - 22;
            for (const PreparedItem& item : p.items)
                if (item.name == u"Body"_s) {
                    EXPECT_EQ(item.frame.sides, 15);
                    EXPECT_LE(item.rect.bottom(), bottom + 0.01);
                    EXPECT_GE(item.rect.top(), 10 * kPixelsPerMm - 0.01);
                }
        }
    }
}

// A split memo in a page with two columns goes on at the top of the next column; tagged text
// keeps its tags in each part.
TEST_F(Pagination, AllowSplitGoesOnInTheNextColumn) {
    // Both lists show the same words, one per line, and each tagged line closes its own tags.
    // After the tags are stripped, both runs can be compared with plain.
    QStringList plain, tagged;
    for (int i = 1; i <= 120; ++i) {
        plain << u"Word %1"_s.arg(i, 3, 10, QChar(u'0'));
        tagged << u"<b>Word</b> <font color=\"#ff0000\">%1</font>"_s.arg(i, 3, 10, QChar(u'0'));
    }
    makeDatabase([&](QSqlDatabase& db) {
        QSqlQuery q(db);
        q.exec(u"CREATE TABLE texts(id INTEGER, body TEXT)"_s);
        q.prepare(u"INSERT INTO texts VALUES (?, ?)"_s);
        for (const QStringList* body : {&plain, &tagged}) {
            q.addBindValue(body == &plain ? 1 : 2);
            q.addBindValue(body->join(u'\n'));
            q.exec();
        }
    });
    for (const bool html : {false, true}) {
        SCOPED_TRACE(html ? "tagged" : "plain");
        const ReportRun r =
            run(page(uR"(
    <TfrxMasterData Name="MD" Top="0" Height="30" Width="340" DataSet="Q" DataSetName="D" Stretched="True" AllowSplit="True">
      <TfrxMemoView Name="Body" Left="0" Top="0" Width="300" Height="20" StretchMode="smActualHeight" Frame.Typ="15" AllowHTMLTags="%1" Text="[D.&#34;body&#34;]"/>
    </TfrxMasterData>)"_s.arg(html ? u"True"_s : u"False"_s),
                     u"Columns=\"2\" ColumnWidth=\"95\""_s),
                query(u"Q"_s, u"D"_s, u"SELECT body FROM texts WHERE id = %1"_s.arg(html ? 2 : 1)));
        // Both parts have to be on this one page: going on at the top of page 2 instead of in the
        // second column would fail here.
        ASSERT_EQ(r.prepared.pages.size(), 1u);
        QStringList parts;
        std::vector<double> lefts;
        for (const PreparedItem& item : r.prepared.pages[0].items)
            if (item.name == u"Body"_s) {
                // Tags are removed for the comparison of the text; that they are still in the part
                // is checked separately on item.text.
                parts << (html ? text::plainText(item.text) : item.text);
                lefts.push_back(item.rect.left());
                if (html) {
                    EXPECT_TRUE(item.text.contains(u"<b>Word</b>"_s));
                    EXPECT_TRUE(item.text.contains(u"<font color=\"#ff0000\">"_s));
                }
            }
        ASSERT_EQ(parts.size(), 2);
        EXPECT_NEAR(lefts[1] - lefts[0], 95 * kPixelsPerMm, 0.01);
        // The line break at the split belongs to neither part. Joining with one must give back the
        // whole text, so a line lost or repeated at the split is noticed.
        EXPECT_EQ(parts.join(u'\n'), plain.join(u'\n'));
    }
}

// ---------------------------------------------------------------------------------------------
// ResetPageNumbers

TEST_F(Pagination, GroupHeaderRestartsPageNumbers) {
    makeDatabase([](QSqlDatabase& db) {
        QSqlQuery q(db);
        q.exec(u"CREATE TABLE rows(grp INTEGER, n INTEGER)"_s);
        // 3, 1 and 2 pages of rows 100 px tall (9 a page).
        const std::map<int, int> rows{{1, 22}, {2, 4}, {3, 12}};
        // Each group starts a new page, so the groups take 3 + 1 + 2 = 6 pages in the PDF.
        for (const auto& [g, count] : rows)
            for (int n = 1; n <= count; ++n)
                q.exec(u"INSERT INTO rows VALUES (%1, %2)"_s.arg(g).arg(n));
    });
    const QString xml = page(uR"(
    <TfrxPageHeader Name="PH" Top="0" Height="24" Width="718">
      <TfrxMemoView Name="PHT" Left="0" Top="0" Width="400" Height="20" Text="Header page [Page#]"/>
    </TfrxPageHeader>
    <TfrxGroupHeader Name="GH" Top="40" Height="24" Width="718" Condition="D.&#34;grp&#34;" StartNewPage="True" ResetPageNumbers="True">
      <TfrxMemoView Name="GHT" Left="0" Top="2" Width="300" Height="20" Text="Group [D.&#34;grp&#34;]"/>
    </TfrxGroupHeader>
    <TfrxMasterData Name="MD" Top="80" Height="100" Width="718" DataSet="Q" DataSetName="D">
      <TfrxMemoView Name="MDT" Left="0" Top="0" Width="300" Height="20" Text="Row [D.&#34;grp&#34;]-[D.&#34;n&#34;]"/>
    </TfrxMasterData>
    )"_s + kPageFooter);
    QString pdf;
    run(xml, query(u"Q"_s, u"D"_s, u"SELECT grp, n FROM rows ORDER BY grp, n"_s), &pdf);
    const QStringList pages = test::pdfPages(pdf);
    // Page number and total as printed, both counted within the group: the fourth PDF page is
    // group 2's only one and reads "Page 1 of 1", not "Page 4 of 6".
    const std::vector<std::pair<int, int>> expected{{1, 3}, {2, 3}, {3, 3}, {1, 1}, {1, 2}, {2, 2}};
    ASSERT_EQ(pages.size(), qsizetype(expected.size()));
    for (size_t p = 0; p < expected.size(); ++p) {
        const auto [no, of] = expected[p];
        EXPECT_TRUE(pages[qsizetype(p)].contains(u"Page %1 of %2"_s.arg(no).arg(of)))
            << pages[qsizetype(p)].toStdString();
        // The page header stands above the group header that asks for the restart, so the number
        // must already be reset when the header's text is made.
        EXPECT_TRUE(pages[qsizetype(p)].contains(u"Header page %1"_s.arg(no))) << p;
    }
    EXPECT_TRUE(pages[3].contains(u"Group 2"_s));
    EXPECT_TRUE(pages[4].contains(u"Group 3"_s));
}

// ---------------------------------------------------------------------------------------------
// AutoWidth

TEST_F(Pagination, AutoWidthMemoIsAsWideAsItsText) {
    // The template has no data set and no data band; the page consists of the footer alone, and
    // the empty table just gives the run a database file.
    makeDatabase([](QSqlDatabase& db) { QSqlQuery(db).exec(u"CREATE TABLE t(id INTEGER)"_s); });
    // Narrow memos in the footer, one for each alignment; the right one ends at the right margin.
    const QString xml = page(uR"(
    <TfrxPageFooter Name="PF" Top="900" Height="80" Width="718">
      <TfrxMemoView Name="L" Left="0" Top="0" Width="40" Height="18" AutoWidth="True" Text="[Date] [Time]"/>
      <TfrxMemoView Name="C" Left="300" Top="20" Width="40" Height="18" AutoWidth="True" HAlign="haCenter" Text="[Date] [Time]"/>
      <TfrxMemoView Name="R" Left="678" Top="40" Width="40" Height="18" AutoWidth="True" HAlign="haRight" Text="Page [Page#] of [TotalPages#] printed [Date] [Time]"/>
      <TfrxMemoView Name="N" Left="0" Top="60" Width="40" Height="18" Text="[Date] [Time]"/>
    </TfrxPageFooter>)"_s);
    QString pdf;
    const ReportRun r = run(xml, {}, &pdf);
    ASSERT_EQ(r.prepared.pages.size(), 1u);
    std::map<QString, PreparedItem> items;
    for (const PreparedItem& item : r.prepared.pages[0].items)
        items[item.name] = item;
    const double left = 10 * kPixelsPerMm;
    // The width must fit the finished text plus the gap on both sides. For R this includes the
    // page total, so a width measured before the total was filled in would fail if the text
    // changed.
    for (const QString& name : {u"L"_s, u"C"_s, u"R"_s}) {
        const PreparedItem& item = items.at(name);
        EXPECT_FALSE(item.wordWrap) << name.toStdString();
        EXPECT_NEAR(item.rect.width(), text::textWidth(item.text, item.font) + 2 * item.gapX, 0.01)
            << name.toStdString();
    }
    EXPECT_NEAR(items.at(u"L"_s).rect.left(), left, 0.01);
    // A centred memo grows to both sides around its old middle, 300 + 40 / 2 = 320; the
    // right-aligned one keeps its right edge, 678 + 40 = 718, and grows to the left.
    EXPECT_NEAR(items.at(u"C"_s).rect.center().x(), left + 320, 0.01);
    EXPECT_NEAR(items.at(u"R"_s).rect.right(), left + 718, 0.01);
    EXPECT_TRUE(items.at(u"R"_s).text.startsWith(u"Page 1 of 1 printed"_s));
    // Without AutoWidth the memo keeps its 40 px, however long its text.
    EXPECT_NEAR(items.at(u"N"_s).rect.width(), 40, 0.01);

    // The date and its time on one line, as the PDF shows them.
    const QString text = test::pdfPages(pdf).value(0);
    const QString dateTime = items.at(u"L"_s).text;
    // The time comes from the fixed settings run() passes, so the text is the same on any day.
    EXPECT_TRUE(dateTime.contains(u"08:32"_s)) << dateTime.toStdString();
    // L and C each show the date and time unbroken, hence at least two; a text wrapped between
    // them would not be found as one string.
    EXPECT_GE(text.count(dateTime), 2) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Page 1 of 1 printed "_s + dateTime)) << text.toStdString();
}

} // namespace
