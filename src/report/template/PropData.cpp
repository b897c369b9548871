#include "report/template/PropData.h"

#include <cmath>
#include <cstring>
#include <QStringDecoder>

namespace varnelo::report {

namespace {

constexpr int kMaxDepth = 32;

// Value type bytes of the stream.
enum : quint8 {
    vaNull = 0,
    vaList = 1,
    vaInt8 = 2,
    vaInt16 = 3,
    vaInt32 = 4,
    vaExtended = 5,
    vaString = 6,
    vaIdent = 7,
    vaFalse = 8,
    vaTrue = 9,
    vaBinary = 10,
    vaSet = 11,
    vaLString = 12,
    vaNil = 13,
    vaCollection = 14,
    vaSingle = 15,
    vaCurrency = 16,
    vaDate = 17,
    vaWString = 18,
    vaInt64 = 19,
    vaUTF8String = 20,
    vaDouble = 21,
};

} // namespace

bool isValidUtf8(QByteArrayView bytes) {
    // QStringDecoder does not flag every malformed sequence; a round trip does.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

QString decodeAnsi(QByteArrayView bytes) {
    if (isValidUtf8(bytes)) return QString::fromUtf8(bytes);
    QStringDecoder cp("windows-1254");
    if (cp.isValid()) return cp(bytes);
    return QString::fromLatin1(bytes);
}

namespace {

double extendedToDouble(const uchar* p) {
    quint64 mantissa = 0;
    for (int i = 7; i >= 0; --i)
        mantissa = (mantissa << 8) | p[i];
    const int se = p[8] | (p[9] << 8);
    const bool negative = se & 0x8000;
    const int exponent = se & 0x7FFF;
    double v;
    if (exponent == 0x7FFF)
        v = mantissa << 1 ? std::nan("") : HUGE_VAL;
    else if (exponent == 0 && mantissa == 0)
        v = 0;
    else
        v = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return negative ? -v : v;
}

class Reader {
public:
    explicit Reader(QByteArrayView data) : m_data(data) {}

    bool atEnd() const { return m_pos >= m_data.size(); }

    bool readByte(quint8& b) {
        if (m_pos >= m_data.size()) return false;
        b = static_cast<quint8>(m_data[m_pos++]);
        return true;
    }

    bool readBytes(qsizetype n, QByteArrayView& out) {
        if (n < 0 || n > m_data.size() - m_pos) return false;
        out = m_data.sliced(m_pos, n);
        m_pos += n;
        return true;
    }

    template <typename T> bool readLE(T& v) {
        QByteArrayView b;
        if (!readBytes(sizeof(T), b)) return false;
        std::make_unsigned_t<T> u = 0;
        for (int i = int(sizeof(T)) - 1; i >= 0; --i)
            u = static_cast<std::make_unsigned_t<T>>((u << 8) | static_cast<quint8>(b[i]));
        v = static_cast<T>(u);
        return true;
    }

    bool readShortString(QString& s) {
        quint8 len;
        QByteArrayView b;
        if (!readByte(len) || !readBytes(len, b)) return false;
        s = decodeAnsi(b);
        return true;
    }

    // A property list: name, value, ... until a zero byte (or the end of the data at top level).
    bool readProperties(std::vector<PropProperty>& out, int depth, bool topLevel) {
        while (true) {
            if (atEnd()) return topLevel;
            if (static_cast<quint8>(m_data[m_pos]) == 0) {
                ++m_pos;
                return true;
            }
            PropProperty prop;
            if (!readShortString(prop.name) || !readValue(prop.value, depth)) return false;
            out.push_back(std::move(prop));
        }
    }

    bool readValue(PropValue& v, int depth) {
        if (depth > kMaxDepth) return false;
        quint8 type;
        if (!readByte(type)) return false;
        switch (type) {
        case vaNull:
            v.type = PropValue::Type::Null;
            return true;
        case vaList:
            v.type = PropValue::Type::List;
            while (true) {
                if (atEnd()) return false;
                if (static_cast<quint8>(m_data[m_pos]) == vaNull) {
                    ++m_pos;
                    return true;
                }
                PropValue item;
                if (!readValue(item, depth + 1)) return false;
                v.list.push_back(std::move(item));
            }
        case vaInt8: {
            qint8 i;
            v.type = PropValue::Type::Int;
            if (!readLE(i)) return false;
            v.integer = i;
            return true;
        }
        case vaInt16: {
            qint16 i;
            v.type = PropValue::Type::Int;
            if (!readLE(i)) return false;
            v.integer = i;
            return true;
        }
        case vaInt32: {
            qint32 i;
            v.type = PropValue::Type::Int;
            if (!readLE(i)) return false;
            v.integer = i;
            return true;
        }
        case vaInt64: {
            qint64 i;
            v.type = PropValue::Type::Int;
            if (!readLE(i)) return false;
            v.integer = i;
            return true;
        }
        case vaExtended: {
            QByteArrayView b;
            if (!readBytes(10, b)) return false;
            v.type = PropValue::Type::Float;
            v.number = extendedToDouble(reinterpret_cast<const uchar*>(b.data()));
            return true;
        }
        case vaSingle: {
            quint32 bits;
            if (!readLE(bits)) return false;
            float f;
            std::memcpy(&f, &bits, sizeof f);
            v.type = PropValue::Type::Float;
            v.number = f;
            return true;
        }
        case vaDouble:
        case vaDate: {
            quint64 bits;
            if (!readLE(bits)) return false;
            double d;
            std::memcpy(&d, &bits, sizeof d);
            v.type = PropValue::Type::Float;
            v.number = d;
            return true;
        }
        case vaCurrency: {
            qint64 i;
            if (!readLE(i)) return false;
            v.type = PropValue::Type::Float;
            v.number = static_cast<double>(i) / 10000.0;
            return true;
        }
        case vaString:
        case vaIdent:
            v.type = type == vaIdent ? PropValue::Type::Ident : PropValue::Type::String;
            return readShortString(v.text);
        case vaLString:
        case vaUTF8String: {
            qint32 len;
            QByteArrayView b;
            if (!readLE(len) || !readBytes(len, b)) return false;
            v.type = PropValue::Type::String;
            v.text = type == vaUTF8String ? QString::fromUtf8(b) : decodeAnsi(b);
            return true;
        }
        case vaWString: {
            qint32 units;
            QByteArrayView b;
            if (!readLE(units) || units < 0 || !readBytes(qsizetype(units) * 2, b)) return false;
            v.type = PropValue::Type::String;
            QStringDecoder utf16(QStringDecoder::Utf16LE);
            v.text = utf16(b);
            return true;
        }
        case vaFalse:
        case vaTrue:
            v.type = PropValue::Type::Bool;
            v.integer = type == vaTrue;
            return true;
        case vaBinary: {
            qint32 len;
            QByteArrayView b;
            if (!readLE(len) || !readBytes(len, b)) return false;
            v.type = PropValue::Type::Binary;
            v.bytes = b.toByteArray();
            return true;
        }
        case vaSet:
            v.type = PropValue::Type::Set;
            while (true) {
                QString ident;
                if (!readShortString(ident)) return false;
                if (ident.isEmpty()) return true;
                v.set.append(ident);
            }
        case vaNil:
            v.type = PropValue::Type::Nil;
            return true;
        case vaCollection:
            v.type = PropValue::Type::Collection;
            while (true) {
                quint8 b;
                if (!readByte(b)) return false;
                if (b == vaNull) return true;
                // An item may carry its order as an integer value before its list.
                if (b == vaInt8 || b == vaInt16 || b == vaInt32) {
                    --m_pos;
                    PropValue order;
                    if (!readValue(order, depth + 1) || !readByte(b)) return false;
                }
                if (b != vaList) return false;
                std::vector<PropProperty> props;
                if (!readProperties(props, depth + 1, false)) return false;
                v.items.push_back(std::move(props));
            }
        default:
            return false;
        }
    }

    // Class name, object name, properties, children; a leading 0xFn byte carries filer flags,
    // with the child position as an integer when bit 2 is set.
    bool readComponent(PropComponent& c, int depth) {
        if (depth > kMaxDepth || atEnd()) return false;
        if ((static_cast<quint8>(m_data[m_pos]) & 0xF0) == 0xF0) {
            quint8 flags = 0;
            readByte(flags);
            if (flags & 2) {
                PropValue position;
                if (!readValue(position, depth)) return false;
            }
        }
        if (!readShortString(c.className) || !readShortString(c.name)) return false;
        if (!readProperties(c.stream.properties, depth + 1, false)) return false;
        while (true) {
            if (atEnd()) return false;
            if (static_cast<quint8>(m_data[m_pos]) == 0) {
                ++m_pos;
                return true;
            }
            PropComponent child;
            if (!readComponent(child, depth + 1)) return false;
            c.children.push_back(std::move(child));
        }
    }

private:
    QByteArrayView m_data;
    qsizetype m_pos = 0;
};

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

bool isIdentChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'.';
}

} // namespace

QStringList PropValue::strings() const {
    if (type == Type::String || type == Type::Ident) return {text};
    QStringList out;
    for (const PropValue& v : list)
        if (v.type == Type::String || v.type == Type::Ident) out.append(v.text);
    return out;
}

const PropValue* PropStream::find(QStringView name) const {
    for (const PropProperty& p : properties)
        if (p.name.compare(name, Qt::CaseInsensitive) == 0) return &p.value;
    return nullptr;
}

PropStream decodePropStream(QByteArrayView data) {
    PropStream out;
    Reader reader(data);
    std::vector<PropProperty> props;
    out.complete = reader.readProperties(props, 0, true);
    // A fault inside a property drops that property only; readProperties pushed the good ones.
    out.properties = std::move(props);
    return out;
}

std::optional<PropComponent> decodeComponentStream(QByteArrayView data) {
    if (!data.startsWith(QByteArrayView("TPF0"))) return std::nullopt;
    Reader reader(data.sliced(4));
    PropComponent c;
    c.stream.complete = reader.readComponent(c, 0);
    return c;
}

QByteArray decodeHex(QStringView hex) {
    QByteArray out;
    out.reserve(hex.size() / 2);
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = hexDigit(hex[i]);
        const int lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) break;
        out.append(static_cast<char>((hi << 4) | lo));
    }
    return out;
}

QList<std::pair<QString, QString>> parseAttributeList(QStringView text) {
    QList<std::pair<QString, QString>> out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && text[i].isSpace())
            ++i;
        const qsizetype nameStart = i;
        while (i < n && isIdentChar(text[i]))
            ++i;
        if (i == nameStart || i + 1 >= n || text[i] != u'=' || text[i + 1] != u'"') break;
        const QString name = text.sliced(nameStart, i - nameStart).toString();
        i += 2;
        const qsizetype valueStart = i;
        qsizetype end = -1;
        for (qsizetype q = i; q < n; ++q) {
            if (text[q] != u'"') continue;
            qsizetype r = q + 1;
            if (r == n || text.sliced(r).trimmed().isEmpty()) {
                end = q;
                break;
            }
            if (!text[r].isSpace()) continue;
            while (r < n && text[r].isSpace())
                ++r;
            const qsizetype identStart = r;
            while (r < n && isIdentChar(text[r]))
                ++r;
            if (r > identStart && r + 1 < n && text[r] == u'=' && text[r + 1] == u'"') {
                end = q;
                break;
            }
        }
        if (end < 0) end = n; // unterminated: take the rest
        out.append({name, text.sliced(valueStart, end - valueStart).toString()});
        i = end + 1;
    }
    return out;
}

} // namespace varnelo::report
