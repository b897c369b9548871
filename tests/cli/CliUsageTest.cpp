// varneloctl's answers to how it is called: help on standard output with exit 0, bad usage on
// standard error with exit 2, failures with exit 1; and the history's order and filters.
#include "cli/CtlProcess.h"
#include "store/HistoryEntry.h"
#include "store/Tables.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

using namespace Qt::StringLiterals;
using varnelo::test::ctl;
using varnelo::test::Result;
using varnelo::test::TempDir;

namespace {

// Every command the top-level help lists, so that a new one without help fails here.
QStringList listedCommands() {
    // The names are what follows the "commands:" heading, so a help text without that heading
    // gives an empty list, which the size check in the first test catches.
    const QString help = QString::fromUtf8(ctl({u"--help"_s}).out);
    QStringList names;
    // The first word of a line is the name: "  history  ..." is trimmed, then cut at its first
    // space, giving "history".
    for (const QString& line : help.section(u"commands:\n"_s, 1).split(u'\n', Qt::SkipEmptyParts))
        names << line.trimmed().section(u' ', 0, 0);
    return names;
}

TEST(CliUsage, EveryCommandAndSubcommandAnswersHelp) {
    // Two calls for a listed command, the long and the short form of help.
    QList<QStringList> calls;
    for (const QString& name : listedCommands())
        calls << QStringList{name, u"--help"_s} << QStringList{name, u"-h"_s};
    // At least nine commands, so 18 calls. This stands before the fixed calls are added, so that
    // they cannot make up for a help listing that was read wrongly and left the loop with little
    // to check.
    ASSERT_GE(calls.size(), 2 * 9);
    // Help is also asked for behind an action and behind an option. In the history call the moment
    // x is no date, yet -h must win over it and the exit code stay 0.
    calls << QStringList{u"jobs"_s, u"import"_s, u"--help"_s}
          << QStringList{u"timer"_s, u"enable"_s, u"--help"_s}
          << QStringList{u"timer"_s, u"status"_s, u"-h"_s}
          << QStringList{u"history"_s, u"--since"_s, u"x"_s, u"-h"_s};
    for (const QStringList& arguments : calls) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const Result r = ctl(arguments);
        EXPECT_EQ(r.exitCode, 0);
        // The first argument alone is compared, so "timer enable --help" has to begin with "usage:
        // varneloctl timer"; the full list of timer's actions is checked after the loop.
        EXPECT_TRUE(r.out.startsWith(QByteArray("usage: varneloctl " + arguments.constFirst().toUtf8())))
            << r.out.constData();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.constData();
    }
    const Result timer = ctl({u"timer"_s, u"--help"_s});
    EXPECT_TRUE(timer.out.startsWith("usage: varneloctl timer enable|disable|status\n"))
        << timer.out.constData();
    const Result history = ctl({u"history"_s, u"--help"_s});
    EXPECT_TRUE(history.out.contains("--job JOB") && history.out.contains("--since MOMENT"))
        << history.out.constData();
}

// Bad usage: exit 2, the reason and the command's usage line on standard error, nothing on
// standard output. A folder that is not there is a failure (exit 1), not bad usage.
TEST(CliUsage, MistakesExitTwoAndFailuresOne) {
    TempDir dir;
    // A path inside a fresh temporary folder that nothing creates, so it is certain to be absent
    // when the commands get it through --dir.
    const QString missing = dir.file(u"no-such-folder"_s);
    // The message is a fragment to be found somewhere in standard error, not the whole text, so
    // wording around it may change without breaking a case.
    struct Case {
        QStringList arguments;
        int exitCode;
        QByteArray message;
    };
    // A moment can fail by form or by value: "yesterday" is no date at all, while 2026-13-01 looks
    // like one but has month 13. With "send 1 2" the first argument is accepted, so the complaint
    // has to name 2.
    const QList<Case> cases{
        {{u"frobnicate"_s}, 2, "unknown command 'frobnicate'"},
        {{u"history"_s, u"--bogus"_s}, 2, "Unknown option 'bogus'"},
        {{u"history"_s, u"--job"_s}, 2, "Missing value after '--job'"},
        {{u"history"_s, u"extra"_s}, 2, "unexpected argument 'extra'"},
        {{u"history"_s, u"--since"_s, u"yesterday"_s}, 2, "--since: 'yesterday'"},
        {{u"history"_s, u"--since"_s, u"2026-13-01"_s}, 2, "--since: '2026-13-01'"},
        {{u"dump"_s}, 2, "missing argument"},
        {{u"send"_s, u"1"_s, u"2"_s}, 2, "unexpected argument '2'"},
        {{u"send"_s}, 2, "missing argument"},
        {{u"due"_s, u"--at"_s, u"tomorrow"_s}, 2, "--at: 'tomorrow'"},
        {{u"run-due"_s, u"--json"_s}, 2, "run-due takes no --json"},
        {{u"render"_s, u"T.fr3"_s, u"--format"_s, u"doc"_s}, 2, "Unknown format \"doc\""},
        {{u"check"_s, u"a"_s, u"b"_s}, 2, "unexpected argument 'b'"},
        {{u"jobs"_s, u"import"_s}, 2, "wrong arguments for 'jobs import'"},
        {{u"jobs"_s, u"list"_s}, 2, "unknown action 'list'"},
        {{u"timer"_s}, 2, "missing argument"},
        {{u"timer"_s, u"start"_s}, 2, "unknown action 'start'"},
        {{u"timer"_s, u"enable"_s, u"now"_s}, 2, "unexpected argument 'now'"},
        {{u"jobs"_s, u"--dir"_s, missing}, 1, "The folder " + missing.toUtf8() + " does not exist."},
        {{u"history"_s, u"--dir"_s, missing}, 1, "does not exist"},
        {{u"send"_s, u"1"_s, u"--dir"_s, missing}, 1, "does not exist"},
        {{u"due"_s, u"--dir"_s, missing}, 1, "does not exist"},
        {{u"run-due"_s, u"--dir"_s, missing}, 1, "does not exist"},
        {{u"render"_s, u"T.fr3"_s, u"--dir"_s, missing}, 1, "does not exist"},
        {{u"timer"_s, u"enable"_s, u"--dir"_s, missing}, 1, "does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const Result r = ctl(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.constData();
        // The leading line break requires the usage line to come after the reason, on a line of
        // its own. For "history --bogus" that is "usage: varneloctl history". The word frobnicate
        // names no command, so there is no usage line of that name to look for.
        if (c.exitCode == 2 && c.arguments.constFirst() != u"frobnicate"_s) {
            EXPECT_TRUE(
                r.err.contains(QByteArray("\nusage: varneloctl " + c.arguments.constFirst().toUtf8())))
                << r.err.constData();
        }
    }
    // Asked once, after the loop, when seven commands have been given the absent folder, "timer
    // enable" and "jobs" among them.
    EXPECT_FALSE(QFileInfo::exists(missing)) << "a mistyped folder is not made";
}

// Five sends of three jobs, three of them in the same millisecond; the message tells them apart.
// Rows are written in this order, so a higher record id is a later record.
class CliHistoryTest : public ::testing::Test {
protected:
    // The history file is written through the store's own classes rather than by real sends, which
    // lets the test choose moments and leave some of them equal.
    void SetUp() override {
        struct Row {
            // The job's id, not the history record's: two rows share id 1 and two share id 2.
            qint32 recId;
            const char16_t* name;
            QDateTime moment;
        };
        // The 250 milliseconds are there to be found again in the JSON output, which must not
        // round them away.
        const QDateTime sameMoment(QDate(2026, 12, 12), QTime(8, 0, 0, 250));
        // Neither key alone gives the expected order r5, r4, r2, r3, r1. By record id alone r3
        // would come before r2, though it is a day older; by moment alone the order of r2, r4 and
        // r5 would be open.
        const QList<Row> rows{{2, u"Haftalık", QDateTime(QDate(2026, 12, 10), QTime(9, 0))},
                              {1, u"Günlük", sameMoment},
                              {1, u"Günlük", QDateTime(QDate(2026, 12, 11), QTime(8, 0))},
                              {3, u"Aylık", sameMoment},
                              {2, u"Haftalık", sameMoment}};
        varnelo::store::MemTable history(varnelo::store::historyFields());
        history.open();
        int n = 0;
        for (const Row& row : rows) {
            // Append, fill, post: one record per turn, in this order. The record id is not set
            // here; the JSON test expects r4, the fourth record appended, to have RecId 4.
            history.append();
            // A new entry for each row, so nothing carries over from the one before. What is not
            // set keeps the entry's defaults, and the JSON test expects null in KIMLIK, DILIM,
            // TEKRAR and ISLEM.
            varnelo::store::HistoryEntry entry;
            entry.jobRecId = row.recId;
            entry.jobName = QString::fromUtf16(row.name);
            entry.moment = row.moment;
            entry.message = u"r%1"_s.arg(++n);
            entry.kind = varnelo::store::SendKind::Scheduled;
            varnelo::store::writeHistoryEntry(history, entry);
            history.post();
        }
        history.saveFile(dir.file(u"Events.dat"_s));
    }

    // Runs the history command on the fixture's folder with the given filters added and returns
    // its rows in the order printed. The exit code is checked here, so a filter that matches
    // nothing must still end with 0 and an empty list.
    QJsonArray rows(const QStringList& arguments) const {
        const Result r = ctl(QStringList{u"history"_s, u"--json"_s, u"--dir"_s, dir.path()} + arguments);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return QJsonDocument::fromJson(r.out).object().value(u"rows"_s).toArray();
    }
    // Reduces the rows to their messages, r1 to r5, so that one list comparison checks both which
    // rows came and in what order.
    QStringList messages(const QStringList& arguments) const {
        QStringList list;
        for (const QJsonValue& row : rows(arguments))
            list << row.toObject().value(u"MESAJ"_s).toString();
        return list;
    }

    // GoogleTest builds a new fixture for each test, so each gets its own folder and its own
    // Events.dat.
    TempDir dir;
};

TEST_F(CliHistoryTest, NewestFirstFilteredByJobAndMoment) {
    struct Case {
        QStringList arguments;
        QStringList expected;
    };
    // Names are compared with their case, so "haftalık" finds nothing. A date without a time
    // counts from the start of that day: 2026-12-11 keeps r3 of 08:00 and drops r1 of the day
    // before. One minute past 08:00 drops r3 too. The last case needs both filters: r1 has the
    // right job but is too old, r4 and r2 are new enough but belong to other jobs.
    const QList<Case> cases{
        {{}, {u"r5"_s, u"r4"_s, u"r2"_s, u"r3"_s, u"r1"_s}},
        {{u"--job"_s, u"Günlük"_s}, {u"r2"_s, u"r3"_s}},
        {{u"--job"_s, u"Haftalık"_s}, {u"r5"_s, u"r1"_s}},
        {{u"--job"_s, u"haftalık"_s}, {}},
        {{u"--job"_s, u"1"_s}, {}}, // a record id is no name of a job
        {{u"--job"_s, u"Yok"_s}, {}},
        {{u"--since"_s, u"2026-12-11"_s}, {u"r5"_s, u"r4"_s, u"r2"_s, u"r3"_s}},
        {{u"--since"_s, u"2026-12-11 08:00"_s}, {u"r5"_s, u"r4"_s, u"r2"_s, u"r3"_s}}, // at the moment counts
        {{u"--since"_s, u"2026-12-11 08:01"_s}, {u"r5"_s, u"r4"_s, u"r2"_s}},
        {{u"--job"_s, u"Haftalık"_s, u"--since"_s, u"2026-12-12"_s}, {u"r5"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        EXPECT_EQ(messages(c.arguments), c.expected);
    }
}

TEST_F(CliHistoryTest, JsonKeepsEveryFieldAndTextKeepsTheOrder) {
    const QJsonArray all = rows({});
    ASSERT_EQ(all.size(), 5);
    // Index 1 is r4, second in newest-first order. The whole object is compared, so a field added,
    // dropped or renamed fails here. RecId 4 is the history record and RAPORID 3 the job. The
    // extra parentheses keep the macro from splitting the initialiser at its commas.
    EXPECT_EQ(all.at(1).toObject(), (QJsonObject{{u"RecId"_s, 4},
                                                 {u"RAPORID"_s, 3},
                                                 {u"SONHAREKET"_s, u"2026-12-12T08:00:00.250"_s},
                                                 {u"RAPORADI"_s, u"Aylık"_s},
                                                 {u"DURUM"_s, 0},
                                                 {u"MESAJ"_s, u"r4"_s},
                                                 {u"KIMLIK"_s, QJsonValue::Null},
                                                 {u"TUR"_s, 0},
                                                 {u"DILIM"_s, QJsonValue::Null},
                                                 {u"TEKRAR"_s, QJsonValue::Null},
                                                 {u"ISLEM"_s, QJsonValue::Null}}));

    const Result text = ctl({u"history"_s, u"--dir"_s, dir.path(), u"--job"_s, u"Günlük"_s});
    ASSERT_EQ(text.exitCode, 0) << text.err.constData();
    const QString out = QString::fromUtf8(text.out);
    // Günlük has r2 on the 12th and r3 on the 11th, so the text form must print r2 first although
    // both were filtered from five rows.
    EXPECT_LT(out.indexOf(u"r2"_s), out.indexOf(u"r3"_s)) << text.out.constData();
    EXPECT_FALSE(out.contains(u"Haftalık"_s));
    // The closing count is of the rows shown after the filter, 2, not of the 5 stored.
    EXPECT_TRUE(out.endsWith(u"(2 rows)\n"_s)) << text.out.constData();
}

} // namespace
