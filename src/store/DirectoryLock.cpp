#include "store/DirectoryLock.h"

#include "common/Error.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <QDir>
#include <QFile>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace varnelo::store {

namespace {

constexpr std::chrono::milliseconds kPollInterval{10};

// A directory by its identity, so that every path naming it shares one lock count.
using DirectoryKey = std::pair<quint64, quint64>;

struct HeldLock {
    int fd = -1;
    int count = 0;
};

// The directory locks this thread holds. flock(2) excludes separate opens of the lock file, also
// in one process; a nested lock in the same thread must not open it again, or it would wait for
// itself.
std::map<DirectoryKey, HeldLock>& heldLocks() {
    thread_local std::map<DirectoryKey, HeldLock> held;
    return held;
}

QString shownPath(const QString& dir) {
    return QDir::toNativeSeparators(QDir::cleanPath(dir));
}

[[noreturn]] void cannotLock(const QString& dir, int error) {
    throw Error(u"Cannot lock the folder %1. %2"_s.arg(shownPath(dir), qt_error_string(error)));
}

DirectoryKey keyOf(const QString& dir) {
    struct stat st {};
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0) cannotLock(dir, errno);
    if (!S_ISDIR(st.st_mode)) cannotLock(dir, ENOTDIR);
    return {quint64(st.st_dev), quint64(st.st_ino)};
}

// The lock file, created when missing. flock needs no write access: a lock file someone else
// made still locks through a read-only open.
int openLockFile(const QString& dir, const QString& name) {
    const QByteArray path = QFile::encodeName(dir + u'/' + name);
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) cannotLock(dir, errno);
    return fd;
}

// 0 on success, else the error (EWOULDBLOCK while another holder has it).
int tryLock(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

} // namespace

DirectoryLock::DirectoryLock(const QString& dir, std::chrono::milliseconds timeout) {
    const DirectoryKey key = keyOf(dir);
    m_device = key.first;
    m_inode = key.second;
    auto& held = heldLocks();
    if (const auto it = held.find(key); it != held.end()) {
        ++it->second.count;
        return;
    }
    const int fd = openLockFile(dir, kFileName);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const int error = tryLock(fd);
        if (error == 0) break;
        const auto now = std::chrono::steady_clock::now();
        if (error != EWOULDBLOCK || now >= deadline) {
            ::close(fd);
            if (error != EWOULDBLOCK) cannotLock(dir, error);
            throw Error(u"The folder %1 is in use by another Varnelo program."_s.arg(shownPath(dir)));
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
    }
    held.emplace(key, HeldLock{fd, 1});
}

DirectoryLock::~DirectoryLock() {
    auto& held = heldLocks();
    const auto it = held.find({m_device, m_inode});
    if (it == held.end() || --it->second.count > 0) return;
    ::close(it->second.fd);
    held.erase(it);
}

bool DirectoryLock::heldByThisThread(const QString& dir) {
    struct stat st {};
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0) return false;
    return heldLocks().count({quint64(st.st_dev), quint64(st.st_ino)}) > 0;
}

bool SchedulerLock::tryAcquire(const QString& dir) {
    const DirectoryKey key = keyOf(dir);
    if (m_fd >= 0 && key == DirectoryKey(m_device, m_inode)) return true;
    release();
    const int fd = openLockFile(dir, kFileName);
    const int error = tryLock(fd);
    if (error != 0) {
        ::close(fd);
        if (error == EWOULDBLOCK) return false;
        cannotLock(dir, error);
    }
    m_fd = fd;
    m_device = key.first;
    m_inode = key.second;
    return true;
}

void SchedulerLock::release() {
    if (m_fd < 0) return;
    ::close(m_fd);
    m_fd = -1;
    m_device = m_inode = 0;
}

} // namespace varnelo::store
