// The PDF writer read back by independent tools: poppler for the text and for the pixels of
// every kind of object, compared with Qt's raster painter drawing the same page.
#include "common/Error.h"
#include "report/drawing/Renderer.h"
#include "report/export/PdfExport.h"
#include "report/layout/TextLayout.h"
#include "report/ReportTestUtil.h"

#include <QImage>
#include <QPainter>
#include <QSet>

using namespace Qt::StringLiterals;
using namespace varnelo::report;
using varnelo::test::runTool;
using varnelo::test::TempDir;

namespace {

// Ghostscript and MuPDF, two readers besides poppler, open the document without a complaint.
void expectOtherReadersOpen(const QString& pdf) {
    const auto gs = runTool(u"gs"_s, {u"-q"_s, u"-dNOPAUSE"_s, u"-dBATCH"_s, u"-sDEVICE=nullpage"_s, pdf});
    EXPECT_EQ(gs.exitCode, 0);
    EXPECT_EQ(gs.out + gs.err, QString()) << "Ghostscript";
    const auto mupdf = runTool(u"mutool"_s, {u"draw"_s, u"-F"_s, u"txt"_s, u"-o"_s, u"/dev/null"_s, pdf});
    EXPECT_EQ(mupdf.exitCode, 0);
    EXPECT_FALSE(mupdf.err.contains(u"error"_s, Qt::CaseInsensitive)) << mupdf.err.toStdString();
}

PreparedItem textItem(const QString& text, QRectF rect, int style = 0, double sizePt = 12) {
    PreparedItem item;
    item.text = text;
    item.rect = rect;
    item.font.sizePt = sizePt;
    item.font.style = style;
    item.wordWrap = false;
    return item;
}

// Text comes back from pdftotext as it was drawn: plain text, text that must be shaped (a
// ligature candidate, combining marks, right-to-left, a fallback font for CJK, characters no font
// has), styles, HTML
// pieces, and texts sharing one text object with lines between them.
TEST(PdfWriter, TextReadsBack) {
    PreparedReport report;
    report.reportName = u"Satış \"raporu\" (Ocak)"_s;
    PreparedPage& page = report.pages.emplace_back();
    const QStringList texts{u"Customer 00042 1,099.95"_s, u"Şişli Ağaç İĞNE ıüö Ç"_s, u"office fifty ffl"_s,
                            u"e\u0301te\u0301 done"_s, u"\u05e9\u05dc\u05d5\u05dd"_s, u"日本語 text"_s,
                            u"back\\slash (paren) ok"_s, u"under strike"_s,
                            // No font the program depends on has Egyptian hieroglyphs: each is
                            // drawn as the missing glyph, and must still read back as itself.
                            u"\U00013000\U00013001\U00013002 yok"_s};
    double y = 20;
    int style = 0;
    for (const QString& t : texts) {
        PreparedItem item = textItem(t, QRectF(20, y, 500, 24), style % 3 == 1 ? Font::Bold : 0);
        if (t.startsWith(u"under"_s)) item.font.style = Font::Underline | Font::StrikeOut;
        item.frame.sides = style % 2 ? Frame::Bottom : 0; // a line between texts ends the text object
        page.items.push_back(item);
        y += 30;
        ++style;
    }
    // Helvetica is a Type 1 font here, whose outlines Qt gives only as paths: written as Type 3
    // fonts.
    PreparedItem helvetica = textItem(u"Helvetica Ağaç 2,5"_s, QRectF(20, y, 500, 24));
    helvetica.font.name = u"Helvetica"_s;
    page.items.push_back(helvetica);
    y += 30;
    // More than the 256 glyphs one Type 3 font holds, broken over lines.
    QString many;
    for (char16_t c = 0x21; c < 0x180; ++c)
        if (c < 0x7f || (c > 0xa0 && c != 0xad)) many += QChar(c);
    PreparedItem manyGlyphs = textItem(many, QRectF(20, y, 700, 80), 0, 8);
    manyGlyphs.font.name = u"Helvetica"_s;
    manyGlyphs.wordWrap = true;
    page.items.push_back(manyGlyphs);
    y += 90;
    PreparedItem html = textItem(u"<b>bold</b> and <i>italic</i> x<sup>2</sup>"_s, QRectF(20, y, 500, 24));
    html.html = true;
    page.items.push_back(html);

    TempDir dir;
    const QString pdf = dir.file(u"text.pdf"_s);
    exportPdf(report, pdf);
    EXPECT_EQ(runTool(u"qpdf"_s, {u"--check"_s, pdf}).exitCode, 0);
    int fonts = 0;
    EXPECT_TRUE(varnelo::test::allFontsEmbedded(pdf, &fonts));
    EXPECT_GE(fonts, 3); // regular, bold, italic, and the CJK fallback
    const QStringList lines = runTool(u"pdftotext"_s, {pdf, u"-"_s}).out.split(u'\n', Qt::SkipEmptyParts);
    QStringList expected = texts;
    expected << u"Helvetica Ağaç 2,5"_s << u"bold and italic x2"_s;
    for (const QString& t : expected) {
        // poppler composes "e" and the combining accent into one character.
        // poppler wraps right-to-left text in embedding marks.
        const QString want = t.normalized(QString::NormalizationForm_C);
        bool found = false;
        for (QString line : lines) {
            line.remove(QChar(0x202b)).remove(QChar(0x202c));
            found = found || line.normalized(QString::NormalizationForm_C).simplified() == want;
        }
        EXPECT_TRUE(found) << want.toStdString() << " not in " << lines.join(u" | "_s).toStdString();
    }
    EXPECT_TRUE(runTool(u"pdfinfo"_s, {pdf}).out.contains(u"Satış \"raporu\" (Ocak)"_s));
    QString all = lines.join(QString());
    all.remove(u' ');
    EXPECT_TRUE(all.contains(many)) << all.toStdString();
    expectOtherReadersOpen(pdf);
    EXPECT_TRUE(runTool(u"mutool"_s, {u"draw"_s, u"-F"_s, u"txt"_s, u"-o"_s, u"-"_s, pdf})
                    .out.contains(u"Şişli Ağaç İĞNE ıüö Ç"_s));
}

// Every kind of object, drawn by the PDF writer and read back by poppler, against Qt's raster
// painter drawing the same page: the pixels agree but for the edges of shapes and glyphs.
TEST(PdfWriter, PagesLookAsQtDrawsThem) {
    PreparedReport report;
    PreparedPage& page = report.pages.emplace_back();
    page.widthMm = 120;
    page.heightMm = 90;
    auto add = [&page](PreparedItem item) { page.items.push_back(std::move(item)); };

    PreparedItem framed = textItem(u"Framed 123"_s, QRectF(10, 10, 140, 30), Font::Bold);
    framed.fill = QColor(255, 230, 160);
    framed.frame.sides = Frame::Left | Frame::Right | Frame::Top | Frame::Bottom;
    framed.frame.top.style = LineStyle::Dash;
    framed.frame.bottom.style = LineStyle::Double;
    framed.frame.left.width = 3;
    framed.frame.right.color = Qt::red;
    framed.hAlign = HAlign::Right;
    add(framed);

    PreparedItem rotated = textItem(u"Up 90"_s, QRectF(170, 10, 30, 120));
    rotated.rotation = 90;
    rotated.font.color = Qt::blue;
    add(rotated);

    PreparedItem clipped = textItem(u"Wide text cut at the edge"_s, QRectF(10, 50, 80, 14));
    add(clipped);
    PreparedItem outlines = textItem(u"Helvetica 42"_s, QRectF(10, 70, 150, 20), Font::Bold);
    outlines.font.name = u"Helvetica"_s;
    outlines.font.color = QColor(0, 120, 0);
    add(outlines);

    for (const auto& [kind, x] : {std::pair{ShapeData::Kind::Ellipse, 220.0},
                                  {ShapeData::Kind::RoundRectangle, 290.0},
                                  {ShapeData::Kind::Triangle, 360.0},
                                  {ShapeData::Kind::Diagonal1, 220.0}}) {
        PreparedItem shape;
        shape.kind = PreparedItem::Kind::Shape;
        shape.shape = kind;
        shape.rect = QRectF(x, kind == ShapeData::Kind::Diagonal1 ? 90 : 10, 60, 60);
        shape.fill = QColor(120, 200, 120);
        shape.frame.top.width = 2;
        add(shape);
    }

    PreparedItem gradient;
    gradient.kind = PreparedItem::Kind::Gradient;
    gradient.rect = QRectF(10, 150, 150, 60);
    gradient.beginColor = Qt::white;
    gradient.endColor = QColor(0, 0, 160);
    gradient.gradientStyle = GradientData::Style::HorizCenter;
    add(gradient);
    gradient.rect = QRectF(170, 150, 80, 80);
    gradient.gradientStyle = GradientData::Style::Elliptic;
    add(gradient);

    QImage picture(40, 20, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    {
        QPainter p(&picture);
        p.fillRect(0, 0, 20, 20, QColor(200, 0, 0));
        p.fillRect(20, 0, 20, 20, QColor(0, 0, 0, 128));
    }
    PreparedItem pic;
    pic.kind = PreparedItem::Kind::Picture;
    pic.rect = QRectF(270, 150, 80, 40);
    pic.image = picture;
    add(pic);
    pic.rect = QRectF(360, 150, 40, 80); // the same picture again: one image in the file
    add(pic);

    PreparedItem check;
    check.kind = PreparedItem::Kind::CheckBox;
    check.rect = QRectF(10, 230, 24, 24);
    check.checked = true;
    check.checkStyle = CheckBoxData::Style::Check;
    check.frame.sides = 15;
    add(check);

    PreparedItem line;
    line.kind = PreparedItem::Kind::Line;
    line.line = QLineF(50, 240, 400, 300);
    line.frame.top.width = 4;
    line.frame.top.style = LineStyle::DashDot;
    add(line);

    TempDir dir;
    const QString pdf = dir.file(u"page.pdf"_s);
    exportPdf(report, pdf);
    ASSERT_EQ(runTool(u"qpdf"_s, {u"--check"_s, pdf}).exitCode, 0);
    expectOtherReadersOpen(pdf);
    // The picture drawn twice is one image in the file (pdfimages lists its mask under the
    // image's object).
    QSet<QString> images;
    for (const QString& row :
         runTool(u"pdfimages"_s, {u"-list"_s, pdf}).out.split(u'\n', Qt::SkipEmptyParts).mid(2))
        images << row.split(u' ', Qt::SkipEmptyParts).value(10);
    EXPECT_EQ(images.size(), 1);
    ASSERT_EQ(runTool(u"pdftoppm"_s, {u"-r"_s, u"96"_s, u"-singlefile"_s, u"-png"_s, pdf, dir.file(u"pdf"_s)})
                  .exitCode,
              0);
    const QImage fromPdf = QImage(dir.file(u"pdf.png"_s)).convertToFormat(QImage::Format_RGB32);
    const QImage fromQt = renderPage(page, 96);
    ASSERT_FALSE(fromPdf.isNull());
    EXPECT_LE(std::abs(fromPdf.width() - fromQt.width()), 1);
    EXPECT_LE(std::abs(fromPdf.height() - fromQt.height()), 1);
    // Compared in cells of 3 x 3 pixels: two rasterizers put edges and hairlines a pixel apart
    // and shade them differently, objects in the wrong place or colour differ in whole cells.
    const int w = std::min(fromPdf.width(), fromQt.width()) / 3,
              h = std::min(fromPdf.height(), fromQt.height()) / 3;
    const QImage a =
        fromPdf.copy(0, 0, w * 3, h * 3).scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage b =
        fromQt.copy(0, 0, w * 3, h * 3).scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int differing = 0, inked = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            inked += qGray(p) < 250 ? 1 : 0;
            const int d =
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            differing += d > 150 ? 1 : 0;
        }
    EXPECT_GT(inked, w * h / 10);
    EXPECT_LT(differing, inked / 100);
    if (HasFailure()) {
        dir.keep();
        fromQt.save(dir.file(u"qt.png"_s));
        ADD_FAILURE() << "compare " << dir.file(u"pdf.png"_s).toStdString() << " with "
                      << dir.file(u"qt.png"_s).toStdString();
    }
}

TEST(PdfWriter, UnwritableTargetLeavesNothing) {
    TempDir dir;
    const QString missing = dir.file(u"no/such/folder/x.pdf"_s);
    PreparedReport report;
    EXPECT_THROW(exportPdf(report, missing), varnelo::Error);
    EXPECT_FALSE(QFileInfo::exists(missing));
    // An empty report is one blank page.
    exportPdf(report, dir.file(u"blank.pdf"_s));
    EXPECT_EQ(varnelo::test::pdfPageCount(dir.file(u"blank.pdf"_s)), 1);
}

} // namespace
