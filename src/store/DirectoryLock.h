// Locks for several programs sharing one application directory: the desktop program, any number
// of varneloctl runs, and threads inside each. All are flock(2) locks on files in the directory,
// so the system drops them when their holder dies, however it dies.
#pragma once

#include <chrono>
#include <QString>

namespace varnelo::store {

// Exclusive use of a directory's files for one read-modify-write of "DB.dat", "Events.dat" or
// "Varnelo.ini". Re-entrant within a thread: a nested lock of the same directory (by any path
// that names it) only counts. Other threads and other processes wait, at most the time-out, then
// get Error "The folder DIR is in use by another Varnelo program.". Must be released on the
// thread that took it.
class DirectoryLock {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{30000};
    static inline const QString kFileName = QStringLiteral(".varnelo.lock"); // created 0600, never removed

    explicit DirectoryLock(const QString& dir, std::chrono::milliseconds timeout = kDefaultTimeout);
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    // Whether this thread holds the directory's lock.
    static bool heldByThisThread(const QString& dir);

private:
    quint64 m_device = 0;
    quint64 m_inode = 0;
};

// Held for the whole life of a program that runs scheduler passes over a directory, so that no
// two of them send the same due job. Never waits.
class SchedulerLock {
public:
    static inline const QString kFileName = QStringLiteral(".varnelo-scheduler.lock");

    SchedulerLock() = default;
    ~SchedulerLock() { release(); }
    SchedulerLock(const SchedulerLock&) = delete;
    SchedulerLock& operator=(const SchedulerLock&) = delete;

    // True when this object now holds the directory's scheduler lock (also when it already did);
    // false when another holder has it, in this process or another. Raises Error when the lock
    // file cannot be opened (a missing or unreadable directory). A lock held for another
    // directory is released first.
    bool tryAcquire(const QString& dir);
    bool isHeld() const { return m_fd >= 0; }
    void release();

private:
    int m_fd = -1;
    quint64 m_device = 0;
    quint64 m_inode = 0;
};

} // namespace varnelo::store
