// The history's journal: every recorded attempt is one append, read by every program on the
// folder; a record cut off by a kill is dropped and overwritten; a fold cut off before the
// journal is emptied adds no row twice; rows past [History] KeepDays go at a fold.
#include "app/HistoryJournal.h"

#include "app/Shell.h"
#include "store/HistoryEntry.h"
#include "support/Recorder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QFile>

using namespace Qt::StringLiterals;
using namespace varnelo;

namespace {

class HistoryJournalTest : public ::testing::Test {
protected:
    std::unique_ptr<app::Shell> makeShell() {
        app::Shell::Options options;
        options.keyPath = keys.file(u"secret.key"_s);
        options.clock = &clock;
        options.dateTimeText = app::DateTimeText::turkish();
        auto shell = std::make_unique<app::Shell>(dir.path(), prompter, options);
        shell->startUp();
        return shell;
    }
    void send(app::Shell& shell, const QString& name) {
        shell.recordAttempt({1, u"{job}"_s, name}, app::SendKind::Command, {true, u"250 Ok"_s, {}, 1});
    }
    static QStringList names(app::Shell& shell) {
        QStringList result;
        for (int row = 0; row < shell.history().recordCount(); ++row)
            result << store::readHistoryEntryAt(shell.history(), row).jobName;
        result.sort();
        return result;
    }

    test::TempDir dir;
    test::TempDir keys;
    test::FixedClock clock;
    test::RecordingPrompter prompter;
};

TEST_F(HistoryJournalTest, OtherProgramsSeeEachAppendAndAFoldKeepsEveryRow) {
    auto window = makeShell();
    auto command = makeShell(); // varneloctl on the same folder
    send(*window, u"a"_s);
    send(*command, u"b"_s);
    EXPECT_FALSE(dir.exists(u"Events.dat"_s));
    window->reloadHistoryIfChanged();
    EXPECT_EQ(names(*window), (QStringList{u"a"_s, u"b"_s}));

    window->foldHistory();
    EXPECT_TRUE(dir.read(u"Events.journal"_s).isEmpty());
    send(*command, u"c"_s); // reads the folded image first
    EXPECT_EQ(names(*makeShell()), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
}

// A kill during an append leaves part of a record; readers stop before it and the next append
// takes its place.
TEST_F(HistoryJournalTest, ACutRecordIsDroppedAndOverwritten) {
    auto shell = makeShell();
    send(*shell, u"a"_s);
    const QByteArray whole = dir.read(u"Events.journal"_s);
    send(*shell, u"b"_s);
    const QByteArray two = dir.read(u"Events.journal"_s);
    // Cut in the frame, at the payload's start, inside the payload of b's first record.
    for (const qsizetype cut : {whole.size() + 3, whole.size() + 12, whole.size() + 40}) {
        SCOPED_TRACE(cut);
        dir.write(u"Events.journal"_s, two.left(cut));
        auto reader = makeShell();
        EXPECT_EQ(names(*reader), QStringList{u"a"_s});
        send(*reader, u"c"_s);
        EXPECT_EQ(names(*makeShell()), (QStringList{u"a"_s, u"c"_s}));
    }
    // A flipped byte inside a record fails its check the same way.
    QByteArray flipped = two;
    flipped[whole.size() + 20] = char(flipped[whole.size() + 20] ^ 0x40);
    dir.write(u"Events.journal"_s, flipped);
    EXPECT_EQ(names(*makeShell()), QStringList{u"a"_s});
}

// The image is written before the journal is emptied; a program killed between the two leaves
// both, and the journal's rows then replace themselves.
TEST_F(HistoryJournalTest, AFoldCutOffBeforeTheJournalIsEmptiedAddsNoRowTwice) {
    auto shell = makeShell();
    send(*shell, u"a"_s);
    send(*shell, u"b"_s);
    const QByteArray journal = dir.read(u"Events.journal"_s);
    shell->foldHistory();
    dir.write(u"Events.journal"_s, journal);
    auto reader = makeShell();
    EXPECT_EQ(names(*reader), (QStringList{u"a"_s, u"b"_s}));
    reader->foldHistory();
    EXPECT_EQ(names(*makeShell()), (QStringList{u"a"_s, u"b"_s}));
}

TEST_F(HistoryJournalTest, KeepDaysDropsOldRowsButNoneUnderWay) {
    auto shell = makeShell();
    send(*shell, u"old"_s);
    const app::Attempt underWay =
        shell->beginAttempt({2, u"{other}"_s, u"under way"_s}, app::SendKind::Command);
    clock.moment = clock.moment.addDays(40);
    send(*shell, u"new"_s);
    EXPECT_FALSE(shell->historyWantsFold()); // off by default
    shell->foldHistory();
    EXPECT_EQ(names(*shell), (QStringList{u"new"_s, u"old"_s, u"under way"_s}));

    shell->writeSetting(u"History"_s, u"KeepDays"_s, u"30"_s);
    EXPECT_TRUE(shell->historyWantsFold());
    shell->foldHistory();
    EXPECT_FALSE(shell->historyWantsFold()); // once a day
    EXPECT_EQ(names(*makeShell()), (QStringList{u"new"_s, u"under way"_s}));
    shell->finishAttempt(underWay, {true, u"250 Ok"_s, {}, 1});
    EXPECT_EQ(names(*makeShell()), (QStringList{u"new"_s, u"under way"_s}));
}

} // namespace
