// Cross-tabs: the grid's sums and order, and whole reports with a cross-tab run to PDF and read
// back by pdftotext -bbox: headers, cells, subtotals and totals in their places, and a grid too
// wide and too long for a page continued on further pages with its headers repeated; the looks of
// cells (highlights, handlers, shapes) sampled from the page picture.
#include "report/export/ReportRun.h"
#include "report/layout/CrossTabGrid.h"
#include "report/layout/Engine.h"
#include "report/ReportTestUtil.h"
#include "report/template/TemplateReader.h"
#include "report/TemplateTestUtil.h"
#include "reportdb/ReportDatabase.h"

#include <algorithm>
#include <QImage>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <tuple>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;
using varnelo::test::PropBuilder;
using varnelo::test::TempDir;

namespace {

struct Word {
    QString text;
    double x0, y0, x1, y1;
    double xc() const { return (x0 + x1) / 2; }
    double yc() const { return (y0 + y1) / 2; }
};

// The words of each page as pdftotext -bbox places them (points from the top-left corner).
std::vector<std::vector<Word>> pdfWords(const QString& pdf) {
    const QString html = test::runTool(u"pdftotext"_s, {u"-bbox"_s, pdf, u"-"_s}).out;
    static const QRegularExpression word(
        uR"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"_s);
    std::vector<std::vector<Word>> pages;
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(0) == u"<page "_s) {
            pages.emplace_back();
        } else if (!pages.empty()) {
            pages.back().push_back({m.captured(5), m.captured(1).toDouble(), m.captured(2).toDouble(),
                                    m.captured(3).toDouble(), m.captured(4).toDouble()});
        }
    }
    return pages;
}

const Word* find(const std::vector<Word>& words, const QString& text, int nth = 0) {
    for (const Word& w : words)
        if (w.text == text && nth-- == 0) return &w;
    return nullptr;
}

// The memo document of a cross-tab's PropData; `<item n/>` as the designer writes it.
QString memosPropData(const QByteArray& xml) {
    return PropBuilder().name("Memos").binary(xml).byte(0).hex();
}

EngineSettings fixedSettings() {
    EngineSettings s;
    s.format = FormatSettings{};
    return s;
}

class CrossTabReport : public ::testing::Test {
protected:
    void SetUp() override {
        const QString dbPath = dir.file(u"cross.db"_s);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"cross-test-fill"_s);
            db.setDatabaseName(dbPath);
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            q.exec(u"CREATE TABLE sales(region TEXT, year INTEGER, quarter TEXT, amount INTEGER)"_s);
            q.exec(u"INSERT INTO sales VALUES ('North',2024,'Q1',10),('North',2024,'Q1',1),"
                   u"('North',2024,'Q2',20),('North',2025,'Q1',300),('South',2024,'Q2',4000),"
                   u"('South',2025,'Q2',50000)"_s);
            q.exec(u"CREATE TABLE big(r TEXT, c TEXT, v INTEGER)"_s);
            db.transaction();
            QSqlQuery ins(db);
            ins.prepare(u"INSERT INTO big VALUES (?, ?, ?)"_s);
            for (int r = 1; r <= 80; ++r)
                for (int c = 1; c <= 25; ++c) {
                    ins.addBindValue(u"R%1"_s.arg(r, 2, 10, QChar(u'0')));
                    ins.addBindValue(u"C%1"_s.arg(c, 2, 10, QChar(u'0')));
                    ins.addBindValue(r * 1000 + c);
                    ins.exec();
                }
            db.commit();
            db.close();
        }
        QSqlDatabase::removeDatabase(u"cross-test-fill"_s);
        database.setConnectionString(u"Data Source="_s + dbPath);
    }

    QString render(const QString& xml) {
        dir.write(u"Cross.fr3"_s, xml.toUtf8());
        run = runReport(dir.file(u"Cross.fr3"_s), database, fixedSettings());
        const auto file = exportRunPdf(run, dir.path());
        return file ? file->path : QString();
    }

    TempDir dir;
    reportdb::ReportDatabase database;
    ReportRun run;
};

} // namespace

// Regions down (sorted descending), years and quarters across with a subtotal per year, grand
// totals both ways; the cross-tab in a child band, the summary printed below it.
TEST_F(CrossTabReport, HeadersCellsAndTotalsInTheirPlaces) {
    QByteArray memos = R"(<?xml version="1.0" encoding="utf-8"?><cross><cellmemos>)";
    for (int i = 0; i < 6; ++i)
        memos += R"(<TfrxMemoView HAlign="haRight" Frame.Typ="15" Text="0"/>)";
    memos +=
        R"(</cellmemos><cellheadermemos/><columnmemos>)"
        R"(<TfrxMemoView HAlign="haCenter" Frame.Typ="15" Text=""/><TfrxMemoView HAlign="haCenter" Frame.Typ="15" Text=""/>)"
        R"(</columnmemos><columntotalmemos><TfrxMemoView Font.Style="1" Frame.Typ="15" Text="Grand Total"/>)"
        R"(<TfrxMemoView Frame.Typ="15" Text="Total"/></columntotalmemos><cornermemos>)"
        R"(<TfrxMemoView Text=""/><TfrxMemoView Text=""/><TfrxMemoView Text=""/><TfrxMemoView Text="Region"/>)"
        R"(</cornermemos><rowmemos><TfrxMemoView Frame.Typ="15" Text=""/></rowmemos><rowtotalmemos>)"
        R"(<TfrxMemoView Font.Style="1" Frame.Typ="15" Text="Grand Total"/></rowtotalmemos>)"
        R"(<cellfunctions><item 1/></cellfunctions><columnsort><item 0/><item 0/></columnsort>)"
        R"(<rowsort><item 1/></rowsort></cross>)";
    const QString pdf = render(uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="4.9">
  <TfrxDataPage Name="Data"><TfrxADOQuery Name="Q" UserName="Sales" SQL.Text="SELECT * FROM sales"/></TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxReportTitle Name="T" Top="0" Height="30" Width="718" Child="Ch">
      <TfrxMemoView Name="T1" Left="0" Top="0" Width="718" Height="26" Text="Sales by region"/>
    </TfrxReportTitle>
    <TfrxChild Name="Ch" Top="40" Height="40" Width="718">
      <TfrxDBCrossView Name="X" Left="20" Top="10" Width="400" Height="20" DataSet="Q" DataSetName="Sales"
        RowFields.Text="region" ColumnFields.Text="year&#13;&#10;&lt;Sales.&#34;quarter&#34;&gt;" ColumnLevels="2"
        CellFields.Text="amount" PropData="%1"/>
    </TfrxChild>
    <TfrxReportSummary Name="S" Top="100" Height="24" Width="718">
      <TfrxMemoView Name="S1" Left="0" Top="4" Width="300" Height="20" Text="End of report"/>
    </TfrxReportSummary>
  </TfrxReportPage>
</TfrxReport>)"_s.arg(memosPropData(memos)));
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    ASSERT_FALSE(pdf.isEmpty());
    const auto pages = pdfWords(pdf);
    ASSERT_EQ(pages.size(), 1u);
    const std::vector<Word>& w = pages[0];

    const Word *south = find(w, u"South"_s), *north = find(w, u"North"_s), *q1 = find(w, u"Q1"_s);
    const Word *grandColumn = find(w, u"Grand"_s), *grandRow = find(w, u"Grand"_s, 1);
    const Word *region = find(w, u"Region"_s), *end = find(w, u"End"_s);
    ASSERT_TRUE(south && north && q1 && grandColumn && grandRow && region && end);
    EXPECT_LT(q1->yc(), south->yc());
    EXPECT_LT(south->yc(), north->yc()); // descending
    EXPECT_LT(north->yc(), grandRow->yc());
    EXPECT_LT(grandRow->yc(), end->yc()); // the report goes on below the grid
    EXPECT_LT(region->yc(), south->yc());
    EXPECT_NEAR(region->x0, south->x0, 3);
    // The cross-tab's place: 20 px into the band, left margin 10 mm (points).
    EXPECT_NEAR(south->x0, (20 + 10 * 96 / 25.4 + 2) * 0.75, 2);

    // The leaf column headers, then the grand total spanning both header rows.
    std::vector<const Word*> leaves;
    for (const Word& x : w)
        if (std::abs(x.yc() - q1->yc()) < 2 && x.x0 > region->x1) leaves.push_back(&x);
    QStringList leafTexts;
    std::vector<double> centres;
    for (const Word* x : leaves) {
        leafTexts << x->text;
        centres.push_back(x->xc());
    }
    EXPECT_EQ(leafTexts, (QStringList{u"Q1"_s, u"Q2"_s, u"Total"_s, u"Q1"_s, u"Q2"_s, u"Total"_s}));
    ASSERT_EQ(centres.size(), 6u);
    const Word* grandColumnTotal = find(w, u"Total"_s, 0);
    for (const Word& x : w)
        if (x.text == u"Total"_s && std::abs(x.yc() - grandColumn->yc()) < 2) grandColumnTotal = &x;
    EXPECT_LT(grandColumn->yc(), q1->yc() + 1);
    centres.push_back((grandColumn->x0 + grandColumnTotal->x1) / 2);
    // Years over their quarters and subtotal.
    const Word *y2024 = find(w, u"2024"_s), *y2025 = find(w, u"2025"_s);
    ASSERT_TRUE(y2024 && y2025);
    EXPECT_LT(y2024->yc(), q1->yc());
    EXPECT_TRUE(y2024->xc() > centres[0] && y2024->xc() < centres[2]);
    EXPECT_TRUE(y2025->xc() > centres[3] && y2025->xc() < centres[5]);

    // Each row's values by the column they sit under.
    const auto rowValues = [&](const Word* label) {
        QStringList cells(7);
        for (const Word& x : w) {
            if (std::abs(x.yc() - label->yc()) > 2 || x.x0 <= label->x1 || x.text == u"Total"_s) continue;
            size_t best = 0;
            for (size_t i = 1; i < centres.size(); ++i)
                if (std::abs(centres[i] - x.xc()) < std::abs(centres[best] - x.xc())) best = i;
            cells[qsizetype(best)] += x.text;
        }
        return cells;
    };
    EXPECT_EQ(rowValues(south),
              (QStringList{{}, u"4000"_s, u"4000"_s, {}, u"50000"_s, u"50000"_s, u"54000"_s}));
    EXPECT_EQ(rowValues(north), (QStringList{u"11"_s, u"20"_s, u"31"_s, u"300"_s, {}, u"300"_s, u"331"_s}));
    EXPECT_EQ(rowValues(grandRow),
              (QStringList{u"11"_s, u"4020"_s, u"4031"_s, u"300"_s, u"50000"_s, u"50300"_s, u"54331"_s}));
}

// 80 rows by 25 columns on A4: further pages down, then across, each with the column headers
// above and the row headers beside its part; every value printed once, inside the margins.
TEST_F(CrossTabReport, GrowsDownThenAcrossWithHeadersRepeated) {
    const QString pdf = render(uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="4.9">
  <TfrxDataPage Name="Data"><TfrxADOQuery Name="Q" UserName="Big" SQL.Text="SELECT * FROM big"/></TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxPageHeader Name="PH" Top="0" Height="24" Width="718">
      <TfrxMemoView Name="H" Left="0" Top="0" Width="718" Height="20" Text="Big grid page [Page#]"/>
    </TfrxPageHeader>
    <TfrxDBCrossView Name="X" Left="0" Top="30" Width="400" Height="40" DataSet="Q" DataSetName="Big"
      RowFields.Text="r" ColumnFields.Text="c" CellFields.Text="v" DownThenAcross="True"/>
  </TfrxReportPage>
</TfrxReport>)"_s);
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    const auto pages = pdfWords(pdf);
    ASSERT_GE(pages.size(), 4u);
    EXPECT_EQ(int(pages.size()), test::pdfPageCount(pdf));

    static const QRegularExpression rowLabel(u"^R\\d\\d$"_s), columnLabel(u"^C\\d\\d$"_s);
    QHash<QString, int> seen;
    int lastRowsPage = -1, lastColumnsPage = -1; // R80 under C01; C25 beside R01
    for (size_t p = 0; p < pages.size(); ++p) {
        const std::vector<Word>& w = pages[p];
        const Word* header = find(w, u"page"_s);
        EXPECT_TRUE(header && find(w, QString::number(p + 1))) << p;
        const Word *firstRow = nullptr, *firstColumn = nullptr;
        for (const Word& x : w) {
            if (!firstRow && rowLabel.match(x.text).hasMatch()) firstRow = &x;
            if (!firstColumn && columnLabel.match(x.text).hasMatch()) firstColumn = &x;
            if (x.text.front().isDigit() && x.text.size() >= 4) ++seen[x.text];
            EXPECT_LE(x.x1, 595.3 - 28.3 + 1) << x.text.toStdString();
            EXPECT_LE(x.y1, 841.9 - 28.3 + 1) << x.text.toStdString();
        }
        ASSERT_TRUE(firstRow && firstColumn) << "headers missing on page " << p + 1;
        EXPECT_LT(firstColumn->yc(), firstRow->yc()); // column headers above the rows
        EXPECT_LT(firstRow->xc(), firstColumn->xc()); // row headers left of the columns
        if (find(w, u"R80"_s) && find(w, u"C01"_s)) lastRowsPage = int(p);
        if (find(w, u"C25"_s) && find(w, u"R01"_s)) lastColumnsPage = int(p);
        // A sample of values beside their row and under their column.
        for (const auto& [r, c] : {std::pair{1, 1}, std::pair{40, 13}, std::pair{80, 25}, std::pair{57, 8}}) {
            const Word* v = find(w, QString::number(r * 1000 + c));
            if (!v) continue;
            const Word* rw = find(w, u"R%1"_s.arg(r, 2, 10, QChar(u'0')));
            const Word* cw = find(w, u"C%1"_s.arg(c, 2, 10, QChar(u'0')));
            ASSERT_TRUE(rw && cw) << r << "," << c;
            EXPECT_NEAR(v->yc(), rw->yc(), 1);
            EXPECT_NEAR(v->x1, cw->x1, 40); // within the column (values right of the centred header)
            EXPECT_GT(v->x1, cw->x0);
        }
    }
    EXPECT_GT(lastRowsPage, 0);
    EXPECT_GT(lastColumnsPage, lastRowsPage); // down first, then across
    for (int r = 1; r <= 80; ++r) {
        for (int c = 1; c <= 25; ++c)
            EXPECT_EQ(seen.value(QString::number(r * 1000 + c)), 1) << r << "," << c;
        EXPECT_EQ(seen.value(QString::number(25000 * r + 325)), 1) << "row total " << r;
    }
    for (int c = 1; c <= 25; ++c)
        EXPECT_EQ(seen.value(QString::number(3240000 + 80 * c)), 1) << "column total " << c;
    EXPECT_EQ(seen.value(QString::number(81000000 + 26000)), 1); // 25 * 3240000 + 80 * 325
}

// The cell functions in the format's numbering, and the order of rows: ascending and descending
// by value (numbers as numbers), none in the order the values came.
TEST(CrossTabGrid, FunctionsAndSorting) {
    using F = CrossTabData::Function;
    const struct {
        F function;
        QStringList expected; // a, b, grand total
    } functions[] = {
        {F::Sum, {u"4"_s, u"5"_s, u"9"_s}},   {F::Min, {u"1"_s, u"5"_s, u"1"_s}},
        {F::Max, {u"3"_s, u"5"_s, u"5"_s}},   {F::Average, {u"2"_s, u"5"_s, u"3"_s}},
        {F::Count, {u"2"_s, u"1"_s, u"3"_s}}, {F::None, {u"3"_s, u"5"_s, u"3"_s}},
    };
    for (const auto& f : functions) {
        CrossTabData d;
        d.rowFields = {u"k"_s};
        d.rowLevels = 1;
        d.cellFunctions = {f.function};
        CrossTabValues values(d);
        values.addValue({u"a"_s}, {}, {3});
        values.addValue({u"b"_s}, {}, {5});
        values.addValue({u"a"_s}, {}, {1});
        values.addValue({u"a"_s}, {}, {QVariant()}); // null: not counted
        const CrossTabGrid g = buildCrossTabGrid(values, FormatSettings{});
        QStringList cells;
        for (const CrossTabCell& c : g.cells)
            if (c.part == CrossTabCell::Part::Cell) cells << c.text;
        EXPECT_EQ(cells, f.expected) << int(f.function);
    }
    // Count of a text field.
    CrossTabData d;
    d.columnFields = {u"k"_s};
    d.columnLevels = 1;
    d.cellFunctions = {F::Count};
    CrossTabValues texts(d);
    for (const char* s : {"x", "y", "z"})
        texts.addValue({}, {u"c"_s}, {QString::fromLatin1(s)});
    QStringList counts;
    for (const CrossTabCell& c : buildCrossTabGrid(texts, FormatSettings{}).cells)
        if (c.part == CrossTabCell::Part::Cell) counts << c.text;
    EXPECT_EQ(counts, (QStringList{u"3"_s, u"3"_s}));

    using S = CrossTabData::Sort;
    const struct {
        S sort;
        QStringList expected;
    } sorts[] = {
        {S::Ascending, {u"9"_s, u"10"_s, u"x"_s}},
        {S::Descending, {u"x"_s, u"10"_s, u"9"_s}},
        {S::None, {u"10"_s, u"x"_s, u"9"_s}},
    };
    for (const auto& s : sorts) {
        CrossTabData rows;
        rows.rowLevels = 1;
        rows.rowSort = {s.sort};
        rows.showRowTotal = false;
        CrossTabValues values(rows);
        values.addValue({10}, {}, {1});
        values.addValue({u"x"_s}, {}, {1});
        values.addValue({9}, {}, {1});
        QStringList order;
        for (const CrossTabCell& c : buildCrossTabGrid(values, FormatSettings{}).cells)
            if (c.part == CrossTabCell::Part::Row) order << c.text;
        EXPECT_EQ(order, s.expected) << int(s.sort);
    }
}

// A cross-tab a script fills: empty without a script, its values from AddValue calls with one, be
// they made by its own OnBeforePrint (through Sender) or by the main block before the report runs.
TEST(CrossTabGrid, ScriptFilledCrossTabTakesItsValuesFromAddValue) {
    const auto run = [](const QString& script, const QString& handler) {
        const Template t = parseTemplate(uR"(<TfrxReport ScriptText.Text="%1"><TfrxReportPage Name="P">
<TfrxMasterData Name="MD" Top="0" Height="20" Width="500" RowCount="1"/>
<TfrxCrossView Name="X" Left="0" Top="0" Width="200" Height="50" RowLevels="1" ColumnLevels="1" %2/>
</TfrxReportPage></TfrxReport>)"_s.arg(script, handler)
                                             .toUtf8());
        reportdb::ReportDatabase database;
        ReportData data(t, database);
        const PrepareResult r = prepareReport(t, data, fixedSettings());
        EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join(u'|').toStdString();
        QStringList out;
        for (const PreparedPage& p : r.report.pages)
            for (const PreparedItem& i : p.items)
                if (i.name == u"X"_s) out << i.text;
        return out;
    };
    EXPECT_TRUE(run(u"begin end."_s, {}).isEmpty());

    const QString fromHandler =
        u"procedure XBefore(Sender: TfrxComponent);&#13;&#10;begin&#13;&#10;"
        u"  TfrxCrossView(Sender).AddValue(['A'], ['x'], [2]);&#13;&#10;"
        u"  X.AddValue(['A'], ['y'], [3]);&#13;&#10;end;&#13;&#10;begin&#13;&#10;end."_s;
    const QString fromMain = u"begin&#13;&#10;  X.AddValue(['A'], ['x'], [2]);&#13;&#10;"
                             u"  X.AddValue(['A'], ['y'], [3]);&#13;&#10;end."_s;
    for (const auto& [script, handler] :
         {std::pair{fromHandler, u"OnBeforePrint=\"XBefore\""_s}, std::pair{fromMain, QString()}}) {
        const QStringList printed = run(script, handler);
        for (const QString& s : {u"A"_s, u"x"_s, u"y"_s, u"2"_s, u"3"_s, u"5"_s, u"Grand Total"_s})
            EXPECT_TRUE(printed.contains(s)) << s.toStdString() << " in " << printed.join(u'|').toStdString();
    }
}

// How cells are laid out: several cell fields under each other (the default) or side by side
// (PlainCells), the title row naming the column fields, equal neighbours joined.
TEST(CrossTabGrid, StackedPlainTitledAndJoinedCells) {
    const auto grid = [](bool plain, bool title, bool join, int cellLevels) {
        CrossTabData d;
        d.rowFields = {u"r"_s};
        d.columnFields = {u"Data.\"c\""_s};
        d.rowLevels = d.columnLevels = 1;
        d.cellLevels = cellLevels;
        d.cellFields = cellLevels == 2 ? QStringList{u"amount"_s, u"count"_s} : QStringList{u"amount"_s};
        d.cellFunctions = {CrossTabData::Function::Sum, CrossTabData::Function::Count};
        d.plainCells = plain;
        d.showTitle = title;
        d.joinEqualCells = join;
        auto values = std::make_shared<CrossTabValues>(d);
        for (const auto& [r, c, v] : {std::tuple{"a", "x", 5}, {"a", "y", 5}, {"a", "z", 7}, {"b", "x", 1}})
            values->addValue({QString::fromLatin1(r)}, {QString::fromLatin1(c)}, {v, v});
        return std::pair{std::make_shared<CrossTabData>(d), buildCrossTabGrid(*values, FormatSettings{})};
    };
    const auto at = [](const CrossTabGrid& g, CrossTabCell::Part part, const QString& text, int nth = 0) {
        for (const CrossTabCell& c : g.cells)
            if (c.part == part && c.text == text && nth-- == 0) return &c;
        return static_cast<const CrossTabCell*>(nullptr);
    };
    using P = CrossTabCell::Part;
    {
        const auto [d, g] = grid(false, true, false, 2); // stacked
        const CrossTabCell *sum = at(g, P::Cell, u"5"_s), *count = at(g, P::Cell, u"1"_s);
        const CrossTabCell* a = at(g, P::Row, u"a"_s);
        ASSERT_TRUE(sum && count && a);
        EXPECT_EQ(count->row, sum->row + 1);
        EXPECT_EQ(count->column, sum->column);
        EXPECT_EQ(a->rowSpan, 2);
        const CrossTabCell* caption = at(g, P::CellHeader, u"count"_s);
        ASSERT_TRUE(caption);
        EXPECT_EQ(caption->row, count->row);
        EXPECT_EQ(caption->column, g.headerColumns - 1);
        // The title over the column headers, across all their columns.
        const CrossTabCell* t = at(g, P::Title, u"c"_s);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->row, 0);
        EXPECT_EQ(t->column, g.headerColumns);
        EXPECT_EQ(t->column + t->columnSpan, int(g.columnWidths.size()));
        EXPECT_EQ(at(g, P::Column, u"x"_s)->row, 1);
    }
    {
        const auto [d, g] = grid(true, false, false, 2); // side by side, no title
        const CrossTabCell *sum = at(g, P::Cell, u"5"_s), *count = at(g, P::Cell, u"1"_s);
        ASSERT_TRUE(sum && count);
        EXPECT_EQ(count->row, sum->row);
        EXPECT_EQ(count->column, sum->column + 1);
        EXPECT_FALSE(at(g, P::Title, u"c"_s));
        EXPECT_EQ(at(g, P::Column, u"x"_s)->row, 0);
    }
    {
        const auto [d, g] = grid(true, false, true, 1); // joined: 5 5 7 | 17 on row a
        const CrossTabCell* five = at(g, P::Cell, u"5"_s);
        ASSERT_TRUE(five);
        EXPECT_EQ(five->columnSpan, 2);
        const CrossTabCell* total = at(g, P::Cell, u"5"_s, 1); // y's grand total, a row below
        ASSERT_TRUE(total);
        EXPECT_GT(total->row, five->row);
        const CrossTabCell* seven = at(g, P::Cell, u"7"_s);
        ASSERT_TRUE(seven);
        EXPECT_EQ(seven->column, five->column + 2);
        EXPECT_EQ(seven->columnSpan, 1);
    }
}

// One picture of the page: cells over 3000 red by their memo's highlight, every second row grey
// by a highlight on Line#, a marker shape in each cell whose value its OnBeforePrint finds over
// 300, and the second cross-tab beside the first (NextCross) rather than over it.
TEST_F(CrossTabReport, HighlightsHandlersShapesAndNextCross) {
    const auto memos = [](const QByteArray& cell, int cells, const QByteArray& rowCaption) {
        QByteArray xml = R"(<?xml version="1.0" encoding="utf-8"?><cross><cellmemos>)";
        for (int i = 0; i < cells; ++i)
            xml += cell;
        xml +=
            R"(</cellmemos><cellheadermemos/><columnmemos><TfrxMemoView Frame.Typ="15" Text=""/></columnmemos>)"
            R"(<columntotalmemos><TfrxMemoView Frame.Typ="15" Text="Grand Total"/></columntotalmemos>)"
            R"(<cornermemos><TfrxMemoView Text=""/><TfrxMemoView Text=""/><TfrxMemoView Text=")" +
            rowCaption +
            R"("/></cornermemos><rowmemos><TfrxMemoView Frame.Typ="15" Text=""/></rowmemos>)"
            R"(<rowtotalmemos><TfrxMemoView Frame.Typ="15" Text="Grand Total"/></rowtotalmemos>)"
            R"(<cellfunctions><item 1/></cellfunctions><columnsort><item 0/></columnsort><rowsort><item 0/></rowsort></cross>)";
        return memosPropData(xml);
    };
    const QByteArray redCell =
        R"(<TfrxMemoView Name="Cell1" Frame.Typ="15" HAlign="haRight" Highlight.Condition="Value &#62; 3000" )"
        R"(Highlight.Color="clRed" OnBeforePrint="CellBefore" Text="0">)"
        R"(<TfrxShapeView Name="Mark1" Left="1" Top="1" Width="5" Height="5" Color="clBlue"/></TfrxMemoView>)";
    const QByteArray stripedCell =
        R"(<TfrxMemoView Frame.Typ="15" HAlign="haRight" Highlight.Condition="(&#60;Line#&#62; mod 2) = 0" )"
        R"(Highlight.Color="clSilver" Text="0"/>)";
    const QString script =
        u"procedure CellBefore(Sender: TfrxComponent);&#13;&#10;begin&#13;&#10;"
        u"  Mark1.Visible := Value &gt; 300;&#13;&#10;end;&#13;&#10;&#13;&#10;begin&#13;&#10;end."_s;
    const QString pdf = render(uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="4.9" ScriptText.Text="%3">
  <TfrxDataPage Name="Data"><TfrxADOQuery Name="Q" UserName="Sales" SQL.Text="SELECT * FROM sales"/></TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxDBCrossView Name="X1" Left="0" Top="0" Width="100" Height="40" DataSet="Q" DataSetName="Sales"
      RowFields.Text="region" ColumnFields.Text="year" CellFields.Text="amount" NextCross="X2" NextCrossGap="30" PropData="%1"/>
    <TfrxDBCrossView Name="X2" Left="5" Top="0" Width="100" Height="40" DataSet="Q" DataSetName="Sales"
      RowFields.Text="quarter" ColumnFields.Text="region" CellFields.Text="amount" PropData="%2"/>
  </TfrxReportPage>
</TfrxReport>)"_s.arg(memos(redCell, 4, "Region"), memos(stripedCell, 4, "Quarter"), script));
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    const auto pages = pdfWords(pdf);
    ASSERT_EQ(pages.size(), 1u);
    const std::vector<Word>& w = pages[0];
    ASSERT_EQ(test::runTool(u"pdftoppm"_s,
                            {u"-png"_s, u"-r"_s, u"96"_s, u"-singlefile"_s, pdf, dir.file(u"page"_s)})
                  .exitCode,
              0);
    const QImage page(dir.file(u"page.png"_s));
    ASSERT_FALSE(page.isNull());
    const QColor red(Qt::red), silver(0xC0, 0xC0, 0xC0), white(Qt::white);
    const auto same = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <
               40;
    };
    // The cell's fill: the colour most of the word's box has between its glyphs.
    const auto fillLeftOf = [&](const Word& x) {
        int counts[3] = {};
        const QColor candidates[3] = {red, silver, white};
        for (int py = int(x.y0 * 96 / 72) + 1; py < int(x.y1 * 96 / 72); ++py)
            for (int px = int(x.x0 * 96 / 72) + 1; px < int(x.x1 * 96 / 72); ++px)
                for (int i = 0; i < 3; ++i)
                    if (same(QColor(page.pixel(px, py)), candidates[i])) ++counts[i];
        return candidates[std::max_element(counts, counts + 3) - counts];
    };
    for (const char* v : {"4000", "50000", "54000", "4031", "50300"}) {
        const Word* x = find(w, QString::fromLatin1(v));
        ASSERT_TRUE(x) << v;
        EXPECT_TRUE(same(fillLeftOf(*x), red)) << v << " " << fillLeftOf(*x).name().toStdString();
    }
    for (const char* v : {"31", "300", "331"}) {
        const Word* x = find(w, QString::fromLatin1(v));
        ASSERT_TRUE(x) << v;
        EXPECT_TRUE(same(fillLeftOf(*x), white)) << v;
    }

    // X2: quarters down, regions across, beside X1 and level with it.
    const Word *q1 = find(w, u"Q1"_s), *q2 = find(w, u"Q2"_s), *south = find(w, u"South"_s);
    ASSERT_TRUE(q1 && q2 && south);
    double x1Right = 0;
    for (const Word& x : w)
        if (x.x1 < q1->x0) x1Right = std::max(x1Right, x.x1);
    EXPECT_GT(q1->x0 - x1Right, 30 * 0.75 - 4);
    EXPECT_LT(q1->x0 - x1Right, 30 * 0.75 + 12);
    EXPECT_LT(q1->yc(), south->yc() + 1);
    for (size_t i = 0; i < w.size(); ++i)
        for (size_t j = i + 1; j < w.size(); ++j)
            EXPECT_FALSE(w[i].x0 < w[j].x1 - 0.5 && w[j].x0 < w[i].x1 - 0.5 && w[i].y0 < w[j].y1 - 0.5 &&
                         w[j].y0 < w[i].y1 - 0.5)
                << w[i].text.toStdString() << " over " << w[j].text.toStdString();
    // Q1's row is white, Q2's grey: the cells right of each row header.
    const auto rowFill = [&](const Word* label) {
        for (const Word& x : w)
            if (std::abs(x.yc() - label->yc()) < 2 && x.x0 > label->x1 && x.text.front().isDigit())
                return fillLeftOf(x);
        return QColor();
    };
    EXPECT_TRUE(same(rowFill(q1), white)) << rowFill(q1).name().toStdString();
    EXPECT_TRUE(same(rowFill(q2), silver)) << rowFill(q2).name().toStdString();

    // Blue markers: one in each X1 cell over 300 (4000, 50000, 54000, 4031, 50300, 54331, 331).
    QImage blue(page.size(), QImage::Format_Grayscale8);
    blue.fill(0);
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (same(QColor(page.pixel(x, y)), Qt::blue)) blue.setPixel(x, y, 255);
    int blobs = 0;
    for (int y = 0; y < blue.height(); ++y)
        for (int x = 0; x < blue.width(); ++x) {
            if (qGray(blue.pixel(x, y)) == 0) continue;
            ++blobs;
            std::vector<QPoint> stack{{x, y}};
            while (!stack.empty()) {
                const QPoint p = stack.back();
                stack.pop_back();
                if (!blue.rect().contains(p) || qGray(blue.pixel(p)) == 0) continue;
                blue.setPixel(p, 0);
                stack.insert(
                    stack.end(),
                    {{p.x() + 1, p.y()}, {p.x() - 1, p.y()}, {p.x(), p.y() + 1}, {p.x(), p.y() - 1}});
            }
        }
    EXPECT_EQ(blobs, 7);
}
