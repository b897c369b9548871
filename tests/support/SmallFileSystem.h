// A tmpfs of a few pages on a fresh folder, for the full-disk cases. Mounting needs root (or
// CAP_SYS_ADMIN); where it is refused, skipReason() says why and the test skips.
#pragma once

#include "support/QtPrinters.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <sys/mount.h>
#include <unistd.h>

namespace varnelo::test {

class SmallFileSystem {
public:
    static inline const QString kFiller = QStringLiteral("filler");

    explicit SmallFileSystem(int kib = 64) {
        if (::geteuid() != 0) {
            m_skipReason = QStringLiteral("mounting a small tmpfs needs root");
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(kib) + 'k';
        if (::mount("tmpfs", QFile::encodeName(path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData()) != 0) {
            m_skipReason =
                QStringLiteral("mount -t tmpfs refused: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_mounted = true;
    }
    ~SmallFileSystem() {
        if (m_mounted) ::umount2(QFile::encodeName(path()).constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return m_mounted; }
    std::string skipReason() const { return m_skipReason.toStdString(); }
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

    QByteArray read(const QString& name) const {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Through write(2), so that a file that does not fit is reported, not buffered away.
    bool write(const QString& name, const QByteArray& bytes) const {
        const int fd = ::open(QFile::encodeName(file(name)).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        const bool ok = writeAll(fd, bytes.constData(), bytes.size());
        return ::close(fd) == 0 && ok;
    }
    // Every name in the folder, hidden ones included.
    QStringList entries() const {
        return QDir(path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

    // Takes every page that is left with the filler file; returns its size.
    qint64 fill() const {
        const int fd =
            ::open(QFile::encodeName(file(kFiller)).constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0) return -1;
        const QByteArray page(4096, 'f');
        while (writeAll(fd, page.constData(), page.size())) {
        }
        ::close(fd);
        return QFile(file(kFiller)).size();
    }
    void unfill() const { QFile::remove(file(kFiller)); }

private:
    static bool writeAll(int fd, const char* data, qsizetype size) {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size_t(size));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data += n;
            size -= n;
        }
        return true;
    }

    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_skipReason;
};

} // namespace varnelo::test
