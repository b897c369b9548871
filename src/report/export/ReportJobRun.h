// A report job run in this process, as the report program runs the job it is given.
#pragma once

#include "report/job/ReportJob.h"

#include <functional>

namespace varnelo::report {

// Runs the request; `exporting` is called once the reports are prepared and the exports begin.
// Raises Error for what stops it before any report runs.
ReportAnswer runReportRequest(const ReportRequest& request, const std::function<void()>& exporting = {});

// What the template uses that the engine does not support, and characters of its texts no
// installed font has, one line each. Raises Error when the file cannot be read.
QStringList templateProblems(const QString& path);

} // namespace varnelo::report
