// The PDF object syntax the writer's files share (ISO 32000-1, 7.3): numbers, strings and
// glyph codes as content streams and dictionaries write them, and the stream compressor.
// Inline: content streams call these for every number and glyph.
#pragma once

#include "common/Error.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <QString>
#include <string>
#include <string_view>
#include <zlib.h>

namespace varnelo::report::pdf {

// Numbers in content streams: three decimals, a thousandth of a page pixel, are finer than any
// device shows and keep the streams short.
inline void appendNumber(std::string& out, double v) {
    if (!std::isfinite(v)) v = 0;
    v = std::clamp(v, -1e12, 1e12);
    long long thousandths = std::llround(v * 1000);
    if (thousandths < 0) {
        out += '-';
        thousandths = -thousandths;
    }
    char buf[32];
    char* end = std::to_chars(buf, buf + sizeof buf, thousandths / 1000).ptr;
    if (int frac = int(thousandths % 1000)) {
        *end++ = '.';
        *end++ = char('0' + frac / 100);
        frac %= 100;
        if (frac) {
            *end++ = char('0' + frac / 10);
            if (frac % 10) *end++ = char('0' + frac % 10);
        }
    }
    out.append(buf, end);
}

inline void appendInt(std::string& out, long long v) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

inline void appendNumbers(std::string& out, std::initializer_list<double> values, const char* op) {
    for (const double v : values) {
        appendNumber(out, v);
        out += ' ';
    }
    out += op;
    out += '\n';
}

// A literal string of two-byte glyph numbers (7.3.4.2): only the delimiters, the escape and a
// carriage return (which readers take for a line end) need escaping.
inline char* appendGlyph(char* out, quint32 glyph) {
    for (const char b : {char(glyph >> 8), char(glyph)}) {
        if (b == '(' || b == ')' || b == '\\') {
            *out++ = '\\';
            *out++ = b;
        } else if (b == '\r') {
            *out++ = '\\';
            *out++ = 'r';
        } else {
            *out++ = b;
        }
    }
    return out;
}

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

inline void appendHex8(std::string& out, quint32 v) {
    const char b[2] = {kHexDigits[(v >> 4) & 15], kHexDigits[v & 15]};
    out.append(b, 2);
}

inline void appendHex16(std::string& out, quint32 v) {
    const char b[4] = {kHexDigits[(v >> 12) & 15], kHexDigits[(v >> 8) & 15], kHexDigits[(v >> 4) & 15],
                       kHexDigits[v & 15]};
    out.append(b, 4);
}

// A literal string (7.3.4.2) of bytes that hold no carriage return: the delimiters and the escape
// are escaped.
inline std::string literalString(std::string_view bytes) {
    std::string out = "(";
    for (const char c : bytes) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    out += ')';
    return out;
}

// A PDF text string (7.9.2.2): UTF-16BE with its byte order mark, as hex.
inline std::string textString(const QString& s) {
    std::string out = "<FEFF";
    for (const QChar c : s)
        appendHex16(out, c.unicode());
    out += '>';
    return out;
}

// One compressor for the whole document: zlib's state is a few hundred kilobytes, which the
// allocator would map and hand back to the system for every stream.
class Deflater {
public:
    Deflater() {
        // The fastest level: content streams come out about a tenth larger than at the default
        // level, in a fraction of the time.
        if (deflateInit(&m_stream, Z_BEST_SPEED) != Z_OK)
            throw Error(QStringLiteral("Cannot compress PDF data."));
    }
    ~Deflater() { deflateEnd(&m_stream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    const std::string& operator()(const char* data, size_t size) {
        deflateReset(&m_stream);
        m_out.resize(deflateBound(&m_stream, uLong(size)));
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_stream.avail_in = uInt(size);
        m_stream.next_out = reinterpret_cast<Bytef*>(m_out.data());
        m_stream.avail_out = uInt(m_out.size());
        if (deflate(&m_stream, Z_FINISH) != Z_STREAM_END)
            throw Error(QStringLiteral("Cannot compress PDF data."));
        m_out.resize(m_out.size() - m_stream.avail_out);
        return m_out;
    }

private:
    z_stream m_stream{};
    std::string m_out;
};

} // namespace varnelo::report::pdf
