// Saving the tables on a full disk: the old files stay whole and the error names the reason.
#include "common/Error.h"
#include "store/MemTable.h"
#include "store/Tables.h"
#include "support/ErrorOf.h"
#include "support/SmallFileSystem.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::store;

namespace {

using varnelo::test::errorOf;

void addJob(MemTable& t, const QString& name) {
    t.append();
    t.field(u"TANIM").setString(name);
    t.post();
}

void addHistory(MemTable& t, int count, const QString& name) {
    for (int i = 0; i < count; ++i) {
        t.append();
        t.field(u"RAPORID").setInteger(i);
        t.field(u"SONHAREKET").setDateTime(QDateTime(QDate(2026, 12, 13), QTime(8, 32)));
        t.field(u"RAPORADI").setString(name);
        t.post();
    }
}

TEST(TableSave, FullFileSystemKeepsTheTablesOnDiskAndNamesTheReason) {
    test::SmallFileSystem fs;
    if (!fs.mounted()) GTEST_SKIP() << fs.skipReason();
    const QString jobPath = fs.file(kJobFileName);
    const QString historyPath = fs.file(kHistoryFileName);
    MemTable jobs(jobFields());
    jobs.open();
    addJob(jobs, u"Günlük"_s);
    MemTable history(historyFields());
    history.open();
    addHistory(history, 3, u"Günlük"_s);

    // With room, both saves land (the small file system itself works).
    jobs.saveFile(jobPath);
    history.saveFile(historyPath);
    const QByteArray jobBytes = fs.read(kJobFileName);
    const QByteArray historyBytes = fs.read(kHistoryFileName);
    EXPECT_EQ(jobBytes, jobs.saveToImage());
    EXPECT_EQ(historyBytes, history.saveToImage());

    ASSERT_GT(fs.fill(), 0);
    addJob(jobs, u"Aylık"_s);
    addHistory(history, 1, u"Aylık"_s);
    EXPECT_EQ(errorOf([&] { jobs.saveFile(jobPath); }),
              u"Cannot create file \"%1\". No space left on device"_s.arg(jobPath));
    EXPECT_EQ(errorOf([&] { history.saveFile(historyPath); }),
              u"Cannot create file \"%1\". No space left on device"_s.arg(historyPath));
    EXPECT_EQ(fs.read(kJobFileName), jobBytes);
    EXPECT_EQ(fs.read(kHistoryFileName), historyBytes);
    EXPECT_EQ(fs.entries(), (QStringList{kJobFileName, kHistoryFileName, test::SmallFileSystem::kFiller}));
    EXPECT_EQ(jobs.recordCount(), 2); // the rows stay in memory for the next save

    fs.unfill();
    jobs.saveFile(jobPath);
    EXPECT_EQ(fs.read(kJobFileName), jobs.saveToImage());
}

// A history larger than the writer's buffer goes out in large writes; the old file and the new
// one must both fit until the rename, so a file system that holds one of them refuses the save.
TEST(TableSave, LargeImageThatCannotStandBesideTheOldOne) {
    test::SmallFileSystem fs(256);
    if (!fs.mounted()) GTEST_SKIP() << fs.skipReason();
    const QString path = fs.file(kHistoryFileName);
    MemTable history(historyFields());
    history.open();
    addHistory(history, 700, QString(200, u'x'));
    history.saveFile(path);
    const QByteArray before = fs.read(kHistoryFileName);
    ASSERT_GT(before.size(), 128 * 1024);
    ASSERT_EQ(before, history.saveToImage());

    addHistory(history, 1, u"one more"_s);
    EXPECT_EQ(errorOf([&] { history.saveFile(path); }),
              u"Cannot create file \"%1\". No space left on device"_s.arg(path));
    EXPECT_EQ(fs.read(kHistoryFileName), before);
    EXPECT_EQ(fs.entries(), QStringList{kHistoryFileName});
}

} // namespace
