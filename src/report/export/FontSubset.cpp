#include "report/export/FontSubset.h"

#include <algorithm>
#include <hb-subset.h>
#include <memory>
#include <QtEndian>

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

quint32 u8(const QByteArray& t, qsizetype at) {
    return at >= 0 && at < t.size() ? quint8(t.at(at)) : 0;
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

template <auto destroy> struct HbFree {
    void operator()(auto* p) const { destroy(p); }
};
using Blob = std::unique_ptr<hb_blob_t, HbFree<hb_blob_destroy>>;
using Face = std::unique_ptr<hb_face_t, HbFree<hb_face_destroy>>;
using SubsetInput = std::unique_ptr<hb_subset_input_t, HbFree<hb_subset_input_destroy>>;

QByteArray bytesOf(hb_blob_t* blob) {
    unsigned int length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    return QByteArray(data, qsizetype(length));
}

// A font of the tables an embedded program needs: the outlines, the metrics, and for TrueType
// the hinting (cvt, fpgm, prep); names, character maps and layout tables stay out of the PDF.
Face faceOf(const FontTables& tables, Outlines outlines) {
    static constexpr const char* kTrueType[] = {"glyf", "loca", "head", "hhea", "hmtx",
                                                "maxp", "cvt ", "fpgm", "prep"};
    static constexpr const char* kCff[] = {"CFF ", "head", "hhea", "hmtx", "maxp"};
    Face builder(hb_face_builder_create());
    auto add = [&](const char* tag) {
        const QByteArray data = tables(tag);
        if (data.isEmpty()) return;
        const Blob blob(
            hb_blob_create(data.constData(), uint(data.size()), HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr));
        hb_face_builder_add_table(builder.get(), hb_tag_from_string(tag, 4), blob.get());
    };
    if (outlines == Outlines::TrueType)
        for (const char* tag : kTrueType)
            add(tag);
    else
        for (const char* tag : kCff)
            add(tag);
    const Blob font(hb_face_reference_blob(builder.get()));
    return Face(hb_face_create(font.get(), 0));
}

// CFF (Adobe TN 5176): an INDEX's entries as offsets into the table; empty when it does not fit.
// `end` is where the data after the INDEX starts.
std::vector<qsizetype> cffIndex(const QByteArray& cff, qsizetype at, qsizetype& end) {
    const quint32 count = u16(cff, at);
    if (count == 0) {
        end = at + 2;
        return {at + 2};
    }
    const int offSize = int(u8(cff, at + 2));
    if (offSize < 1 || offSize > 4) return {};
    const qsizetype offsets = at + 3, data = offsets + qsizetype(count + 1) * offSize - 1;
    std::vector<qsizetype> entries;
    for (quint32 i = 0; i <= count; ++i) {
        quint32 offset = 0;
        for (int k = 0; k < offSize; ++k)
            offset = offset << 8 | u8(cff, offsets + qsizetype(i) * offSize + k);
        if (offset < 1 || data + offset > cff.size() || (i > 0 && data + offset < entries.back())) return {};
        entries.push_back(data + offset);
    }
    end = entries.back();
    return entries;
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

Outlines outlinesOf(const FontTables& tables) {
    if (!tables("glyf").isEmpty() && !tables("loca").isEmpty()) return Outlines::TrueType;
    if (!tables("CFF ").isEmpty()) return Outlines::Cff;
    return Outlines::None;
}

QByteArray subsetFont(const FontTables& tables, const std::vector<quint32>& glyphs) {
    const Outlines outlines = outlinesOf(tables);
    if (outlines == Outlines::None) return {};
    const Face face = faceOf(tables, outlines);
    const SubsetInput input(hb_subset_input_create_or_fail());
    if (!input) return {};
    hb_set_t* keep = hb_subset_input_glyph_set(input.get());
    for (const quint32 g : glyphs)
        hb_set_add(keep, g); // glyphs the font lacks are left out
    // .notdef keeps its outline: it stands in for characters the font lacks.
    hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NOTDEF_OUTLINE);
    const Face subset(hb_subset_or_fail(face.get(), input.get()));
    if (!subset) return {};
    if (outlines == Outlines::Cff) {
        const Blob cff(hb_face_reference_table(subset.get(), HB_TAG('C', 'F', 'F', ' ')));
        return bytesOf(cff.get());
    }
    const Blob glyf(hb_face_reference_table(subset.get(), HB_TAG('g', 'l', 'y', 'f')));
    if (hb_blob_get_length(glyf.get()) == 0) return {};
    const Blob font(hb_face_reference_blob(subset.get()));
    return bytesOf(font.get());
}

std::vector<quint32> cffGlyphCids(const QByteArray& cff, int numGlyphs) {
    qsizetype names = u8(cff, 2), topDicts = 0, rest = 0; // the header's size
    if (cffIndex(cff, names, topDicts).empty()) return {};
    const std::vector<qsizetype> top = cffIndex(cff, topDicts, rest);
    if (top.size() < 2) return {};
    // The first Top DICT: operands, then their operator; only ROS (12 30) and charset (15) matter.
    bool cidKeyed = false;
    qint64 charset = 0, operand = 0;
    for (qsizetype at = top[0]; at < top[1];) {
        const quint32 b = u8(cff, at++);
        if (b == 12) {
            cidKeyed = cidKeyed || u8(cff, at) == 30;
            ++at;
        } else if (b <= 21) {
            if (b == 15) charset = operand;
        } else if (b == 28) {
            operand = qint16(u16(cff, at));
            at += 2;
        } else if (b == 29) {
            operand = qint32(u32(cff, at));
            at += 4;
        } else if (b == 30) { // a real number, up to the nibble 0xf
            while (at < top[1] && (u8(cff, at) & 0x0f) != 0x0f && (u8(cff, at) & 0xf0) != 0xf0)
                ++at;
            ++at;
        } else if (b >= 32 && b <= 246) {
            operand = qint64(b) - 139;
        } else if (b >= 247 && b <= 250) {
            operand = (qint64(b) - 247) * 256 + u8(cff, at++) + 108;
        } else if (b >= 251 && b <= 254) {
            operand = -(qint64(b) - 251) * 256 - u8(cff, at++) - 108;
        }
    }
    if (!cidKeyed) return {};
    std::vector<quint32> cids(size_t(std::max(numGlyphs, 0)), 0);
    // Charset formats 0 (a CID per glyph), 1 and 2 (ranges of consecutive CIDs); glyph 0 has none.
    const quint32 format = u8(cff, charset);
    qsizetype at = charset + 1;
    for (size_t g = 1; g < cids.size() && charset > 2 && at < cff.size();) {
        if (format == 0) {
            cids[g++] = u16(cff, at);
            at += 2;
            continue;
        }
        if (format != 1 && format != 2) break;
        const quint32 first = u16(cff, at);
        const quint32 left = format == 1 ? u8(cff, at + 2) : u16(cff, at + 2);
        at += format == 1 ? 3 : 4;
        for (quint32 k = 0; k <= left && g < cids.size(); ++k)
            cids[g++] = first + k;
    }
    return cids;
}

} // namespace varnelo::report
