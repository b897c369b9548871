#include "report/template/Chart.h"

#include "report/template/TemplateCheck.h"
#include "report/template/TemplateReader.h"
#include "report/TemplateTestUtil.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace varnelo::report;
using varnelo::test::PropBuilder;

namespace {

// The component stream of a chart: TChart "Chart" with its properties, then one child per series.
QByteArray chartStream() {
    PropBuilder c;
    c.raw("TPF0").byte(6).raw("TChart").byte(5).raw("Chart");
    c.name("Title.Text.Strings").byte(1).shortString(6, "Sales by").longString(20, "region \xC3\x87").byte(0);
    c.name("Title.Font.Height").byte(2).le<qint8>(-16);
    c.name("Title.Font.Style").byte(11).byte(6).raw("fsBold").byte(0);
    c.name("Color").shortString(7, "clWhite");
    c.name("BackWall.Brush.Color").byte(4).le<qint32>(0x00FFFF); // yellow as 0x00BBGGRR
    c.name("View3D").byte(8);
    c.byte(0);
    // A bar series with its colour and caption; a child position flag before it.
    c.byte(0xF2).byte(2).le<qint8>(0).byte(10).raw("TBarSeries").byte(7).raw("Series1");
    c.name("SeriesColor").shortString(7, "clRed").name("Title").shortString(6, "Amount").byte(0).byte(0);
    // A nameless pie, then a series kind that is not drawn.
    c.byte(10).raw("TPieSeries").byte(0).name("ColorEachPoint").byte(9).byte(0).byte(0);
    c.byte(12).raw("TGanttSeries").byte(7).raw("Series3").byte(0).byte(0);
    c.byte(0);
    return c.bytes();
}

QString propData(const QByteArray& chart) {
    const auto series = [](const QByteArray& pairs) {
        PropBuilder s;
        return s.byte(1).longString(12, pairs).byte(0).bytes();
    };
    PropBuilder p;
    p.name("Chart").binary(chart);
    p.name("ChartElevation").byte(3).le<qint16>(345);
    p.name("SeriesData").byte(1);
    p.raw(series(
        R"( DataType="dtDBData" DataSet="Q" DataSetName="Sales" SortOrder="soDescending" TopN="3" XType="xtText" XSource="Sales.&#34;region&#34;" YSource="Sales.&#34;amount&#34;")"));
    p.raw(series(R"( DataType="dtFixedData" Source1="a;b" Source2="1;2")"));
    p.raw(series(R"( DataType="dtBandData" XSource="MasterData1")"));
    p.byte(0).byte(0);
    return p.hex();
}

Template chartTemplate(const QString& hex) {
    return parseTemplate(uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport><TfrxReportPage Name="Page1">
  <TfrxChartView Name="Chart1" Left="0" Top="0" Width="400" Height="300" PropData="%1"/>
</TfrxReportPage></TfrxReport>)"_s.arg(hex)
                             .toUtf8());
}

} // namespace

TEST(Chart, ReadsTheChartStreamAndSeriesBindings) {
    const Template t = chartTemplate(propData(chartStream()));
    const std::shared_ptr<const ChartData> c = t.pages[0].objects[0].chart();
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->streamRead);
    EXPECT_EQ(c->title, (QStringList{u"Sales by"_s, u"region Ç"_s}));
    EXPECT_DOUBLE_EQ(c->titleFont.sizePt, 12);
    EXPECT_TRUE(c->titleFont.bold());
    EXPECT_EQ(c->color, QColor(Qt::white));
    EXPECT_EQ(c->backWall, QColor(Qt::yellow));
    EXPECT_FALSE(c->view3D);
    EXPECT_EQ(c->elevation, 345);
    ASSERT_EQ(c->series.size(), 3u);

    const ChartSeries& bar = c->series[0];
    EXPECT_EQ(bar.kind, ChartSeries::Kind::Bar);
    EXPECT_EQ(bar.name, u"Series1"_s);
    EXPECT_EQ(bar.title, u"Amount"_s);
    EXPECT_EQ(bar.color, QColor(Qt::red));
    EXPECT_EQ(bar.source, ChartSeries::Source::DataSet);
    EXPECT_EQ(bar.dataSet, u"Sales"_s);
    EXPECT_EQ(bar.xSource, u"Sales.\"region\""_s);
    EXPECT_EQ(bar.ySource, u"Sales.\"amount\""_s);
    EXPECT_EQ(bar.sort, ChartSeries::Sort::Descending);
    EXPECT_EQ(bar.topN, 3);

    const ChartSeries& pie = c->series[1];
    EXPECT_EQ(pie.kind, ChartSeries::Kind::Pie);
    EXPECT_TRUE(pie.name.isEmpty());
    EXPECT_TRUE(pie.colorEachPoint);
    EXPECT_EQ(pie.source, ChartSeries::Source::Fixed);
    EXPECT_EQ(pie.xSource, u"a;b"_s); // 6.x names the sources Source1/Source2
    EXPECT_EQ(pie.ySource, u"1;2"_s);

    EXPECT_EQ(c->series[2].kind, ChartSeries::Kind::Other);
    // Only what is not drawn is listed: the Gantt series (its band binding is not reached).
    EXPECT_EQ(
        unsupportedFeatures(t),
        QStringList{u"Chart \"Chart1\" (TfrxChartView) on page \"Page1\": series \"Series3\" (TGanttSeries) "
                    "not supported, not drawn"_s});
}

// A cut stream keeps the series read before the cut; a stream without the signature is not read.
TEST(Chart, DamagedStreams) {
    const QByteArray whole = chartStream();
    const qsizetype cut = whole.indexOf("TPieSeries") + 5;
    const std::shared_ptr<const ChartData> partial =
        chartTemplate(propData(whole.left(cut))).pages[0].objects[0].chart();
    EXPECT_TRUE(partial->streamRead);
    EXPECT_EQ(partial->title.size(), 2);
    ASSERT_GE(partial->series.size(), 1u);
    EXPECT_EQ(partial->series[0].color, QColor(Qt::red));
    EXPECT_EQ(partial->series[0].dataSet, u"Sales"_s);

    const Template bad = chartTemplate(propData("TPX0" + whole.mid(4)));
    EXPECT_FALSE(bad.pages[0].objects[0].chart()->streamRead);
    EXPECT_TRUE(unsupportedFeatures(bad).value(0).endsWith(
        u"its stored chart cannot be read, drawn as an empty frame"_s));
}

TEST(Chart, SortAndTopN) {
    struct Case {
        ChartSeries::Sort sort;
        int topN;
        QString expected;
    };
    const Case cases[] = {
        {ChartSeries::Sort::None, 0, u"b c a d"_s},
        {ChartSeries::Sort::Descending, 0, u"d b a c"_s},
        {ChartSeries::Sort::Ascending, 2, u"c a Diğer"_s}, // the rest summed: 12
        {ChartSeries::Sort::Descending, 9, u"d b a c"_s},
    };
    for (const Case& c : cases) {
        std::vector<ChartPoint> points{{u"b"_s, 5}, {u"c"_s, 1}, {u"a"_s, 2}, {u"d"_s, 7}};
        ChartSeries s;
        s.sort = c.sort;
        s.topN = c.topN;
        arrangePoints(s, points);
        QStringList labels;
        for (const ChartPoint& p : points)
            labels << p.label;
        EXPECT_EQ(labels.join(u' '), c.expected) << int(c.sort) << ' ' << c.topN;
    }
}
