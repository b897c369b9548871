// The scheduler under a fake clock and a recording sender: whole days of passes in milliseconds.
#include "scheduler/DueJobs.h"

#include "common/Error.h"
#include "store/HistoryEntry.h"
#include "store/Tables.h"
#include "support/Recorder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace varnelo;
using varnelo::scheduler::DueJobs;
using varnelo::store::MemTable;

namespace {

// The columns of one job row as the tests describe them. The defaults give an active job that runs
// every day: kind 0 without a weekday flag has no weekday limit. Designated initializers must
// follow the order of these fields.
struct Job {
    QString name{};
    // At most three times, since add() has three slot columns to put them in. Their order does not
    // have to be chronological.
    QList<QTime> times{};
    QStringList days{};     // weekday flags set to true
    QVariant active = true; // invalid: empty flag
    int kind = 0;
    int dayOfMonth = 1;
    QVariant start{}; // BASLANGIC; invalid: null
    QVariant end{};   // BITIS
    // The end date counts only while this is true; with false the job runs on past it.
    bool endFlag = false;
};

// Runs the real shell and scheduler on a temporary folder, replacing the clock, the message boxes
// and the mail sender. Tests set the clock, call passes, and then compare the recorded sends with
// the history and the marks on disk.
class DueJobsTest : public ::testing::Test {
protected:
    void SetUp() override { start(app::DateTimeText::turkish()); }

    // Tests also call this midway to play a restart of the program. The new shell reads the same
    // folder, so jobs, history and marks carry over through their files, while the clock, the
    // recorded sends and the failing sets stay as they are.
    void start(const app::DateTimeText& text) {
        app::Shell::Options options;
        options.keyPath = dir.file(u"secret.key"_s);
        // The shell keeps reading the fixture's clock through this pointer, so assigning
        // clock.moment moves its time.
        options.clock = &clock;
        options.dateTimeText = text;
        shell = std::make_unique<app::Shell>(dir.path(), prompter, options);
        // By now the assignment above has destroyed the previous shell, so start-up meets the
        // folder as a finished program left it.
        shell->startUp();
        due = std::make_unique<DueJobs>(*shell, [this](const store::Job& t, app::SendDone done) {
            // The hook runs before the send is recorded and before its outcome is chosen. A hook
            // that throws leaves no entry, one that moves the clock changes the recorded moment,
            // and one that edits the failing set decides this very send.
            if (sendHook) sendHook(t);
            sent.append({t.recId, clock.moment});
            // A refusal is tested first, so it wins for a record that is in both sets.
            if (refusing.contains(t.recId)) {
                app::SendOutcome refused = app::SendOutcome::failure(u"554 5.7.1 Message rejected"_s);
                // This flag is what separates a refusal for good from a failure worth retrying;
                // the text alone does not.
                refused.permanent = true;
                done(refused);
            } else if (failing.contains(t.recId))
                done(app::SendOutcome::failure(u"451 4.3.0 Try again later"_s));
            else
                done(app::SendOutcome{true, u"250 2.0.0 Ok: queued"_s, {}, 5});
        });
    }

    // The key of a job's mark: its identity.
    QString keyOf(int row) {
        return shell->jobs().valueAt(row, shell->jobs().fieldIndex(u"KIMLIK")).toString();
    }
    // Builds the line as the settings file holds it. Tests search for it as a substring, so the
    // text may be just the beginning of the mark, such as its date.
    QByteArray markLine(int row, const QString& text) { return (keyOf(row) + u'=' + text).toUtf8(); }

    // Appends and posts one job. Record ids count from 1 in the order of these calls, while row
    // numbers count from 0, so the first job is sendsOf(1) but keyOf(0).
    void add(const Job& job) {
        MemTable& jobs = shell->jobs();
        jobs.append();
        jobs.field(u"TANIM").setString(job.name);
        const char* slotNames[] = {"SAAT1", "SAAT2", "SAAT3"};
        // A new row comes with a default time in its first slot. Without this, a job given no
        // times would still be due.
        jobs.field(u"SAAT1").clear();
        for (int i = 0; i < job.times.size(); ++i)
            jobs.field(QString::fromLatin1(slotNames[i])).setValue(job.times[i]);
        for (const QString& day : job.days)
            jobs.field(day).setBoolean(true);
        jobs.field(u"AKTIF_PASIF").setValue(job.active);
        jobs.field(u"ZAMAN").setInteger(job.kind);
        jobs.field(u"AYINGUNU").setInteger(job.dayOfMonth);
        jobs.field(u"BASLANGIC").setValue(job.start);
        jobs.field(u"BITIS").setValue(job.end);
        jobs.field(u"SONSUZ").setBoolean(job.endFlag);
        jobs.post();
    }

    // Passes every two minutes from `from` (first pass two minutes after it) up to `to`.
    void runPasses(const QDateTime& from, const QDateTime& to) {
        // The starting minute fixes the rhythm: from 0:01 passes fall on odd minutes, so a slot at
        // 8:30 is served at 8:31. A pass exactly at the end still runs, and the clock is left at
        // the first step beyond it.
        for (clock.moment = from.addSecs(120); clock.moment <= to; clock.moment = clock.moment.addSecs(120))
            due->tick();
    }

    // Counts attempts, not deliveries: failed and refused sends are in the list too.
    QList<QDateTime> sendsOf(qint32 recId) const {
        QList<QDateTime> moments;
        for (const auto& [id, moment] : sent)
            if (id == recId) moments << moment;
        return moments;
    }

    static QDateTime at(int y, int mo, int d, int h, int mi) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi));
    }

    // The folder, clock and prompter are declared before the shell, and the shell before the
    // scheduler, so that each is destroyed after the objects that use it.
    test::TempDir dir;
    test::FixedClock clock{at(2026, 12, 14, 0, 1)}; // a Monday
    test::RecordingPrompter prompter;
    std::unique_ptr<app::Shell> shell;
    std::unique_ptr<DueJobs> due;
    std::function<void(const store::Job&)> sendHook;
    QList<std::pair<qint32, QDateTime>> sent;
    QSet<qint32> failing;  // record ids whose sends fail for now
    QSet<qint32> refusing; // record ids whose sends the server refuses for good

    // The history in the order it was written: the table keeps a job's newer rows first.
    QList<store::HistoryEntry> historyEntries() {
        QList<store::HistoryEntry> entries;
        MemTable& history = shell->history();
        for (int row = history.recordCount() - 1; row >= 0; --row)
            entries << store::readHistoryEntryAt(history, row);
        // Under the fake clock several rows can share one moment. The stable sort keeps those in
        // the order the backward walk found them, where a plain sort might swap an attempt with
        // the row that closes it.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.moment < b.moment; });
        return entries;
    }
    struct Row {
        store::HistoryStatus status;
        QString message;
        QDateTime slot;
        bool repeat;
    };
    QList<Row> historyRows() {
        QList<Row> rows;
        for (const store::HistoryEntry& e : historyEntries())
            rows << Row{e.status, e.message, e.slot, e.repeat};
        return rows;
    }
};

TEST_F(DueJobsTest, TimerFiresEveryTwoMinutesNotAtStart) {
    // The interval is in milliseconds and equals the 120 second step of runPasses, so the
    // simulated days keep the real rhythm.
    EXPECT_EQ(due->timer().interval(), 120000);
    EXPECT_TRUE(due->timer().isActive());
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(DueJobsTest, DayOfPassesSendsOncePerSlot) {
    add({.name = u"twice"_s, .times = {QTime(8, 30), QTime(12, 0)}});
    // The later time stands in the first column, and both are still sent in the order of the day.
    add({.name = u"late first slot"_s, .times = {QTime(17, 0), QTime(9, 0)}});
    // Both slots have come by the pass at 8:31, so one send serves the two.
    add({.name = u"close slots"_s, .times = {QTime(8, 30), QTime(8, 31)}});
    // A time of 0:00 counts as an empty slot, so this job is never sent although passes run just
    // after midnight.
    add({.name = u"midnight and empty"_s, .times = {QTime(0, 0)}});
    add({.name = u"no slots"_s, .times = {}});
    add({.name = u"inactive"_s, .times = {QTime(8, 30)}, .days = {}, .active = false});
    // An empty active flag is treated like false.
    add({.name = u"empty flag"_s, .times = {QTime(8, 30)}, .days = {}, .active = QVariant()});
    // The slot counts as 10:15:00, so the pass at 10:15 already serves it. With its seconds kept
    // it would wait until 10:17.
    add({.name = u"seconds dropped"_s, .times = {QTime(10, 15, 59, 999)}});
    runPasses(at(2026, 12, 14, 0, 1), at(2026, 12, 15, 0, 1));

    EXPECT_EQ(sendsOf(1), (QList<QDateTime>{at(2026, 12, 14, 8, 31), at(2026, 12, 14, 12, 1)}));
    EXPECT_EQ(sendsOf(2), (QList<QDateTime>{at(2026, 12, 14, 9, 1), at(2026, 12, 14, 17, 1)}));
    EXPECT_EQ(sendsOf(3), (QList<QDateTime>{at(2026, 12, 14, 8, 31)}));
    EXPECT_EQ(sendsOf(8), (QList<QDateTime>{at(2026, 12, 14, 10, 15)}));
    for (qint32 never : {4, 5, 6, 7})
        EXPECT_TRUE(sendsOf(never).isEmpty()) << never;
    EXPECT_TRUE(prompter.errors.isEmpty());

    // Marks (the due moment served), history rows and the status text follow each send.
    EXPECT_TRUE(dir.read(u"Varnelo.ini"_s).contains(markLine(0, u"14.12.2026 12:00:00"_s)));
    EXPECT_EQ(shell->history().recordCount(), sent.size());
    // The status text keeps the last send of the day and shows when it was made, 17:01, whereas a
    // mark would show the slot's 17:00.
    EXPECT_EQ(shell->statusText(), u"late first slot - 14.12.2026 17:01:00"_s);
}

TEST_F(DueJobsTest, MissedSlotsAreServedOnceTogether) {
    add({.name = u"job"_s, .times = {QTime(8, 30), QTime(12, 0)}});
    // The first pass is at 15:00, when both slots are past and unserved. One send covers them, and
    // the passes until midnight add nothing.
    runPasses(at(2026, 12, 14, 14, 58), at(2026, 12, 14, 23, 59));
    EXPECT_EQ(sendsOf(1), QList<QDateTime>{at(2026, 12, 14, 15, 0)});
}

TEST_F(DueJobsTest, UnreadableMarkCountsAsNeverSent) {
    add({.name = u"job"_s, .times = {QTime(8, 30), QTime(12, 0)}});
    // This text cannot be read as a date. The mark is then ignored, so the first pass at 13:00
    // finds the day's slots unserved and sends once.
    shell->writeSetting(u"LastEvents"_s, keyOf(0), u"dün sabah"_s);
    runPasses(at(2026, 12, 14, 12, 58), at(2026, 12, 14, 13, 10));
    EXPECT_EQ(sendsOf(1), QList<QDateTime>{at(2026, 12, 14, 13, 0)});
}

TEST_F(DueJobsTest, SendNowWritesNoMark) {
    add({.name = u"job"_s, .times = {QTime(8, 30), QTime(12, 0)}});
    runPasses(at(2026, 12, 14, 8, 29), at(2026, 12, 14, 9, 0));
    clock.moment = at(2026, 12, 14, 10, 0);
    // What "Şimdi Gönder" records.
    shell->recordAttempt(app::Shell::jobRef(store::readJob(shell->jobs())), app::SendKind::SendNow,
                         {true, u"250"_s, {}, 1});
    runPasses(at(2026, 12, 14, 10, 0), at(2026, 12, 14, 12, 10));
    // The send by hand at 10:00 stands outside the schedule: the slot of 12:00 is still sent, and
    // the one of 8:30 is not repeated.
    EXPECT_EQ(sendsOf(1), (QList<QDateTime>{at(2026, 12, 14, 8, 31), at(2026, 12, 14, 12, 0)}));
}

TEST_F(DueJobsTest, WeekdaysAndCalendarGates) {
    add({.name = u"mondays"_s, .times = {QTime(9, 0)}, .days = {u"PAZARTESI"_s}});
    add({.name = u"weekend"_s, .times = {QTime(9, 0)}, .days = {u"CUMARTESI"_s, u"PAZAR"_s}});
    // The end date itself still belongs to the run, so the last send is on the 16th.
    add({.name = u"ends 16th"_s,
         .times = {QTime(9, 0)},
         .days = {},
         .active = true,
         .kind = 0,
         .dayOfMonth = 1,
         .start = QVariant(),
         .end = QDate(2026, 12, 16),
         .endFlag = true});
    add({.name = u"end date unticked"_s,
         .times = {QTime(9, 0)},
         .days = {},
         .active = true,
         .kind = 0,
         .dayOfMonth = 1,
         .start = QVariant(),
         .end = QDate(2026, 12, 16),
         .endFlag = false});
    // The start date is included as well: the first send is on the 17th itself.
    add({.name = u"starts 17th"_s,
         .times = {QTime(9, 0)},
         .days = {},
         .active = true,
         .kind = 0,
         .dayOfMonth = 1,
         .start = QDate(2026, 12, 17)});
    // The range holds 9:00 of seven days, from the 14th to the 20th, and stops before 9:00 on the
    // second Monday.
    runPasses(at(2026, 12, 14, 0, 1), at(2026, 12, 21, 0, 1)); // Monday to Monday

    // The day number is enough to identify a send because the whole range lies in one month.
    auto days = [&](qint32 id) {
        QList<int> result;
        for (const QDateTime& m : sendsOf(id))
            result << m.date().day();
        return result;
    };
    EXPECT_EQ(days(1), QList<int>{14});
    EXPECT_EQ(days(2), (QList<int>{19, 20}));
    EXPECT_EQ(days(3), (QList<int>{14, 15, 16}));
    EXPECT_EQ(days(4), (QList<int>{14, 15, 16, 17, 18, 19, 20}));
    EXPECT_EQ(days(5), (QList<int>{17, 18, 19, 20}));
}

TEST_F(DueJobsTest, MonthlyJobsUseTheMonthsLastDayWhenShorter) {
    // The Tuesday flag is set to show that a monthly job ignores weekdays: 30 November 2026 is a
    // Monday and still gets its send.
    add({.name = u"31st"_s,
         .times = {QTime(7, 0)},
         .days = {u"SALI"_s},
         .active = true,
         .kind = 1,
         .dayOfMonth = 31,
         .start = QDate(2026, 1, 1)});
    add({.name = u"15th"_s,
         .times = {QTime(7, 0)},
         .days = {},
         .active = true,
         .kind = 1,
         .dayOfMonth = 15,
         .start = QDate(2026, 1, 1)});
    auto sendDays = [&](qint32 id) {
        QList<QDate> result;
        for (const QDateTime& m : sendsOf(id))
            result << m.date();
        return result;
    };
    // Two passes a day are enough here: the first may send, and the second must find the slot
    // served. The loop runs into March to show that the shortened February slot is not repeated on
    // the following day.
    for (QDate day(2026, 11, 1); day <= QDate(2027, 3, 1); day = day.addDays(1)) {
        clock.moment = QDateTime(day, QTime(7, 1));
        due->tick();
        clock.moment = QDateTime(day, QTime(7, 3));
        due->tick();
    }
    // Day 31 becomes 30 in November and 28 in February 2027. Nothing is sent on 1 November, so the
    // slot of the previous month is not caught up.
    EXPECT_EQ(sendDays(1), (QList<QDate>{QDate(2026, 11, 30), QDate(2026, 12, 31), QDate(2027, 1, 31),
                                         QDate(2027, 2, 28)}));
    EXPECT_EQ(sendDays(2), (QList<QDate>{QDate(2026, 11, 15), QDate(2026, 12, 15), QDate(2027, 1, 15),
                                         QDate(2027, 2, 15)}));
}

TEST_F(DueJobsTest, ClockSetBackDoesNotResend) {
    add({.name = u"job"_s, .times = {QTime(12, 0)}});
    runPasses(at(2026, 12, 14, 11, 59), at(2026, 12, 14, 12, 30));
    // This run passes 12:01 a second time. The mark already covers the slot of 12:00, so it is not
    // due again.
    runPasses(at(2026, 12, 14, 11, 29), at(2026, 12, 14, 12, 30)); // an hour back, then on again
    EXPECT_EQ(sendsOf(1), QList<QDateTime>{at(2026, 12, 14, 12, 1)});
}

TEST_F(DueJobsTest, MonthFirstLocaleStillSends) {
    // Marks are now written month first. A reader expecting the day first could not take
    // 12/15/2026 as a date, would drop the mark and would send again.
    start(app::DateTimeText::fromLocale(QLocale(u"en_US"_s)));
    add({.name = u"job"_s, .times = {QTime(8, 30), QTime(12, 0)}});
    runPasses(at(2026, 12, 14, 0, 1), at(2026, 12, 16, 0, 1));
    // Two slots on each of two days. Any mark misread in between would show up as extra sends.
    EXPECT_EQ(sendsOf(1).size(), 4);
    EXPECT_TRUE(dir.read(u"Varnelo.ini"_s).contains(markLine(0, u"12/15/2026"_s)))
        << dir.read(u"Varnelo.ini"_s).constData();
}

TEST_F(DueJobsTest, FailingJobIsRecordedAndThePassGoesOn) {
    add({.name = u"fails"_s, .times = {QTime(9, 0)}});
    add({.name = u"raises"_s, .times = {QTime(9, 0)}});
    add({.name = u"after them"_s, .times = {QTime(9, 0)}});
    // The first job fails through its outcome and the second by an exception from the hook below,
    // so both ways of failing come before the job that must still be served.
    failing = {1};
    sendHook = [&](const store::Job& t) {
        if (t.recId == 2) throw Error(u"'' is not a valid integer value"_s);
    };
    clock.moment = at(2026, 12, 14, 9, 1);
    due->tick();
    EXPECT_FALSE(due->isRunning());
    EXPECT_EQ(sendsOf(3), QList<QDateTime>{at(2026, 12, 14, 9, 1)});
    EXPECT_TRUE(prompter.errors.isEmpty()); // a scheduled pass opens no box
    EXPECT_TRUE(prompter.engineErrors.isEmpty());

    // Every attempt is in the history with its outcome; only the delivered job is marked.
    MemTable& history = shell->history();
    ASSERT_EQ(history.recordCount(), 3);
    // The outcomes are collected by job name, so the check does not depend on the order of the
    // history rows.
    QMap<QString, std::pair<int, QString>> outcome;
    for (int row = 0; row < 3; ++row)
        outcome[history.valueAt(row, history.fieldIndex(u"RAPORADI")).toString()] = {
            history.valueAt(row, history.fieldIndex(u"DURUM")).toInt(),
            history.valueAt(row, history.fieldIndex(u"MESAJ")).toString()};
    EXPECT_EQ(outcome[u"fails"_s], std::make_pair(1, u"451 4.3.0 Try again later"_s));
    EXPECT_EQ(outcome[u"raises"_s], std::make_pair(1, u"'' is not a valid integer value"_s));
    EXPECT_EQ(outcome[u"after them"_s], std::make_pair(0, u"250 2.0.0 Ok: queued"_s));
    const QByteArray ini = dir.read(u"Varnelo.ini"_s);
    // A mark for this job would begin with the day, 14, right after the equals sign.
    EXPECT_FALSE(ini.contains(QByteArray(keyOf(0).toUtf8() + "=14")));
    EXPECT_TRUE(ini.contains(markLine(2, u"14.12.2026 09:00:00"_s)));
}

TEST_F(DueJobsTest, FailedSlotIsRetriedWithGrowingPausesUntilDelivered) {
    add({.name = u"job"_s, .times = {QTime(9, 0)}});
    failing = {1};
    sendHook = [&](const store::Job&) {
        // The hook runs before the outcome is chosen, so the attempt at 10:01 that clears the set
        // is itself delivered.
        if (clock.moment >= at(2026, 12, 14, 10, 0)) failing.clear(); // the server is back at 10:00
    };
    runPasses(at(2026, 12, 14, 8, 59), at(2026, 12, 14, 12, 0));
    // 2, 4, 8, 16 then 30 minutes after each failure (passes come every two minutes).
    EXPECT_EQ(sendsOf(1),
              (QList<QDateTime>{at(2026, 12, 14, 9, 1), at(2026, 12, 14, 9, 3), at(2026, 12, 14, 9, 7),
                                at(2026, 12, 14, 9, 15), at(2026, 12, 14, 9, 31), at(2026, 12, 14, 10, 1)}));
    // Five failures and the delivery each leave a row of their own.
    EXPECT_EQ(shell->history().recordCount(), 6);
    // The mark names the slot of 9:00 that was served, not the moment 10:01 at which it finally
    // went out.
    EXPECT_TRUE(dir.read(u"Varnelo.ini"_s).contains(markLine(0, u"14.12.2026 09:00:00"_s)));
}

TEST_F(DueJobsTest, RetriesSurviveARestartAndStopAtTheNextSlot) {
    add({.name = u"job"_s, .times = {QTime(9, 0), QTime(9, 40)}});
    failing = {1};
    runPasses(at(2026, 12, 14, 8, 59), at(2026, 12, 14, 9, 4)); // fails at 9:01 and 9:03
    start(app::DateTimeText::turkish());                        // the program starts again
    // The first pass here is at 9:05, yet the next attempt comes at 9:07, four minutes after the
    // second failure. A count of failures lost in the restart would have sent earlier.
    runPasses(at(2026, 12, 14, 9, 3), at(2026, 12, 14, 9, 39));
    EXPECT_EQ(sendsOf(1),
              (QList<QDateTime>{at(2026, 12, 14, 9, 1), at(2026, 12, 14, 9, 3), at(2026, 12, 14, 9, 7),
                                at(2026, 12, 14, 9, 15), at(2026, 12, 14, 9, 31)}));
    // The 9:40 slot takes over from the failed 9:00 one; once delivered, both are served.
    failing.clear();
    // Cleared so that the next check sees only what follows the new slot.
    sent.clear();
    // The pass at 9:41 sends although the 30 minute pause after the failure of 9:31 has not run
    // out: a new slot does not wait for the pause of an old one.
    runPasses(at(2026, 12, 14, 9, 39), at(2026, 12, 14, 23, 0));
    EXPECT_EQ(sendsOf(1), QList<QDateTime>{at(2026, 12, 14, 9, 41)});
}

TEST_F(DueJobsTest, SlotsAreNotLostAtMidnightNorToASlowSend) {
    add({.name = u"late"_s, .times = {QTime(23, 59)}});
    add({.name = u"slow"_s, .times = {QTime(8, 0), QTime(8, 3)}});
    // The send of 8:00 takes until 8:05: the 8:03 slot came meanwhile and is still sent.
    sendHook = [&](const store::Job& t) {
        // Moving the clock inside the hook makes the send itself take four minutes, so the fixture
        // records it at 8:05.
        if (t.recId == 2 && clock.moment == at(2026, 12, 14, 8, 1)) clock.moment = at(2026, 12, 14, 8, 5);
    };
    clock.moment = at(2026, 12, 14, 8, 1);
    due->tick();
    clock.moment = at(2026, 12, 14, 8, 7);
    due->tick();
    // The mark has to hold the slot, 8:00. A mark with the finishing time of 8:05 would count the
    // slot of 8:03 as served.
    EXPECT_EQ(sendsOf(2), (QList<QDateTime>{at(2026, 12, 14, 8, 5), at(2026, 12, 14, 8, 7)}));

    clock.moment = at(2026, 12, 14, 23, 58);
    due->tick();
    // The first pass after 23:59 falls on the next day, so the scheduler has to look back at the
    // slots of the day before.
    clock.moment = at(2026, 12, 15, 0, 0);
    due->tick();
    EXPECT_EQ(sendsOf(1), QList<QDateTime>{at(2026, 12, 15, 0, 0)});
    EXPECT_TRUE(dir.read(u"Varnelo.ini"_s).contains(markLine(0, u"14.12.2026 23:59:00"_s)));
}

TEST_F(DueJobsTest, MarkFarInTheFutureReadsAsNoMark) {
    add({.name = u"a day ahead"_s, .times = {QTime(9, 0)}});
    add({.name = u"a week ahead"_s, .times = {QTime(9, 0)}});
    // This mark is 23 hours ahead of the pass. It is still believed, so the job waits. The mark a
    // week ahead is ignored, and that job is sent.
    shell->writeDateTimeSetting(u"LastEvents"_s, keyOf(0), at(2026, 12, 15, 8, 0));
    shell->writeDateTimeSetting(u"LastEvents"_s, keyOf(1), at(2026, 12, 21, 9, 0));
    clock.moment = at(2026, 12, 14, 9, 1);
    due->tick();
    EXPECT_TRUE(sendsOf(1).isEmpty());
    EXPECT_EQ(sendsOf(2), QList<QDateTime>{at(2026, 12, 14, 9, 1)});
}

// A job file of an older build has no identities and its marks are keyed by record id. They are
// taken over once; from then on a delete no longer shifts a neighbour onto another job's mark.
TEST_F(DueJobsTest, MarksFollowTheirJobAcrossDeletesAndRestarts) {
    {
        // Keeps the first 28 job fields, the layout without identities, and the file is saved
        // under the name the shell loads at its next start.
        MemTable older(store::jobFields().mid(0, 28));
        older.open();
        for (const char* name : {"a", "b", "c"}) {
            older.append();
            older.field(u"TANIM").setString(QString::fromLatin1(name));
            older.field(u"AKTIF_PASIF").setBoolean(true);
            older.field(u"SAAT1").setValue(QTime(9, 0));
            older.post();
        }
        older.saveFile(dir.file(u"DB.dat"_s));
    }
    // Marks for "a" and "c" under their old record ids, both later than their 9:00 slot. "b" gets
    // none and is therefore the one job due at 9:01.
    shell->writeSetting(u"LastEvents"_s, u"1"_s, u"14.12.2026 09:00:30"_s);
    shell->writeSetting(u"LastEvents"_s, u"3"_s, u"14.12.2026 09:00:40"_s);
    start(app::DateTimeText::turkish());
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(keyOf(row).size(), 38) << row;
    // After the start the same two moments must stand under the identities of rows 0 and 2.
    const QByteArray ini = dir.read(u"Varnelo.ini"_s);
    EXPECT_TRUE(ini.contains(markLine(0, u"14.12.2026 09:00:30"_s)));
    EXPECT_TRUE(ini.contains(markLine(2, u"14.12.2026 09:00:40"_s)));

    clock.moment = at(2026, 12, 14, 9, 1);
    due->tick();
    // The whole list is compared, so a second send for "a" or "c" fails here too.
    EXPECT_EQ(sent, (QList<std::pair<qint32, QDateTime>>{{2, at(2026, 12, 14, 9, 1)}}));

    // deleteJob works on the current row, so the table is first moved to "a".
    shell->jobs().moveTo(0);
    shell->deleteJob();
    start(app::DateTimeText::turkish()); // "c" is record 2 now
    sent.clear();
    clock.moment = at(2026, 12, 14, 9, 3);
    due->tick();
    // Both remaining jobs are still served: "b" by its send at 9:01 and "c" by the mark that was
    // taken over. Neither depends on the record ids, which have shifted.
    EXPECT_TRUE(sent.isEmpty());
}

// A send that the history cannot record is not made: on a full disk, a pass that sent anyway
// would send the same slots again at every pass, each time as a success.
TEST_F(DueJobsTest, AnAttemptThatCannotBeRecordedIsNotSent) {
    add({.name = u"job"_s, .times = {QTime(9, 0)}});
    add({.name = u"other"_s, .times = {QTime(9, 0)}});
    // The history file is replaced atomically; a folder in its place makes every save fail.
    shell->history().close();
    QDir(dir.path()).mkdir(u"Events.dat"_s);
    // Three passes, at 9:01, 9:03 and 9:05, find both jobs due and send neither.
    runPasses(at(2026, 12, 14, 8, 59), at(2026, 12, 14, 9, 6));
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_FALSE(due->recordFailure().isEmpty());
    // The failure appears in the status text under the first job's name, since a scheduled pass
    // opens no message box.
    EXPECT_TRUE(shell->statusText().startsWith(u"Zamanlayıcı: \"job\" gönderilmedi"_s))
        << shell->statusText().toStdString();
    EXPECT_TRUE(prompter.errors.isEmpty());
    // Without a recorded attempt there is no mark either, so the slots stay due and can be sent
    // later.
    EXPECT_FALSE(dir.read(u"Varnelo.ini"_s).contains("LastEvents"));

    QDir(dir.path()).rmdir(u"Events.dat"_s); // space again
    // The next pass, at 9:08, sends both jobs without a restart, and the successful recording
    // clears the failure text.
    runPasses(at(2026, 12, 14, 9, 6), at(2026, 12, 14, 9, 12));
    EXPECT_EQ(sendsOf(1), QList<QDateTime>{at(2026, 12, 14, 9, 8)});
    EXPECT_EQ(sendsOf(2), QList<QDateTime>{at(2026, 12, 14, 9, 8)});
    EXPECT_TRUE(due->recordFailure().isEmpty());
    ASSERT_EQ(historyRows().size(), 2);
    EXPECT_EQ(historyRows()[0].status, store::HistoryStatus::Delivered);
    // The row names the slot of 9:00 that was missed, not the time of the late send.
    EXPECT_EQ(historyRows()[0].slot, at(2026, 12, 14, 9, 0));
}

// A program killed during a send leaves its attempt "in progress"; the next run finds its owner
// gone, shows the outcome as unknown and sends the slot again, marked as a repeat.
TEST_F(DueJobsTest, AnAttemptCutOffIsUnknownAndSentAgainAsARepeat) {
    add({.name = u"job"_s, .times = {QTime(9, 0)}});
    clock.moment = at(2026, 12, 14, 9, 1);
    // Only the beginning of an attempt is recorded. Leaving out its end puts the history in the
    // state of a program that stopped in the middle of a send.
    shell->beginAttempt(app::Shell::jobRef(store::readJobAt(shell->jobs(), 0)), app::SendKind::Scheduled,
                        at(2026, 12, 14, 9, 0));
    ASSERT_EQ(historyRows().size(), 1);
    EXPECT_EQ(historyRows()[0].status, store::HistoryStatus::InProgress);

    start(app::DateTimeText::turkish()); // the killed program's successor
    runPasses(at(2026, 12, 14, 9, 1), at(2026, 12, 14, 10, 0));
    EXPECT_EQ(sendsOf(1), QList<QDateTime>{at(2026, 12, 14, 9, 3)});
    const QList<Row> rows = historyRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].status, store::HistoryStatus::Unknown);
    EXPECT_TRUE(rows[0].message.startsWith(u"Sonucu bilinmiyor"_s)) << rows[0].message.toStdString();
    // The repeat flag belongs to the second attempt. The first row changes its status but is not
    // itself a repeat.
    EXPECT_FALSE(rows[0].repeat);
    EXPECT_EQ(rows[1].status, store::HistoryStatus::Delivered);
    EXPECT_TRUE(rows[1].repeat);
    // The sender returns the plain server reply; the prefix that marks a repeat is added when the
    // row is recorded.
    EXPECT_EQ(rows[1].message, u"(yineleme) 250 2.0.0 Ok: queued"_s);
    EXPECT_EQ(rows[1].slot, at(2026, 12, 14, 9, 0));
}

// The history is written before the mark: a run that ended between the two has delivered the
// slot, and the history says so.
TEST_F(DueJobsTest, ASlotDeliveredInTheHistoryIsNotSentAgain) {
    add({.name = u"job"_s, .times = {QTime(9, 0)}});
    clock.moment = at(2026, 12, 14, 9, 1);
    // This records a delivered attempt for the slot but writes no mark, which is the state between
    // the two writes.
    shell->recordAttempt(app::Shell::jobRef(store::readJobAt(shell->jobs(), 0)), app::SendKind::Scheduled,
                         app::SendOutcome{true, u"250 Ok"_s, {}, 5}, at(2026, 12, 14, 9, 0));
    start(app::DateTimeText::turkish());
    runPasses(at(2026, 12, 14, 9, 1), at(2026, 12, 14, 23, 0));
    EXPECT_TRUE(sent.isEmpty());
    // The history row settles only its own slot: the one at 9:00 on the next day is sent as usual.
    runPasses(at(2026, 12, 15, 8, 59), at(2026, 12, 15, 9, 2));
    EXPECT_EQ(sendsOf(1), QList<QDateTime>{at(2026, 12, 15, 9, 1)});
}

// A refusal for good is not retried; retries end at the job's next slot or after a day, and a
// last row says the slot was given up.
TEST_F(DueJobsTest, RetriesEndAtARefusalTheNextSlotOrADay) {
    add({.name = u"refused"_s, .times = {QTime(9, 0)}});
    // The next slot of this job is a month away, so its retries can end only by the limit of a
    // day.
    add({.name = u"monthly"_s, .times = {QTime(9, 0)}, .kind = 1, .dayOfMonth = 14});
    add({.name = u"twice a day"_s, .times = {QTime(9, 0), QTime(10, 0)}});
    refusing = {1};
    failing = {2, 3};
    runPasses(at(2026, 12, 14, 8, 59), at(2026, 12, 16, 0, 0));

    // The next day's slot of the refused job is a new slot, tried once more.
    EXPECT_EQ(sendsOf(1), (QList<QDateTime>{at(2026, 12, 14, 9, 1), at(2026, 12, 15, 9, 1)}));
    const QList<QDateTime> monthly = sendsOf(2);
    // The checks below read the last element, which an empty list does not have.
    ASSERT_FALSE(monthly.isEmpty());
    EXPECT_LT(monthly.last(), at(2026, 12, 15, 9, 0)); // not every 30 minutes for a month
    // The attempts go on into the last hour before the limit, so the pauses stop growing at 30
    // minutes.
    EXPECT_GT(monthly.last(), at(2026, 12, 15, 8, 0));
    const QList<QDateTime> twice = sendsOf(3);
    // Five attempts belong to the slot of 9:00. By 10:01 the slot of 10:00 has come, at the same
    // pass at which the 30 minute pause runs out.
    EXPECT_EQ(twice.mid(0, 6),
              (QList<QDateTime>{at(2026, 12, 14, 9, 1), at(2026, 12, 14, 9, 3), at(2026, 12, 14, 9, 7),
                                at(2026, 12, 14, 9, 15), at(2026, 12, 14, 9, 31), at(2026, 12, 14, 10, 1)}));

    QMap<QString, QList<std::pair<store::HistoryStatus, QString>>> byJob;
    for (const store::HistoryEntry& e : historyEntries())
        byJob[e.jobName] << std::make_pair(e.status, e.message);
    const auto& refused = byJob[u"refused"_s];
    // The checks below index these rows, so the count has to be right before they run.
    ASSERT_EQ(refused.size(), 4); // two days: the refusal and its give-up
    EXPECT_EQ(refused[0], std::make_pair(store::HistoryStatus::Failed, u"554 5.7.1 Message rejected"_s));
    EXPECT_EQ(refused[1].first, store::HistoryStatus::GivenUp);
    EXPECT_EQ(refused[1].second,
              u"14.12.2026 09:00:00 gönderiminden vazgeçildi: sunucu kalıcı olarak reddetti."_s);
    const auto& month = byJob[u"monthly"_s];
    EXPECT_EQ(month.last().first, store::HistoryStatus::GivenUp);
    // The slot is given up exactly once, although passes go on for hours after the deadline.
    EXPECT_EQ(std::count_if(month.begin(), month.end(),
                            [](const auto& r) { return r.first == store::HistoryStatus::GivenUp; }),
              1);
    // Every attempt has its own row, and the closing row is the single one without a send.
    EXPECT_EQ(month.size(), monthly.size() + 1);
    EXPECT_TRUE(month.last().second.contains(u"denemeden sonra vazgeçildi"_s))
        << month.last().second.toStdString();
}

// A retry whose deadline passed while no pass ran ends with its row at the next pass.
TEST_F(DueJobsTest, ARetryThatExpiredWhileOffIsGivenUp) {
    add({.name = u"job"_s, .times = {QTime(9, 0)}});
    failing = {1};
    // The range holds a single pass, at 9:01, so one failure is all the history knows when the
    // program stops.
    runPasses(at(2026, 12, 14, 8, 59), at(2026, 12, 14, 9, 2));
    failing.clear();
    start(app::DateTimeText::turkish()); // the machine comes back the next day at ten
    runPasses(at(2026, 12, 15, 9, 58), at(2026, 12, 15, 10, 2));
    // The pass at 10:00 sends once, for the slot of the 15th. The expired slot of the 14th gets no
    // further attempt.
    EXPECT_EQ(sendsOf(1), (QList<QDateTime>{at(2026, 12, 14, 9, 1), at(2026, 12, 15, 10, 0)}));
    const QList<Row> rows = historyRows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1].status, store::HistoryStatus::GivenUp);
    // The row that gives up carries the slot it closes and comes before the delivery of the new
    // one.
    EXPECT_EQ(rows[1].slot, at(2026, 12, 14, 9, 0));
    EXPECT_EQ(rows[2].status, store::HistoryStatus::Delivered);
    EXPECT_EQ(rows[2].slot, at(2026, 12, 15, 9, 0));
}

TEST_F(DueJobsTest, RealTimerKeepsTickingWhileSendsFail) {
    add({.name = u"job"_s, .times = {QTime(9, 0)}});
    failing = {1};
    int passes = 0;
    // Each finished pass moves the clock by 30 minutes, the longest pause, so the failed job is
    // due again at every following pass.
    QObject::connect(due.get(), &DueJobs::passFinished, [&] {
        ++passes;
        clock.moment = clock.moment.addSecs(30 * 60); // past every pause
    });
    clock.moment = at(2026, 12, 14, 9, 1);
    // Restarts the scheduler's own timer with 5 milliseconds in place of two minutes, so real
    // timer events drive the passes.
    due->timer().start(5);
    // The macro runs the event loop while it waits, without which the timer could not fire. It
    // gives up after 5 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(passes >= 4, 5000);
    EXPECT_GE(sendsOf(1).size(), 4);
    EXPECT_TRUE(prompter.errors.isEmpty());
}

TEST_F(DueJobsTest, PendingRowIsLeftAlone) {
    add({.name = u"posted"_s, .times = {QTime(9, 0)}});
    MemTable& jobs = shell->jobs();
    jobs.append(); // the edit dialog's new job: active, 08:30 by default
    jobs.field(u"TANIM").setString(u"being typed"_s);
    clock.moment = at(2026, 12, 14, 9, 1);
    // The row being edited is active and its default time has passed, so it would be due if the
    // pass looked at it. One send shows that only the posted job was considered.
    due->tick();
    EXPECT_EQ(sent.size(), 1);
    // The pass must neither post nor cancel the open row nor move away from it, or the text being
    // typed would be lost.
    EXPECT_EQ(jobs.state(), MemTable::State::Insert);
    EXPECT_EQ(jobs.field(u"TANIM").asString(), u"being typed"_s);
    jobs.post();
    EXPECT_EQ(jobs.recordCount(), 2);
}

TEST_F(DueJobsTest, TickDuringAPassIsSkipped) {
    add({.name = u"a"_s, .times = {QTime(9, 0)}});
    add({.name = u"b"_s, .times = {QTime(9, 0)}});
    // The nested call comes while the pass is still running. If it were not skipped, it would send
    // the same jobs and enter this hook again.
    sendHook = [&](const store::Job&) { due->tick(); }; // a box's event loop delivering the next tick
    clock.moment = at(2026, 12, 14, 9, 1);
    due->tick();
    EXPECT_EQ(sent.size(), 2);
}

TEST_F(DueJobsTest, PreviewAgreesWithThePass) {
    add({.name = u"due"_s, .times = {QTime(8, 30), QTime(9, 0)}});
    add({.name = u"not yet"_s, .times = {QTime(10, 0)}});
    add({.name = u"already sent"_s, .times = {QTime(8, 0)}});
    // A mark at 8:05 is later than this job's slot of 8:00, so the job counts as served.
    shell->writeDateTimeSetting(u"LastEvents"_s, keyOf(2), at(2026, 12, 14, 8, 5));
    const QDateTime when = at(2026, 12, 14, 9, 5);
    // The moment is passed in while the fixture's clock still stands at 0:01, so the preview must
    // judge by its argument and not by the clock.
    const QList<scheduler::DueSlot> preview = due->preview(when);
    ASSERT_EQ(preview.size(), 1);
    EXPECT_EQ(preview[0].recId, 1);
    EXPECT_EQ(preview[0].slot, u"SAAT2"_s); // the latest slot that has come serves both
    EXPECT_EQ(preview[0].due, at(2026, 12, 14, 9, 0));
    // A job without a stored mark reports the default one.
    EXPECT_EQ(preview[0].mark, DueJobs::defaultMark());
    EXPECT_TRUE(sent.isEmpty());
    // The clock now takes the previewed moment, and the real pass must send exactly the job that
    // was listed.
    clock.moment = when;
    due->tick();
    EXPECT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].first, 1);
}

} // namespace
