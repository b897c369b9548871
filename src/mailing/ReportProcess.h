// A report job run in the worker process (varnelo-report), within a wall-time and a memory
// limit. Whatever the worker does (crash, hang, run out of memory, answer nonsense), the caller
// gets an answer whose errors say what happened, and the worker is gone when run() returns.
#pragma once

#include "report/job/ReportJob.h"

namespace varnelo::app {
class Shell;
}

namespace varnelo::mailing {

struct ReportLimits {
    int timeLimitSeconds = 600;
    int memoryLimitMB = 2048;
};

// [Reports] TimeLimitSeconds and MemoryLimitMB; empty or 0 is the default, and so is a value that
// is not a positive whole number (with a line in the log).
ReportLimits reportLimitsFor(const app::Shell& shell);

// The worker program: the one beside the running program, else the build's own for programs run
// from the build tree, else the installed one.
QString reportWorkerProgram();

// Whether the memory limit is applied: a sanitizer's shadow memory does not fit under one.
bool reportMemoryLimitApplies();

class ReportProcess {
public:
    explicit ReportProcess(ReportLimits limits = {}) : m_limits(limits) {}

    // Runs the request in a worker and waits for it; `exporting` is called when the worker's
    // exports begin. Never raises. The worker's warnings go to the log as well.
    report::ReportAnswer run(const report::ReportRequest& request,
                             const std::function<void()>& exporting = {}) const;

private:
    ReportLimits m_limits;
};

} // namespace varnelo::mailing
