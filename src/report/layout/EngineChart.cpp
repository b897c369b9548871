// Charts: each print of a chart reads its series' points again, a data-bound series by walking
// its whole data set (then putting the set back on the row it was on, for the band around it), a
// band-bound one taking the rows its band printed since; then come the points a script gave.
#include "report/layout/EngineState.h"
#include "report/template/TemplateReader.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace varnelo::report::engine {

void Engine::compileChart(CompiledObject& co) {
    const std::shared_ptr<const ChartData> model = co.object->chart();
    for (size_t i = 0; i < model->series.size(); ++i) {
        const ChartSeries& s = model->series[i];
        if (s.source == ChartSeries::Source::DataSet) {
            co.chartSources.push_back(parse(s.xSource));
            co.chartSources.push_back(parse(s.ySource));
        } else if (s.source == ChartSeries::Source::Band) {
            std::vector<BandSeries>& bound = m_bandSeries[s.dataBand.toLower()];
            const bool known = std::any_of(bound.begin(), bound.end(), [&](const BandSeries& b) {
                return b.chart == co.object && b.series == i;
            });
            if (!known) bound.push_back({co.object, i, parse(s.xSource), parse(s.ySource)});
        }
    }
    co.prototype.chart = std::make_shared<const PreparedChart>(PreparedChart{model, {}});
}

void Engine::collectBandSeries(const Band& band) {
    const auto it = m_bandSeries.constFind(band.name.toLower());
    if (it == m_bandSeries.cend()) return;
    for (const BandSeries& b : *it) {
        ChartPoint p;
        p.label = value::toString(evaluate(b.x), m_settings.format);
        const QVariant v = evaluate(b.y);
        try {
            p.value = v.isNull() ? 0 : value::toDouble(v, m_settings.format);
        } catch (const Error& e) {
            addError(e.message());
        }
        m_chartRuns[b.chart].bandPoints(b.series).push_back(std::move(p));
    }
}

void Engine::fillChart(PreparedItem& item, const CompiledObject& co) {
    const std::shared_ptr<const ChartData> model = co.object->chart();
    const auto run = m_chartRuns.find(co.object);
    auto chart = std::make_shared<PreparedChart>();
    chart->model = model;
    if (run != m_chartRuns.end() && run->touched()) {
        auto changed = std::make_shared<ChartData>(*model);
        changed->series = run->series(*model);
        chart->model = std::move(changed);
    }
    size_t source = 0;
    for (size_t i = 0; i < chart->model->series.size(); ++i) {
        std::vector<ChartPoint>& points = chart->points.emplace_back();
        // The template's binding of the series, its points dropped once a script cleared them.
        const ChartSeries* bound = i < model->series.size() ? &model->series[i] : nullptr;
        const bool cleared = run != m_chartRuns.end() && run->cleared(i);
        if (bound && bound->source == ChartSeries::Source::Fixed && !cleared) {
            const QStringList labels = bound->xSource.split(u';');
            const QStringList values = bound->ySource.split(u';', Qt::SkipEmptyParts);
            for (qsizetype k = 0; k < values.size(); ++k)
                points.push_back({labels.value(k).trimmed(), attr::toNumber(values[k], 0)});
        } else if (bound && bound->source == ChartSeries::Source::DataSet) {
            const Expression& x = co.chartSources[source++];
            const Expression& y = co.chartSources[source++];
            if (!cleared) dataSetPoints(*bound, x, y, points);
        } else if (bound && bound->source == ChartSeries::Source::Band && run != m_chartRuns.end()) {
            // The rows since the chart last printed: a chart in a footer shows its group's.
            std::vector<ChartPoint>& rows = run->bandPoints(i);
            if (!cleared) points = std::move(rows);
            rows.clear();
        }
        if (run != m_chartRuns.end())
            if (const std::vector<ChartPoint>* given = run->givenPoints(i))
                points.insert(points.end(), given->begin(), given->end());
        arrangePoints(chart->model->series[i], points);
    }
    item.chart = std::move(chart);
}

void Engine::dataSetPoints(const ChartSeries& s, const Expression& x, const Expression& y,
                           std::vector<ChartPoint>& points) {
    DataSet* set = s.dataSet.isEmpty() ? nullptr : dataSet(s.dataSet);
    if (!set) {
        addError(u"Veri kümesi bulunamadı: %1"_s.arg(s.dataSet));
        return;
    }
    follow(*set); // parameters bound as for a data band
    const int saved = set->recNo();
    for (set->first(); !set->eof(); set->next()) {
        ChartPoint p;
        p.label = value::toString(evaluate(x), m_settings.format);
        const QVariant v = evaluate(y);
        try {
            p.value = v.isNull() ? 0 : value::toDouble(v, m_settings.format);
        } catch (const Error& e) {
            addError(e.message());
        }
        points.push_back(std::move(p));
    }
    set->setRecNo(saved);
}

} // namespace varnelo::report::engine
