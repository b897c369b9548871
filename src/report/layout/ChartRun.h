// What a run does to a chart beyond its template: series a script adds, points a script gives or
// clears, and the rows of data bands that feed band-bound series. A chart's picture is its
// template's series filled from their data, then changed by these.
#pragma once

#include "report/template/Chart.h"

#include <vector>

namespace varnelo::report {

class ChartRun {
public:
    // The template's series, then those added; a script reads and sets their properties here.
    std::vector<ChartSeries>& series(const ChartData& model) {
        if (!m_touched) {
            m_series = model.series;
            m_touched = true;
        }
        return m_series;
    }
    bool touched() const { return m_touched; }
    // The series as they stand, without taking a copy of the template's.
    const std::vector<ChartSeries>& current(const ChartData& model) const {
        return m_touched ? m_series : model.series;
    }

    size_t addSeries(const ChartData& model, ChartSeries::Kind kind) {
        series(model).push_back(makeChartSeries(kind));
        return m_series.size() - 1;
    }
    // Points a script adds after those the series' data gives.
    void addPoint(size_t series, ChartPoint point) { given(series).push_back(std::move(point)); }
    // Drops the points given so far and, from now on, those of the series' data.
    void clear(size_t series) {
        given(series).clear();
        if (m_cleared.size() <= series) m_cleared.resize(series + 1, false);
        m_cleared[series] = true;
    }
    bool cleared(size_t series) const { return series < m_cleared.size() && m_cleared[series]; }
    const std::vector<ChartPoint>* givenPoints(size_t series) const {
        return series < m_given.size() ? &m_given[series] : nullptr;
    }

    // Rows a band printed for a band-bound series since the chart last printed.
    std::vector<ChartPoint>& bandPoints(size_t series) {
        if (m_band.size() <= series) m_band.resize(series + 1);
        return m_band[series];
    }

private:
    std::vector<ChartPoint>& given(size_t series) {
        if (m_given.size() <= series) m_given.resize(series + 1);
        return m_given[series];
    }
    bool m_touched = false;
    std::vector<ChartSeries> m_series;
    std::vector<std::vector<ChartPoint>> m_given, m_band;
    std::vector<bool> m_cleared;
};

} // namespace varnelo::report
