// Charts end to end: a template's bar and pie charts over a query, exported to PDF and read back
// by pdftotext and pdftoppm; line and area series drawn by the renderer into an image.
#include "report/drawing/ChartDrawing.h"
#include "report/drawing/Renderer.h"
#include "report/export/PdfExport.h"
#include "report/export/ReportRun.h"
#include "report/ReportTestUtil.h"
#include "report/TemplateTestUtil.h"
#include "reportdb/ReportDatabase.h"

#include <cmath>
#include <limits>
#include <QPainter>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;
using varnelo::test::PropBuilder;
using varnelo::test::TempDir;

namespace {

bool near(QRgb a, const QColor& b, int tolerance = 10) {
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// A chart's PropData: one series of the class, bound to the query's region and total.
QString chartPropData(const QByteArray& title, const QByteArray& seriesClass, const QByteArray& seriesProps) {
    PropBuilder c;
    c.raw("TPF0").byte(6).raw("TChart").byte(5).raw("Chart");
    c.name("Title.Text.Strings").byte(1).shortString(6, title).byte(0);
    c.name("Color").shortString(7, "clWhite").name("View3D").byte(8).byte(0);
    c.byte(quint8(seriesClass.size()))
        .raw(seriesClass)
        .byte(7)
        .raw("Series1")
        .raw(seriesProps)
        .byte(0)
        .byte(0);
    c.byte(0);
    PropBuilder p;
    p.name("Chart").binary(c.bytes());
    p.name("SeriesData").byte(1).byte(1);
    p.longString(
        12,
        R"( DataType="dtDBData" DataSet="T" DataSetName="Totals" SortOrder="soNone" TopN="0" XType="xtText" XSource="Totals.&#34;region&#34;" YSource="Totals.&#34;total&#34;")");
    p.byte(0).byte(0).byte(0);
    return p.hex();
}

// Rendering one item alone into a white image at 96 dpi.
QImage drawAlone(const PreparedItem& item, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawItem(painter, item, 1.0);
    return image;
}

class ChartTest : public ::testing::Test {
protected:
    void SetUp() override { database.setConnectionString(test::writeSalesDatabase(dir.file(u"sales.db"_s))); }

    TempDir dir;
    reportdb::ReportDatabase database;
};

} // namespace

// Region totals are 210, 610 and 1010 times 10.25: the bars' heights and the pie's slices keep
// those proportions on the page poppler draws, in the series colour and the palette.
TEST_F(ChartTest, BarAndPieChartsOverAQueryInThePdf) {
    PropBuilder barProps;
    barProps.name("SeriesColor").shortString(7, "clRed").name("Title").shortString(6, "Amount");
    PropBuilder pieProps;
    pieProps.name("Title").shortString(6, "Share");
    const QString xml = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="T" UserName="Totals" SQL.Text="SELECT region, SUM(amount) AS total FROM sales GROUP BY region ORDER BY region"/>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxReportTitle Name="RT" Top="0" Height="700" Width="718">
      <TfrxChartView Name="Bars" Left="0" Top="0" Width="500" Height="300" Frame.Typ="15" PropData="%1"/>
      <TfrxChartView Name="Pie" Left="0" Top="350" Width="500" Height="300" PropData="%2"/>
    </TfrxReportTitle>
  </TfrxReportPage>
</TfrxReport>)"_s.arg(chartPropData("Sales by region", "TBarSeries", barProps.bytes()),
                      chartPropData("Share of sales", "TPieSeries", pieProps.bytes()));
    dir.write(u"Charts.fr3"_s, xml.toUtf8());
    EngineSettings settings;
    settings.format = FormatSettings{};
    ReportRun run = runReport(dir.file(u"Charts.fr3"_s), database, settings);
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    const auto file = exportRunPdf(run, dir.path());
    ASSERT_TRUE(file);

    const QString text = test::pdfPages(file->path).join(u'\n');
    for (const QString& s : {u"Sales by region"_s, u"Share of sales"_s, u"Amount"_s, u"Region 3"_s})
        EXPECT_TRUE(text.contains(s)) << s.toStdString() << "\n" << text.toStdString();
    // Axis labels of the bars and the pie's legend both name each region.
    EXPECT_EQ(text.count(u"Region 1"_s), 2) << text.toStdString();

    ASSERT_EQ(test::runTool(u"pdftoppm"_s, {u"-png"_s, u"-r"_s, u"96"_s, u"-singlefile"_s, file->path,
                                            dir.file(u"charts"_s)})
                  .exitCode,
              0);
    const QImage page(dir.file(u"charts.png"_s));
    ASSERT_FALSE(page.isNull());
    const int left = 38, top = 38; // 10 mm margins at 96 dpi

    // Red runs across the bar chart's middle band of rows: the bars (the legend swatch is narrow).
    struct Bar {
        int x0, x1, height = 0, bottom = 0;
    };
    std::vector<Bar> bars;
    const int scanY = top + 260; // near the plot's bottom, where every bar is
    for (int x = left; x < left + 500; ++x) {
        const bool red = near(page.pixel(x, scanY), Qt::red, 40);
        if (red && (bars.empty() || bars.back().x1 != x - 1)) bars.push_back({x, x});
        if (red) bars.back().x1 = x;
    }
    std::erase_if(bars, [](const Bar& b) { return b.x1 - b.x0 < 20; });
    ASSERT_EQ(bars.size(), 3u);
    for (Bar& b : bars) {
        const int x = (b.x0 + b.x1) / 2;
        for (int y = top; y < top + 300; ++y)
            if (near(page.pixel(x, y), Qt::red, 40)) ++b.height, b.bottom = y;
    }
    EXPECT_NEAR(bars[0].bottom, bars[2].bottom, 1);
    EXPECT_NEAR(double(bars[0].height) / bars[2].height, 210.0 / 1010, 0.02);
    EXPECT_NEAR(double(bars[1].height) / bars[2].height, 610.0 / 1010, 0.02);

    // Slices in the palette's first three colours, their areas as the totals.
    int counts[3] = {};
    for (int y = top + 350; y < top + 650; ++y)
        for (int x = left; x < left + 500; ++x)
            for (int i = 0; i < 3; ++i)
                if (near(page.pixel(x, y), chartPaletteColor(size_t(i)), 6)) ++counts[i];
    const double all = counts[0] + counts[1] + counts[2];
    ASSERT_GT(all, 10000);
    EXPECT_NEAR(counts[0] / all, 210.0 / 1830, 0.02);
    EXPECT_NEAR(counts[1] / all, 610.0 / 1830, 0.02);
    EXPECT_NEAR(counts[2] / all, 1010.0 / 1830, 0.02);
}

// Where the series crosses the middle of the plot: a line from 2 to 6 passes 4, an area from 2
// to 8 is filled up to 5. The plot is the yellow back wall; the line takes LinePen.Color.
TEST(ChartDrawing, LineAndAreaSeries) {
    struct Case {
        ChartSeries::Kind kind;
        double first, last, axisMax;
    };
    const Case cases[] = {{ChartSeries::Kind::Line, 2, 6, 6}, {ChartSeries::Kind::Area, 2, 8, 8}};
    for (const Case& c : cases) {
        auto model = std::make_shared<ChartData>();
        model->legendVisible = false;
        model->backWall = Qt::yellow;
        ChartSeries& s = model->series.emplace_back();
        s.kind = c.kind;
        s.color = Qt::blue;
        if (c.kind == ChartSeries::Kind::Line) s.lineColor = Qt::green;
        PreparedItem item;
        item.kind = PreparedItem::Kind::FrameOnly;
        item.rect = QRectF(10, 10, 300, 240);
        item.chart =
            std::make_shared<PreparedChart>(PreparedChart{model, {{{u"a"_s, c.first}, {u"b"_s, c.last}}}});
        const QImage image = drawAlone(item, QSize(320, 260));
        const QColor mark = c.kind == ChartSeries::Kind::Line ? QColor(Qt::green) : QColor(Qt::blue);

        // The plot's extent from the back wall and the series along the middle row and column.
        const int midY = 130;
        int x0 = -1, x1 = -1;
        for (int x = 0; x < image.width(); ++x)
            if (near(image.pixel(x, midY), Qt::yellow) || near(image.pixel(x, midY), Qt::blue)) {
                if (x0 < 0) x0 = x;
                x1 = x;
            }
        ASSERT_GT(x1 - x0, 150) << int(c.kind);
        const int midX = (x0 + x1) / 2;
        int top = -1, bottom = -1, crossing = -1;
        for (int y = 0; y < image.height(); ++y) {
            const QRgb p = image.pixel(midX, y);
            if (near(p, Qt::yellow) || near(p, Qt::blue)) {
                if (top < 0) top = y;
                bottom = y;
            }
            if (crossing < 0 && near(p, mark, 60)) crossing = y;
        }
        ASSERT_GE(crossing, 0) << int(c.kind);
        const double expected = (c.first + c.last) / 2 / c.axisMax;
        EXPECT_NEAR(double(bottom - crossing) / (bottom - top), expected, 0.03) << int(c.kind);
        if (c.kind == ChartSeries::Kind::Area) { // filled below, not above
            EXPECT_TRUE(near(image.pixel(midX, (crossing + bottom) / 2), Qt::blue));
            EXPECT_TRUE(near(image.pixel(midX, (crossing + top) / 2), Qt::yellow));
        }
    }
}

// Values a data set may hold draw without hanging or reaching outside the item: bars below zero
// hang under the zero line, and values no axis can hold leave the plot empty.
TEST(ChartDrawing, NegativeEmptyAndOutOfRangeValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<double>> cases{
        {-3, 6}, {}, {0, 0}, {std::nan(""), inf, -inf}, {-1e308, 1e308}, {1e-300, 2e-300}};
    for (const std::vector<double>& values : cases) {
        auto model = std::make_shared<ChartData>();
        model->legendVisible = false;
        ChartSeries& s = model->series.emplace_back();
        s.kind = ChartSeries::Kind::Bar;
        s.color = Qt::blue;
        std::vector<ChartPoint> points;
        for (double v : values)
            points.push_back({u"p"_s, v});
        PreparedItem item;
        item.kind = PreparedItem::Kind::FrameOnly;
        item.rect = QRectF(20, 20, 200, 200);
        item.chart = std::make_shared<PreparedChart>(PreparedChart{model, {points}});
        const QImage image = drawAlone(item, QSize(240, 240));
        int inside = 0, outside = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (near(image.pixel(x, y), Qt::blue))
                    ++(item.rect.contains(QPointF(x + 0.5, y + 0.5)) ? inside : outside);
        EXPECT_EQ(outside, 0) << values.size();
        if (values.size() == 2 && values[0] == -3) {
            // The first bar (-3) and the second (6) meet the zero line from either side.
            EXPECT_GT(inside, 1000);
            const int x = 20 + 200 * 1 / 4 + 10, x2 = 20 + 200 * 3 / 4;
            int firstTop = -1, secondBottom = -1;
            for (int y = 0; y < image.height(); ++y) {
                if (firstTop < 0 && near(image.pixel(x, y), Qt::blue)) firstTop = y;
                if (near(image.pixel(x2, y), Qt::blue)) secondBottom = y;
            }
            EXPECT_GT(firstTop, secondBottom); // apart by the zero line and the bars' outlines
            EXPECT_LE(firstTop - secondBottom, 4);
        }
    }
}

namespace {

struct SeriesSpec {
    QByteArray className, name, props, binding; // binding: the SeriesData pairs
};

// A chart's PropData with the chart's own properties and the series given.
QString chartWith(const QByteArray& chartProps, const std::vector<SeriesSpec>& series) {
    PropBuilder c;
    c.raw("TPF0").byte(6).raw("TChart").byte(5).raw("Chart").raw(chartProps);
    c.name("View3D").byte(8).byte(0);
    for (const SeriesSpec& s : series)
        c.byte(quint8(s.className.size()))
            .raw(s.className)
            .byte(quint8(s.name.size()))
            .raw(s.name)
            .raw(s.props)
            .byte(0)
            .byte(0);
    c.byte(0);
    PropBuilder p;
    p.name("Chart").binary(c.bytes());
    p.name("SeriesData").byte(1);
    for (const SeriesSpec& s : series)
        p.byte(1).longString(12, s.binding).byte(0);
    p.byte(0).byte(0);
    return p.hex();
}

} // namespace

// A pie after an empty bar series, its points sorted, cut at TopN with the rest summed as
// "Others", marked with percents, its legend below; a bar chart fed by the rows a data band
// printed, marked with its values as bars are by default.
TEST_F(ChartTest, PieAfterAnotherSeriesTopNMarksAndBandData) {
    PropBuilder pieProps;
    pieProps.name("Marks.Style").shortString(7, "smsPercent");
    PropBuilder legend;
    legend.name("Legend.Alignment").shortString(7, "laBottom");
    const QString pie = chartWith(
        legend.bytes(),
        {{"TBarSeries", "Nothing", {}, " "},
         {"TPieSeries", "Share", pieProps.bytes(),
          R"( DataType="dtDBData" DataSet="T" DataSetName="Totals" SortOrder="soDescending" TopN="2" TopNCaption="Others" XSource="Totals.&#34;region&#34;" YSource="Totals.&#34;total&#34;")"}});
    const QString bars = chartWith(
        {},
        {{"TBarSeries",
          "Rows",
          {},
          R"( DataType="dtBandData" DataBand="MD" XSource="Totals.&#34;region&#34;" YSource="Totals.&#34;total&#34;")"}});
    const QString xml = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="T" UserName="Totals" SQL.Text="SELECT region, SUM(amount) AS total FROM sales GROUP BY region ORDER BY region"/>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxMasterData Name="MD" Top="0" Height="20" Width="718" DataSet="T" DataSetName="Totals">
      <TfrxMemoView Name="R" Left="0" Top="0" Width="200" Height="18" Text="[Totals.&#34;region&#34;]"/>
    </TfrxMasterData>
    <TfrxReportSummary Name="S" Top="100" Height="660" Width="718">
      <TfrxChartView Name="Bars" Left="0" Top="0" Width="500" Height="300" PropData="%1"/>
      <TfrxChartView Name="Pie" Left="0" Top="320" Width="500" Height="300" PropData="%2"/>
    </TfrxReportSummary>
  </TfrxReportPage>
</TfrxReport>)"_s.arg(bars, pie);
    dir.write(u"Charts.fr3"_s, xml.toUtf8());
    EngineSettings settings;
    settings.format = FormatSettings{};
    ReportRun run = runReport(dir.file(u"Charts.fr3"_s), database, settings);
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    const auto file = exportRunPdf(run, dir.path());
    ASSERT_TRUE(file);
    const QString text = test::pdfPages(file->path).join(u'\n');
    // Region totals 2152.5, 6252.5 and 10352.5: the bars' marks, once each.
    for (const QString& s : {u"2152.5"_s, u"6252.5"_s, u"10352.5"_s})
        EXPECT_EQ(text.count(s), 1) << s.toStdString() << "\n" << text.toStdString();
    // Region 1 once as a band row, once under its bar; the pie's legend has Others instead.
    EXPECT_EQ(text.count(u"Region 1"_s), 2) << text.toStdString();
    EXPECT_EQ(text.count(u"Region 3"_s), 3) << text.toStdString();
    for (const QString& s : {u"Others"_s, u"55.19 %"_s, u"33.33 %"_s, u"11.48 %"_s})
        EXPECT_TRUE(text.contains(s)) << s.toStdString() << "\n" << text.toStdString();

    // The legend under the pie: its entries below every mark.
    double lowestMark = 0, legendTop = 1e9;
    for (const test::PdfWord& w : test::pdfWords(file->path)) {
        if (w.text == u"%"_s) lowestMark = std::max(lowestMark, w.y);
        if (w.text == u"Others"_s) legendTop = std::min(legendTop, w.y);
    }
    EXPECT_GT(lowestMark, 0);
    EXPECT_GT(legendTop, lowestMark);
}

// The value axis as the stream fixes it (0 to 20): a bar of 10 reaches half the plot's height;
// the legend on the left of the plot.
TEST(ChartDrawing, FixedAxisLimitsAndLegendOnTheLeft) {
    auto model = std::make_shared<ChartData>();
    model->backWall = Qt::yellow;
    model->leftAxis.minimum = 0;
    model->leftAxis.maximum = 20;
    model->leftAxis.grid = false;
    model->legendPlace = ChartData::LegendPlace::Left;
    ChartSeries& s = model->series.emplace_back(makeChartSeries(ChartSeries::Kind::Bar));
    s.color = Qt::blue;
    s.marksVisible = false;
    PreparedItem item;
    item.kind = PreparedItem::Kind::FrameOnly;
    item.rect = QRectF(10, 10, 400, 240);
    item.chart = std::make_shared<PreparedChart>(PreparedChart{model, {{{u"a"_s, 10}}}});
    const QImage image = drawAlone(item, QSize(420, 260));
    int blueLeft = -1, yellowLeft = -1;
    for (int x = 0; x < image.width(); ++x) {
        if (blueLeft < 0 && near(image.pixel(x, 130), Qt::blue)) blueLeft = x;
        if (yellowLeft < 0 && near(image.pixel(x, 130), Qt::yellow)) yellowLeft = x;
    }
    ASSERT_GE(blueLeft, 0);
    ASSERT_GE(yellowLeft, 0);
    EXPECT_LT(blueLeft, yellowLeft); // the legend's swatch, left of the plot
    int x = -1;
    for (int c = image.width() - 1; c > 0 && x < 0; --c) // the bar's right edge
        if (near(image.pixel(c, 200), Qt::blue)) x = c;
    ASSERT_GT(x, yellowLeft);
    int top = -1, bottom = -1, barTop = -1;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb p = image.pixel(x - 3, y);
        if (near(p, Qt::yellow) || near(p, Qt::blue)) {
            if (top < 0) top = y;
            bottom = y;
        }
        if (barTop < 0 && near(p, Qt::blue)) barTop = y;
    }
    ASSERT_GE(barTop, 0);
    EXPECT_NEAR(double(bottom - barTop) / (bottom - top), 0.5, 0.03);
}
