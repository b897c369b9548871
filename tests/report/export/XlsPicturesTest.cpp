// Pictures in the Excel export: python3-xlrd still reads the cells, and LibreOffice shows each
// drawn object where the page has it, measured on its own rendering of the sheet.
#include "report/export/XlsExport.h"
#include "report/ExportTestUtil.h"
#include "report/layout/Barcode.h"
#include "report/template/Chart.h"

#include <algorithm>
#include <functional>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;
using varnelo::test::TempDir;

namespace {

PreparedItem text(const QRectF& rect, const QString& s, QColor fill = {}) {
    PreparedItem item;
    item.rect = rect;
    item.text = s;
    item.fill = fill;
    return item;
}

PreparedItem picture(const QRectF& rect, const QImage& image) {
    PreparedItem item;
    item.kind = PreparedItem::Kind::Picture;
    item.rect = rect;
    item.image = image;
    item.keepAspectRatio = false;
    return item;
}

// Texts (one a blue-filled cell that fixes the scale of the rendering, one a number), two equal
// red squares (a third on a second page), a Code 128 barcode, a green bar chart, an ellipse and a picture of
// grey noise whose PNG needs more than one MSODRAWINGGROUP record.
PreparedReport drawnReport(bool withDrawings) {
    PreparedReport report;
    report.reportName = u"Resimler"_s;
    PreparedPage& page = report.pages.emplace_back();
    page.items.push_back(text({0, 0, 100, 40}, u"Ürün"_s, Qt::blue));
    PreparedItem number = text({100, 0, 100, 40}, u"12.5"_s);
    number.valueType = PreparedItem::ValueType::Number;
    number.value = 12.5;
    page.items.push_back(number);
    page.items.push_back(text({0, 380, 200, 20}, u"Son satır"_s));
    if (!withDrawings) return report;

    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    page.items.push_back(picture({100, 40, 50, 40}, red));
    page.items.push_back(picture({300, 200, 50, 40}, red));

    PreparedItem bar;
    bar.kind = PreparedItem::Kind::Barcode;
    bar.rect = {0, 100, 260, 80};
    bar.barType = u"bcCode128"_s;
    bar.barcodeText = u"XLS-42"_s;
    bar.barcode = encodeBarcode(bar.barType, bar.barcodeText, true);
    bar.zoom = 2;
    bar.fill = Qt::white;
    page.items.push_back(bar);

    auto model = std::make_shared<ChartData>();
    model->legendVisible = false;
    ChartSeries series;
    series.kind = ChartSeries::Kind::Bar;
    series.color = QColor(0, 200, 0);
    model->series.push_back(series);
    auto chart = std::make_shared<PreparedChart>();
    chart->model = model;
    chart->points = {{{u"a"_s, 3}, {u"b"_s, 5}, {u"c"_s, 4}}};
    PreparedItem frame;
    frame.kind = PreparedItem::Kind::FrameOnly;
    frame.rect = {300, 0, 240, 180};
    frame.chart = chart;
    page.items.push_back(frame);

    PreparedItem ellipse;
    ellipse.kind = PreparedItem::Kind::Shape;
    ellipse.shape = ShapeData::Kind::Ellipse;
    ellipse.rect = {560, 0, 60, 40};
    page.items.push_back(ellipse);

    QImage noise(160, 160, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) {
            const int g = 64 + int(random.bounded(128));
            noise.setPixel(x, y, qRgb(g, g, g));
        }
    page.items.push_back(picture({0, 200, 160, 160}, noise));

    // The next page goes on below this one's last row (400), from its own first edge (20).
    PreparedPage& next = report.pages.emplace_back();
    next.items.push_back(picture({200, 20, 50, 40}, red));
    return report;
}

// The cells as xlrd reads them: type and value, in sheet order.
QList<QPair<int, QString>> cellValues(const QString& path) {
    QList<QPair<int, QString>> out;
    for (const QJsonObject& c : test::workbookCells(test::readWorkbook(path)))
        out.append({c.value(u"t"_s).toInt(), c.value(u"v"_s).toVariant().toString()});
    return out;
}

QRect boxOf(const QImage& image, const QRect& within, const std::function<bool(QRgb)>& match) {
    QRect box;
    for (int y = std::max(0, within.top()); y <= std::min(image.height() - 1, within.bottom()); ++y)
        for (int x = std::max(0, within.left()); x <= std::min(image.width() - 1, within.right()); ++x)
            if (match(image.pixel(x, y))) box |= QRect(x, y, 1, 1);
    return box;
}

bool isRed(QRgb c) {
    return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
}
bool isBlue(QRgb c) {
    return qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60;
}
bool isGreen(QRgb c) {
    return qGreen(c) > 150 && qRed(c) < 80 && qBlue(c) < 80;
}

TEST(XlsPicturesTest, DrawnObjectsLieOverTheirCellsAndLeaveTheCellsAlone) {
    TempDir dir;
    const QString plain = dir.file(u"plain.xls"_s), drawn = dir.file(u"Resimler.xls"_s);
    exportXls(drawnReport(false), plain);
    exportXls(drawnReport(true), drawn);

    const auto values = cellValues(drawn);
    EXPECT_EQ(values.size(), 3);
    EXPECT_EQ(values, cellValues(plain));

    const QString home = dir.file(u"lohome"_s);
    QDir().mkpath(home);
    QProcess lo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home);
    lo.setProcessEnvironment(env);
    lo.start(u"soffice"_s, {u"-env:UserInstallation=file://"_s + home + u"/profile"_s, u"--headless"_s,
                            u"--convert-to"_s, u"pdf"_s, u"--outdir"_s, dir.file(u"pdf"_s), drawn});
    ASSERT_TRUE(lo.waitForStarted(20000)) << "soffice (Debian libreoffice-calc) is needed for this test";
    ASSERT_TRUE(lo.waitForFinished(240000));
    const QString pdf = dir.file(u"pdf/Resimler.pdf"_s);
    ASSERT_TRUE(QFile::exists(pdf)) << lo.readAllStandardError().toStdString();
    const test::ToolResult ppm =
        test::runTool(u"pdftoppm"_s, {u"-r"_s, u"192"_s, u"-f"_s, u"1"_s, u"-l"_s, u"1"_s, u"-png"_s,
                                      u"-singlefile"_s, pdf, dir.file(u"sheet"_s)});
    ASSERT_EQ(ppm.exitCode, 0) << ppm.err.toStdString();
    const QImage sheet(dir.file(u"sheet.png"_s));
    ASSERT_FALSE(sheet.isNull());

    // The blue cell spans page px (0, 0)-(100, 40): it gives the origin and scale of the render.
    const QRect blue = boxOf(sheet, sheet.rect(), isBlue);
    ASSERT_GT(blue.width(), 20);
    const double sx = blue.width() / 100.0, sy = blue.height() / 40.0;
    EXPECT_NEAR(sx, sy, 0.1 * sx); // cells keep the page's proportions
    auto onSheet = [&](const QRectF& page) {
        return QRectF(blue.left() + page.left() * sx, blue.top() + page.top() * sy, page.width() * sx,
                      page.height() * sy)
            .toRect();
    };
    auto expectAt = [&](const QRect& got, const QRectF& page, const char* what) {
        const QRect want = onSheet(page);
        const int tx = 3 + want.width() / 25, ty = 3 + want.height() / 25;
        EXPECT_NEAR(got.left(), want.left(), tx) << what;
        EXPECT_NEAR(got.right(), want.right(), tx) << what;
        EXPECT_NEAR(got.top(), want.top(), ty) << what;
        EXPECT_NEAR(got.bottom(), want.bottom(), ty) << what;
    };
    // The red squares, one stored picture shown three times, and nothing red elsewhere.
    expectAt(boxOf(sheet, onSheet({90, 30, 100, 70}), isRed), {100, 40, 50, 40}, "first red square");
    expectAt(boxOf(sheet, onSheet({290, 190, 100, 70}), isRed), {300, 200, 50, 40}, "second red square");
    expectAt(boxOf(sheet, onSheet({190, 390, 70, 60}), isRed), {200, 400, 50, 40}, "red square of page 2");
    const QRect red = boxOf(sheet, sheet.rect(), isRed);
    EXPECT_EQ(red, onSheet({95, 35, 260, 410}) & red);
    // The chart's bars inside its area.
    const QRect bars = boxOf(sheet, sheet.rect(), isGreen);
    ASSERT_FALSE(bars.isEmpty());
    EXPECT_TRUE(onSheet({300, 0, 240, 180}).contains(bars)) << bars.x() << "," << bars.y();
    EXPECT_GT(bars.width(), onSheet({0, 0, 120, 1}).width());
    // The noise, over its many records, in its place.
    QSet<int> greys;
    const QRect noise = onSheet({0, 200, 160, 160}).adjusted(4, 4, -4, -4);
    for (int y = noise.top(); y <= noise.bottom(); y += 3)
        for (int x = noise.left(); x <= noise.right(); x += 3)
            if (const QRgb c = sheet.pixel(x, y); qRed(c) == qGreen(c) && qGreen(c) == qBlue(c))
                greys.insert(qRed(c));
    EXPECT_GT(greys.size(), 60);
    // The barcode still scans.
    const test::ToolResult scan = test::runTool(u"zbarimg"_s, {u"-q"_s, dir.file(u"sheet.png"_s)});
    EXPECT_EQ(scan.out.trimmed(), u"CODE-128:XLS-42"_s) << scan.err.toStdString();
}

} // namespace
