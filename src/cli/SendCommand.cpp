#include "cli/SendCommand.h"

#include "cli/JobList.h"
#include "cli/Options.h"
#include "cli/Session.h"
#include "common/StopSignals.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace varnelo::cli {

QString SendCommand::description() const {
    return u"JOB  send one job (its identity or name) now and record it in the history"_s;
}

int SendCommand::execute(const QStringList& arguments, Io io) {
    Options options(*this, {}, Options::Json::No);
    options.parse(arguments);
    const QString argument = options.positional(1).constFirst();

    // A stop signal during the send lets it finish and be recorded.
    StopSignals::install();
    Session session(options.dir(), io, Session::Sending::On);
    if (!session.started()) return 1;
    app::Shell& shell = session.shell();
    store::MemTable& jobs = shell.jobs();
    jobs.moveTo(jobRowOf(jobs, argument));
    const store::Job job = store::readJob(jobs);
    // Recorded before it goes: a send whose attempt cannot be recorded does not start.
    const app::Attempt attempt = shell.beginAttempt(app::Shell::jobRef(job), app::SendKind::Command);
    std::optional<app::SendOutcome> outcome;
    shell.sendJob(job, [&outcome](const app::SendOutcome& o) { outcome = o; });
    if (!outcome) outcome = app::SendOutcome::failure(u"The send did not end."_s);
    shell.finishAttempt(attempt, *outcome);
    io.out << shell.statusText() << Qt::endl;
    if (outcome->delivered) return 0;
    session.prompter().showEngineErrors(outcome->errors);
    return 1;
}

} // namespace varnelo::cli
