// The next send of a job: worked out from the scheduler's own rules, and checked against what
// its passes then do.
#include "scheduler/NextSend.h"

#include "support/Recorder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace varnelo;
using scheduler::JobMarks;
using scheduler::RetryState;
using store::MemTable;

namespace {

QDateTime at(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi));
}

// An empty weekdays list leaves each day's flag clear, and the cases below expect such a job to
// send on any day. Weekdays run from 1 for Monday, so 3 sets index 2; a 0 would index out of
// range.
store::Job daily(QList<QTime> times, QList<int> weekdays = {}) {
    store::Job job;
    job.active = true;
    job.schedule = store::ScheduleKind::Daily;
    for (int i = 0; i < times.size(); ++i)
        job.times[size_t(i)] = times[i];
    for (int d : weekdays)
        job.weekdays[size_t(d - 1)] = true;
    return job;
}

// A day of 0 stands for no day, and the cases expect no send from it. Day 31 falls back to the
// month's last day: 30 November, 28 February 2027.
store::Job monthly(int day, QTime time) {
    store::Job job = daily({time});
    job.schedule = store::ScheduleKind::Monthly;
    job.dayOfMonth = day;
    return job;
}

// 14 December 2026 is a Monday.
TEST(NextSend, FollowsDaysSlotsMarksAndRetries) {
    const store::Job mwf = daily({QTime(8, 30), QTime(17, 0)}, {1, 3, 5});
    const store::Job month31 = monthly(31, QTime(9, 0));
    store::Job later = daily({QTime(8, 30)});
    later.startDate = QDate(2027, 3, 1);
    store::Job ended = daily({QTime(8, 30)});
    ended.hasEndDate = true;
    ended.endDate = QDate(2026, 12, 13);
    // Keeps the past end date and clears only the flag, so a send here shows that the date counts
    // only while the flag is set.
    store::Job endNotApplied = ended;
    endNotApplied.hasEndDate = false;
    store::Job inactive = mwf;
    inactive.active = false;
    // The first moment is the slot being retried, the last one the next try. At 9:00 the unmarked
    // 8:30 slot would be due at once, but the pending retry moves the answer to 9:02.
    const RetryState retry{at(2026, 12, 14, 8, 30), 1, at(2026, 12, 14, 9, 2)};
    // This try at 17:10 falls after the 17:00 slot, so the earlier of the two, 17:00, must win.
    const RetryState lateRetry{at(2026, 12, 14, 8, 30), 5, at(2026, 12, 14, 17, 10)};

    // An empty next means the job has no send to come. A slot that has passed without a mark is
    // due right away, so its expected moment is now itself, not the slot's time.
    const struct {
        const char* what;
        store::Job job;
        QDateTime now;
        JobMarks marks;
        std::optional<QDateTime> next;
    } cases[] = {
        {"before today's slot", mwf, at(2026, 12, 14, 8, 0), {}, at(2026, 12, 14, 8, 30)},
        {"today's slot waits for the next pass", mwf, at(2026, 12, 14, 9, 0), {}, at(2026, 12, 14, 9, 0)},
        {"today's slot marked",
         mwf,
         at(2026, 12, 14, 9, 0),
         {at(2026, 12, 14, 8, 30), {}},
         at(2026, 12, 14, 17, 0)},
        {"the day's last slot marked",
         mwf,
         at(2026, 12, 14, 17, 30),
         {at(2026, 12, 14, 17, 0), {}},
         at(2026, 12, 16, 8, 30)},
        {"a day without sends",
         mwf,
         at(2026, 12, 15, 10, 0),
         {at(2026, 12, 14, 17, 0), {}},
         at(2026, 12, 16, 8, 30)},
        {"a retry's next try", mwf, at(2026, 12, 14, 9, 0), {{}, retry}, at(2026, 12, 14, 9, 2)},
        {"a later slot comes before the retry",
         mwf,
         at(2026, 12, 14, 16, 0),
         {{}, lateRetry},
         at(2026, 12, 14, 17, 0)},
        {"the 31st in November", month31, at(2026, 11, 10, 12, 0), {}, at(2026, 11, 30, 9, 0)},
        {"the 31st in February", month31, at(2027, 2, 1, 12, 0), {}, at(2027, 2, 28, 9, 0)},
        {"the 31st marked",
         month31,
         at(2026, 12, 31, 10, 0),
         {at(2026, 12, 31, 9, 0), {}},
         at(2027, 1, 31, 9, 0)},
        {"a start date ahead", later, at(2026, 12, 14, 9, 0), {}, at(2027, 3, 1, 8, 30)},
        {"past the end date", ended, at(2026, 12, 14, 7, 0), {}, std::nullopt},
        {"an end date that does not apply",
         endNotApplied,
         at(2026, 12, 14, 7, 0),
         {},
         at(2026, 12, 14, 8, 30)},
        {"inactive", inactive, at(2026, 12, 14, 7, 0), {}, std::nullopt},
        {"no slot", daily({QTime(0, 0)}), at(2026, 12, 14, 7, 0), {}, std::nullopt},
        {"monthly without a day", monthly(0, QTime(9, 0)), at(2026, 12, 14, 7, 0), {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scheduler::nextSend(c.job, c.marks, c.now, QDateTime()), c.next) << c.what;
}

// The forecast is made at a moment of a day of passes, then the passes go on: each job's first
// send comes with the first pass at or after its forecast moment.
TEST(NextSend, AgreesWithThePassesThatFollow) {
    test::TempDir dir;
    // Starting at 0:01 with steps of two minutes puts the passes on odd minutes, so a slot at
    // 17:00 is met at 17:01 while one at 13:15 is met exactly.
    test::FixedClock clock{at(2026, 12, 14, 0, 1)};
    test::RecordingPrompter prompter;
    app::Shell::Options options;
    options.keyPath = dir.file(u"secret.key"_s);
    options.clock = &clock;
    options.dateTimeText = app::DateTimeText::turkish();
    app::Shell shell(dir.path(), prompter, options);
    shell.startUp();
    QList<std::pair<qint32, QDateTime>> sent;
    // Calls done before returning, so each send has its outcome before the clock moves on.
    scheduler::DueJobs due(shell, [&](const store::Job& job, app::SendDone done) {
        sent.append({job.recId, clock.moment});
        if (job.name == u"failing"_s)
            done(app::SendOutcome::failure(u"421 busy"_s));
        else
            done(app::SendOutcome{true, u"250 Ok"_s, {}, 1});
    });

    // Order matters: the sixth job is the one made to fail, and the seventh is looked up by record
    // id 7 at the end.
    const store::Job jobs[] = {daily({QTime(8, 30), QTime(17, 0)}, {1, 3, 5}),
                               daily({QTime(11, 0), QTime(13, 15)}),
                               monthly(14, QTime(12, 31)),
                               daily({QTime(7, 0)}, {2}),
                               daily({QTime(23, 59)}),
                               daily({QTime(10, 0)}),
                               monthly(31, QTime(9, 0))};
    MemTable& table = shell.jobs();
    for (const store::Job& job : jobs) {
        table.append();
        store::Job named = job;
        named.identity = store::readJob(table).identity;
        // The address test works because the loop variable is a reference into the array; a copy
        // would never match.
        named.name = &job == &jobs[5] ? u"failing"_s : u"job"_s;
        store::writeJob(table, named);
        table.post();
    }
    auto runPasses = [&](const QDateTime& to) {
        for (clock.moment = clock.moment.addSecs(120); clock.moment <= to;
             clock.moment = clock.moment.addSecs(120))
            due.tick();
        // The loop leaves the clock one step past the last pass: after 12:19 it stands at 12:21.
        // Stepping back lets the next call start with 12:21 instead of skipping it.
        clock.moment = clock.moment.addSecs(-120);
    };
    runPasses(at(2026, 12, 14, 12, 19));
    const QDateTime forecastAt = clock.moment;
    // Made after the morning's passes, so the forecast starts from the state they left, including
    // the failed 10:00 send.
    const scheduler::SendForecast forecast(shell);
    QHash<qint32, std::optional<QDateTime>> expected;
    for (int row = 0; row < table.recordCount(); ++row) {
        const store::Job job = store::readJobAt(table, row);
        expected.insert(job.recId, forecast.nextSend(job, forecastAt));
    }
    // Drops the morning's sends, so the first entry found for a job is its first after the
    // forecast.
    sent.clear();
    const QDateTime end = at(2026, 12, 16, 9, 1);
    runPasses(end);

    const qint64 pass = 120;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        SCOPED_TRACE(it.key());
        std::optional<QDateTime> first;
        for (const auto& [recId, moment] : sent)
            if (recId == it.key()) {
                first = moment;
                break;
            }
        // Nothing may be sent inside the window when the forecast is empty or lies beyond its end,
        // as for the job on the 31st.
        if (!it.value() || *it.value() > end) {
            EXPECT_FALSE(first) << first->toString().toStdString();
            continue;
        }
        // Must stop the test here, since first is dereferenced below.
        ASSERT_TRUE(first) << it.value()->toString().toStdString();
        // The first pass after the forecast at or after the forecast moment.
        const qint64 ahead = std::max<qint64>(forecastAt.secsTo(*it.value()), 1);
        // Rounds up to whole passes from 12:19. For 17:00, 16860 seconds ahead become 141 passes,
        // or 17:01. The minimum of 1 sends a moment already reached to the next pass, 12:21, as
        // the 12:19 pass has run.
        EXPECT_EQ(*first, forecastAt.addSecs((ahead + pass - 1) / pass * pass))
            << it.value()->toString().toStdString();
    }
    // The loop only shows that this job stayed silent; this pins its date. A missing id would give
    // an empty value and fail too.
    EXPECT_EQ(expected.value(7), at(2026, 12, 31, 9, 0));
}

} // namespace
