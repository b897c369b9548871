// The layout engine: walks a template's pages and bands over the report's data and produces the
// prepared pages. Errors of data sets, of the database and of expressions do not stop it; they
// are collected for the engine's error box and the pages prepared so far stay.
#pragma once

#include "report/expressions/FormatSettings.h"
#include "report/layout/DataSet.h"
#include "report/layout/PreparedReport.h"
#include "report/template/Template.h"

#include <QDateTime>
#include <QStringList>

namespace varnelo::report {

struct EngineSettings {
    FormatSettings format = FormatSettings::fromLocale(QLocale());
    QDateTime now = QDateTime::currentDateTime(); // the Date and Time system variables
    // Finished pages go to a temporary file in this folder once the pages in memory hold more
    // than itemsInMemory items; empty: they all stay in memory.
    QString spillFolder;
    size_t itemsInMemory = 50000;
};

struct PrepareResult {
    PreparedReport report;
    QStringList errors; // each message once, in the order they arose
};

PrepareResult prepareReport(const Template& report, ReportData& data, const EngineSettings& settings = {});

} // namespace varnelo::report
