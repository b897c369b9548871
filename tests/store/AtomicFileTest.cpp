// Replacing a file: a full disk, an abandoned write and a crash's leftover never cost the old file.
#include "store/AtomicFile.h"

#include "common/Error.h"
#include "store/MemTable.h"
#include "store/Tables.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::store;

namespace {

QString errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.message();
    }
    return u"(no error)"_s;
}

void addJob(MemTable& t, const QString& name) {
    t.Append();
    t.FieldByName(u"TANIM").setString(name);
    t.Post();
}

void addHistory(MemTable& t, int count, const QString& name) {
    for (int i = 0; i < count; ++i) {
        t.Append();
        t.FieldByName(u"RAPORID").setInteger(i);
        t.FieldByName(u"SONHAREKET").setDateTime(QDateTime(QDate(2026, 12, 13), QTime(8, 32)));
        t.FieldByName(u"RAPORADI").setString(name);
        t.Post();
    }
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(AtomicFile, FullFileSystemKeepsTheTablesOnDiskAndNamesTheReason) {
    test::SmallFileSystem fs;
    if (!fs.mounted()) GTEST_SKIP() << fs.skipReason();
    const QString jobPath = fs.file(kJobFileName);
    const QString historyPath = fs.file(kHistoryFileName);
    MemTable jobs(jobFields());
    jobs.Open();
    addJob(jobs, u"Günlük"_s);
    MemTable history(historyFields());
    history.Open();
    addHistory(history, 3, u"Günlük"_s);

    // With room, both saves land (the small file system itself works).
    jobs.SaveToBinaryFile(jobPath);
    history.SaveToBinaryFile(historyPath);
    const QByteArray jobBytes = fs.read(kJobFileName);
    const QByteArray historyBytes = fs.read(kHistoryFileName);
    EXPECT_EQ(jobBytes, jobs.saveToImage());
    EXPECT_EQ(historyBytes, history.saveToImage());

    ASSERT_GT(fs.fill(), 0);
    addJob(jobs, u"Aylık"_s);
    addHistory(history, 1, u"Aylık"_s);
    EXPECT_EQ(errorOf([&] { jobs.SaveToBinaryFile(jobPath); }),
              u"Cannot create file \"%1\". No space left on device"_s.arg(jobPath));
    EXPECT_EQ(errorOf([&] { history.SaveToBinaryFile(historyPath); }),
              u"Cannot create file \"%1\". No space left on device"_s.arg(historyPath));
    EXPECT_EQ(fs.read(kJobFileName), jobBytes);
    EXPECT_EQ(fs.read(kHistoryFileName), historyBytes);
    EXPECT_EQ(fs.entries(), (QStringList{kJobFileName, kHistoryFileName, test::SmallFileSystem::kFiller}));
    EXPECT_EQ(jobs.recordCount(), 2); // the rows stay in memory for the next save

    fs.unfill();
    jobs.SaveToBinaryFile(jobPath);
    EXPECT_EQ(fs.read(kJobFileName), jobs.saveToImage());
}

// A history larger than the writer's buffer goes out in large writes; the old file and the new
// one must both fit until the rename, so a file system that holds one of them refuses the save.
TEST(AtomicFile, LargeImageThatCannotStandBesideTheOldOne) {
    test::SmallFileSystem fs(256);
    if (!fs.mounted()) GTEST_SKIP() << fs.skipReason();
    const QString path = fs.file(kHistoryFileName);
    MemTable history(historyFields());
    history.Open();
    addHistory(history, 700, QString(200, u'x'));
    history.SaveToBinaryFile(path);
    const QByteArray before = fs.read(kHistoryFileName);
    ASSERT_GT(before.size(), 128 * 1024);
    ASSERT_EQ(before, history.saveToImage());

    addHistory(history, 1, u"one more"_s);
    EXPECT_EQ(errorOf([&] { history.SaveToBinaryFile(path); }),
              u"Cannot create file \"%1\". No space left on device"_s.arg(path));
    EXPECT_EQ(fs.read(kHistoryFileName), before);
    EXPECT_EQ(fs.entries(), QStringList{kHistoryFileName});
}

TEST(AtomicFile, RefusedOrAbandonedWriteLeavesNoTrace) {
    test::TempDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"folder"_s));
    EXPECT_EQ(errorOf([&] { AtomicFile::replace(dir.file(u"folder"_s), "x"); }), u"Is a directory"_s);
    EXPECT_EQ(errorOf([&] { AtomicFile::replace(dir.file(u"gone/DB.dat"_s), "x"); }),
              u"No such file or directory"_s);

    dir.write(u"DB.dat"_s, "old");
    {
        AtomicFile file(dir.file(u"DB.dat"_s));
        file.write("new content");
        const QString temporary = QFileInfo(file.temporaryPath()).fileName();
        EXPECT_TRUE(temporary.startsWith(u".DB.dat."_s) && temporary.endsWith(u".tmp"_s))
            << temporary.toStdString();
        EXPECT_TRUE(QFile::exists(file.temporaryPath()));
        EXPECT_EQ(dir.read(u"DB.dat"_s), "old"); // nothing reaches the file before the commit
    }
    EXPECT_EQ(dir.read(u"DB.dat"_s), "old");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"DB.dat"_s});
}

TEST(AtomicFile, KeepsTheModeAndFollowsLinks) {
    test::TempDir dir;
    const mode_t oldMask = ::umask(022);
    AtomicFile::replace(dir.file(u"new.dat"_s), "n");
    EXPECT_EQ(modeOf(dir.file(u"new.dat"_s)), 0644u);
    // A mode the umask would cut survives the replacement exactly.
    dir.write(u"shared.dat"_s, "s");
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file(u"shared.dat"_s)).constData(), 0662), 0);
    AtomicFile::replace(dir.file(u"shared.dat"_s), "t");
    EXPECT_EQ(modeOf(dir.file(u"shared.dat"_s)), 0662u);
    ::umask(oldMask);

    ASSERT_TRUE(QDir(dir.path()).mkdir(u"real"_s));
    dir.write(u"real/DB.dat"_s, "old");
    ASSERT_TRUE(QFile::link(dir.file(u"real/DB.dat"_s), dir.file(u"DB.dat"_s)));
    AtomicFile::replace(dir.file(u"DB.dat"_s), "new");
    EXPECT_TRUE(QFileInfo(dir.file(u"DB.dat"_s)).isSymLink());
    EXPECT_EQ(dir.read(u"real/DB.dat"_s), "new");
}

// A save that died before its rename left its temporary file; the next save of that file removes
// it, but never a temporary file a live save is writing.
TEST(AtomicFile, NextSaveRemovesLeftoversOfADeadSaveOnly) {
    test::TempDir dir;
    auto age = [&](const QString& name, int seconds) {
        const timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dir.file(name)).constData(), times, 0), 0);
    };
    const QStringList names{u".DB.dat.Ab3xYz.tmp"_s, u".DB.dat.fresh1.tmp"_s, u".DB.dat.inUse9.tmp"_s,
                            u".DB.dat.notes.tmp"_s, u".Events.dat.Ab3xYz.tmp"_s};
    for (const QString& name : names) {
        dir.write(name, "left over");
        if (name != u".DB.dat.fresh1.tmp"_s) age(name, 3600);
    }
    // Another program's save in progress holds its file locked.
    const int live = ::open(QFile::encodeName(dir.file(u".DB.dat.inUse9.tmp"_s)).constData(), O_RDONLY);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    AtomicFile::replace(dir.file(u"DB.dat"_s), "new");
    ::close(live);
    QStringList expected = names;
    expected.removeOne(u".DB.dat.Ab3xYz.tmp"_s);
    expected << u"DB.dat"_s;
    expected.sort();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}

} // namespace
