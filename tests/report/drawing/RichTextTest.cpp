// Rich text end to end: RTF as the report designer stores it (the RichEdit property in PropData),
// read into styled paragraphs, its expressions filled from SQLite data, and the output read back
// by independent tools: pdftotext for the text, pdffonts for the faces, colours sampled from page
// pictures, the HTML export's markup and the workbook xlrd reads.
#include "report/drawing/Renderer.h"
#include "report/EngineTestUtil.h"
#include "report/export/PdfExport.h"
#include "report/export/ReportRun.h"
#include "report/ExportTestUtil.h"
#include "report/layout/RichLayout.h"
#include "report/ReportTestUtil.h"
#include "report/template/RtfText.h"
#include "report/template/TemplateCheck.h"
#include "report/TemplateTestUtil.h"
#include "reportdb/ReportDatabase.h"

#include <algorithm>
#include <QFile>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;
using varnelo::test::TempDir;

namespace {

// What RichEdit writes: a font table with a symbol font for bullets, a colour table, a centred
// red bold heading, a justified paragraph whose expression spans three runs, a bulleted list with
// a hanging indent, a right-aligned italic line, and Turkish letters in the document's code page.
const QByteArray kRtf =
    "{\\rtf1\\ansi\\ansicpg1254\\deff0\\nouicompat\\deflang1055{\\fonttbl{\\f0\\fnil\\fcharset162 Arial;}"
    "{\\f1\\fnil\\fcharset2 Symbol;}{\\f2\\froman\\fcharset162 Times New Roman;}}\r\n"
    "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\r\n"
    "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n"
    "\\pard\\sa120\\qc\\cf1\\b\\f0\\fs32 Sat\\'fd\\'fe \\'d6zeti\\cf0\\b0\\fs20\\par\r\n"
    "\\pard\\sb60\\sa60\\qj Bu rapor [Sales.\"customer\"] m\\'fc\\'feterisi i\\'e7in \\b "
    "haz\\'fdrland\\'fd\\b0 ; "
    "tutar [\\b Sales.\\cf2 \"amount\"\\cf0\\b0 ] TL. Uzun bir c\\'fcmle sat\\'fdr\\'fd doldurur ve "
    "sat\\'fdr ba\\'fe\\'fdna d\\'f6ner, iki yana yaslan\\'fdr.\\par\r\n"
    "\\pard{\\pntext\\f1\\'b7\\tab}{\\*\\pn\\pnlvlblt\\pnf1\\pnindent0{\\pntxtb\\'b7}}\\fi-360\\li720 "
    "\\ul Alt\\'fd \\'e7izili\\ulnone  madde\\par\r\n"
    "{\\pntext\\f1\\'b7\\tab}\\f2 Times madde \\u351?\\f0\\par\r\n"
    "\\pard\\qr\\i\\cf2 Sa\\'f0a yasl\\'fd\\i0\\cf0\\par\r\n"
    "}\r\n";

QString richView(const QString& name, const QByteArray& rtf, const QString& geometry,
                 const QString& extra = {}) {
    const QString prop = test::PropBuilder().name("RichEdit").binary(rtf).byte(0).hex();
    return uR"(<TfrxRichView Name="%1" %2 GapX="2" GapY="1" %3 PropData="%4"/>)"_s.arg(name, geometry, extra,
                                                                                       prop);
}

QString reportXml(const QString& bands) {
    return uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="Q" UserName="Sales" SQL.Text="SELECT id, region, customer, amount FROM sales WHERE id &lt;= %2 ORDER BY id"/>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
%1
  </TfrxReportPage>
</TfrxReport>
)"_s.arg(bands);
}

class RichTextTest : public ::testing::Test {
protected:
    void SetUp() override { database.setConnectionString(test::writeSalesDatabase(dir.file(u"sales.db"_s))); }

    ReportRun run(const QString& xml, const QString& name) {
        dir.write(name, xml.toUtf8());
        return runReport(dir.file(name), database, test::fixedSettings());
    }

    TempDir dir;
    reportdb::ReportDatabase database;
};

// The reader gives each run its font, size, style and colour, each paragraph its alignment,
// spacing and indents; bullets of a symbol font become the bullet character in the text's font;
// an expression spread over runs takes the style of its first character.
TEST(RtfReader, ReadsStyledParagraphs) {
    Font base;
    base.name = u"Courier New"_s;
    RichDocument doc = readRtf(kRtf, base);
    joinExpressionRuns(doc);
    ASSERT_EQ(doc.paragraphs.size(), 5u);
    const RichParagraph& heading = doc.paragraphs[0];
    EXPECT_EQ(heading.align, HAlign::Center);
    EXPECT_DOUBLE_EQ(heading.spaceAfter, 8); // 120 twips
    ASSERT_EQ(heading.runs.size(), 1u);
    EXPECT_EQ(heading.runs[0].text, u"Satış Özeti"_s);
    EXPECT_EQ(heading.runs[0].font, (Font{u"Arial"_s, 16, Font::Bold, QColor(255, 0, 0)}));

    const RichParagraph& body = doc.paragraphs[1];
    EXPECT_EQ(body.align, HAlign::Block);
    EXPECT_DOUBLE_EQ(body.spaceBefore, 4);
    QString text;
    for (const RichRun& r : body.runs) {
        text += r.text;
        if (r.text.contains(u"[Sales.\"amount\"]"_s)) {
            EXPECT_EQ(r.font, (Font{u"Arial"_s, 10, 0, Qt::black})) << "the style of the '['";
        }
        if (r.text == u"hazırlandı"_s) {
            EXPECT_TRUE(r.font.bold());
        }
    }
    EXPECT_TRUE(text.startsWith(u"Bu rapor [Sales.\"customer\"] müşterisi için hazırlandı; tutar"_s))
        << text.toStdString();

    const RichParagraph& bullet = doc.paragraphs[2];
    EXPECT_DOUBLE_EQ(bullet.leftIndent, 48);
    EXPECT_DOUBLE_EQ(bullet.firstIndent, -24);
    ASSERT_GE(bullet.runs.size(), 2u);
    EXPECT_EQ(bullet.runs[0].text, u"\u2022\t"_s);
    EXPECT_EQ(bullet.runs[0].font.name, u"Arial"_s) << "drawn in the text's font, not the symbol font";
    EXPECT_EQ(bullet.runs[1].text, u"Altı çizili"_s);
    EXPECT_TRUE(bullet.runs[1].font.underline());
    EXPECT_EQ(doc.paragraphs[3].leftIndent, 48) << "paragraph formats last until \\pard";
    EXPECT_EQ(doc.paragraphs[3].runs.back().text, u"Times madde ş"_s);
    EXPECT_EQ(doc.paragraphs[3].runs.back().font.name, u"Times New Roman"_s);
    EXPECT_EQ(doc.paragraphs[4].align, HAlign::Right);
    EXPECT_TRUE(doc.paragraphs[4].runs[0].font.italic());
    EXPECT_TRUE(doc.unsupported.isEmpty()) << doc.unsupported.join(u", "_s).toStdString();

    // Tables and pictures are named as drawn plainer; a hanging bullet's tab reaches the indent.
    const RichDocument other =
        readRtf("{\\rtf1{\\pict\\pngblip 89504e47}\\trowd\\cellx1000 a\\cell b\\cell\\row}", base);
    EXPECT_EQ(other.plainText(), u"a\tb\t"_s);
    EXPECT_EQ(other.unsupported, (QStringList{u"pictures and drawings"_s, u"tables"_s}));
    const text::RichLayout l = text::layoutRich(doc, 400, true);
    const auto bulleted = std::find_if(l.lines.begin(), l.lines.end(),
                                       [](const text::RichLine& line) { return line.paragraph == 2; });
    ASSERT_NE(bulleted, l.lines.end());
    const text::RichLine& first = *bulleted;
    ASSERT_GE(first.fragments.size(), 3u);
    EXPECT_DOUBLE_EQ(first.fragments[0].x, 24);
    EXPECT_DOUBLE_EQ(first.fragments[2].x, 48) << "the text after the bullet starts at the indent";
}

TEST(RtfReader, PlainTextOfRtf) {
    const struct {
        const char* rtf;
        QString text;
    } cases[] = {
        // Windows-1252 when the document names no code page.
        {"{\\rtf1\\ansi caf\\'e9 \\{x\\}\\\\}", u"café {x}\\"_s},
        // \uN with its fallback characters skipped, \uc changing their count, negative values.
        {"{\\rtf1\\uc2 a\\u351??b\\uc0\\u-3913 c}", u"aşb\uF0B7c"_s},
        // Destinations and \* groups are not text; nested groups are; hidden text is not.
        {"{\\rtf1{\\info{\\title T}}{\\*\\unknown x}{\\colortbl;\\red0;}A{\\i B}C\\tab D\\line E{\\v F}}",
         u"ABC\tD\nE"_s},
        // The font's charset decides the escapes' code page; a double-byte one keeps pairs together.
        {"{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset204 Arial Cyr;}}\\f1 "
         "\\'cf\\'f0\\f0 \\'e9}",
         u"Прé"_s},
        {"{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0}", u"\u3042"_s},
        // Not RTF at all: the text itself.
        {"plain text", u"plain text"_s},
        // Unbalanced and cut-off input ends quietly.
        {"{\\rtf1 open {group \\'4", u"open group "_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rtfToPlainText(QByteArrayView(c.rtf)), c.text) << c.rtf;
}

// A title's rich text and one per data row: expressions filled, the faces embedded, the colours,
// alignment and indents where the RTF puts them, and the stretching rows below each other.
TEST_F(RichTextTest, DrawsFormattingWithExpressionsFilled) {
    const QByteArray row =
        "{\\rtf1\\ansi\\ansicpg1254{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl ;\\red0\\green128\\blue0;}"
        "\\pard\\f0\\fs20 No [Sales.\"id\"]: {\\b [Sales.\"customer\"]} \\i tutar\\i0  "
        "\\cf1 [Sales.\"amount\"]\\cf0\\par\\pard\\qr\\fs16 [Sales.\"region\"]\\par}";
    const QString bands =
        uR"(
    <TfrxReportTitle Name="T" Top="0" Height="260" Width="718">%1</TfrxReportTitle>
    <TfrxMasterData Name="MD" Top="300" Height="20" Width="718" DataSet="Q" DataSetName="Sales" Stretched="True">%2</TfrxMasterData>)"_s
            .arg(richView(u"Head"_s, kRtf, uR"(Left="0" Top="0" Width="400" Height="250")"_s),
                 richView(u"Row"_s, row, uR"(Left="0" Top="0" Width="300" Height="20")"_s,
                          uR"(StretchMode="smActualHeight")"_s));
    ReportRun r = run(reportXml(bands).arg(3), u"Rich.fr3"_s);
    ASSERT_TRUE(r.errors.isEmpty()) << r.errors.join(u'\n').toStdString();
    EXPECT_TRUE(unsupportedFeatures(r.report).isEmpty());

    const auto pdf = exportRunPdf(r, dir.path());
    ASSERT_TRUE(pdf);
    const QString text = test::pdfPages(pdf->path).join(u'\n');
    EXPECT_TRUE(text.contains(u"Satış Özeti"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Bu rapor Customer 001 müşterisi"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"tutar 10.25 TL"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Times madde ş"_s)) << text.toStdString();
    for (const char* line :
         {"No 1: Customer 001 tutar 10.25", "No 2: Customer 002 tutar 20.5", "No 3: Customer 003"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains(u"[Sales"_s) || text.contains(u"Symbol"_s)) << text.toStdString();

    const QString fonts = test::runTool(u"pdffonts"_s, {pdf->path}).out;
    for (const char* face :
         {"LiberationSans-Bold", "LiberationSans-Italic", "LiberationSans ", "LiberationSerif "})
        EXPECT_TRUE(fonts.contains(QLatin1StringView(face))) << face << "\n" << fonts.toStdString();

    // Rows stretch to their two paragraphs and follow each other.
    const PreparedPage& page = r.prepared.pages.front();
    std::vector<const PreparedItem*> rows;
    for (const PreparedItem& item : page.items)
        if (item.name == u"Row"_s) rows.push_back(&item);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_GT(rows[0]->rect.height(), 25);
    EXPECT_NEAR(rows[1]->rect.top(), rows[0]->rect.bottom(), 0.01);

    // Colours and alignment from the page picture at 96 dpi, inside the title's box.
    const QImage image = renderPage(page, 96);
    const QRect head = page.items.front().rect.toRect();
    auto inkOf = [&](auto&& wanted, QRect area) {
        QRect found;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (wanted(QColor(image.pixel(x, y)))) found |= QRect(x, y, 1, 1);
        return found;
    };
    const QRect red = inkOf([](QColor c) { return c.red() > 180 && c.green() < 90 && c.blue() < 90; }, head);
    ASSERT_FALSE(red.isEmpty());
    EXPECT_NEAR(red.center().x(), head.center().x(), 4) << "the heading is centred";
    EXPECT_LT(red.bottom(), head.top() + 30);
    // Blue: the right-aligned last line, ending at the right gap.
    const QRect blueLast =
        inkOf([](QColor c) { return c.blue() > 180 && c.red() < 90 && c.green() < 90; }, head);
    ASSERT_FALSE(blueLast.isEmpty());
    EXPECT_NEAR(blueLast.right(), head.right() - 2, 3) << "the last line is right-aligned";
    const QRect green = inkOf([](QColor c) { return c.green() > 90 && c.red() < 60 && c.blue() < 60; },
                              rows[0]->rect.toRect());
    EXPECT_FALSE(green.isEmpty()) << "the amount of a row in its colour";

    // The HTML export keeps the styles as spans, the workbook the text.
    const auto html = exportRunHtml(r, dir.path());
    ASSERT_TRUE(html && !html->isEmpty()) << r.errors.join(u'\n').toStdString();
    QFile file(html->front());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString markup = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(markup.contains(u"font-weight:bold;color:#ff0000;\">Satış Özeti</span>"_s))
        << markup.toStdString();
    EXPECT_TRUE(markup.contains(u"text-align:center;"_s));
    const auto xls = exportRunXls(r, dir.path());
    ASSERT_TRUE(xls);
    const QJsonObject book = test::readWorkbook(xls->path);
    EXPECT_FALSE(test::cellWithText(book, u"No 1: Customer 001 tutar 10.25\nRegion 1"_s).isEmpty());
}

// Rich text longer than the page goes on on the next one: every paragraph once, in order.
TEST_F(RichTextTest, LongTextStretchesOverPages) {
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1254{\\fonttbl{\\f0 Arial;}}\\pard\\sa100\\f0\\fs24 ";
    for (int i = 1; i <= 80; ++i)
        rtf += "Paragraf " + QByteArray::number(i) + " [" + QByteArray::number(i) +
               " * 2] {\\b kal\\'fdn} son\\par ";
    rtf += "}";
    const QString bands =
        uR"(<TfrxMasterData Name="MD" Top="0" Height="30" Width="718" RowCount="1" Stretched="True" AllowSplit="True">%1</TfrxMasterData>)"_s
            .arg(richView(u"Long"_s, rtf, uR"(Left="0" Top="0" Width="500" Height="30")"_s,
                          uR"(StretchMode="smActualHeight")"_s));
    ReportRun r = run(reportXml(bands).arg(1), u"Long.fr3"_s);
    ASSERT_TRUE(r.errors.isEmpty()) << r.errors.join(u'\n').toStdString();
    const auto pdf = exportRunPdf(r, dir.path());
    ASSERT_TRUE(pdf);
    EXPECT_GE(test::pdfPageCount(pdf->path), 2);
    const QString text = test::pdfPages(pdf->path).join(u'\n');
    qsizetype at = 0;
    for (int i = 1; i <= 80; ++i) {
        const QString line = u"Paragraf %1 %2 kalın son"_s.arg(i).arg(i * 2);
        ASSERT_EQ(text.count(line), 1) << line.toStdString() << "\n" << text.toStdString();
        const qsizetype next = text.indexOf(line, at);
        EXPECT_GE(next, at) << line.toStdString();
        if (next >= 0) at = next;
    }
}

} // namespace
