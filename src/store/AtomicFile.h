// Replacing a file so that a failure at any point, a full disk included, leaves the old file whole.
// Written by hand on the POSIX calls rather than on QSaveFile: QSaveFile ignores the result of
// fsync, and it buffers, so the error of its last flush (the usual place of "No space left on
// device") is not taken as a write error and the commit renames a cut file over the old one.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace varnelo::store {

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

} // namespace varnelo::store
