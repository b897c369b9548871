#include "common/AtomicFile.h"

#include "common/Error.h"

#include <cerrno>
#include <fcntl.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace varnelo {

namespace {

constexpr qsizetype kBufferSize = 64 * 1024;
constexpr int kRandomLength = 6;

[[noreturn]] void raise(int error) {
    throw Error(qt_error_string(error));
}

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

// Where a save writes: the end of a chain of symbolic links, as QSaveFile did.
QString resolveLinks(const QString& path) {
    QFileInfo info(path);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.filePath();
}

QString randomPart() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString out;
    for (int i = 0; i < kRandomLength; ++i)
        out.append(QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(int(sizeof kAlphabet) - 1)]));
    return out;
}

bool isTemporaryOf(const QString& entry, const QString& prefix) {
    if (entry.size() != prefix.size() + kRandomLength + 4 || !entry.startsWith(prefix) ||
        !entry.endsWith(u".tmp"_s))
        return false;
    for (qsizetype i = prefix.size(); i < prefix.size() + kRandomLength; ++i)
        if (entry[i].unicode() > 127 || !entry[i].isLetterOrNumber()) return false;
    return true;
}

// A save that died before its rename left its temporary file. A live save holds a lock on its
// own from before the file is in use (see the constructor), so a file nobody holds is a leftover.
void removeLeftoversOf(const QString& folder, const QString& prefix) {
    const QStringList entries =
        QDir(folder).entryList({prefix + u"*.tmp"_s}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : entries) {
        if (!isTemporaryOf(entry, prefix)) continue;
        const QByteArray name = encoded(folder + u'/' + entry);
        struct stat seen {};
        if (::lstat(name.constData(), &seen) != 0 || !S_ISREG(seen.st_mode)) continue;
        const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && held.st_dev == seen.st_dev &&
            held.st_ino == seen.st_ino)
            ::unlink(name.constData());
        ::close(fd);
    }
}

} // namespace

AtomicFile::AtomicFile(const QString& path) : m_target(resolveLinks(path)) {
    const QByteArray target = encoded(m_target);
    struct stat old {};
    const bool exists = ::stat(target.constData(), &old) == 0;
    if (!exists && errno != ENOENT) raise(errno);
    if (exists && S_ISDIR(old.st_mode)) raise(EISDIR);
    // A file the user made read-only is not replaced behind his back.
    if (exists && ::access(target.constData(), W_OK) != 0) raise(errno);

    const QFileInfo info(m_target);
    const QString folder = info.path();
    const QString prefix = u'.' + info.fileName() + u'.';
    removeLeftoversOf(folder, prefix);

    const mode_t mode = exists ? (old.st_mode & 07777) : 0666;
    for (int attempt = 0; m_fd < 0; ++attempt) {
        m_temporary = folder + u'/' + prefix + randomPart() + u".tmp"_s;
        const QByteArray name = encoded(m_temporary);
        m_fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
        if (m_fd < 0 && errno != EEXIST && errno != EINTR) {
            m_temporary.clear();
            raise(errno);
        }
        if (m_fd < 0 && attempt > 100) {
            m_temporary.clear();
            raise(EEXIST);
        }
        if (m_fd < 0) continue;
        // The lock marks the file as in use. Between the open and the lock another run may
        // take it for a leftover and remove it: then the name no longer leads to this file,
        // and a fresh one is made.
        struct stat mine {};
        struct stat named {};
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(m_fd, &mine) != 0 ||
            ::lstat(name.constData(), &named) != 0 || mine.st_dev != named.st_dev ||
            mine.st_ino != named.st_ino)
            ::close(std::exchange(m_fd, -1));
    }
    // open() took the umask off; the replacement keeps the old file's exact mode.
    if (exists) ::fchmod(m_fd, mode);
    m_buffer.reserve(kBufferSize);
}

AtomicFile::~AtomicFile() {
    discard();
}

void AtomicFile::write(const char* data, qsizetype size) {
    if (m_buffer.size() + size > kBufferSize) flushBuffer();
    if (size >= kBufferSize)
        writeAll(data, size);
    else
        m_buffer.append(data, size);
}

void AtomicFile::flushBuffer() {
    writeAll(m_buffer.constData(), m_buffer.size());
    m_buffer.clear();
}

void AtomicFile::writeAll(const char* data, qsizetype size) {
    if (m_fd < 0) raise(EBADF);
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            discard();
            raise(error);
        }
        data += n;
        size -= n;
    }
}

void AtomicFile::commit() {
    flushBuffer();
    auto fail = [this](int error) {
        discard();
        raise(error);
    };
    int result;
    while ((result = ::fsync(m_fd)) != 0 && errno == EINTR) {
    }
    if (result != 0) fail(errno);
    // Linux frees the descriptor even when close is interrupted; the data's errors came above.
    result = ::close(std::exchange(m_fd, -1));
    if (result != 0 && errno != EINTR) fail(errno);
    if (::rename(encoded(m_temporary).constData(), encoded(m_target).constData()) != 0) fail(errno);
    m_committed = true;

    // The rename is durable only once the folder is on disk as well.
    const int folder =
        ::open(encoded(QFileInfo(m_target).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return; // a folder we may write but not read: nothing to sync it through
    result = ::fsync(folder);
    const int error = errno;
    ::close(folder);
    if (result != 0 && error != EINVAL) raise(error); // EINVAL: the file system syncs no folders
}

void AtomicFile::removeLeftovers(const QString& path) {
    const QFileInfo info(resolveLinks(path));
    removeLeftoversOf(info.path(), u'.' + info.fileName() + u'.');
}

void AtomicFile::replace(const QString& path, QByteArrayView bytes) {
    AtomicFile file(path);
    file.write(bytes);
    file.commit();
}

void AtomicFile::discard() noexcept {
    if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
    if (!m_committed && !m_temporary.isEmpty()) {
        ::unlink(encoded(m_temporary).constData());
        m_temporary.clear();
    }
}

AtomicFileDevice::AtomicFileDevice(const QString& path) : m_file(path) {
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 AtomicFileDevice::writeData(const char* data, qint64 size) {
    if (!m_failure.isEmpty()) return -1;
    try {
        m_file.write(data, qsizetype(size));
        return size;
    } catch (const Error& e) {
        m_failure = e.message();
        setErrorString(m_failure);
        return -1;
    }
}

void AtomicFileDevice::commit() {
    if (!m_failure.isEmpty()) throw Error(m_failure);
    QIODevice::close();
    m_file.commit();
}

} // namespace varnelo
