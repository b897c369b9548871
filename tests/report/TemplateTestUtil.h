// Helpers for the template tests: property streams built byte by byte, gzip through zlib.
#pragma once

#include "support/QtPrinters.h"

#include <cstring>
#include <QByteArray>
#include <QString>
#include <zlib.h>

namespace varnelo::test {

// Builds a templates' binary property stream by hand, one value type at a time.
class PropBuilder {
public:
    PropBuilder& name(const char* n) { return byte(quint8(std::strlen(n))).raw(n); }
    PropBuilder& byte(quint8 b) {
        m_bytes.append(char(b));
        return *this;
    }
    PropBuilder& raw(const QByteArray& b) {
        m_bytes.append(b);
        return *this;
    }
    template <typename T> PropBuilder& le(T v) {
        for (size_t i = 0; i < sizeof(T); ++i)
            m_bytes.append(char((quint64(v) >> (8 * i)) & 0xFF));
        return *this;
    }
    PropBuilder& shortString(quint8 type, const QByteArray& s) {
        return byte(type).byte(quint8(s.size())).raw(s);
    }
    PropBuilder& longString(quint8 type, const QByteArray& s) {
        return byte(type).le<qint32>(qint32(s.size())).raw(s);
    }
    PropBuilder& binary(const QByteArray& b) { return byte(10).le<qint32>(qint32(b.size())).raw(b); }
    QByteArray bytes() const { return m_bytes; }
    QString hex() const { return QString::fromLatin1(m_bytes.toHex().toUpper()); }

private:
    QByteArray m_bytes;
};

inline QByteArray gzip(const QByteArray& data) {
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&zs, uLong(data.size()))), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

} // namespace varnelo::test
