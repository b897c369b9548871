#include "cli/DueCommand.h"

#include "app/JobText.h"
#include "cli/JobList.h"
#include "cli/Options.h"
#include "cli/Session.h"
#include "common/StopSignals.h"
#include "mailing/Recipients.h"
#include "scheduler/DueJobs.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace varnelo::cli {

namespace {

const QString kMoment = u"yyyy-MM-ddTHH:mm:ss"_s;

QDateTime parseAt(const QString& text) {
    const QDateTime at = QDateTime::fromString(text, u"yyyy-MM-dd HH:mm"_s);
    if (!at.isValid())
        throw UsageError(u"--at: '%1' is not a moment of the form \"YYYY-MM-DD HH:MM\""_s.arg(text));
    return at;
}

// One line per attempt on standard output, which the journal keeps under the timer: when, which
// job, to how many addresses in which form, and how it ended.
QString attemptLine(const store::Job& job, const app::SendOutcome& outcome, const QDateTime& moment) {
    const qsizetype addresses = mailing::parseAddressList(job.recipients).size() +
                                mailing::parseAddressList(job.cc).size() +
                                mailing::parseAddressList(job.bcc).size();
    QString result = app::historyStatusText(outcome.delivered ? app::HistoryStatus::Delivered
                                                              : app::HistoryStatus::Failed);
    if (!outcome.delivered) result += u": "_s + outcome.message().simplified();
    return u"%1  %2 \"%3\"  %4 alıcı, %5  %6"_s.arg(
        moment.toString(u"yyyy-MM-dd HH:mm:ss"_s), shortIdentity(job.identity), job.name.simplified(),
        QString::number(addresses), app::deliveryFormText(job), result);
}

} // namespace

QString DueCommand::description() const {
    return u"[--at \"YYYY-MM-DD HH:MM\"] [--json]  list the jobs a pass would send, sending nothing"_s;
}

int DueCommand::execute(const QStringList& arguments, Io io) {
    const QCommandLineOption atOption(u"at"_s, u"The moment of the pass."_s, u"MOMENT"_s);
    Options options(*this, {atOption});
    options.parse(arguments);
    options.positional(0);

    Session session(options.dir(), io);
    if (!session.started()) return 1;
    const QDateTime at = options.parser().isSet(atOption) ? parseAt(options.parser().value(atOption))
                                                          : QDateTime::currentDateTime();
    scheduler::DueJobs dueJobs(session.shell(), [](const store::Job&, app::SendDone) {});
    dueJobs.timer().stop();
    const QList<scheduler::DueSlot> due = dueJobs.preview(at);

    if (options.json()) {
        QJsonArray entries;
        for (const scheduler::DueSlot& slot : due)
            entries.append(QJsonObject{{u"RecId"_s, slot.recId},
                                       {u"KIMLIK"_s, slot.identity},
                                       {u"TANIM"_s, slot.name},
                                       {u"slot"_s, slot.slot},
                                       {u"due"_s, slot.due.toString(kMoment)},
                                       {u"mark"_s, slot.mark.toString(kMoment)}});
        io.out << QJsonDocument(QJsonObject{{u"at"_s, at.toString(kMoment)}, {u"due"_s, entries}})
                      .toJson(QJsonDocument::Indented);
        return 0;
    }
    io.out << u"Pass at %1: %2 job(s) due\n"_s.arg(at.toString(kMoment)).arg(due.size());
    for (const scheduler::DueSlot& slot : due)
        io.out << u"%1  %2  %3 %4  (last sent %5)\n"_s.arg(shortIdentity(slot.identity), slot.name, slot.slot,
                                                           slot.due.toString(kMoment),
                                                           slot.mark.toString(kMoment));
    return 0;
}

QString RunDueCommand::description() const {
    return u"  run one real pass now (sends, marks, retries, history); nothing while the desktop program schedules"_s;
}

int RunDueCommand::execute(const QStringList& arguments, Io io) {
    Options options(*this, {}, Options::Json::No);
    options.parse(arguments);
    options.positional(0);

    Session session(options.dir(), io, Session::Sending::On);
    if (!session.started()) return 1;
    app::Shell& shell = session.shell();
    // The scheduler lock needs the data folder, also on the first run over the XDG folders.
    app::createFolders(shell.folders());
    int attempts = 0;
    int failures = 0;
    // A stop signal lets the send under way finish and be recorded; no other starts.
    StopSignals::install();
    scheduler::DueJobs* pass = nullptr;
    scheduler::DueJobs dueJobs(shell, [&](const store::Job& job, app::SendDone done) {
        // Its attempt is recorded by now: a send that starts is made, and the stop comes after it.
        shell.sendJob(job, [&, done, job](const app::SendOutcome& outcome) {
            ++attempts;
            if (!outcome.delivered) ++failures;
            io.out << attemptLine(job, outcome, shell.clock().now()) << Qt::endl;
            if (StopSignals::received()) pass->stop();
            done(outcome);
        });
    });
    pass = &dueJobs;
    dueJobs.timer().stop();
    // A desktop program (or another run-due) scheduling this folder sends its slots itself.
    if (!dueJobs.holdSchedulerLock(shell.dataDir())) {
        io.out << u"Nothing to do: another Varnelo program is scheduling %1\n"_s.arg(shell.dataDir());
        return 0;
    }
    QString startFailure;
    try {
        if (!StopSignals::received()) dueJobs.runPass();
    } catch (const Error& e) {
        startFailure = e.message();
    }
    if (dueJobs.isRunning() && !StopSignals::received()) {
        QEventLoop loop;
        QObject::connect(&dueJobs, &scheduler::DueJobs::passFinished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!startFailure.isEmpty()) {
        session.prompter().showError(app::errorDisplayText(startFailure));
        return 1;
    }
    io.out << u"%1 job(s) sent, %2 failed\n"_s.arg(attempts - failures).arg(failures);
    if (!dueJobs.recordFailure().isEmpty()) {
        session.prompter().showError(app::errorDisplayText(dueJobs.recordFailure()));
        return 1;
    }
    if (const int signal = StopSignals::received()) {
        io.out.flush();
        io.err << u"run-due: stopped by %1. The send under way was finished and recorded; the due jobs not "
                  "sent yet go out at the next pass."_s.arg(QString::fromLatin1(StopSignals::name(signal)))
               << Qt::endl;
        return 128 + signal;
    }
    return failures > 0 ? 1 : 0;
}

} // namespace varnelo::cli
