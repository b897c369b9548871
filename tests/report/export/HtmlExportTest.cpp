// The HTML export: the document's bytes, python3's html.parser and headless Chromium as readers.
#include "report/export/HtmlExport.h"

#include "report/export/PdfExport.h"
#include "report/ExportTestUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;

namespace {

// An ellipse and a gradient beside the title: with the header line of every page, the pictures.
const QString kShapes =
    uR"(<TfrxShapeView Name="SH" Left="560" Top="0" Width="100" Height="50" Shape="skEllipse" Fill.BackColor="255"/>
      <TfrxGradientView Name="GR" Left="560" Top="52" Width="100" Height="8" BeginColor="255" EndColor="16711680"/>)"_s;

class HtmlExportTest : public test::ExportTest {};

// What html.parser sees: start and end tag counts, the images, the texts.
QJsonObject parseHtml(const QString& path) {
    const test::ToolResult r = test::runTool(u"/usr/bin/python3"_s, {u"-c"_s, uR"PY(
import json, sys
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.starts, self.ends, self.imgs, self.texts = {}, {}, [], []
    def handle_starttag(self, tag, attrs):
        self.starts[tag] = self.starts.get(tag, 0) + 1
        if tag == 'img':
            self.imgs.append(dict(attrs))
    def handle_endtag(self, tag):
        self.ends[tag] = self.ends.get(tag, 0) + 1
    def handle_data(self, data):
        if data.strip():
            self.texts.append(data)
p = P()
p.feed(open(sys.argv[1], encoding='utf-8').read())
p.close()
json.dump(dict(starts=p.starts, ends=p.ends, imgs=p.imgs, texts=p.texts), sys.stdout)
)PY"_s,
                                                                     path});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

TEST_F(HtmlExportTest, OneDocumentOfTablesWithPicturesBeside) {
    ReportRun r = run(test::exportTemplate(kShapes));
    ASSERT_TRUE(r.errors.isEmpty()) << r.errors.join(u'\n').toStdString();
    const int pages = int(r.prepared.pages.size());
    ASSERT_GE(pages, 2);
    const auto files = exportRunHtml(r, dir.path());
    ASSERT_TRUE(files);

    // The file list: the document, then one picture per drawn object in writing order.
    const int pictures = 2 + pages;
    ASSERT_EQ(files->size(), 1 + pictures);
    EXPECT_EQ(files->at(0), dir.file(u"Sales.html"_s));
    for (int k = 0; k < pictures; ++k)
        EXPECT_EQ(files->at(1 + k), dir.file(u"Sales.img%1.png"_s.arg(k)));
    for (const QString& f : *files) {
        EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
        EXPECT_FALSE(f.contains(u'=')) << f.toStdString();
    }

    // Bytes: UTF-8 without a byte-order mark, CR LF only, utf-8 declared, inline styles only.
    const QByteArray bytes = dir.read(u"Sales.html"_s);
    EXPECT_TRUE(bytes.startsWith("<!DOCTYPE html>\r\n"));
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
        } else if (bytes[i] == '\r') {
            ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "bare CR at " << i;
        }
    }
    const QString html = QString::fromUtf8(bytes);
    EXPECT_TRUE(html.contains(u"charset=utf-8"_s));
    EXPECT_TRUE(html.contains(u"Şube: İzmir ğüşıöç ĞÜŞİÖÇ"_s));
    EXPECT_EQ(html.count(u"page-break-before:always"_s), pages - 1);
    for (const QString& banned :
         {u"<script"_s, u"position:"_s, u"<style"_s, u"<link"_s, u"url("_s, u"http:"_s})
        EXPECT_FALSE(html.contains(banned, Qt::CaseInsensitive)) << banned.toStdString();

    // Structure: one table per page, closed; each picture by its bare name with its size.
    const QJsonObject doc = parseHtml(files->at(0));
    const QJsonObject starts = doc.value(u"starts"_s).toObject(), ends = doc.value(u"ends"_s).toObject();
    EXPECT_EQ(starts.value(u"table"_s).toInt(), pages);
    for (const QString& tag : {u"table"_s, u"tr"_s, u"td"_s})
        EXPECT_EQ(starts.value(tag).toInt(), ends.value(tag).toInt()) << tag.toStdString();
    const QJsonArray imgs = doc.value(u"imgs"_s).toArray();
    ASSERT_EQ(imgs.size(), pictures);
    for (int k = 0; k < pictures; ++k) {
        const QJsonObject img = imgs[k].toObject();
        EXPECT_EQ(img.value(u"src"_s).toString(), u"Sales.img%1.png"_s.arg(k));
        const QImage png(files->at(1 + k));
        ASSERT_FALSE(png.isNull());
        EXPECT_EQ(img.value(u"width"_s).toString().toInt(), png.width()) << k;
        EXPECT_EQ(img.value(u"height"_s).toString().toInt(), png.height()) << k;
    }
    // The ellipse: 100 x 50, red inside, transparent in the corners.
    const QImage ellipse(files->at(1));
    EXPECT_EQ(ellipse.size(), QSize(100, 50));
    EXPECT_EQ(QColor(ellipse.pixel(50, 25)), QColor(Qt::red));
    EXPECT_EQ(qAlpha(ellipse.pixel(1, 1)), 0);

    QStringList texts;
    for (const QJsonValue& t : doc.value(u"texts"_s).toArray())
        texts << t.toString();
    for (const QString& want : {u"Satış raporu"_s, u"Customer 001"_s, u"615.00"_s, u"2,152.50"_s,
                                u"13.12.2026"_s, u"Page 1 of %1"_s.arg(pages)})
        EXPECT_TRUE(texts.contains(want)) << want.toStdString();
}

TEST_F(HtmlExportTest, ReportsWithoutPicturesAndWithoutTemplate) {
    const QString plain = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport><TfrxReportPage Name="P" PaperWidth="210" PaperHeight="297">
  <TfrxReportTitle Name="T" Top="0" Height="40" Width="700">
    <TfrxMemoView Name="A" Left="0" Top="0" Width="300" Height="20" Text="a &lt;b&gt; &amp; &#34;c&#34;&#13;&#10;ikinci satır"/>
  </TfrxReportTitle></TfrxReportPage></TfrxReport>)"_s;
    ReportRun r = run(plain, u"Düz.fr3"_s);
    const auto files = exportRunHtml(r, dir.path());
    ASSERT_TRUE(files);
    EXPECT_EQ(*files, QStringList{dir.file(u"Düz.html"_s)});
    const QString html = QString::fromUtf8(dir.read(u"Düz.html"_s));
    EXPECT_TRUE(html.contains(u"a &lt;b&gt; &amp; &quot;c&quot;<br>ikinci satır"_s)) << html.toStdString();

    // No template: a fresh "fr" name, the document alone.
    ReportRun missing = runReport(dir.file(u"yok.fr3"_s), database);
    const auto none = exportRunHtml(missing, dir.path());
    ASSERT_TRUE(none);
    ASSERT_EQ(none->size(), 1);
    EXPECT_TRUE(QFileInfo(none->at(0)).fileName().startsWith(u"fr"_s));
    EXPECT_TRUE(none->at(0).endsWith(u".html"_s));

    EXPECT_FALSE(exportRunHtml(r, dir.file(u"no/such/folder"_s)));
    EXPECT_EQ(r.errors.size(), 1);
}

// Headless Chromium prints the document to `printed`.
void printWithChromium(const test::TempDir& dir, const QString& html, const QString& printed) {
    QString chromium = QStandardPaths::findExecutable(u"chromium"_s);
    if (chromium.isEmpty()) chromium = QStandardPaths::findExecutable(u"chromium-browser"_s);
    ASSERT_FALSE(chromium.isEmpty())
        << "headless Chromium is needed for this test: install the Debian package chromium";
    QProcess p;
    p.start(chromium,
            {u"--headless"_s, u"--no-sandbox"_s, u"--disable-gpu"_s, u"--disable-background-networking"_s,
             u"--disable-component-update"_s, u"--disable-sync"_s, u"--no-first-run"_s,
             u"--user-data-dir="_s + dir.file(u"chromium"_s), u"--no-pdf-header-footer"_s,
             u"--print-to-pdf-no-header"_s, u"--print-to-pdf="_s + printed,
             QUrl::fromLocalFile(html).toString()});
    ASSERT_TRUE(p.waitForFinished(180000)) << "chromium did not finish";
    ASSERT_TRUE(QFileInfo::exists(printed)) << p.readAllStandardError().toStdString();
}

// Headless Chromium prints the document; its text is the PDF export's text.
TEST_F(HtmlExportTest, ChromiumPrintsTheSameTextAsThePdf) {
    ReportRun r = run(test::exportTemplate(kShapes));
    const auto files = exportRunHtml(r, dir.path());
    const auto pdf = exportRunPdf(r, dir.path());
    ASSERT_TRUE(files && pdf);
    const QString printed = dir.file(u"printed.pdf"_s);
    ASSERT_NO_FATAL_FAILURE(printWithChromium(dir, files->at(0), printed));

    auto words = [](const QString& path) {
        QStringList w = test::runTool(u"pdftotext"_s, {path, u"-"_s})
                            .out.split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts);
        w.sort();
        return w;
    };
    const QStringList expected = words(pdf->path), actual = words(printed);
    EXPECT_GT(expected.size(), 200);
    EXPECT_EQ(actual, expected);
}

// A text over a filled rectangle, a memo inside a ring, a picture under an empty memo, and plain
// texts beside them. Band positions are page pixels less the 10 mm margins.
const QString kOverlaps = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport><TfrxReportPage Name="P" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
  <TfrxReportTitle Name="T" Top="0" Height="220" Width="718">
    <TfrxMemoView Name="Left" Left="0" Top="0" Width="160" Height="20" Text="Beside left"/>
    <TfrxShapeView Name="Fill" Left="180" Top="0" Width="200" Height="40" Fill.BackColor="65535"/>
    <TfrxMemoView Name="OverFill" Left="190" Top="10" Width="150" Height="20" Font.Style="1" Text="Over the fill"/>
    <TfrxMemoView Name="Right" Left="400" Top="0" Width="160" Height="20" Frame.Typ="15" Text="Beside right"/>
    <TfrxShapeView Name="Ring" Left="0" Top="60" Width="220" Height="100" Shape="skEllipse" Fill.BackColor="14745599" Frame.Color="16711680" Frame.Width="3"/>
    <TfrxMemoView Name="InRing" Left="50" Top="100" Width="120" Height="20" HAlign="haCenter" Text="Inside the ring"/>
    <TfrxPictureView Name="Pic" Left="260" Top="60" Width="120" Height="90" FileLink="%PIC%"/>
    <TfrxMemoView Name="Empty" Left="260" Top="60" Width="120" Height="90"/>
    <TfrxMemoView Name="Below" Left="0" Top="180" Width="380" Height="20" Text="Below everything"/>
  </TfrxReportTitle></TfrxReportPage></TfrxReport>)"_s;

class HtmlOverlapTest : public HtmlExportTest {
protected:
    ReportRun overlaps() {
        QImage pic(60, 45, QImage::Format_RGB32);
        pic.fill(Qt::darkGreen);
        for (int y = 0; y < 45; ++y)
            for (int x = 0; x < 30; ++x)
                pic.setPixel(x, y, y < 22 ? qRgb(200, 0, 0) : qRgb(0, 0, 160));
        pic.save(dir.file(u"pic.png"_s));
        ReportRun r = run(QString(kOverlaps).replace(u"%PIC%"_s, dir.file(u"pic.png"_s)));
        EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join(u'\n').toStdString();
        return r;
    }
    // The page pixels the named objects cover together.
    static QRect areaOf(const ReportRun& r, const QStringList& names) {
        QRectF area;
        for (const PreparedItem& item : r.prepared.pages.at(0).items)
            if (names.contains(item.name)) area |= item.rect;
        return area.toAlignedRect();
    }
};

// What overlaps becomes one picture per region; the texts beside it stay text.
TEST_F(HtmlOverlapTest, OnePicturePerRegionTextsBesideStayText) {
    ReportRun r = overlaps();
    const auto files = exportRunHtml(r, dir.path());
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 4); // the document, the two regions, the picture

    const QJsonObject doc = parseHtml(files->at(0));
    QStringList texts;
    for (const QJsonValue& t : doc.value(u"texts"_s).toArray())
        texts << t.toString();
    EXPECT_EQ(texts, (QStringList{u"Beside left"_s, u"Beside right"_s, u"Below everything"_s}));

    // In writing order: the fill with its text, the ring with its memo (both drawn at twice the
    // resolution), the picture alone at its own size.
    const QJsonArray imgs = doc.value(u"imgs"_s).toArray();
    ASSERT_EQ(imgs.size(), 3);
    const QSize cssSizes[] = {{202, 42}, {224, 104}, {120, 90}};
    const int scales[] = {2, 2, 1};
    for (int k = 0; k < 3; ++k) {
        const QJsonObject img = imgs[k].toObject();
        EXPECT_EQ(img.value(u"src"_s).toString(), QFileInfo(files->at(1 + k)).fileName());
        const QSize css(img.value(u"width"_s).toString().toInt(), img.value(u"height"_s).toString().toInt());
        EXPECT_EQ(css, cssSizes[k]) << k;
        EXPECT_EQ(QImage(files->at(1 + k)).size(), css * scales[k]) << k;
    }
    // The text over the fill: yellow beside it, dark ink on it.
    const QImage fill(files->at(1));
    EXPECT_EQ(QColor(fill.pixel(8, 8)), QColor(Qt::yellow));
    bool ink = false;
    for (int x = 20; x < 200 && !ink; ++x)
        ink = qGray(fill.pixel(x, 40)) < 80;
    EXPECT_TRUE(ink);
}

// The same region drawn again is the same picture file.
TEST_F(HtmlOverlapTest, IdenticalRegionsShareOnePicture) {
    PreparedItem shape;
    shape.kind = PreparedItem::Kind::Shape;
    shape.rect = QRectF(10, 10, 100, 40);
    shape.fill = Qt::yellow;
    PreparedItem label;
    label.rect = QRectF(20, 20, 60, 20);
    label.text = u"on top"_s;
    PreparedReport report;
    for (int p = 0; p < 2; ++p)
        report.pages.push_back(PreparedPage{.items = {shape, label}});
    label.text = u"other"_s;
    report.pages.push_back(PreparedPage{.items = {shape, label}});

    const QStringList files = exportHtml(report, dir.file(u"Same.html"_s));
    ASSERT_EQ(files.size(), 3);
    const QJsonArray imgs = parseHtml(files[0]).value(u"imgs"_s).toArray();
    ASSERT_EQ(imgs.size(), 3);
    EXPECT_EQ(imgs[0].toObject().value(u"src"_s).toString(), u"Same.img0.png"_s);
    EXPECT_EQ(imgs[1].toObject().value(u"src"_s).toString(), u"Same.img0.png"_s);
    EXPECT_EQ(imgs[2].toObject().value(u"src"_s).toString(), u"Same.img1.png"_s);
}

// Chromium's print of the document looks like the PDF export where objects overlap: both
// rasterised alike, each region's mean difference stays under 3 %.
TEST_F(HtmlOverlapTest, ChromiumPrintLooksLikeThePdf) {
    ReportRun r = overlaps();
    const auto files = exportRunHtml(r, dir.path());
    const auto pdf = exportRunPdf(r, dir.path());
    ASSERT_TRUE(files && pdf);
    const QString printed = dir.file(u"printed.pdf"_s);
    ASSERT_NO_FATAL_FAILURE(printWithChromium(dir, files->at(0), printed));

    // Both at 96 dpi, where a page pixel is a CSS pixel.
    auto raster = [&](const QString& path, const QString& prefix) {
        test::runTool(u"pdftoppm"_s, {u"-r"_s, u"96"_s, u"-f"_s, u"1"_s, u"-l"_s, u"1"_s, u"-singlefile"_s,
                                      u"-png"_s, path, dir.file(prefix)});
        return QImage(dir.file(prefix + u".png"_s)).convertToFormat(QImage::Format_RGB32);
    };
    const QImage want = raster(pdf->path, u"want"_s), got = raster(printed, u"got"_s);
    ASSERT_FALSE(want.isNull() || got.isNull());

    // Chromium puts the page elsewhere on its paper: the first word of both gives the shift.
    auto firstWord = [](const QString& path) {
        const QString page =
            test::runTool(u"pdftotext"_s, {u"-bbox"_s, u"-f"_s, u"1"_s, u"-l"_s, u"1"_s, path, u"-"_s}).out;
        static const QRegularExpression word(uR"RE(xMin="([\d.]+)" yMin="([\d.]+)"[^>]*>Beside<)RE"_s);
        const QRegularExpressionMatch m = word.match(page);
        return m.hasMatch() ? QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()) * 96 / 72
                            : QPointF();
    };
    const QPointF wantWord = firstWord(pdf->path), gotWord = firstWord(printed);
    ASSERT_FALSE(wantWord.isNull() || gotWord.isNull());

    auto difference = [&](const QRect& area, QPoint shift) {
        double sum = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb a = want.pixel(x, y), b = got.valid(x + shift.x(), y + shift.y())
                                                         ? got.pixel(x + shift.x(), y + shift.y())
                                                         : qRgb(255, 255, 255);
                sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                       std::abs(qBlue(a) - qBlue(b));
            }
        return sum / (3.0 * 255 * area.width() * area.height());
    };
    const QRect regions[] = {areaOf(r, {u"Fill"_s}), areaOf(r, {u"Ring"_s}), areaOf(r, {u"Pic"_s})};
    // Text placement may differ by a pixel or two between the two: the shift is settled on the
    // regions themselves, near what the word says.
    const QPoint guess = (gotWord - wantWord).toPoint();
    QPoint shift = guess;
    double best = 1e9;
    for (int dy = -6; dy <= 6; ++dy)
        for (int dx = -6; dx <= 6; ++dx) {
            double d = 0;
            for (const QRect& area : regions)
                d += difference(area, guess + QPoint(dx, dy));
            if (d < best) best = d, shift = guess + QPoint(dx, dy);
        }
    for (const QRect& area : regions) {
        // Something is drawn there at all.
        int ink = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                ink += want.pixel(x, y) != qRgb(255, 255, 255);
        EXPECT_GT(ink, area.width() * area.height() / 10);
        const double d = difference(area, shift);
        EXPECT_LT(d, 0.03) << "region at " << area.x() << "," << area.y() << " shift " << shift.x() << ","
                           << shift.y();
    }
}

} // namespace
