// Replacing a file: a full disk, an abandoned write and a crash's leftover never cost the old file.
#include "common/AtomicFile.h"

#include "common/Error.h"
#include "support/ErrorOf.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <QImage>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace varnelo;

namespace {

using varnelo::test::errorOf;

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// No room, whether a large piece written at once finds it, a short write cutting it, or the
// buffered pieces find it only at the commit: the reason, the old file, no temporary file.
TEST(AtomicFile, NoRoomNamesTheReasonAndKeepsTheOldFile) {
    test::SmallFileSystem fs(128);
    if (!fs.mounted()) GTEST_SKIP() << fs.skipReason();
    ASSERT_TRUE(fs.write(u"DB.dat"_s, "old"));
    const QByteArray large(200 * 1024, 'n');
    struct Case {
        const char* name;
        bool full;
        std::function<void(AtomicFile&)> write;
    };
    const Case cases[] = {
        {"one large piece", false, [&](AtomicFile& f) { f.write(large); }},
        {"small pieces", false,
         [&](AtomicFile& f) {
             for (qsizetype at = 0; at < large.size(); at += 100)
                 f.write(large.constData() + at, 100);
         }},
        {"one byte on a full disk", true, [](AtomicFile& f) { f.write("n"); }},
    };
    for (const Case& c : cases) {
        if (c.full) {
            ASSERT_GT(fs.fill(), 0);
        }
        EXPECT_EQ(errorOf([&] {
                      AtomicFile file(fs.file(u"DB.dat"_s));
                      c.write(file);
                      file.commit();
                  }),
                  u"No space left on device"_s)
            << c.name;
        EXPECT_EQ(fs.read(u"DB.dat"_s), "old") << c.name;
        EXPECT_EQ(fs.entries().first(), u"DB.dat"_s) << c.name;
        EXPECT_EQ(fs.entries().size(), c.full ? 2 : 1) << c.name;
    }
}

// The device: a failed write answers -1 with the reason and the commit raises it; with room, a
// picture saved through it reads back.
TEST(AtomicFileDevice, FailedWriteIsAnsweredAndRaisedAtTheCommit) {
    test::SmallFileSystem fs(128);
    if (!fs.mounted()) GTEST_SKIP() << fs.skipReason();
    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(qRgba(10, 200, 30, 128));
    {
        AtomicFileDevice device(fs.file(u"a.png"_s));
        ASSERT_TRUE(image.save(&device, "PNG"));
        device.commit();
    }
    EXPECT_EQ(QImage(fs.file(u"a.png"_s)).convertToFormat(QImage::Format_ARGB32), image);

    AtomicFileDevice device(fs.file(u"b.dat"_s));
    EXPECT_EQ(device.write(QByteArray(200 * 1024, 'b')), -1);
    EXPECT_EQ(device.errorString(), u"No space left on device"_s);
    EXPECT_EQ(device.write("more"), -1);
    EXPECT_EQ(errorOf([&] { device.commit(); }), u"No space left on device"_s);
    EXPECT_EQ(fs.entries(), QStringList{u"a.png"_s});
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

// A save that died before its rename left its temporary file; the next save of that file (or a
// run's start) removes it, however young, but never a temporary file a live save is writing.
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
    QStringList expected = names;
    expected.removeOne(u".DB.dat.Ab3xYz.tmp"_s);
    expected.removeOne(u".DB.dat.fresh1.tmp"_s);
    expected << u"DB.dat"_s;
    expected.sort();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);

    AtomicFile::removeLeftovers(dir.file(u"Events.dat"_s));
    expected.removeOne(u".Events.dat.Ab3xYz.tmp"_s);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    ::close(live);
}

} // namespace
