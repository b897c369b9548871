#include "report/template/Chart.h"

#include "report/template/PropData.h"
#include "report/template/TemplateReader.h"

#include <algorithm>
#include <cmath>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

QString valueText(const PropValue& v) {
    switch (v.type) {
    case PropValue::Type::Int:
    case PropValue::Type::Bool:
        return QString::number(v.integer);
    case PropValue::Type::Float:
        return QString::number(v.number);
    case PropValue::Type::String:
    case PropValue::Type::Ident:
        return v.text;
    default:
        return {};
    }
}

QColor colorOf(const PropStream& s, QStringView name, const QColor& fallback) {
    const PropValue* v = s.find(name);
    return v ? attr::toColor(valueText(*v), attr::ColorRole::Fill, fallback) : fallback;
}

bool boolOf(const PropStream& s, QStringView name, bool fallback) {
    const PropValue* v = s.find(name);
    return v && v->type == PropValue::Type::Bool ? v->integer != 0 : fallback;
}

std::optional<double> numberOf(const PropStream& s, QStringView name) {
    const PropValue* v = s.find(name);
    if (!v) return std::nullopt;
    if (v->type == PropValue::Type::Int) return double(v->integer);
    if (v->type == PropValue::Type::Float && std::isfinite(v->number)) return v->number;
    return std::nullopt;
}

QString textOf(const PropStream& s, QStringView name) {
    const PropValue* v = s.find(name);
    return v ? valueText(*v) : QString();
}

ChartAxis readAxis(const PropStream& s, const QString& prefix) {
    ChartAxis a;
    a.visible = boolOf(s, QString(prefix + u".Visible"_s), true);
    a.grid = boolOf(s, QString(prefix + u".Grid.Visible"_s), true);
    const bool automatic = boolOf(s, QString(prefix + u".Automatic"_s), true);
    if (!automatic || !boolOf(s, QString(prefix + u".AutomaticMinimum"_s), true))
        a.minimum = numberOf(s, QString(prefix + u".Minimum"_s)).value_or(0);
    if (!automatic || !boolOf(s, QString(prefix + u".AutomaticMaximum"_s), true))
        a.maximum = numberOf(s, QString(prefix + u".Maximum"_s)).value_or(0);
    if (a.minimum && a.maximum && !(*a.maximum > *a.minimum)) a.minimum.reset(), a.maximum.reset();
    a.title = textOf(s, QString(prefix + u".Title.Caption"_s));
    return a;
}

ChartSeries::Marks marksOf(const QString& style) {
    using M = ChartSeries::Marks;
    static const QMap<QString, M> styles{{u"smsvalue"_s, M::Value},
                                         {u"smslabel"_s, M::Label},
                                         {u"smspercent"_s, M::Percent},
                                         {u"smslabelvalue"_s, M::LabelValue},
                                         {u"smslabelpercent"_s, M::LabelPercent}};
    return style.isEmpty() ? M::Value : styles.value(style.toLower(), M::Other);
}

// Settings the stream may hold that change the picture and the drawing does not follow.
void listUnhonoured(const PropStream& s, QStringList& out) {
    static const char* const asks[] = {"LeftAxis.Logarithmic", "BottomAxis.Logarithmic", "LeftAxis.Inverted",
                                       "BottomAxis.Inverted", "Legend.Inverted"};
    for (const char* name : asks)
        if (boolOf(s, QString::fromLatin1(name), false)) out << QString::fromLatin1(name);
    if (const double angle = numberOf(s, u"BottomAxis.LabelsAngle").value_or(0); angle != 0)
        out << u"BottomAxis.LabelsAngle"_s;
}

ChartSeries::Kind seriesKind(const QString& cls) {
    using K = ChartSeries::Kind;
    static const QMap<QString, K> kinds{
        {u"TBarSeries"_s, K::Bar},       {u"THorizBarSeries"_s, K::HorizBar}, {u"TLineSeries"_s, K::Line},
        {u"TFastLineSeries"_s, K::Line}, {u"TAreaSeries"_s, K::Area},         {u"TPieSeries"_s, K::Pie},
        {u"TPointSeries"_s, K::Point},
    };
    return kinds.value(cls, K::Other);
}

// "&#34;" and the other numeric references the attribute pairs are written with.
QString unescaped(const QString& text) {
    static const QRegularExpression ref(u"&#(\\d+);"_s);
    QString out;
    qsizetype last = 0;
    for (auto it = ref.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).sliced(last, m.capturedStart() - last);
        const uint code = m.captured(1).toUInt();
        out += code > 0 && code < 0x110000 ? QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1)
                                           : m.captured();
        last = m.capturedEnd();
    }
    return out + QStringView(text).sliced(last);
}

void readBinding(ChartSeries& s, const QString& pairs) {
    QMap<QString, QString> a;
    for (const auto& [key, value] : parseAttributeList(pairs))
        a.insert(key.toLower(), unescaped(value));
    s.dataType = a.value(u"datatype"_s);
    s.dataSet = a.value(u"datasetname"_s);
    if (s.dataSet.isEmpty()) s.dataSet = a.value(u"dataset"_s);
    s.xSource = a.value(u"xsource"_s, a.value(u"source1"_s));
    s.ySource = a.value(u"ysource"_s, a.value(u"source2"_s));
    const QString sort = a.value(u"sortorder"_s).toLower();
    s.sort = sort == u"soascending"_s    ? ChartSeries::Sort::Ascending
             : sort == u"sodescending"_s ? ChartSeries::Sort::Descending
                                         : ChartSeries::Sort::None;
    s.topN = std::max(0, attr::toInt(a.value(u"topn"_s), 0));
    s.topNCaption = a.value(u"topncaption"_s);
    s.dataBand = a.value(u"databand"_s, s.dataSet);
    const QString type = s.dataType.toLower();
    if (type == u"dtdbdata"_s)
        s.source = ChartSeries::Source::DataSet;
    else if (type == u"dtfixeddata"_s)
        s.source = ChartSeries::Source::Fixed;
    else if (type == u"dtbanddata"_s)
        s.source = ChartSeries::Source::Band;
    else if (!type.isEmpty())
        s.source = ChartSeries::Source::Other;
}

void readChartComponent(ChartData& c, const PropComponent& chart) {
    const PropStream& s = chart.stream;
    if (const PropValue* t = s.find(u"Title.Text.Strings"); t && boolOf(s, u"Title.Visible", true))
        c.title = t->strings();
    if (const PropValue* v = s.find(u"Title.Font.Name"); v && !valueText(*v).isEmpty())
        c.titleFont.name = valueText(*v);
    // Height is the negative pixel height at 96 dpi.
    if (const PropValue* v = s.find(u"Title.Font.Height"); v && v->type == PropValue::Type::Int && v->integer)
        c.titleFont.sizePt = std::abs(double(v->integer)) * 72.0 / 96.0;
    c.titleFont.color = colorOf(s, u"Title.Font.Color", c.titleFont.color);
    if (const PropValue* v = s.find(u"Title.Font.Style")) {
        c.titleFont.style = 0;
        for (const QString& bit : v->set) {
            if (bit == u"fsBold"_s) c.titleFont.style |= Font::Bold;
            if (bit == u"fsItalic"_s) c.titleFont.style |= Font::Italic;
            if (bit == u"fsUnderline"_s) c.titleFont.style |= Font::Underline;
        }
    }
    c.color = colorOf(s, u"Color", {});
    c.backWall = colorOf(s, u"BackWall.Brush.Color", {});
    c.legendVisible = boolOf(s, u"Legend.Visible", true);
    const QString place = textOf(s, u"Legend.Alignment").toLower();
    c.legendPlace = place == u"laleft"_s     ? ChartData::LegendPlace::Left
                    : place == u"latop"_s    ? ChartData::LegendPlace::Top
                    : place == u"labottom"_s ? ChartData::LegendPlace::Bottom
                                             : ChartData::LegendPlace::Right;
    c.leftAxis = readAxis(s, u"LeftAxis"_s);
    c.bottomAxis = readAxis(s, u"BottomAxis"_s);
    listUnhonoured(s, c.unhonoured);
    c.view3D = boolOf(s, u"View3D", true);
    for (const PropComponent& child : chart.children) {
        ChartSeries series;
        series.className = child.className;
        series.name = child.name;
        series.kind = seriesKind(child.className);
        const PropStream& p = child.stream;
        if (const PropValue* v = p.find(u"Title")) series.title = valueText(*v);
        series.color = colorOf(p, u"SeriesColor", {});
        series.lineColor = colorOf(p, u"LinePen.Color", {});
        series.colorEachPoint = boolOf(p, u"ColorEachPoint", false);
        // Bars and pies show their marks unless told not to; other kinds only when told.
        const bool marksByDefault = series.kind == ChartSeries::Kind::Bar ||
                                    series.kind == ChartSeries::Kind::HorizBar ||
                                    series.kind == ChartSeries::Kind::Pie;
        series.marksVisible = boolOf(p, u"Marks.Visible", marksByDefault);
        series.marksStyle = textOf(p, u"Marks.Style");
        series.marks = marksOf(series.marksStyle);
        c.series.push_back(std::move(series));
    }
}

} // namespace

ChartData readChartPropData(QStringView hex) {
    ChartData c;
    c.titleFont.sizePt = 8;
    const PropStream stream = decodePropStream(decodeHex(hex));
    if (const PropValue* chart = stream.find(u"Chart"); chart && chart->type == PropValue::Type::Binary) {
        // The binary value is the component stream with its own length in front.
        QByteArrayView bytes(chart->bytes);
        if (bytes.size() >= 4 && !bytes.startsWith(QByteArrayView("TPF0"))) bytes = bytes.sliced(4);
        if (const std::optional<PropComponent> component = decodeComponentStream(bytes)) {
            c.streamRead = true;
            readChartComponent(c, *component);
        }
    }
    if (const PropValue* e = stream.find(u"ChartElevation"); e && e->type == PropValue::Type::Int)
        c.elevation = int(e->integer);
    if (const PropValue* data = stream.find(u"SeriesData"); data && data->type == PropValue::Type::List) {
        for (size_t i = 0; i < data->list.size() && i < c.series.size(); ++i)
            readBinding(c.series[i], data->list[i].strings().join(u' '));
    }
    return c;
}

void arrangePoints(const ChartSeries& series, std::vector<ChartPoint>& points) {
    if (series.sort != ChartSeries::Sort::None) {
        const bool up = series.sort == ChartSeries::Sort::Ascending;
        std::stable_sort(points.begin(), points.end(), [up](const ChartPoint& a, const ChartPoint& b) {
            return up ? a.value < b.value : a.value > b.value;
        });
    }
    if (series.topN > 0 && points.size() > size_t(series.topN)) {
        ChartPoint others{series.topNCaption.isEmpty() ? u"Diğer"_s : series.topNCaption, 0};
        for (size_t i = size_t(series.topN); i < points.size(); ++i)
            others.value += points[i].value;
        points.resize(size_t(series.topN));
        points.push_back(std::move(others));
    }
}

ChartSeries makeChartSeries(ChartSeries::Kind kind) {
    using K = ChartSeries::Kind;
    static const QMap<K, QString> classes{{K::Bar, u"TBarSeries"_s},   {K::HorizBar, u"THorizBarSeries"_s},
                                          {K::Line, u"TLineSeries"_s}, {K::Area, u"TAreaSeries"_s},
                                          {K::Pie, u"TPieSeries"_s},   {K::Point, u"TPointSeries"_s}};
    ChartSeries s;
    s.kind = kind;
    s.className = classes.value(kind);
    s.marksVisible = kind == K::Bar || kind == K::HorizBar || kind == K::Pie;
    return s;
}

} // namespace varnelo::report
