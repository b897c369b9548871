// Finished pages written to the temporary page file and read back: items of every kind come back
// as they were, and whole reports whose pages go to the file as soon as they are finished give
// the same pages and the same PDF as reports kept in memory, page totals and group sums included.
#include "report/EngineTestUtil.h"
#include "report/export/ReportRun.h"
#include "report/layout/PageSpill.h"
#include "reportdb/ReportDatabase.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <limits>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;

namespace {

// Two finished reports or pages are compared field by field, so that any loss on the way through
// the page file names the page and item it happened in. One test fills a single page by hand,
// spills it with PageSpill::spill and reads it back through LoadedPage. The fixture SpilledReports
// goes through the engine instead: run prepares the same template twice, once with no limit on
// items in memory and once with a limit of zero, and expectSamePages walks both results.
// LoadedPage gives kept and spilled pages the same access, so the comparison needs no cases. PDFs
// are compared last, byte for byte, once timeless has cut out what varies.
void expectSameLine(const FrameLine& a, const FrameLine& b) {
    EXPECT_EQ(a.color, b.color);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.style, b.style);
}

void expectSameItem(const PreparedItem& a, const PreparedItem& b) {
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.rect, b.rect);
    EXPECT_EQ(a.font, b.font);
    EXPECT_EQ(a.fill, b.fill);
    EXPECT_EQ(a.fillStyle, b.fillStyle);
    EXPECT_EQ(a.frame.sides, b.frame.sides);
    expectSameLine(a.frame.left, b.frame.left);
    expectSameLine(a.frame.right, b.frame.right);
    expectSameLine(a.frame.top, b.frame.top);
    expectSameLine(a.frame.bottom, b.frame.bottom);
    EXPECT_EQ(a.frame.dropShadow, b.frame.dropShadow);
    EXPECT_EQ(a.frame.shadowColor, b.frame.shadowColor);
    EXPECT_EQ(a.frame.shadowWidth, b.frame.shadowWidth);
    EXPECT_EQ(a.text, b.text);
    // QString treats a null and an empty string as equal, so the line above would pass if one
    // turned into the other; this tells them apart.
    EXPECT_EQ(a.text.isNull(), b.text.isNull());
    EXPECT_EQ(a.html, b.html);
    EXPECT_EQ(a.value, b.value);
    // QVariant equality converts between number types, so an int 42 that came back as a 64-bit 42
    // would still compare equal. The type id has to be checked on its own.
    EXPECT_EQ(a.value.typeId(), b.value.typeId());
    EXPECT_EQ(a.value.isNull(), b.value.isNull());
    EXPECT_EQ(a.valueType, b.valueType);
    EXPECT_EQ(a.displayFormat.kind, b.displayFormat.kind);
    EXPECT_EQ(a.displayFormat.formatStr, b.displayFormat.formatStr);
    EXPECT_EQ(a.displayFormat.decimalSeparator, b.displayFormat.decimalSeparator);
    EXPECT_EQ(a.displayFormat.thousandSeparator, b.displayFormat.thousandSeparator);
    EXPECT_EQ(a.hAlign, b.hAlign);
    EXPECT_EQ(a.vAlign, b.vAlign);
    EXPECT_EQ(a.wordWrap, b.wordWrap);
    EXPECT_EQ(a.rotation, b.rotation);
    EXPECT_EQ(a.gapX, b.gapX);
    EXPECT_EQ(a.gapY, b.gapY);
    EXPECT_EQ(a.lineSpacing, b.lineSpacing);
    EXPECT_EQ(a.charSpacing, b.charSpacing);
    EXPECT_EQ(a.line, b.line);
    // Minus zero equals plus zero in a comparison of doubles, so the sign of x1 is checked apart
    // from the line itself.
    EXPECT_EQ(std::signbit(a.line.x1()), std::signbit(b.line.x1()));
    EXPECT_EQ(a.shape, b.shape);
    EXPECT_EQ(a.curve, b.curve);
    EXPECT_EQ(a.image.cacheKey(), b.image.cacheKey()); // the PDF embeds a picture once by it
    EXPECT_EQ(a.center, b.center);
    EXPECT_EQ(a.stretched, b.stretched);
    EXPECT_EQ(a.keepAspectRatio, b.keepAspectRatio);
    EXPECT_EQ(a.checked, b.checked);
    EXPECT_EQ(a.checkStyle, b.checkStyle);
    EXPECT_EQ(a.uncheckStyle, b.uncheckStyle);
    EXPECT_EQ(a.showUnchecked, b.showUnchecked);
    EXPECT_EQ(a.checkColor, b.checkColor);
    EXPECT_EQ(a.beginColor, b.beginColor);
    EXPECT_EQ(a.endColor, b.endColor);
    EXPECT_EQ(a.gradientStyle, b.gradientStyle);
    EXPECT_EQ(a.barType, b.barType);
    EXPECT_EQ(a.barcodeText, b.barcodeText);
    EXPECT_EQ(a.showText, b.showText);
    // The pointers are compared, not the symbols: the item read back must hold the very same
    // object as before, and an equal copy would fail. The chart below is held to the same rule.
    EXPECT_EQ(a.barcode.get(), b.barcode.get());
    EXPECT_EQ(a.zoom, b.zoom);
    EXPECT_EQ(a.autoSize, b.autoSize);
    EXPECT_EQ(a.chart.get(), b.chart.get());
    EXPECT_EQ(a.url, b.url);
}

void expectSamePages(const PreparedReport& kept, const PreparedReport& spilled) {
    // The loop indexes both reports by the same number, so unequal page counts have to stop the
    // function here.
    ASSERT_EQ(kept.pages.size(), spilled.pages.size());
    for (size_t p = 0; p < kept.pages.size(); ++p) {
        SCOPED_TRACE(p);
        // Both pages go through LoadedPage, whether their items are in memory or in the file. The
        // two objects live for one turn of the loop, so the loaded items of one page are released
        // before the next page is opened.
        const LoadedPage a(kept.pages[p]), b(spilled.pages[p]);
        EXPECT_EQ(a->widthMm, b->widthMm);
        EXPECT_EQ(a->heightMm, b->heightMm);
        EXPECT_EQ(a->landscape, b->landscape);
        ASSERT_EQ(a->items.size(), b->items.size());
        for (size_t i = 0; i < a->items.size(); ++i) {
            SCOPED_TRACE(a->items[i].name.toStdString() + ": " + a->items[i].text.toStdString());
            expectSameItem(a->items[i], b->items[i]);
        }
    }
}

// A PDF without its moment of making, which differs from run to run.
QByteArray timeless(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    // The pattern takes out the creation date and the pair of hexadecimal file identifiers.
    // Anything else that differs between two PDFs stays in and makes the comparison fail.
    static const QRegularExpression moment(
        u"/CreationDate \\(D:\\d+Z\\)|/ID \\[<[0-9a-fA-F]+> ?<[0-9a-fA-F]+>\\]"_s);
    // Latin-1 maps each byte to one character and back again, so compressed streams survive the
    // trip through QString unchanged; UTF-8 would garble bytes that are not valid text.
    return QString::fromLatin1(bytes).replace(moment, QString()).toLatin1();
}

TEST(SpilledPages, ItemsOfEveryKindComeBackAsTheyWere) {
    test::TempDir dir;
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // The symbol and the chart stay empty, because the comparison asks whether the same object
    // comes back and not what is in it.
    auto symbol = std::make_shared<BarcodeSymbol>();
    auto chart = std::make_shared<PreparedChart>();

    PreparedPage page;
    page.widthMm = 297;
    page.heightMm = 210;
    page.landscape = true;
    const auto add = [&page](PreparedItem::Kind kind, const QString& name) -> PreparedItem& {
        // The reference returned points into page.items, and a later add may move the items. Each
        // item is therefore filled in completely before the next one is added.
        PreparedItem& item = page.items.emplace_back();
        item.kind = kind;
        item.name = name;
        // The item has already been added when its place is worked out, so size() is 1 for the
        // first one, whose top is 20.5 + 18 = 38.5; the second is at 56.5. Different tops make
        // items that swap places show up.
        item.rect = QRectF(10.25, 20.5 + double(page.items.size()) * 18, 300, 18);
        return item;
    };
    // Memos sharing a look but for their texts and values, of each value type.
    const QVariantList values{QVariant(),
                              QVariant(42),
                              QVariant(qlonglong(1) << 40),
                              QVariant(-0.0),
                              QVariant(1234.5),
                              QVariant(true),
                              QVariant(u"Müller"_s),
                              QVariant(QMetaType::fromType<QString>()),
                              QVariant(QDate(2026, 12, 18)),
                              QVariant(QDateTime(QDate(2026, 12, 18), QTime(6, 46, 36, 5), Qt::UTC))};
    // The values cover cases that are easily lost: 1 << 40 does not fit 32 bits, the time carries
    // 5 milliseconds, the name has a letter outside ASCII, and an invalid variant stands beside a
    // null one that still has the type QString.
    for (const QVariant& v : values) {
        PreparedItem& memo = add(PreparedItem::Kind::Text, u"M1"_s);
        memo.text = v.toString();
        memo.value = v;
        // The value type stays Number even for the dates and strings, so it has to be stored by
        // itself and cannot be worked out from the value.
        memo.valueType = PreparedItem::ValueType::Number;
        memo.displayFormat = {DisplayFormat::Kind::Numeric, u"%2.2n"_s, u","_s, QString()};
    }
    PreparedItem& rich = add(PreparedItem::Kind::Text, u"R"_s);
    rich.text = u"<b>bold</b> ✓"_s;
    rich.html = true;
    rich.font = Font{u"DejaVu Serif"_s, 11.5, Font::Bold | Font::Italic, QColor(10, 20, 30, 40)};
    rich.fill = QColor(Qt::transparent);
    rich.fillStyle = FillStyle::DiagCross;
    rich.frame.sides = Frame::Left | Frame::Bottom;
    // One side gets a line of its own while the other three keep the default, so a mix-up of sides
    // shows in expectSameItem, which compares each side separately.
    rich.frame.bottom = {QColor(Qt::blue), 2.5, LineStyle::DashDot};
    rich.frame.dropShadow = true;
    rich.frame.shadowWidth = 3;
    rich.hAlign = HAlign::Right;
    rich.vAlign = VAlign::Center;
    rich.wordWrap = false;
    rich.rotation = 90;
    rich.gapX = 0;
    rich.lineSpacing = 4;
    rich.charSpacing = 0.5;
    rich.url = u"#anchor"_s;
    add(PreparedItem::Kind::Text, u"Empty"_s).text = u""_s; // empty, not null
    PreparedItem& line = add(PreparedItem::Kind::Line, u"L"_s);
    // The start has x1 at minus zero, which the signbit check in expectSameItem looks for.
    line.line = QLineF(-0.0, 5, 300, 5);
    add(PreparedItem::Kind::Line, u"L"_s).line = QLineF(7, 7, 7, 7); // a point of a line
    PreparedItem& shape = add(PreparedItem::Kind::Shape, u"S"_s);
    shape.shape = ShapeData::Kind::RoundRectangle;
    shape.curve = 3;
    for (int i = 0; i < 2; ++i) { // one picture twice
        PreparedItem& p = add(PreparedItem::Kind::Picture, u"P"_s);
        p.image = picture;
        p.center = true;
        p.stretched = false;
        p.keepAspectRatio = false;
    }
    PreparedItem& check = add(PreparedItem::Kind::CheckBox, u"C"_s);
    check.checked = true;
    check.checkStyle = CheckBoxData::Style::Check;
    check.showUnchecked = true;
    check.checkColor = QColor(Qt::green);
    PreparedItem& gradient = add(PreparedItem::Kind::Gradient, u"G"_s);
    gradient.beginColor = QColor(Qt::yellow);
    // QColor equality includes the colour model, so a colour written as plain RGB would come back
    // unequal even if it looked the same on paper.
    gradient.endColor = QColor::fromHsv(120, 200, 100); // not an RGB colour
    gradient.gradientStyle = GradientData::Style::Horizontal;
    PreparedItem& code = add(PreparedItem::Kind::Barcode, u"B"_s);
    code.barType = u"bcCode128"_s;
    code.barcodeText = u"12345"_s;
    code.barcode = symbol;
    code.showText = false;
    code.zoom = 1.5;
    code.autoSize = false;
    add(PreparedItem::Kind::FrameOnly, u"Chart"_s).chart = chart;
    // Spilling empties page.items, so the copy to compare with has to be taken before it. Copies
    // of a QImage keep its cache key and copies of a shared pointer keep its object, which the
    // comparison relies on.
    const PreparedPage original = page;

    const auto file = std::make_shared<PageSpill>(dir.path());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty()); // gone already, open all the same
    ASSERT_TRUE(PageSpill::spill(file, page));
    EXPECT_TRUE(page.items.empty());
    PreparedItem replacement = original.items[1];
    replacement.text = u"Page 1 of 9"_s;
    // Each entry pairs an item's index with the item to show in its place. It is added after the
    // page has gone to the file, and LoadedPage must give the replacement at index 1 and the
    // stored items everywhere else.
    page.spilled->replaced.emplace_back(1, replacement);

    const LoadedPage loaded(page);
    EXPECT_EQ(loaded->widthMm, 297);
    EXPECT_TRUE(loaded->landscape);
    ASSERT_EQ(loaded->items.size(), original.items.size());
    for (size_t i = 0; i < original.items.size(); ++i) {
        SCOPED_TRACE(i);
        expectSameItem(i == 1 ? replacement : original.items[i], loaded->items[i]);
    }
}

// The same report prepared once in memory and once with every finished page sent to the file.
class SpilledReports : public ::testing::Test {
protected:
    void SetUp() override {
        const QString path = dir.file(u"data.db"_s);
        {
            // The inner block ends the life of the connection handle and the query before
            // removeDatabase is called, as Qt requires; a handle still alive there would leave the
            // connection in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"spill-fill"_s);
            db.setDatabaseName(path);
            ASSERT_TRUE(db.open());
            // One transaction holds all the inserts, since SQLite would otherwise commit each row
            // to disk by itself.
            db.transaction();
            QSqlQuery q(db);
            q.exec(u"CREATE TABLE rows(grp INTEGER, n INTEGER, amount REAL)"_s);
            // Most groups get 1 to 13 rows: group 1 has 1 + 7 % 13 = 8 and group 13 has 1 + 91 %
            // 13 = 1. Group 7 gets 80 rows, 1600 px at 20 px a row, which no single page of the
            // template can hold although the group asks to be kept together.
            for (int g = 1; g <= 30; ++g)
                for (int n = 1; n <= (g == 7 ? 80 : 1 + g * 7 % 13); ++n)
                    q.exec(u"INSERT INTO rows VALUES (%1, %2, %3)"_s.arg(g).arg(n).arg(n * 1.25 - g));
            db.commit();
            db.close();
        }
        QSqlDatabase::removeDatabase(u"spill-fill"_s);
        database.setConnectionString(u"Data Source="_s + path);
    }

    ReportRun run(const QString& xml, bool spill) {
        dir.write(u"Report.fr3"_s, xml.toUtf8());
        EngineSettings settings = test::fixedSettings();
        settings.spillFolder = dir.path();
        // Zero sends each page to the file as soon as it is finished; the largest size_t is a
        // limit no report reaches, so nothing is sent.
        settings.itemsInMemory = spill ? 0 : std::numeric_limits<size_t>::max();
        ReportRun r = runReport(dir.file(u"Report.fr3"_s), database, settings);
        EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join(u'\n').toStdString();
        return r;
    }

    // Declared before the database, so that it is destroyed after it and the folder object
    // outlives the one that uses the file in it.
    test::TempDir dir;
    reportdb::ReportDatabase database;
};

QString reportPage(const QString& bands) {
    // The paper leaves 128 mm between its margins, about 484 px, so the rows fill many pages. The
    // footer prints the page total on each page, a number not known until pages already in the
    // file have long been finished.
    return uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxDataPage Name="Data"><TfrxADOQuery Name="Q" UserName="D" SQL.Text="SELECT grp, n, amount FROM rows ORDER BY grp, n"/></TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="148" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
%1
    <TfrxPageFooter Name="PF" Top="900" Height="22" Width="718">
      <TfrxMemoView Name="PN" Left="0" Top="2" Width="718" Height="18" HAlign="haCenter" Text="Page [Page#] of [TotalPages#]"/>
    </TfrxPageFooter>
  </TfrxReportPage>
</TfrxReport>
)"_s.arg(bands);
}

TEST_F(SpilledReports, GiveThePagesAndThePdfOfReportsKeptInMemory) {
    // The text also holds %2.2n as a number format. A single arg call replaces the lowest marker,
    // %1, and leaves that one alone; a second arg call on this string would overwrite the format.
    const QString groups = uR"(
    <TfrxGroupHeader Name="GH" Top="40" Height="24" Width="718" Condition="D.&#34;grp&#34;" KeepTogether="True" %1>
      <TfrxMemoView Name="GHT" Left="0" Top="2" Width="300" Height="20" Text="Group [D.&#34;grp&#34;] on [Page#] of [TotalPages#]"/>
    </TfrxGroupHeader>
    <TfrxMasterData Name="MD" Top="80" Height="20" Width="718" DataSet="Q" DataSetName="D">
      <TfrxMemoView Name="MDT" Left="0" Top="0" Width="300" Height="20" Text="Row [D.&#34;grp&#34;]-[D.&#34;n&#34;]"/>
      <TfrxMemoView Name="MDA" Left="300" Top="0" Width="150" Height="20" HAlign="haRight" DisplayFormat.Kind="fkNumeric" DisplayFormat.FormatStr="%2.2n" Text="[D.&#34;amount&#34;]"/>
    </TfrxMasterData>
    <TfrxGroupFooter Name="GF" Top="120" Height="24" Width="718">
      <TfrxMemoView Name="GFT" Left="300" Top="2" Width="150" Height="20" HAlign="haRight" Text="[SUM(&#60;D.&#34;amount&#34;&#62;,MD)] / [TotalPages#]"/>
    </TfrxGroupFooter>
    <TfrxReportSummary Name="S" Top="160" Height="24" Width="718">
      <TfrxMemoView Name="ST" Left="300" Top="2" Width="150" Height="20" HAlign="haRight" Text="[SUM(&#60;D.&#34;amount&#34;&#62;,MD)]"/>
    </TfrxReportSummary>)"_s;
    struct Case {
        const char* name;
        QString xml;
    };
    const Case cases[] = {
        {"kept groups", reportPage(groups.arg(QString()))},
        {"page numbers restarting with each group",
         reportPage(groups.arg(u"StartNewPage=\"True\" ResetPageNumbers=\"True\""_s))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportRun kept = run(c.xml, false);
        ReportRun spilled = run(c.xml, true);
        size_t spilledPages = 0;
        for (const PreparedPage& p : spilled.prepared.pages)
            spilledPages += p.spilled ? 1 : 0;
        // Besides making sure that the report is long enough to spill, this keeps the subtraction
        // of 2 below from wrapping around.
        ASSERT_GT(kept.prepared.pages.size(), 10u);
        EXPECT_EQ(spilledPages, kept.prepared.pages.size() - 2); // all but the last two
        // The folder also holds the database and the template, so the filter looks for the page
        // file's name alone.
        EXPECT_TRUE(QDir(dir.path()).entryList({u"pages-*"_s}, QDir::Files).isEmpty());
        expectSamePages(kept.prepared, spilled.prepared);

        // Each export gets a folder of its own, so that the second PDF cannot replace the first
        // before they are compared.
        QDir(dir.path()).mkpath(u"kept"_s);
        QDir(dir.path()).mkpath(u"spilled"_s);
        const auto a = exportRunPdf(kept, dir.file(u"kept"_s));
        const auto b = exportRunPdf(spilled, dir.file(u"spilled"_s));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(timeless(a->path), timeless(b->path));
    }
}

// Side-by-side sub-reports take pages back and forth while they print: those stay in memory until
// their row is done. A lone sub-report, which holds whole reports, sends its pages on as it goes.
TEST_F(SpilledReports, SubreportsGiveThePagesOfReportsKeptInMemory) {
    const auto sub = [](const QString& name, int rows) {
        // The first arg call replaces every %1, so the name PA also gives the band DPA and the
        // memo MPA; the second then fills in the row count.
        return uR"(<TfrxReportPage Name="%1" PaperWidth="210" PaperHeight="148" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxMasterData Name="D%1" Top="40" Height="20" Width="300" RowCount="%2">
      <TfrxMemoView Name="M%1" Left="0" Top="0" Width="200" Height="20" Text="%1 [Line] of [TotalPages#]"/>
    </TfrxMasterData>
  </TfrxReportPage>)"_s.arg(name)
            .arg(rows);
    };
    // SA and SB stand side by side with 70 and 130 rows, so one runs on for pages after the other
    // has ended, and this happens for both rows of the band. SC then prints 150 rows alone.
    const QString xml = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxReportPage Name="Main" PaperWidth="210" PaperHeight="148" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxMasterData Name="Row" Top="40" Height="40" Width="718" RowCount="2">
      <TfrxMemoView Name="RT" Left="0" Top="0" Width="300" Height="20" Text="Row [Line]"/>
      <TfrxSubreport Name="SA" Left="0" Top="20" Width="300" Height="20" Page="PA"/>
      <TfrxSubreport Name="SB" Left="360" Top="20" Width="300" Height="20" Page="PB"/>
    </TfrxMasterData>
    <TfrxMasterData Name="Tail" Top="100" Height="20" Width="718" RowCount="1">
      <TfrxSubreport Name="SC" Left="0" Top="0" Width="300" Height="20" Page="PC"/>
    </TfrxMasterData>
    <TfrxPageFooter Name="PF" Top="160" Height="20" Width="718">
      <TfrxMemoView Name="F" Left="0" Top="0" Width="300" Height="20" Text="Footer [Page#] of [TotalPages#]"/>
    </TfrxPageFooter>
  </TfrxReportPage>
  %1
  %2
  %3
</TfrxReport>)"_s.arg(sub(u"PA"_s, 70), sub(u"PB"_s, 130), sub(u"PC"_s, 150));
    ReportRun kept = run(xml, false);
    ReportRun spilled = run(xml, true);
    ASSERT_GT(kept.prepared.pages.size(), 10u);
    const auto spilledPages = std::count_if(spilled.prepared.pages.begin(), spilled.prepared.pages.end(),
                                            [](const PreparedPage& p) { return p.spilled.has_value(); });
    // Pages held back for the side-by-side sub-reports must have gone to the file by the end too,
    // so the count is the same as for a report without sub-reports.
    EXPECT_EQ(size_t(spilledPages), kept.prepared.pages.size() - 2);
    expectSamePages(kept.prepared, spilled.prepared);
}

} // namespace
