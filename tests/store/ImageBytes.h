// A small builder for table images written by hand in tests, byte by byte.
#pragma once

#include <cstring>
#include <QByteArray>
#include <QtEndian>

namespace varnelo::test {

class ImageBytes {
public:
    ImageBytes& raw(const QByteArray& bytes) {
        m_bytes.append(bytes);
        return *this;
    }
    ImageBytes& hex(const char* hexText) { return raw(QByteArray::fromHex(hexText)); }
    ImageBytes& text(const char* chars) { return raw(QByteArray(chars)); }
    ImageBytes& u8(int v) {
        m_bytes.append(char(v));
        return *this;
    }
    ImageBytes& i16(qint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        m_bytes.append(b, 2);
        return *this;
    }
    ImageBytes& i32(qint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        m_bytes.append(b, 4);
        return *this;
    }
    ImageBytes& f64(double v) {
        quint64 bits;
        std::memcpy(&bits, &v, 8);
        char b[8];
        qToLittleEndian(bits, b);
        m_bytes.append(b, 8);
        return *this;
    }
    ImageBytes& header(double version) { return text("Ver").f64(version); }
    // A field descriptor: size, type code, name length with its zero byte, name and zero byte.
    ImageBytes& descriptor(qint32 size, qint16 type, const char* name) {
        return i32(size).i16(type).i16(qint16(std::strlen(name) + 1)).text(name).u8(0);
    }
    // Values in the current layout.
    ImageBytes& nullText() { return u8(0); }
    ImageBytes& textValue(const char* chars) { return u8(1).i32(qint32(std::strlen(chars))).text(chars); }
    ImageBytes& int32Value(qint32 v) { return u8(1).i32(v); }
    ImageBytes& nullFixed(int size) { return u8(0).raw(QByteArray(size, '\0')); }

    const QByteArray& bytes() const { return m_bytes; }
    operator QByteArray() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

} // namespace varnelo::test
