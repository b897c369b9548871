#include "report/export/FontSubset.h"

#include <algorithm>
#include <QtEndian>
#include <set>

namespace varnelo::report {

namespace {

// Big-endian reads that stay inside the table: a short table reads as zeros.
quint16 u16(const QByteArray& t, qsizetype at) {
    if (at < 0 || at + 2 > t.size()) return 0;
    return quint16(quint8(t.at(at)) << 8 | quint8(t.at(at + 1)));
}
qint16 s16(const QByteArray& t, qsizetype at) {
    return qint16(u16(t, at));
}
quint32 u32(const QByteArray& t, qsizetype at) {
    return quint32(u16(t, at)) << 16 | u16(t, at + 2);
}

void put16(QByteArray& t, qsizetype at, quint16 v) {
    qToBigEndian(v, t.data() + at);
}
void put32(QByteArray& t, qsizetype at, quint32 v) {
    qToBigEndian(v, t.data() + at);
}
void append16(QByteArray& out, quint16 v) {
    char b[2];
    qToBigEndian(v, b);
    out.append(b, 2);
}
void append32(QByteArray& out, quint32 v) {
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

// OpenType, "Calculating checksums": the sum of the table as big-endian 32-bit words, the last
// one padded with zeros.
quint32 checksum(const QByteArray& data) {
    quint32 sum = 0;
    const qsizetype whole = data.size() / 4 * 4;
    for (qsizetype i = 0; i < whole; i += 4)
        sum += qFromBigEndian<quint32>(data.constData() + i);
    if (whole < data.size()) {
        char last[4] = {0, 0, 0, 0};
        std::copy(data.constData() + whole, data.constData() + data.size(), last);
        sum += qFromBigEndian<quint32>(last);
    }
    return sum;
}

// Glyph offsets from "loca" (numGlyphs + 1 entries); empty when they do not fit "glyf".
std::vector<quint32> glyphOffsets(const QByteArray& loca, bool longFormat, int numGlyphs,
                                  qsizetype glyfSize) {
    std::vector<quint32> offsets(size_t(numGlyphs) + 1);
    const qsizetype need = (numGlyphs + 1) * (longFormat ? 4 : 2);
    if (loca.size() < need) return {};
    for (int i = 0; i <= numGlyphs; ++i) {
        offsets[size_t(i)] = longFormat ? u32(loca, i * 4) : quint32(u16(loca, i * 2)) * 2;
        if (offsets[size_t(i)] > glyfSize || (i > 0 && offsets[size_t(i)] < offsets[size_t(i) - 1]))
            return {};
    }
    return offsets;
}

// The glyphs a composite glyph is made of ("glyf", composite glyph description).
void addComponents(const QByteArray& glyf, const std::vector<quint32>& offsets, quint32 glyph,
                   std::set<quint32>& keep, int depth) {
    if (depth > 16) return; // a loop in a damaged font
    const qsizetype start = offsets[glyph], end = offsets[glyph + 1];
    if (end - start < 10 || s16(glyf, start) >= 0) return;
    constexpr quint16 kWords = 0x0001, kScale = 0x0008, kMore = 0x0020, kXYScale = 0x0040, kTwoByTwo = 0x0080;
    qsizetype at = start + 10;
    quint16 flags = kMore;
    while ((flags & kMore) && at + 4 <= end) {
        flags = u16(glyf, at);
        const quint32 component = u16(glyf, at + 2);
        at += 4 + ((flags & kWords) ? 4 : 2);
        if (flags & kScale)
            at += 2;
        else if (flags & kXYScale)
            at += 4;
        else if (flags & kTwoByTwo)
            at += 8;
        if (component + 1 < offsets.size() && keep.insert(component).second)
            addComponents(glyf, offsets, component, keep, depth + 1);
    }
}

QString postscriptName(const QByteArray& name) {
    const int count = u16(name, 2);
    const int strings = u16(name, 4);
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < count; ++i) {
            const qsizetype rec = 6 + i * 12;
            const int platform = u16(name, rec), encoding = u16(name, rec + 2), id = u16(name, rec + 6);
            const int length = u16(name, rec + 8), offset = u16(name, rec + 10);
            if (id != 6 || strings + offset + length > name.size()) continue;
            const char* data = name.constData() + strings + offset;
            if (pass == 0 && platform == 3 && encoding == 1) {
                QString s;
                for (int k = 0; k + 1 < length; k += 2)
                    s += QChar(qFromBigEndian<quint16>(data + k));
                return s;
            }
            if (pass == 1 && platform == 1 && encoding == 0) return QString::fromLatin1(data, length);
        }
    }
    return {};
}

} // namespace

FontMetrics readFontMetrics(const FontTables& tables) {
    FontMetrics m;
    const QByteArray head = tables("head"), hhea = tables("hhea"), hmtx = tables("hmtx"),
                     maxp = tables("maxp");
    if (head.size() < 54 || hhea.size() < 36 || maxp.size() < 6 || u16(head, 18) == 0) {
        m.unitsPerEm = 0;
        return m;
    }
    m.unitsPerEm = u16(head, 18);
    m.xMin = s16(head, 36);
    m.yMin = s16(head, 38);
    m.xMax = s16(head, 40);
    m.yMax = s16(head, 42);
    m.ascent = s16(hhea, 4);
    m.descent = s16(hhea, 6);
    const QByteArray os2 = tables("OS/2");
    m.capHeight = u16(os2, 0) >= 2 && os2.size() >= 90 ? s16(os2, 88) : m.ascent;
    const QByteArray post = tables("post");
    if (post.size() >= 16) {
        m.italicAngle = qint32(u32(post, 4)) / 65536.0;
        m.fixedPitch = u32(post, 12) != 0;
    }
    m.postscriptName = postscriptName(tables("name"));
    const int numGlyphs = u16(maxp, 4);
    const int metrics = std::min<int>(u16(hhea, 34), int(hmtx.size() / 4));
    m.advances.resize(size_t(numGlyphs));
    quint16 last = 0;
    for (int g = 0; g < numGlyphs; ++g) {
        if (g < metrics) last = u16(hmtx, g * 4);
        m.advances[size_t(g)] = last; // glyphs past the metrics share the last advance
    }
    return m;
}

QByteArray subsetTrueType(const FontTables& tables, std::vector<quint32> glyphs) {
    QByteArray head = tables("head"), hhea = tables("hhea"), maxp = tables("maxp");
    const QByteArray loca = tables("loca"), glyf = tables("glyf"), hmtx = tables("hmtx");
    if (glyf.isEmpty() || head.size() < 54 || hhea.size() < 36 || maxp.size() < 6) return {};
    const int numGlyphs = u16(maxp, 4);
    const std::vector<quint32> offsets = glyphOffsets(loca, s16(head, 50) != 0, numGlyphs, glyf.size());
    if (offsets.empty()) return {};

    std::set<quint32> keep{0}; // .notdef stands in for missing glyphs
    for (const quint32 g : glyphs)
        if (g < quint32(numGlyphs) && keep.insert(g).second) addComponents(glyf, offsets, g, keep, 0);
    const quint32 count = *keep.rbegin() + 1; // glyphs after the last one used are left out

    QByteArray newGlyf, newLoca;
    newLoca.reserve(qsizetype(count + 1) * 4);
    for (quint32 g = 0; g < count; ++g) {
        append32(newLoca, quint32(newGlyf.size()));
        if (keep.count(g)) {
            newGlyf.append(glyf.constData() + offsets[g], qsizetype(offsets[g + 1] - offsets[g]));
            while (newGlyf.size() % 4)
                newGlyf.append('\0');
        }
    }
    append32(newLoca, quint32(newGlyf.size()));

    const int metrics = std::min<int>(u16(hhea, 34), int(hmtx.size() / 4));
    if (metrics == 0) return {};
    const int newMetrics = std::min<int>(metrics, int(count));
    QByteArray newHmtx = hmtx.left(newMetrics * 4);
    for (int g = newMetrics; g < int(count); ++g) // left side bearings of the glyphs past the metrics
        append16(newHmtx, u16(hmtx, metrics * 4 + (g - metrics) * 2));

    put32(head, 8, 0);  // checkSumAdjustment, set below
    put16(head, 50, 1); // long offsets in loca
    put16(hhea, 34, quint16(newMetrics));
    put16(maxp, 4, quint16(count));

    struct Table {
        const char* tag;
        QByteArray data;
    };
    // Sorted by tag, as the table directory must be; cvt, fpgm and prep carry the hinting.
    std::vector<Table> out{{"cvt ", tables("cvt ")}, {"fpgm", tables("fpgm")}, {"glyf", newGlyf},
                           {"head", head},           {"hhea", hhea},           {"hmtx", newHmtx},
                           {"loca", newLoca},        {"maxp", maxp},           {"prep", tables("prep")}};
    std::erase_if(out, [](const Table& t) { return t.data.isEmpty(); });

    QByteArray font;
    const quint16 numTables = quint16(out.size());
    quint16 power = 1, log2 = 0;
    while (power * 2 <= numTables) {
        power *= 2;
        ++log2;
    }
    append32(font, 0x00010000);
    append16(font, numTables);
    append16(font, quint16(power * 16));
    append16(font, log2);
    append16(font, quint16(numTables * 16 - power * 16));
    quint32 offset = 12 + 16 * numTables;
    qsizetype headOffset = 0;
    for (const Table& t : out) {
        font.append(t.tag, 4);
        append32(font, checksum(t.data));
        append32(font, offset);
        append32(font, quint32(t.data.size()));
        if (qstrncmp(t.tag, "head", 4) == 0) headOffset = offset;
        offset += quint32((t.data.size() + 3) / 4 * 4);
    }
    for (const Table& t : out) {
        font.append(t.data);
        while (font.size() % 4)
            font.append('\0');
    }
    put32(font, headOffset + 8, 0xB1B0AFBA - checksum(font));
    return font;
}

} // namespace varnelo::report
