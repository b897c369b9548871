// Text measured and drawn from glyphs shaped once: widths as Qt measures them, and the clip of
// text that leaves its memo, read back from the PDF by poppler.
#include "report/export/PdfExport.h"
#include "report/layout/TextLayout.h"
#include "report/ReportTestUtil.h"

#include <QFontMetricsF>
#include <QImage>
#include <tuple>

using namespace Qt::StringLiterals;
using namespace varnelo::report;
using varnelo::test::TempDir;

namespace {

TEST(TextShaping, WidthsAreWhatQtMeasures) {
    QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
    const int dpm = qRound(text::kReferenceDpi / 0.0254);
    device.setDotsPerMeterX(dpm);
    device.setDotsPerMeterY(dpm);
    // Plain Latin and Turkish text takes the character-map path; ligature candidates, a tab,
    // Hebrew and CJK (a fallback font) are shaped.
    const QStringList texts{u"Customer 00042"_s,   u"1,099.95"_s,     u"Şişli Ağaç İĞNE ıüö Ç"_s,
                            u"office fifty ffl"_s, u"  trailing  "_s, u"a\tb"_s,
                            u"\u05d0\u05d1 abc"_s, u"日本語 text"_s,  u"e\u0301te\u0301"_s};
    for (const int style : {0, int(Font::Bold), int(Font::Italic), int(Font::Underline)}) {
        for (const QString& family : {u"Arial"_s, u"Times New Roman"_s}) {
            Font font;
            font.name = family;
            font.sizePt = 9.5;
            font.style = style;
            const QFont qt(text::qtFont(font), &device);
            const QFontMetricsF metrics(qt, &device);
            for (const QString& s : texts) {
                SCOPED_TRACE(qPrintable(u"%1 %2: %3"_s.arg(family).arg(style).arg(s)));
                const double width = text::textWidth(s, font);
                EXPECT_NEAR(width * text::kReferenceDpi / 96, metrics.horizontalAdvance(s), 1e-6);
                EXPECT_EQ(text::textWidth(s, font), width); // from the cache
            }
        }
    }
}

// Two memos lower than their line box: the descenders cross the first one's bottom and are
// cut there; the digits fit in the second one and are drawn whole.
TEST(TextShaping, InkOutsideTheMemoIsClippedInThePdf) {
    PreparedReport report;
    PreparedPage& page = report.pages.emplace_back();
    page.widthMm = 60;
    page.heightMm = 30;
    for (const auto& [text, top, height] :
         {std::tuple{u"gypq"_s, 10.0, 24.0}, std::tuple{u"1234"_s, 60.0, 27.0}}) {
        PreparedItem& item = page.items.emplace_back();
        item.text = text;
        item.font.sizePt = 20;
        item.gapY = 0;
        item.rect = QRectF(10, top, 150, height); // the line box is about 31 px
        item.wordWrap = false;
    }
    TempDir dir;
    exportPdf(report, dir.file(u"clip.pdf"_s));
    ASSERT_EQ(varnelo::test::runTool(u"pdftoppm"_s, {u"-r"_s, u"96"_s, u"-gray"_s, u"-png"_s,
                                                     dir.file(u"clip.pdf"_s), dir.file(u"clip"_s)})
                  .exitCode,
              0);
    const QImage image(dir.file(u"clip-1.png"_s));
    ASSERT_FALSE(image.isNull());
    auto inkRows = [&image](int from, int to) {
        int rows = 0;
        for (int y = from; y < to; ++y) {
            bool ink = false;
            for (int x = 8; x < 165; ++x)
                ink = ink || qGray(image.pixel(x, y)) < 200;
            rows += ink ? 1 : 0;
        }
        return rows;
    };
    EXPECT_GT(inkRows(28, 34), 0);  // the descenders reach the box's bottom...
    EXPECT_EQ(inkRows(35, 55), 0);  // ...and stop there
    EXPECT_GT(inkRows(62, 86), 15); // the digits, whole
    EXPECT_EQ(varnelo::test::pdfPages(dir.file(u"clip.pdf"_s)).value(0).simplified(), u"gypq 1234"_s);
}

} // namespace
