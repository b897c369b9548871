// Sharing one directory: the folder lock across processes and threads, its nesting and time-out,
// the scheduler lock, and file stamps. The other processes are forked children that use flock(2)
// on the lock files directly, as any other Varnelo program does through these classes.
#include "store/DirectoryLock.h"

#include "common/AtomicFile.h"
#include "common/Error.h"
#include "store/FileStamp.h"
#include "support/ErrorOf.h"
#include "support/TempDir.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace varnelo;
using namespace varnelo::store;

namespace {

using varnelo::test::errorOf;

// Another process that tries a lock file once (without waiting) and tells whether it got it;
// then it keeps it for holdFor, or until killed when holdFor is negative.
class OtherProcess {
public:
    OtherProcess(const QString& lockFile, std::chrono::milliseconds holdFor) {
        const QByteArray path = QFile::encodeName(lockFile);
        int channel[2];
        if (::pipe(channel) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) { // only async-signal-safe calls from here on
            ::close(channel[0]);
            const int fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
            const bool got = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            [[maybe_unused]] const ssize_t n = ::write(channel[1], got ? "1" : "0", 1);
            if (got && holdFor < 0ms)
                for (;;)
                    ::pause();
            if (got) ::usleep(useconds_t(holdFor.count() * 1000));
            ::_exit(0);
        }
        ::close(channel[1]);
        char answer = 0;
        m_got = ::read(channel[0], &answer, 1) == 1 && answer == '1';
        ::close(channel[0]);
    }
    ~OtherProcess() {
        kill();
        wait();
    }
    bool gotLock() const { return m_got; }
    void kill() const {
        if (m_pid > 0) ::kill(m_pid, SIGKILL);
    }
    void wait() {
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_got = false;
};

constexpr auto kUntilKilled = -1ms;

TEST(DirectoryLock, ExcludesOtherProcessesAndIsFreedWhenTheHolderDies) {
    test::TempDir dir;
    const QString lockFile = dir.file(DirectoryLock::kFileName);
    {
        OtherProcess holder(lockFile, kUntilKilled);
        ASSERT_TRUE(holder.gotLock());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(errorOf([&] { DirectoryLock lock(dir.path() + u'/', 200ms); }),
                  u"The folder %1 is in use by another Varnelo program."_s.arg(dir.path()));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
        holder.kill(); // no release of its own: the system drops the lock with the process
        holder.wait();
        DirectoryLock lock(dir.path(), 0ms);
        EXPECT_FALSE(OtherProcess(lockFile, 0ms).gotLock());
    }
    EXPECT_TRUE(OtherProcess(lockFile, 0ms).gotLock());
}

TEST(DirectoryLock, WaitsForAHolderThatLetsGo) {
    test::TempDir dir;
    OtherProcess holder(dir.file(DirectoryLock::kFileName), 300ms);
    ASSERT_TRUE(holder.gotLock());
    const auto start = std::chrono::steady_clock::now();
    DirectoryLock lock(dir.path(), 10s);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 5s);
}

TEST(DirectoryLock, NestsInOneThreadAndExcludesOtherThreads) {
    test::TempDir dir;
    auto tryInOtherThread = [&](std::chrono::milliseconds timeout) {
        return std::async(std::launch::async,
                          [&] { return errorOf([&] { DirectoryLock lock(dir.path(), timeout); }); })
            .get();
    };
    const QString busy = u"The folder %1 is in use by another Varnelo program."_s.arg(dir.path());
    {
        DirectoryLock outer(dir.path());
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(dir.file(DirectoryLock::kFileName)).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        {
            // The same folder by other names: counted, not waited for.
            DirectoryLock inner(dir.path() + u"/"_s, 0ms);
            DirectoryLock innermost(dir.file(u"."_s), 0ms);
            EXPECT_TRUE(DirectoryLock::heldByThisThread(dir.path()));
            EXPECT_EQ(tryInOtherThread(50ms), busy);
        }
        EXPECT_EQ(tryInOtherThread(50ms), busy); // the outer scope still holds it
    }
    EXPECT_FALSE(DirectoryLock::heldByThisThread(dir.path()));
    EXPECT_EQ(tryInOtherThread(0ms), u"(no error)"_s);

    // And the other way round: a thread that holds it keeps this one out until it lets go.
    std::promise<void> taken, done;
    std::thread holder([&] {
        DirectoryLock lock(dir.path());
        taken.set_value();
        done.get_future().wait();
    });
    taken.get_future().wait();
    EXPECT_EQ(errorOf([&] { DirectoryLock lock(dir.path(), 50ms); }), busy);
    done.set_value();
    holder.join();
    EXPECT_EQ(errorOf([&] { DirectoryLock lock(dir.path(), 0ms); }), u"(no error)"_s);
}

TEST(DirectoryLock, FolderThatCannotBeLocked) {
    test::TempDir dir;
    const QString missing = dir.file(u"gone"_s);
    EXPECT_EQ(errorOf([&] { DirectoryLock lock(missing); }),
              u"Cannot lock the folder %1. No such file or directory"_s.arg(missing));
    SchedulerLock scheduler;
    EXPECT_EQ(errorOf([&] { scheduler.tryAcquire(missing); }),
              u"Cannot lock the folder %1. No such file or directory"_s.arg(missing));
}

TEST(SchedulerLock, OneHolderPerFolderAcrossObjectsAndProcesses) {
    test::TempDir dir;
    const QString lockFile = dir.file(SchedulerLock::kFileName);
    SchedulerLock first, second;
    EXPECT_TRUE(first.tryAcquire(dir.path()));
    EXPECT_TRUE(first.tryAcquire(dir.path() + u'/')); // already its own
    EXPECT_FALSE(second.tryAcquire(dir.path()));
    EXPECT_FALSE(second.isHeld());
    EXPECT_FALSE(OtherProcess(lockFile, 0ms).gotLock());
    // Independent of the folder lock.
    EXPECT_TRUE(OtherProcess(dir.file(DirectoryLock::kFileName), 0ms).gotLock());
    { DirectoryLock lock(dir.path(), 0ms); }

    first.release();
    EXPECT_TRUE(second.tryAcquire(dir.path()));
    second.release();

    OtherProcess desktop(lockFile, kUntilKilled);
    ASSERT_TRUE(desktop.gotLock());
    EXPECT_FALSE(first.tryAcquire(dir.path()));
    desktop.kill();
    desktop.wait();
    EXPECT_TRUE(first.tryAcquire(dir.path()));
    {
        SchedulerLock scoped;
        first.release();
        EXPECT_TRUE(scoped.tryAcquire(dir.path()));
    }
    EXPECT_TRUE(OtherProcess(lockFile, 0ms).gotLock()); // the destructor let go
}

void setModified(const QString& path, timespec when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

TEST(FileStamp, ChangesWithEveryRewriteOfTheContent) {
    test::TempDir dir;
    const QString path = dir.file(u"DB.dat"_s);
    EXPECT_FALSE(FileStamp::of(path).exists);
    EXPECT_EQ(FileStamp::of(path), FileStamp());

    dir.write(u"DB.dat"_s, "abc");
    setModified(path, {1'800'000'000, 1});
    const FileStamp loaded = FileStamp::of(path);
    EXPECT_TRUE(loaded.exists);
    EXPECT_EQ(loaded.size, 3);
    EXPECT_EQ(loaded.mtimeNs, 1'800'000'000'000'000'001LL);
    EXPECT_EQ(FileStamp::of(path), loaded);
    EXPECT_NE(loaded, FileStamp());

    setModified(path, {1'800'000'000, 2}); // a nanosecond apart
    EXPECT_NE(FileStamp::of(path), loaded);

    setModified(path, {1'800'000'000, 1});
    dir.write(u"DB.dat"_s, "xyz"); // in place, same size: the time moves
    EXPECT_NE(FileStamp::of(path), loaded);

    // Replaced by rename with the same size and time: only the inode tells.
    dir.write(u"DB.dat"_s, "abc");
    setModified(path, {1'800'000'000, 1});
    const FileStamp before = FileStamp::of(path);
    dir.write(u"other"_s, "abd");
    setModified(dir.file(u"other"_s), {1'800'000'000, 1});
    ASSERT_EQ(
        ::rename(QFile::encodeName(dir.file(u"other"_s)).constData(), QFile::encodeName(path).constData()),
        0);
    const FileStamp after = FileStamp::of(path);
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.mtimeNs, before.mtimeNs);
    EXPECT_NE(after, before);

    AtomicFile::replace(path, "abd");
    EXPECT_NE(FileStamp::of(path), after);
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(FileStamp::of(path), FileStamp());
}

} // namespace
