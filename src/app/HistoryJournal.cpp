#include "app/HistoryJournal.h"

#include "common/Error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using namespace Qt::StringLiterals;

namespace varnelo::app {

namespace {

constexpr quint32 kMagic = 0x3152'4a56; // "VJR1" read little-endian
constexpr int kFrame = 12;
constexpr quint32 kMaxPayload = 1 << 20;
constexpr quint8 kPayloadVersion = 1;

quint32 crcOf(const QByteArray& bytes) {
    return quint32(::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.constData()),
                           uInt(bytes.size())));
}

void putLe32(QByteArray& out, quint32 v) {
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

quint32 le32(const char* p) {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | quint8(p[i]);
    return v;
}

QByteArray encode(const store::HistoryEntry& e) {
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << kPayloadVersion << e.jobRecId << e.moment << e.jobName << qint32(e.status) << e.message
        << e.jobIdentity << qint32(e.kind ? int(*e.kind) : -1) << e.slot << e.repeat << e.attempt;
    return payload;
}

std::optional<store::HistoryEntry> decode(const QByteArray& payload) {
    QDataStream in(payload);
    in.setVersion(QDataStream::Qt_6_0);
    quint8 version = 0;
    store::HistoryEntry e;
    qint32 status = 0;
    qint32 kind = -1;
    in >> version;
    if (version != kPayloadVersion) return std::nullopt;
    in >> e.jobRecId >> e.moment >> e.jobName >> status >> e.message >> e.jobIdentity >> kind >> e.slot >>
        e.repeat >> e.attempt;
    if (in.status() != QDataStream::Ok) return std::nullopt;
    e.status = store::HistoryStatus(status);
    if (kind >= 0) e.kind = store::SendKind(kind);
    return e;
}

[[noreturn]] void raise(const QString& path, int error) {
    throw Error(u"Cannot write to \"%1\". %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

} // namespace

HistoryJournal::Read HistoryJournal::read(qint64 offset) const {
    Read result;
    result.end = offset;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly) || offset >= file.size()) return result;
    file.seek(offset);
    const QByteArray bytes = file.readAll();
    qint64 at = 0;
    while (at + kFrame <= bytes.size()) {
        const char* frame = bytes.constData() + at;
        const quint32 length = le32(frame + 4);
        if (le32(frame) != kMagic || length > kMaxPayload || at + kFrame + length > bytes.size()) break;
        const QByteArray payload = bytes.mid(at + kFrame, length);
        if (crcOf(payload) != le32(frame + 8)) break;
        const std::optional<store::HistoryEntry> row = decode(payload);
        if (!row) break;
        result.rows << *row;
        at += kFrame + length;
        result.end = offset + at;
    }
    return result;
}

qint64 HistoryJournal::append(const store::HistoryEntry& row, qint64 end) const {
    const QByteArray payload = encode(row);
    QByteArray record;
    putLe32(record, kMagic);
    putLe32(record, quint32(payload.size()));
    putLe32(record, crcOf(payload));
    record += payload;

    const QByteArray name = QFile::encodeName(m_path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) raise(m_path, errno);
    struct stat st {};
    // A cut record (a kill, a full disk) is overwritten rather than followed.
    if (::fstat(fd, &st) != 0 || (st.st_size != end && ::ftruncate(fd, end) != 0)) {
        const int error = errno;
        ::close(fd);
        raise(m_path, error);
    }
    qint64 written = 0;
    int error = 0;
    while (written < record.size()) {
        const ssize_t n =
            ::pwrite(fd, record.constData() + written, size_t(record.size() - written), end + written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        written += n;
    }
    if (error == 0 && ::fdatasync(fd) != 0) error = errno;
    if (error != 0) {
        // What did not reach the disk whole is taken back: the record is not there.
        if (::ftruncate(fd, end) == 0) ::fdatasync(fd);
        ::close(fd);
        raise(m_path, error);
    }
    if (::close(fd) != 0) raise(m_path, errno);
    return end + record.size();
}

void HistoryJournal::clear() const {
    if (!QFileInfo::exists(m_path)) return;
    const QByteArray name = QFile::encodeName(m_path);
    if (::truncate(name.constData(), 0) != 0) raise(m_path, errno);
}

qint64 HistoryJournal::size() const {
    return QFileInfo(m_path).size();
}

} // namespace varnelo::app
