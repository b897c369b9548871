// The Excel export: workbooks read back by python3-xlrd and LibreOffice, not by our own code.
#include "report/export/XlsExport.h"

#include "common/Error.h"
#include "report/ExportTestUtil.h"
#include "report/export/BiffWorkbook.h"
#include "report/export/PageGrid.h"
#include "report/layout/TextLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;
using varnelo::test::TempDir;

namespace {

// Checks the Excel writer at three levels. Whole reports go through exportRunXls and are read back
// as JSON by test::readWorkbook or as CSV by LibreOffice, then compared with the prepared pages
// and with known sums. Below that, xls::Workbook, numberFormatCode and buildPageGrid are called
// directly with small hand-made input, where limits and rounding are easier to hit. Failed exports
// are expected to return nothing, add one error to the run and leave no file.
class XlsExportTest : public test::ExportTest {};

// A missing cell gives row 0, because toInt() of an absent value is 0. Check that the cell was
// found before trusting its row.
int row(const QJsonObject& cell) {
    return cell.value(u"r"_s).toInt();
}
// Line styles in the order left, right, top, bottom, as BIFF numbers them: 0 none, 1 thin, 2
// medium, 6 double.
QJsonArray borders(const QJsonObject& cell) {
    return cell.value(u"borders"_s).toArray();
}

TEST_F(XlsExportTest, SalesListCellsTypesFormatsAndLayout) {
    ReportRun r = run(test::exportTemplate({}, u"Satış Listesi"_s));
    ASSERT_TRUE(r.errors.isEmpty()) << r.errors.join(u'\n').toStdString();
    // The checks on page order at the end of this test need a second page.
    ASSERT_GE(r.prepared.pages.size(), 2u);
    const auto file = exportRunXls(r, dir.path());
    ASSERT_TRUE(file);
    EXPECT_EQ(QFileInfo(file->path).fileName(), u"Sales.xls"_s);
    // The report name goes into the entry and the sheet's name, while the file on disk keeps the
    // name Sales.
    EXPECT_EQ(file->entry(), file->path + u"=Satış Listesi.xls"_s);
    QFile f(file->path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.read(8), QByteArray::fromHex("D0CF11E0A1B11AE1")); // a compound file, not a zip

    const QJsonObject book = test::readWorkbook(file->path);
    ASSERT_FALSE(book.isEmpty());
    EXPECT_EQ(book.value(u"name"_s).toString(), u"Satış Listesi"_s);

    // Numbers: the ids as plain numbers, the amounts and sums with the memo's format.
    QSet<double> ids, amounts, boldAmounts;
    // The second argument is xlrd's cell type: 1 text, 2 number, 3 date. The sets drop repeated
    // values, so this shows that a value occurs, not how often.
    for (const QJsonObject& c : test::workbookCells(book, 2)) {
        const double v = c.value(u"v"_s).toDouble();
        if (c.value(u"fmt"_s).toString() == u"General"_s) ids.insert(v);
        if (c.value(u"fmt"_s).toString() == u"#,##0.00"_s)
            (c.value(u"bold"_s).toBool() ? boldAmounts : amounts).insert(v);
    }
    // Multiples of 10.25 are exact in binary, so looking them up in a set of doubles needs no
    // tolerance.
    for (int i = 1; i <= 60; ++i) {
        EXPECT_TRUE(ids.contains(i)) << i;
        EXPECT_TRUE(amounts.contains(i * 10.25)) << i;
    }
    // Each region's sum covers twenty rows: 10.25 * (1 + ... + 20) = 10.25 * 210 = 2152.5, then
    // 10.25 * 610 and 10.25 * 1010. The grand total is 10.25 * 1830 = 18757.5. Comparing the whole
    // set also catches a bold amount that should not be there.
    EXPECT_EQ(boldAmounts, (QSet<double>{2152.5, 6252.5, 10352.5, 18757.5})); // three regions, grand total
    for (const QJsonObject& c : test::workbookCells(book, 1))
        EXPECT_NE(c.value(u"v"_s).toString(), u"10.25"_s) << "a number written as text";

    // Text with Turkish letters, its font, fill, frame and alignment.
    const QJsonObject branch = test::cellWithText(book, u"Şube: İzmir ğüşıöç ĞÜŞİÖÇ"_s);
    // Stop here if the cell is missing: an empty object answers false for bold, and that check
    // would pass for nothing.
    ASSERT_FALSE(branch.isEmpty());
    EXPECT_TRUE(branch.value(u"italic"_s).toBool());
    EXPECT_FALSE(branch.value(u"bold"_s).toBool());
    EXPECT_EQ(branch.value(u"color"_s).toString(), u"#ff0000"_s);
    EXPECT_EQ(branch.value(u"fill"_s).toString(), u"#ffff00"_s);
    // The frame lies on the outer sides of the merged range: left, top, bottom here, right beside.
    EXPECT_EQ(borders(branch), (QJsonArray{1, 0, 1, 1}));
    // Vertical alignment 1 is centred. The horizontal codes further down are 2 for centred and 3
    // for right.
    EXPECT_EQ(branch.value(u"va"_s).toInt(), 1);
    const QJsonObject group = test::cellWithText(book, u"Group: Region 1"_s);
    EXPECT_EQ(group.value(u"fill"_s).toString(), u"#f0f0f0"_s); // not in the default palette

    const QJsonObject title = test::cellWithText(book, u"Satış raporu"_s);
    ASSERT_FALSE(title.isEmpty());
    EXPECT_TRUE(title.value(u"bold"_s).toBool());
    EXPECT_EQ(title.value(u"h"_s).toInt(), 2);
    // Font heights are in twentieths of a point: 14.25 * 20 = 285.
    EXPECT_EQ(title.value(u"size"_s).toInt(), 285); // 19 px = 14.25 pt
    EXPECT_EQ(title.value(u"font"_s).toString(), u"Arial"_s);
    EXPECT_EQ(test::cellWithText(book, u"Customer 001"_s).value(u"font"_s).toString(), u"Times New Roman"_s);
    EXPECT_EQ(test::cellWithText(book, u"Amount"_s).value(u"h"_s).toInt(), 3);

    // Merged ranges: the title over the three columns, the branch over two.
    const QJsonArray merged = book.value(u"merged"_s).toArray();
    // xlrd gives a merged range as first row, end row, first column, end column, with both ends
    // exclusive. A range {r, r + 1, 0, 3} is therefore one row over columns 0 to 2. An empty array
    // means that no range starts at the cell.
    auto mergedAt = [&](const QJsonObject& cell) {
        for (const QJsonValue& m : merged) {
            const QJsonArray a = m.toArray();
            if (a[0].toInt() == row(cell) && a[2].toInt() == cell.value(u"c"_s).toInt()) return a;
        }
        return QJsonArray();
    };
    EXPECT_EQ(mergedAt(title), (QJsonArray{row(title), row(title) + 1, 0, 3}));
    EXPECT_EQ(mergedAt(branch), (QJsonArray{row(branch), row(branch) + 1, 0, 2}));

    // The date as a date cell with the memo's pattern.
    const QList<QJsonObject> dates = test::workbookCells(book, 3);
    ASSERT_EQ(dates.size(), 1);
    EXPECT_EQ(dates[0].value(u"v"_s).toArray(), (QJsonArray{2026, 12, 13, 0, 0, 0}));
    EXPECT_EQ(dates[0].value(u"fmt"_s).toString(), u"dd\".\"mm\".\"yyyy"_s);

    // Borders: the double frame of the grand total, the header line under the column titles.
    const QJsonObject grandLabel = test::cellWithText(book, u"Grand total:"_s);
    // The flags prove that the loop met these cells. Without them, a workbook lacking the cells
    // would skip the checks inside the loop and still pass.
    bool grandFound = false, lineFound = false;
    const int headerRow = row(test::cellWithText(book, u"No"_s));
    for (const QJsonValue& v : book.value(u"cells"_s).toArray()) {
        const QJsonObject c = v.toObject();
        // The second cell of the branch's merged range carries the right side of the frame and
        // repeats the fill.
        if (row(c) == row(branch) && c.value(u"c"_s).toInt() == 1) {
            EXPECT_EQ(borders(c), (QJsonArray{0, 1, 1, 1}));
            EXPECT_EQ(c.value(u"fill"_s).toString(), u"#ffff00"_s);
        }
        if (row(c) == row(grandLabel) && c.value(u"c"_s).toInt() == 2) {
            grandFound = true;
            EXPECT_EQ(borders(c)[2].toInt(), 6);
            EXPECT_EQ(borders(c)[3].toInt(), 6);
        }
        // The line is looked for as a medium bottom border in the row after the column titles.
        if (row(c) == headerRow + 1 && borders(c)[3].toInt() == 2) lineFound = true;
    }
    EXPECT_TRUE(grandFound);
    EXPECT_TRUE(lineFound);

    // Sizes: 100 px columns, 20 px rows; pages one below the other.
    EXPECT_EQ(book.value(u"widths"_s).toObject().value(u"0"_s).toInt(), 100 * 256 / 7);
    // Row heights are in twentieths of a point too: 20 px at 96 dpi are 15 pt, which makes 300.
    EXPECT_EQ(book.value(u"heights"_s)
                  .toObject()
                  .value(QString::number(row(test::cellWithText(book, u"Customer 001"_s))))
                  .toInt(),
              300);
    // Starting from -1 lets the first footer lie in any row. After that each page's footer must be
    // strictly lower than the one before.
    const int pages = int(r.prepared.pages.size());
    int previous = -1;
    for (int p = 1; p <= pages; ++p) {
        const QJsonObject footer = test::cellWithText(book, u"Page %1 of %2"_s.arg(p).arg(pages));
        ASSERT_FALSE(footer.isEmpty()) << p;
        EXPECT_GT(row(footer), previous);
        previous = row(footer);
    }
    EXPECT_GT(row(test::cellWithText(book, u"Customer 060"_s)),
              row(test::cellWithText(book, u"Page 1 of %1"_s.arg(pages))));
}

// LibreOffice as a second reader: its CSV shows every text of the report as the PDF shows it.
TEST_F(XlsExportTest, LibreOfficeShowsTheSameValues) {
    ReportRun r = run(test::exportTemplate());
    const auto file = exportRunXls(r, dir.path());
    ASSERT_TRUE(file);
    // A home and profile of its own keep the user's LibreOffice settings out of the result, and
    // keep an already running soffice from taking over the conversion.
    const QString home = dir.file(u"lohome"_s);
    QDir().mkpath(home);
    QProcess lo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home);
    lo.setProcessEnvironment(env);
    // 44 and 34 are the character codes of the comma and the double quote, the two characters the
    // parser below works with.
    lo.start(u"soffice"_s,
             {u"-env:UserInstallation=file://"_s + home + u"/profile"_s, u"--headless"_s, u"--convert-to"_s,
              u"csv:Text - txt - csv (StarCalc):44,34,76"_s, u"--outdir"_s, dir.file(u"csv"_s), file->path});
    ASSERT_TRUE(lo.waitForStarted(20000)) << "soffice (Debian libreoffice-calc) is needed for this test";
    ASSERT_TRUE(lo.waitForFinished(240000));
    QFile csv(dir.file(u"csv/Sales.csv"_s));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << lo.readAllStandardError().toStdString();
    // Fields of the CSV: comma-separated, double quotes around fields that hold commas.
    QSet<QString> fields;
    QString field;
    bool quoted = false;
    // A quote only switches the state and is not kept, so "1,025.00",x gives the fields 1,025.00
    // and x. A doubled quote switches twice and disappears, so this parser suits texts without
    // double quotes.
    for (const QChar c : QString::fromUtf8(csv.readAll())) {
        if (c == u'"') {
            quoted = !quoted;
        } else if (!quoted && (c == u',' || c == u'\n' || c == u'\r')) {
            fields.insert(field);
            field.clear();
        } else {
            field += c;
        }
    }
    int checked = 0;
    for (const PreparedPage& page : r.prepared.pages)
        for (const PreparedItem& item : page.items) {
            if (item.kind != PreparedItem::Kind::Text || item.text.isEmpty()) continue;
            ++checked;
            EXPECT_TRUE(fields.contains(item.text)) << item.text.toStdString();
        }
    // Guards against a loop that passes because the report had hardly any text.
    EXPECT_GT(checked, 150);
}

TEST_F(XlsExportTest, ReportsThatDoNotFitOrCannotBeWrittenGoToTheErrors) {
    // Items are 1 px high and are placed with gaps, so each one adds two edges to the grid and the
    // gaps count as rows or columns too.
    auto textAt = [](double x, double y, double w) {
        PreparedItem item;
        item.rect = QRectF(x, y, w, 1);
        item.text = u"x"_s;
        return item;
    };
    struct Case {
        const char* name;
        int items;
        bool acrossColumns;
        const char* message;
    };
    // The old Excel format holds 65536 rows and 256 columns. 33000 items at y = 0, 2, 4... give
    // 66000 edges and so 65999 rows; 130 items at x = 0, 3, 6... give 260 edges and so 259
    // columns. Both are just past the limit.
    for (const Case& c : {Case{"rows", 33000, false, "65536"}, Case{"columns", 130, true, "256"}}) {
        ReportRun big;
        big.templatePath = dir.file(u"Big.fr3"_s);
        big.prepared.pages.emplace_back();
        for (int i = 0; i < c.items; ++i)
            big.prepared.pages[0].items.push_back(c.acrossColumns ? textAt(3 * i, 0, 1)
                                                                  : textAt(0, 2 * i, 10));
        EXPECT_FALSE(exportRunXls(big, dir.path())) << c.name;
        ASSERT_EQ(big.errors.size(), 1) << c.name;
        EXPECT_TRUE(big.errors[0].contains(QLatin1StringView(c.message))) << big.errors[0].toStdString();
        // The limit must not leave a partial workbook behind.
        EXPECT_FALSE(dir.exists(u"Big.xls"_s)) << c.name;
    }

    ReportRun r = run(test::exportTemplate());
    EXPECT_FALSE(exportRunXls(r, dir.file(u"no/such/folder"_s)));
    ASSERT_EQ(r.errors.size(), 1);
    EXPECT_TRUE(r.errors[0].contains(u"Sales.xls"_s)) << r.errors[0].toStdString();
}

// The writer alone: strings over many CONTINUE records (8- and 16-bit, split inside strings),
// every number encoding, and a file past 109 FAT sectors (DIFAT sectors).
TEST(XlsWorkbookTest, StringsNumbersAndLargeFilesReadBack) {
    TempDir dir;
    xls::Workbook book;
    const int xf = book.style({});
    QStringList strings;
    // Every third string is plain ASCII, the others have letters that need 16 bits. The changing
    // repeat count, 1 to 40, moves the record boundaries to different places inside the strings.
    for (int i = 0; i < 3000; ++i)
        strings << (i % 3 ? u"Satır %1 ğüşıöç "_s : u"Row %1 "_s).arg(i).repeated(1 + i % 40);
    // A BIFF8 record holds at most 8224 bytes, so each of these two strings alone runs over
    // several records, one in 8-bit and one in 16-bit characters.
    strings << QString(20000, u'a') + u"end"_s << QString(20000, u'ş') + u"son"_s;
    // The number at the end makes each string different; equal strings could be stored once and
    // the file would stay small.
    for (int i = 0; i < 520; ++i) // 8.3 MB of 16-bit text
        strings << QString(8000, QChar(u'İ')) + QString::number(i);
    for (int i = 0; i < strings.size(); ++i)
        book.setText(i, 0, strings[i], xf);
    book.setText(0, 1, strings[5], xf); // shared string
    // 536870911 is 2^29 - 1, the largest integer that fits BIFF's short RK form, and 536870912 is
    // one past it. 0.1 and -0.07 can be kept as hundredths, while 2.5e-300 needs a full double.
    const QList<double> numbers{0,         1,         -5,       10.25,      0.1,  1e20, -123456789.125,
                                536870911, 536870912, 2.5e-300, 1234567.89, -0.07};
    for (int i = 0; i < numbers.size(); ++i)
        book.setNumber(i, 2, numbers[i], xf);
    const QString path = dir.file(u"w.xls"_s);
    {
        // The file object lives in its own block so that it is flushed and closed before its size
        // is taken and Python opens it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(book.save(u"Test"_s));
    }
    // The header of a compound file lists 109 FAT sectors, each with 128 entries for sectors of
    // 512 bytes, which covers 7143424 bytes. Only a larger file needs DIFAT sectors, so shrinking
    // the strings above would lose that case.
    EXPECT_GT(QFileInfo(path).size(), 109 * 128 * 512);

    // The script reads exactly 12 numbers; keep range(12) in step with the list above when adding
    // one.
    const test::ToolResult r = test::runTool(u"/usr/bin/python3"_s, {u"-c"_s, uR"PY(
import json, sys, xlrd
s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
json.dump(dict(texts=[s.cell_value(r, 0) for r in range(s.nrows)], shared=s.cell_value(0, 1),
    numbers=[[s.cell_type(r, 2), s.cell_value(r, 2)] for r in range(12)]), sys.stdout)
)PY"_s,
                                                                     path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    const QJsonArray texts = o.value(u"texts"_s).toArray();
    ASSERT_EQ(texts.size(), strings.size());
    for (int i = 0; i < strings.size(); ++i)
        ASSERT_EQ(texts[i].toString(), strings[i]) << i;
    EXPECT_EQ(o.value(u"shared"_s).toString(), strings[5]);
    const QJsonArray read = o.value(u"numbers"_s).toArray();
    // Type 2 is a number cell. Values are compared exactly, as Python writes doubles with enough
    // digits to read back the same.
    for (int i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(read[i].toArray()[0].toInt(), 2) << i;
        EXPECT_EQ(read[i].toArray()[1].toDouble(), numbers[i]) << i;
    }
}

TEST(XlsFormatTest, DisplayFormatsBecomeExcelCodes) {
    FormatSettings s; // "$", currency before the amount
    struct Case {
        DisplayFormat::Kind kind;
        const char* format;
        const char* code;
    };
    using K = DisplayFormat::Kind;
    // Literal characters, date separators included, come out in quotes so that Excel does not
    // interpret them. Minutes change from nn to mm, %n without a precision gets two decimals, and
    // the sections for positive, negative and zero stay in that order. An empty date format
    // becomes a full date and time, an empty text format General.
    for (const Case& c : {
             Case{K::Numeric, "%2.2n", "#,##0.00"},
             Case{K::Numeric, "%n", "#,##0.00"},
             Case{K::Numeric, "%.3f", "0.000"},
             Case{K::Numeric, "%d", "0"},
             Case{K::Numeric, "%g", "General"},
             Case{K::Numeric, "%2.2m", "\"$\"#,##0.00"},
             Case{K::Numeric, "%2.1n TL", "#,##0.0\" TL\""},
             Case{K::Numeric, "#,##0.00;(#,##0.00);'sıfır'", "#,##0.00;\"(\"#,##0.00\")\";\"sıfır\""},
             Case{K::DateTime, "dd.mm.yyyy hh:nn", "dd\".\"mm\".\"yyyy hh\":\"mm"},
             Case{K::DateTime, "d/m/yy", "d\"/\"m\"/\"yy"},
             Case{K::DateTime, "", "dd\"/\"mm\"/\"yyyy hh\":\"mm\":\"ss"},
             Case{K::Text, "", "General"},
         }) {
        DisplayFormat f;
        f.kind = c.kind;
        f.formatStr = QString::fromUtf8(c.format);
        EXPECT_EQ(xls::numberFormatCode(f, s), QString::fromUtf8(c.code)) << c.format;
    }
}

// The grid both exports share: edges, spans, and what happens where objects overlap.
TEST(PageGridTest, EdgesSpansAndOverlaps) {
    PreparedPage page;
    auto add = [&](PreparedItem::Kind kind, QRectF rect) {
        PreparedItem item;
        item.kind = kind;
        item.rect = rect;
        item.text = u"t%1"_s.arg(page.items.size());
        page.items.push_back(item);
    };
    using K = PreparedItem::Kind;
    add(K::Text, QRectF(10, 10, 100, 20));   // 0: columns 10-60-110, rows 10-30
    add(K::Text, QRectF(60, 30, 50, 20.2));  // 1: below, right half; 50.2 rounds to 50
    add(K::Shape, QRectF(10, 10, 50, 40));   // 2: picture over 0's cell: only the free block below
    add(K::Text, QRectF(10.4, 10, 20, 5));   // 3: same top-left as 0: dropped into 0
    add(K::Picture, QRectF(60, 30, 50, 20)); // 4: fully covered by 1: dropped
    const PageGrid grid = buildPageGrid(
        page, [](const PreparedItem& i) { return i.kind == K::Text ? GridRole::Cell : GridRole::Picture; });
    // The edges at column 30 and row 15 come only from item 3, its 30.4 rounded to 30. An item
    // that is dropped later still cuts the grid, which is why item 0 spans two rows and three
    // columns.
    EXPECT_EQ(grid.columns.edges, (std::vector<int>{10, 30, 60, 110}));
    EXPECT_EQ(grid.rows.edges, (std::vector<int>{10, 15, 30, 50}));
    ASSERT_EQ(grid.cells.size(), 3u);
    // The wanted numbers are item, row, column, row span and column span.
    auto same = [](const GridCell& c, std::array<int, 5> want, bool clipped) {
        return c.item == want[0] && c.row == want[1] && c.column == want[2] && c.rowSpan == want[3] &&
               c.columnSpan == want[4] && c.clipped == clipped;
    };
    EXPECT_TRUE(same(grid.cells[0], {0, 0, 0, 2, 3}, false));
    EXPECT_TRUE(same(grid.cells[1], {1, 2, 2, 1, 1}, false));
    // The shape's area is rows 0 to 2 of columns 0 and 1. Item 0 already holds rows 0 and 1, so
    // only row 2 is left, one row by two columns, and the cell is marked as clipped.
    EXPECT_TRUE(same(grid.cells[2], {2, 2, 0, 1, 2}, true));
    ASSERT_EQ(grid.dropped.size(), 2u);
    // A dropped text names the item it went into, by its index on the page.
    EXPECT_EQ(grid.dropped[0].item, 3);
    EXPECT_EQ(grid.dropped[0].into, 0);
    EXPECT_EQ(grid.dropped[1].item, 4);

    // A one-pixel line still takes a row; a hair line is a pixel across.
    PreparedItem line;
    line.kind = K::Line;
    line.line = QLineF(0, 100, 200, 100);
    line.frame.top.width = 0.5;
    // The 0.5 px width is raised to 1 px and centred on the line: 100 - 1 / 2 = 99.5.
    EXPECT_EQ(gridArea(line), QRectF(0, 99.5, 200, 1));
}

} // namespace
