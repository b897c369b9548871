// Charts: the model a chart object's PropData describes (the chart component with one child per
// series, and where each series takes its values), and the points a printed chart shows.
#pragma once

#include "report/template/Template.h"

#include <memory>
#include <optional>
#include <QColor>
#include <QString>
#include <QStringList>
#include <vector>

namespace varnelo::report {

struct ChartSeries {
    enum class Kind { Bar, HorizBar, Line, Area, Pie, Point, Other };
    // Band: the rows a data band prints; Other: a binding not built.
    enum class Source { None, DataSet, Fixed, Band, Other };
    enum class Sort { None, Ascending, Descending };
    // What a value mark says; Other: a style not built (listed by the template check).
    enum class Marks { Value, Label, Percent, LabelValue, LabelPercent, Other };

    Kind kind = Kind::Other;
    QString className; // TBarSeries, ... as written
    QString name;
    QString title;    // the legend's caption; empty: the name
    QColor color;     // SeriesColor; invalid: the palette colour of its index
    QColor lineColor; // LinePen.Color; invalid: the series colour
    bool colorEachPoint = false;
    bool marksVisible = false; // bars and pies show them unless the stream says not
    Marks marks = Marks::Value;
    QString marksStyle; // as written

    Source source = Source::None;
    QString dataType; // as written, for the template check
    QString dataSet;  // the alias (DataSetName, else DataSet)
    QString dataBand; // Source::Band: the data band's name
    QString xSource;  // an expression per row (labels), or fixed values separated by ';'
    QString ySource;
    Sort sort = Sort::None;
    int topN = 0;        // > 0: the first N points after sorting, the rest summed into one
    QString topNCaption; // that point's label
};

// One axis as the stream sets it; automatic limits follow the values.
struct ChartAxis {
    bool visible = true;
    bool grid = true;
    std::optional<double> minimum, maximum;
    QString title;
};

// A series of the given kind as a script adds it (AddSeries), with the class the designer gives it.
ChartSeries makeChartSeries(ChartSeries::Kind kind);

struct ChartData {
    QStringList title; // Title.Text.Strings
    Font titleFont;
    QColor color;    // the chart's background; invalid: none
    QColor backWall; // the plot area's background; invalid: none
    bool legendVisible = true;
    enum class LegendPlace { Right, Left, Top, Bottom } legendPlace = LegendPlace::Right;
    ChartAxis leftAxis, bottomAxis;
    QStringList unhonoured;  // stream settings the drawing does not follow, for the template check
    bool view3D = true;      // View3D: the depth is not drawn
    int elevation = 0;       // ChartElevation (3D, not drawn)
    bool streamRead = false; // the Chart property held a readable component stream
    std::vector<ChartSeries> series;
};

// A chart object's model from its PropData attribute (hex); fields left at their defaults when
// the data is missing or damaged.
ChartData readChartPropData(QStringView hex);

struct ChartPoint {
    QString label;
    double value = 0;
};

// A printed chart: its model and each series' points, in series order.
struct PreparedChart {
    std::shared_ptr<const ChartData> model;
    std::vector<std::vector<ChartPoint>> points;
};

// Orders points as the series asks (SortOrder) and sums those past TopN into one.
void arrangePoints(const ChartSeries& series, std::vector<ChartPoint>& points);

} // namespace varnelo::report
