// Charts: the model a chart object's PropData describes (the chart component with one child per
// series, and where each series takes its values), and the points a printed chart shows.
#pragma once

#include "report/template/Template.h"

#include <memory>
#include <QColor>
#include <QString>
#include <QStringList>
#include <vector>

namespace varnelo::report {

struct ChartPoint {
    QString label;
    double value = 0;
};

struct ChartSeries {
    enum class Kind { Bar, HorizBar, Line, Area, Pie, Point, Other };
    // Other: a binding not built (band data); Script: points the template's script adds at run time
    enum class Source { None, DataSet, Fixed, Other, Script };
    enum class Sort { None, Ascending, Descending };

    Kind kind = Kind::Other;
    QString className; // TBarSeries, ... as written
    QString name;
    QString title;    // the legend's caption; empty: the name
    QColor color;     // SeriesColor; invalid: the palette colour of its index
    QColor lineColor; // LinePen.Color; invalid: the series colour
    bool colorEachPoint = false;

    Source source = Source::None;
    QString dataType; // as written, for the template check
    QString dataSet;  // the alias (DataSetName, else DataSet)
    QString xSource;  // an expression per row (labels), or fixed values separated by ';'
    QString ySource;
    Sort sort = Sort::None;
    int topN = 0; // > 0: only the first N points after sorting
    // Source::Script: the points the script has added so far; each print of the chart copies them
    std::shared_ptr<std::vector<ChartPoint>> points;
};

struct ChartData {
    QStringList title; // Title.Text.Strings
    Font titleFont;
    QColor color;    // the chart's background; invalid: none
    QColor backWall; // the plot area's background; invalid: none
    bool legendVisible = true;
    bool view3D = true;      // View3D: the depth is not drawn
    int elevation = 0;       // ChartElevation (3D, not drawn)
    bool streamRead = false; // the Chart property held a readable component stream
    std::vector<ChartSeries> series;
};

// A chart object's model from its PropData attribute (hex); fields left at their defaults when
// the data is missing or damaged.
ChartData readChartPropData(QStringView hex);

// A printed chart: its model and each series' points, in series order.
struct PreparedChart {
    std::shared_ptr<const ChartData> model;
    std::vector<std::vector<ChartPoint>> points;
};

// Orders and cuts points as the series asks (SortOrder, TopN).
void arrangePoints(const ChartSeries& series, std::vector<ChartPoint>& points);

} // namespace varnelo::report
