// The scheduler under load, through the real pass, sender, history and settings file, with a
// clock the benchmark steps. Run through bench/due_bench.sh, which starts the counting sink.
//
//   due_bench pass  --port P --jobs N --template T [--sender direct|queue] [--dir D]
//       one pass with N jobs due at once
//   due_bench retry ... (as pass)
//       the same, then a pass every two minutes until no slot waits for a retry
//   due_bench bigsend --port P --template BIG --warmup TINY --db SQLITE [--sender queue|direct]
//       one send of a big report, resident size before and after
//
// "direct" sends on the calling thread as `varneloctl run-due` does; "queue" through the desktop
// program's MailSendQueue (worker thread, malloc_trim after each send). Prints "key value" lines.
#include "app/HugePageHeap.h"
#include "app/RuntimeDir.h"
#include "app/Shell.h"
#include "common/Error.h"
#include "mailing/MailSend.h"
#include "mailing/MailSendQueue.h"
#include "scheduler/DueJobs.h"

#include <cstdio>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <string_view>

using namespace Qt::StringLiterals;
using namespace varnelo;
using store::MemTable;

namespace {

// Time stands still until the benchmark assigns moment, so every job of one pass sees the same
// time however long the sends take. The shell keeps a pointer to this object through
// Options::clock.
class BenchClock final : public app::Clock {
public:
    QDateTime now() const override { return moment; }
    QDateTime moment;
};

// Answers yes to questions so that a run never stops for input. Only showError sets shown, which
// Bench reads after startUp(); engine errors are printed without setting it.
class StderrPrompter final : public app::Prompter {
public:
    void showError(const QString& text) override {
        shown = true;
        std::fprintf(stderr, "error: %s\n", qPrintable(text));
    }
    void showEngineErrors(const QStringList& messages) override {
        std::fprintf(stderr, "engine: %s\n", qPrintable(messages.join(u"; "_s)));
    }
    bool confirm(const QString&) override { return true; }
    bool shown = false;
};

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
long statusKb(const char* key) {
    QFile file(u"/proc/self/status"_s);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    // The colon keeps a key from matching a longer name that begins the same way. From "VmRSS:
    // 51234 kB" the rest is trimmed to "51234 kB", and its first word gives 51234. An unreadable
    // file or an absent key gives -1.
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Starts VmHWM again from the current resident size (Linux 4.0 and later).
bool resetPeak() {
    // On false the callers print peak_kb as -1, because VmHWM would then still include the peak of
    // the set-up.
    QFile file(u"/proc/self/clear_refs"_s);
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

void print(const char* key, const QString& value) {
    std::printf("%s %s\n", key, qPrintable(value));
}
void print(const char* key, qint64 value) {
    std::printf("%s %lld\n", key, static_cast<long long>(value));
}

// Its time of day becomes SAAT1 of each job, and the whole value is what runPasses expects to find
// as the mark of a handled slot.
const QDateTime kDue(QDate(2026, 12, 14), QTime(9, 0));

// The order of the members matters: they are destroyed in reverse, so the queue goes before the
// shell it was built on, and the shell before the clock and prompter it was given.
struct Bench {
    QString dir;
    BenchClock clock;
    StderrPrompter prompter;
    std::unique_ptr<app::Shell> shell;
    std::unique_ptr<mailing::MailSendQueue> queue;

    Bench(const QString& folder, int port, const QString& sender) : dir(folder) {
        // 8:00, an hour before the slot, so that no 9:00 job is due while the folder is opened and
        // filled. Each mode moves the clock on when its set-up is done.
        clock.moment = kDue.addSecs(-3600);
        app::Shell::Options options;
        options.keyPath = dir + u"/secret.key"_s;
        options.clock = &clock;
        options.dateTimeText = app::DateTimeText::turkish();
        shell = std::make_unique<app::Shell>(dir, prompter, options);
        shell->writeSetting(u"MailSettings"_s, u"Host"_s, u"127.0.0.1"_s);
        // A missing or non-numeric --port has already become 0 through toInt() in the caller.
        shell->writeSetting(u"MailSettings"_s, u"Port"_s, QString::number(port));
        // One of the two senders has to be installed before the first sendJob(). An unknown name
        // throws, and main turns that into exit code 1.
        if (sender == u"queue"_s) {
            queue = std::make_unique<mailing::MailSendQueue>(*shell);
            queue->install();
        } else if (sender == u"direct"_s) {
            mailing::installSendJob(*shell);
        } else {
            throw Error(u"--sender: direct or queue"_s);
        }
        shell->startUp();
        // Failures of startUp() are noticed through the prompter, so the flag is tested here
        // before a job is added to a folder that did not open.
        if (prompter.shown) throw Error(u"the folder could not be opened"_s);
    }

    void addJob(const QString& name, const QString& subject, const QString& templatePath) {
        MemTable& jobs = shell->jobs();
        // append() begins a new row, the field calls fill it and post() stores it. Rows are added
        // in call order, which bigSend relies on when it picks them by number.
        jobs.append();
        jobs.field(u"TANIM").setString(name);
        jobs.field(u"SAAT1").setValue(kDue.time());
        jobs.field(u"RAPORYOLU").setString(templatePath);
        jobs.field(u"DOSYAFORMATI").setInteger(0);
        jobs.field(u"GONDEREN").setString(u"bench@varnelo.test"_s);
        jobs.field(u"ALICILAR").setString(u"sink@varnelo.test"_s);
        jobs.field(u"KONU").setString(subject);
        jobs.post();
    }

    // Waits in the event loop until `done` is true (queue sends end there).
    static void waitFor(const bool& done) {
        // A send that ended on the calling thread has set done already, and the loop is skipped.
        // Otherwise processEvents sleeps until an event arrives, so done must be set by a callback
        // that this thread's event loop runs; it is a plain bool with no locking.
        QEventLoop loop;
        while (!done)
            loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
};

struct PassCount {
    int attempts = 0;
    int failures = 0;
    qint64 sendMs = 0; // the sends' own durations: report, export and SMTP
};

// Fills a folder with due jobs, steps the clock through one or more passes and times each, then
// reads the history and settings back to show what the passes recorded. The figures from the
// callbacks and those from the folder are gathered separately, so they can be compared.
int runPasses(const QStringList& args, bool retry) {
    QCommandLineParser parser;
    parser.addOptions({{u"port"_s, u"SMTP port"_s, u"P"_s},
                       {u"jobs"_s, u"due jobs"_s, u"N"_s, u"500"_s},
                       {u"template"_s, u"report template"_s, u"FILE"_s},
                       {u"sender"_s, u"direct or queue"_s, u"KIND"_s, u"direct"_s},
                       {u"dir"_s, u"the application folder (default: a new temporary one)"_s, u"DIR"_s}});
    // process() ends the program itself on an unknown option. The mode word has been taken out of
    // args by main.
    parser.process(args);
    // Declared before bench so that the folder is removed only after the shell in it is gone. A
    // folder given with --dir stays, and so does its history, which then counts in the totals
    // below.
    QTemporaryDir temp;
    const QString dir = parser.isSet(u"dir"_s) ? parser.value(u"dir"_s) : temp.path();
    Bench bench(dir, parser.value(u"port"_s).toInt(), parser.value(u"sender"_s));
    const int count = parser.value(u"jobs"_s).toInt();
    for (int i = 1; i <= count; ++i)
        bench.addJob(u"Bench job %1"_s.arg(i, 4, 10, QChar(u'0')),
                     u"Varnelo bench %1 of %2"_s.arg(i).arg(count), parser.value(u"template"_s));
    app::Shell& shell = *bench.shell;

    PassCount pass;
    // Puts the counting between scheduler and sender. done is captured by value because a queued
    // send reports after this lambda has returned; pass is captured by reference and outlives
    // every send. The counts are updated before done(), since that call gives control back to the
    // scheduler and may complete the pass.
    scheduler::DueJobs due(shell, [&](const store::Job& job, app::SendDone done) {
        shell.sendJob(job, [&pass, done](const app::SendOutcome& outcome) {
            ++pass.attempts;
            if (!outcome.delivered) ++pass.failures;
            pass.sendMs += outcome.durationMs;
            done(outcome);
        });
    });
    // Passes must start only from the loop below; a timer firing inside waitFor would add one at a
    // time of its own.
    due.timer().stop();
    // Taken before any pass, so that another scheduler working on the same --dir makes the run
    // fail instead of sharing its jobs.
    if (!due.holdSchedulerLock(shell.dataDir())) throw Error(u"the scheduler lock is taken"_s);

    // Counts the jobs that have a non-empty entry in the Retries section, under the key the shell
    // derives from the job's record id and KIMLIK. It reads settings once per job, so it is called
    // outside the timed part of a pass.
    auto retriesPending = [&] {
        int pending = 0;
        for (int row = 0; row < shell.jobs().recordCount(); ++row) {
            const app::JobRef ref{shell.jobs().recIdAt(row),
                                  shell.jobs().valueAt(row, shell.jobs().fieldIndex(u"KIMLIK")).toString(),
                                  {}};
            if (!shell.readSetting(u"Retries"_s, app::Shell::markKey(ref)).isEmpty()) ++pending;
        }
        return pending;
    };

    // Read with all jobs in the table and before the peak is reset, so the growth during the
    // passes can be told from the cost of the set-up.
    print("setup_rss_kb", statusKb("VmRSS"));
    const bool peakReset = resetPeak();
    PassCount total;
    qint64 totalMs = 0;
    // 9:01, one minute past the slot. Retry passes follow at 9:03, 9:05 and so on; the limit of 40
    // puts the last at 10:19 and ends a run whose retries never clear.
    bench.clock.moment = kDue.addSecs(60);
    for (int n = 0; n < 40; ++n) {
        pass = {};
        QElapsedTimer timer;
        timer.start();
        due.runPass();
        // A pass that ended inside runPass() has already emitted its signal, so the state is read
        // before connecting. A pass still running finishes later, from the event loop, when the
        // connection is in place.
        bool finished = !due.isRunning();
        const QMetaObject::Connection c =
            QObject::connect(&due, &scheduler::DueJobs::passFinished, [&finished] { finished = true; });
        Bench::waitFor(finished);
        // finished lives for one turn of the loop, so the connection must not outlast it: the next
        // pass would write through a dangling reference.
        QObject::disconnect(c);
        const qint64 ms = timer.elapsed();
        totalMs += ms;
        total.attempts += pass.attempts;
        total.failures += pass.failures;
        total.sendMs += pass.sendMs;
        print("pass",
              u"%1 attempts=%2 failed=%3 ms=%4 send_ms=%5"_s.arg(bench.clock.moment.toString(u"HH:mm"_s))
                  .arg(pass.attempts)
                  .arg(pass.failures)
                  .arg(ms)
                  .arg(pass.sendMs));
        // Pass mode stops here after one round; the order of the test also spares it the settings
        // reads of retriesPending().
        if (!retry || retriesPending() == 0) break;
        bench.clock.moment = bench.clock.moment.addSecs(120);
    }
    print("peak_kb", peakReset ? statusKb("VmHWM") : -1);
    print("after_rss_kb", statusKb("VmRSS"));
    print("attempts", total.attempts);
    print("failures", total.failures);
    print("wall_ms", totalMs);
    print("send_ms", total.sendMs);

    // What the folder says: one delivered history row and the 9:00 mark per job, no retry left.
    MemTable& history = shell.history();
    // Delivered rows are counted per KIMLIK, not in one sum, so that a job sent twice cannot hide
    // one that was not sent. A null DURUM counts the same as 0.
    QHash<QString, int> deliveredRows;
    int failedRows = 0;
    for (int row = 0; row < history.recordCount(); ++row) {
        const int status = history.fieldIndex(u"DURUM");
        if (!history.isNullAt(row, status) && history.valueAt(row, status).toInt() != 0)
            ++failedRows;
        else
            ++deliveredRows[history.valueAt(row, history.fieldIndex(u"KIMLIK")).toString()];
    }
    int marked = 0;
    int deliveredOnce = 0;
    for (int row = 0; row < shell.jobs().recordCount(); ++row) {
        const QString key = shell.jobs().valueAt(row, shell.jobs().fieldIndex(u"KIMLIK")).toString();
        // The mark must be the slot itself, 9:00, and not 9:01 when the pass ran.
        if (shell.readDateTimeSetting(u"LastEvents"_s, key, {}) == kDue) ++marked;
        // A job without a row gives 0 and a doubled one 2, so neither counts. In a new folder with
        // 500 jobs all delivered, both this figure and marked come to 500.
        if (deliveredRows.value(key) == 1) ++deliveredOnce;
    }
    print("history_rows", history.recordCount());
    print("history_failed", failedRows);
    print("history_delivered_once", deliveredOnce);
    print("marked", marked);
    print("retries_left", retriesPending());
    return 0;
}

// Calls sendJob() directly, without the scheduler. The small report goes first so that what is
// loaded or allocated once is already in before_rss_kb, and the growth after it belongs to the big
// report.
int bigSend(const QStringList& args) {
    QCommandLineParser parser;
    parser.addOptions({{u"port"_s, u"SMTP port"_s, u"P"_s},
                       {u"template"_s, u"the big report"_s, u"FILE"_s},
                       {u"warmup"_s, u"a small report sent first"_s, u"FILE"_s},
                       {u"db"_s, u"SQLite file"_s, u"FILE"_s},
                       {u"sender"_s, u"queue or direct"_s, u"KIND"_s, u"queue"_s}});
    parser.process(args);
    QTemporaryDir temp;
    Bench bench(temp.path(), parser.value(u"port"_s).toInt(), parser.value(u"sender"_s));
    bench.shell->chooseConnectionString(u"Data Source="_s + parser.value(u"db"_s));
    bench.addJob(u"Warm-up"_s, u"Varnelo bench warm-up"_s, parser.value(u"warmup"_s));
    bench.addJob(u"Big report"_s, u"Varnelo bench big report"_s, parser.value(u"template"_s));
    bench.clock.moment = kDue;

    // readJob takes the current row, hence moveTo. The callback writes to locals, which stay alive
    // because waitFor returns only after done is set; result is therefore stored first. A failed
    // delivery throws, so no figures are printed for it.
    auto send = [&](int row) {
        bench.shell->jobs().moveTo(row);
        bool done = false;
        app::SendOutcome result;
        bench.shell->sendJob(store::readJob(bench.shell->jobs()), [&](const app::SendOutcome& outcome) {
            result = outcome;
            done = true;
        });
        Bench::waitFor(done);
        if (!result.delivered) throw Error(result.message());
        return result;
    };
    print("setup_rss_kb", statusKb("VmRSS"));
    send(0);
    print("before_rss_kb", statusKb("VmRSS"));
    const bool peakReset = resetPeak();
    QElapsedTimer timer;
    timer.start();
    send(1);
    print("send_ms", timer.elapsed());
    print("after_rss_kb", statusKb("VmRSS"));
    print("peak_kb", peakReset ? statusKb("VmHWM") : -1);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Must be set before QGuiApplication is constructed, which picks the platform then. A value
    // already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Read from argv directly, because the heap is chosen before the application object makes its
    // allocations.
    const bool bigsend = argc > 1 && std::string_view(argv[1]) == "bigsend";
    // The passes run as varneloctl runs them; the big send as the desktop program does (no
    // huge-page heap there: it lives long and hands memory back).
    if (!bigsend) app::useHugePagesForHeap();
    app::ensureRuntimeDir();
    QGuiApplication application(argc, argv);
    QStringList args = QCoreApplication::arguments();
    // takeAt removes the mode, leaving the program name and the options: "due_bench pass --port
    // 2525" becomes "due_bench --port 2525".
    const QString mode = args.size() > 1 ? args.takeAt(1) : QString();
    try {
        if (mode == u"pass"_s) return runPasses(args, false);
        if (mode == u"retry"_s) return runPasses(args, true);
        if (mode == u"bigsend"_s) return bigSend(args);
    } catch (const Error& e) {
        std::fprintf(stderr, "due_bench: %s\n", qPrintable(e.message()));
        return 1;
    }
    std::fprintf(stderr, "usage: due_bench pass|retry|bigsend OPTIONS (see bench/due_bench.sh)\n");
    return 2;
}
