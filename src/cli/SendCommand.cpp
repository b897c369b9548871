#include "cli/SendCommand.h"

#include "cli/Options.h"
#include "cli/Session.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace varnelo::cli {

QString SendCommand::description() const {
    return u"RECID  send one job now and record it in the history"_s;
}

int SendCommand::execute(const QStringList& arguments, Io io) {
    Options options(*this);
    options.parse(arguments);
    bool ok = false;
    const QString argument = options.positional(1).constFirst();
    const int recId = argument.toInt(&ok);
    if (!ok) throw UsageError(u"'%1' is not a record id"_s.arg(argument));

    Session session(options.dir(), io, Session::Sending::On);
    if (!session.started()) return 1;
    app::Shell& shell = session.shell();
    store::MemTable& jobs = shell.jobs();
    int row = -1;
    for (int r = 0; r < jobs.recordCount() && row < 0; ++r)
        if (jobs.recIdAt(r) == recId) row = r;
    if (row < 0) throw Error(u"No job with the record id %1"_s.arg(recId));
    jobs.moveTo(row);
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
