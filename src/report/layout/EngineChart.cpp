// Charts: each print of a chart reads its series' points again, a data-bound series by walking
// its whole data set (then putting the set back on the row it was on, for the band around it).
#include "report/layout/EngineState.h"
#include "report/template/TemplateReader.h"

using namespace Qt::StringLiterals;

namespace varnelo::report::engine {

void Engine::compileChart(CompiledObject& co) {
    const std::shared_ptr<const ChartData> model = co.object->chart();
    for (const ChartSeries& s : model->series) {
        if (s.source != ChartSeries::Source::DataSet) continue;
        co.chartSources.push_back(parse(s.xSource));
        co.chartSources.push_back(parse(s.ySource));
    }
    co.prototype.chart = std::make_shared<const PreparedChart>(PreparedChart{model, {}});
}

void Engine::fillChart(PreparedItem& item, const CompiledObject& co) {
    const std::shared_ptr<const ChartData> model = co.object->chart();
    auto chart = std::make_shared<PreparedChart>();
    chart->model = model;
    size_t source = 0;
    for (const ChartSeries& s : model->series) {
        std::vector<ChartPoint>& points = chart->points.emplace_back();
        if (s.source == ChartSeries::Source::Script) {
            if (s.points) points = *s.points;
        } else if (s.source == ChartSeries::Source::Fixed) {
            const QStringList labels = s.xSource.split(u';');
            const QStringList values = s.ySource.split(u';', Qt::SkipEmptyParts);
            for (qsizetype i = 0; i < values.size(); ++i)
                points.push_back({labels.value(i).trimmed(), attr::toNumber(values[i], 0)});
        } else if (s.source == ChartSeries::Source::DataSet) {
            const Expression& x = co.chartSources[source++];
            const Expression& y = co.chartSources[source++];
            DataSet* set = s.dataSet.isEmpty() ? nullptr : dataSet(s.dataSet);
            if (!set) {
                addError(u"Veri kümesi bulunamadı: %1"_s.arg(s.dataSet));
                continue;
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
        arrangePoints(s, points);
    }
    item.chart = std::move(chart);
}

} // namespace varnelo::report::engine
