#include "report/template/OleObject.h"

#include "report/template/PropData.h"

#include <cmath>
#include <QBuffer>
#include <QImageReader>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

// Decoding is tried on at most this many candidates: the data is outside input.
constexpr int kMaxAttempts = 24;
constexpr qint64 kMaxPixels = 64LL * 1024 * 1024;

quint32 le32(QByteArrayView b, qsizetype at) {
    return uchar(b[at]) | uchar(b[at + 1]) << 8 | uchar(b[at + 2]) << 16 | quint32(uchar(b[at + 3])) << 24;
}
quint16 le16(QByteArrayView b, qsizetype at) {
    return quint16(uchar(b[at]) | uchar(b[at + 1]) << 8);
}

void putLe32(QByteArray& out, quint32 v) {
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

void collectBinaries(const PropValue& v, QList<QByteArray>& out) {
    if (v.type == PropValue::Type::Binary) out.append(v.bytes);
    for (const PropValue& item : v.list)
        collectBinaries(item, out);
    for (const auto& item : v.items)
        for (const PropProperty& p : item)
            collectBinaries(p.value, out);
}

struct Scan {
    PictureData& p;
    int attempts = 0;
    bool metafile = false;

    bool accept(const QByteArray& file, const char* format) {
        if (++attempts > kMaxAttempts) return false;
        QBuffer buffer;
        buffer.setData(file);
        QImageReader reader(&buffer, format);
        const QSize size = reader.size();
        if (!size.isValid() || qint64(size.width()) * size.height() > kMaxPixels) return false;
        if (reader.read().isNull()) return false;
        p.imageBytes = file;
        p.format = QString::fromLatin1(format);
        return true;
    }

    // A bare device-independent bitmap (the form OLE presentation data keeps bitmaps in): a
    // BITMAPINFOHEADER, its colour table and the pixels. Given a file header it reads as BMP.
    bool dibAt(QByteArrayView b, qsizetype at) {
        if (at + 40 > b.size() || le32(b, at) != 40) return false;
        const qint32 width = qint32(le32(b, at + 4)), height = qint32(le32(b, at + 8));
        const quint16 planes = le16(b, at + 12), bits = le16(b, at + 14);
        const quint32 compression = le32(b, at + 16), colorsUsed = le32(b, at + 32);
        if (width <= 0 || width > 32768 || height == 0 || height < -32768 || height > 32768 || planes != 1)
            return false;
        if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
        if (compression != 0 && compression != 3) return false;
        if (colorsUsed > 256) return false;
        const qint64 colors = colorsUsed ? colorsUsed : bits <= 8 ? (1 << bits) : 0;
        const qint64 header = 40 + (compression == 3 ? 12 : 0) + colors * 4;
        const qint64 rowBytes = (qint64(width) * bits + 31) / 32 * 4;
        const qint64 total = header + rowBytes * std::abs(qint64(height));
        if (at + total > b.size()) return false;
        QByteArray file("BM");
        putLe32(file, quint32(14 + total));
        putLe32(file, 0);
        putLe32(file, quint32(14 + header));
        file.append(b.sliced(at, qsizetype(total)).toByteArray());
        return accept(file, "bmp");
    }

    bool in(QByteArrayView b) {
        for (qsizetype at = b.indexOf("\x89PNG\r\n\x1A\n"); at >= 0;
             at = b.indexOf("\x89PNG\r\n\x1A\n", at + 1))
            if (accept(b.sliced(at).toByteArray(), "png")) return true;
        for (qsizetype at = b.indexOf("\xFF\xD8\xFF"); at >= 0; at = b.indexOf("\xFF\xD8\xFF", at + 1))
            if (accept(b.sliced(at).toByteArray(), "jpeg")) return true;
        for (qsizetype at = b.indexOf("BM"); at >= 0 && at + 14 <= b.size(); at = b.indexOf("BM", at + 1)) {
            const quint32 size = le32(b, at + 2);
            if (size >= 26 && size <= quint64(b.size() - at) &&
                accept(b.sliced(at, size).toByteArray(), "bmp"))
                return true;
        }
        const QByteArrayView dibMark("\x28\0\0\0", 4);
        for (qsizetype at = b.indexOf(dibMark); at >= 0; at = b.indexOf(dibMark, at + 1))
            if (dibAt(b, at)) return true;
        if (attempts > kMaxAttempts) return false;
        // Metafile previews: an enhanced metafile's header record, a placeable or plain WMF header.
        for (qsizetype at = b.indexOf(" EMF"); at >= 0; at = b.indexOf(" EMF", at + 1))
            if (at >= 40 && le32(b, at - 40) == 1) {
                p.format = u"emf"_s;
                return false;
            }
        if (b.contains("\xD7\xCD\xC6\x9A") || b.contains(QByteArrayView("\x01\0\x09\0\0\x03", 6)) ||
            b.contains(QByteArrayView("\x02\0\x09\0\0\x03", 6)))
            p.format = u"wmf"_s;
        return false;
    }
};

} // namespace

void readOlePreview(const QString& propData, PictureData& p) {
    if (propData.trimmed().isEmpty()) return;
    const QByteArray raw = decodeHex(propData);
    if (raw.isEmpty()) return;
    p.storedAs = u"OLE"_s;
    const PropStream stream = decodePropStream(raw);
    QList<QByteArray> blobs;
    for (const PropProperty& prop : stream.properties)
        collectBinaries(prop.value, blobs);
    if (blobs.isEmpty()) blobs.append(raw);
    Scan scan{p};
    for (const QByteArray& blob : blobs)
        if (scan.in(blob)) return;
}

} // namespace varnelo::report
