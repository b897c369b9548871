// Replacing a file so that a failure at any point, a full disk included, leaves the old file whole.
// Written by hand on the POSIX calls rather than on QSaveFile: QSaveFile ignores the result of
// fsync, and it buffers, so the error of its last flush (the usual place of "No space left on
// device") is not taken as a write error and the commit renames a cut file over the old one.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>

namespace varnelo {

// The new content goes into a temporary file beside the target (".NAME.XXXXXX.tmp"), which
// commit() syncs, renames over the target and makes durable by syncing the folder. Every
// failure raises varnelo::Error whose message is the system's reason alone (for example
// "No space left on device"); callers put it into their own message. Until commit() has
// renamed, a failure or the destructor removes the temporary file and the old file stays as it
// was. The new file gets the permissions of the file it replaces, a new file those of open()
// (0666 less the umask). A symbolic link is followed: the file it points to is replaced.
class AtomicFile {
public:
    explicit AtomicFile(const QString& path); // creates the temporary file
    ~AtomicFile();                            // removes it unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Small pieces are gathered into a buffer; larger ones go straight to the file.
    void write(const char* data, qsizetype size);
    void write(QByteArrayView bytes) { write(bytes.data(), bytes.size()); }
    // Flushes, syncs and closes the temporary file, renames it over the target and syncs the
    // folder. A failure of the folder's sync comes after the rename: the new content is in place.
    void commit();

    // The whole job for content held in memory.
    static void replace(const QString& path, QByteArrayView bytes);
    // Removes the temporary files of saves of `path` that died before their rename (a killed
    // run); a save under way keeps its own. Every save does this first; a run calls it at its
    // start for the files it may not save. Raises nothing.
    static void removeLeftovers(const QString& path);

    // The file actually written (the target of a symbolic link) and the temporary file's name.
    const QString& targetPath() const { return m_target; }
    const QString& temporaryPath() const { return m_temporary; }

private:
    void flushBuffer();
    void writeAll(const char* data, qsizetype size);
    void discard() noexcept;

    QString m_target;
    QString m_temporary;
    QByteArray m_buffer;
    int m_fd = -1;
    bool m_committed = false;
};

// An AtomicFile for writers that want a QIODevice (QImage::save). A failed write is answered
// with -1 and its reason kept as errorString(), since an exception must not cross the C
// library that may be writing (libpng); commit() raises that reason again, so a writer that
// ignored the failure still cannot put a cut file in place. Sequential: it cannot seek.
class AtomicFileDevice final : public QIODevice {
public:
    explicit AtomicFileDevice(const QString& path); // opened for writing; raises as AtomicFile
    // Raises the first failed write's reason, or what AtomicFile::commit raises.
    void commit();

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    AtomicFile m_file;
    QString m_failure;
};

} // namespace varnelo
