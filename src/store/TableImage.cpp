// The table image codec (see TableImage.h); hand-written because the file format fixes every byte.
#include "store/TableImage.h"

#include "common/Error.h"

#include <algorithm>
#include <cstring>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace varnelo::store::image {
namespace {

// Written into each header by encodeHeader. It lies above the 1.905 limit in readFieldTable, so
// saved images are read back as Era::V191.
constexpr double kVersion = 1.91;

// Numbers in the file follow texts of any length and so may be unaligned, hence the copy instead
// of a pointer cast. The bytes 01 02 00 00 give 513.
qint32 readInt32(const char* p) {
    quint32 v;
    std::memcpy(&v, p, 4);
    return static_cast<qint32>(qFromLittleEndian(v));
}

qint16 readInt16(const char* p) {
    quint16 v;
    std::memcpy(&v, p, 2);
    return static_cast<qint16>(qFromLittleEndian(v));
}

// Swaps to little-endian before the bytes are copied, so images are the same on every platform.
void appendInt32(QByteArray& out, qint32 value) {
    const quint32 v = qToLittleEndian(static_cast<quint32>(value));
    out.append(reinterpret_cast<const char*>(&v), 4);
}

void appendInt16(QByteArray& out, qint16 value) {
    const quint16 v = qToLittleEndian(static_cast<quint16>(value));
    out.append(reinterpret_cast<const char*>(&v), 2);
}

// Length in characters up to the first zero character.
qsizetype charsBeforeZero(const char* p, qsizetype chars, int width) {
    if (width == 1) {
        const void* z = std::memchr(p, 0, size_t(chars));
        return z ? static_cast<const char*>(z) - p : chars;
    }
    // Steps by whole characters, so a zero high byte followed by a zero low byte is not taken for
    // an end: 41 00 00 01 holds two characters. The result counts characters, not bytes.
    for (qsizetype i = 0; i < chars; ++i)
        if (p[2 * i] == 0 && p[2 * i + 1] == 0) return i;
    return chars;
}

// The layouts of the older file versions differ in how texts and fixed values are framed.
enum class Era { V0, V100, V185, V191 };

// One column as the file describes it, which may differ from the table's field in size, type or
// position. readFieldTable fills all but match, which decodeImage sets by name.
struct Descriptor {
    qint16 type = 0;
    qint32 size = 0;     // fixed: value bytes
    qint32 declared = 0; // text: the stored field's declared length in characters
    ValueClass cls = ValueClass::Fixed;
    int width = 1;
    int match = -1; // the table's field, or -1 when its values are skipped
};

// A value as found in the file, before it is fitted to the table's field.
struct Slot {
    const char* data = nullptr;
    qsizetype length = 0; // bytes
    bool present = false;
};

// A cursor over the image's bytes. Neither skip nor seek checks bounds, so callers ask has()
// before they read or advance.
class Reader {
public:
    Reader(const char* begin, const char* end) : m_pos(begin), m_end(end) {}
    // Compares with the bytes that remain instead of adding to the pointer, so a huge length read
    // from the file can't run past the end; negative lengths fail too.
    bool has(qint64 n) const { return n >= 0 && n <= m_end - m_pos; }
    bool atEnd() const { return m_pos >= m_end; }
    const char* pos() const { return m_pos; }
    void seek(const char* p) { m_pos = p; }
    void skip(qint64 n) { m_pos += n; }

private:
    const char* m_pos;
    const char* m_end;
};

// Reads one value of a descriptor; false when the file ends inside it.
bool readValue(Reader& in, const Descriptor& d, Era era, Slot& slot) {
    slot = Slot();
    switch (d.cls) {
    case ValueClass::Text: {
        qint64 count = 0;
        // From V185 on a text starts with a presence byte, and an absent one ends right there,
        // with no count. This lets an empty text differ from null.
        if (era >= Era::V185) {
            if (!in.has(1)) return false;
            const bool present = *in.pos() == 1;
            in.skip(1);
            if (!present) return true;
            if (!in.has(4)) return false;
            count = std::max<qint32>(0, readInt32(in.pos()));
            in.skip(4);
            slot.present = true;
        } else {
            if (!in.has(4)) return false;
            count = std::max<qint32>(0, readInt32(in.pos()));
            in.skip(4);
            // The older layouts have no presence byte, so a count of 0 or 1 is read as null.
            slot.present = count > 1;
            // In these older layouts one further byte stands between the count and the characters
            // of this type and belongs to neither.
            if (slot.present && d.type == qint16(FieldType::WideString)) {
                if (!in.has(1)) return false;
                in.skip(1);
            }
        }
        // Worked out in 64 bits, since a count near the 32-bit limit would overflow when doubled.
        const qint64 bytes = count * d.width;
        if (!in.has(bytes)) return false;
        if (slot.present) {
            // The value is cut at the declared length and then at its first zero, while the skip
            // below still passes all stored bytes. With count 6, declared 4 and the bytes "ab",
            // zero, "xyz", the value is "ab" and the reader moves 6 on, to the start of the next
            // value.
            const qint64 kept = std::min<qint64>(count, d.declared);
            slot.data = in.pos();
            slot.length = charsBeforeZero(in.pos(), kept, d.width) * d.width;
        }
        in.skip(bytes);
        return true;
    }
    case ValueClass::Fixed: {
        // V0 files store fixed values without a presence byte, so each one counts as present, even
        // when it is all zeros.
        if (era != Era::V0) {
            if (!in.has(1 + qint64(d.size))) return false;
            slot.present = *in.pos() == 1;
            in.skip(1);
        } else {
            if (!in.has(d.size)) return false;
            slot.present = true;
        }
        slot.data = in.pos();
        slot.length = d.size;
        in.skip(d.size);
        return true;
    }
    case ValueClass::Large: {
        if (!in.has(4)) return false;
        // A negative length is taken as 0, and a length of 0 means null; this class has no
        // separate mark for an empty value.
        const qint32 length = std::max<qint32>(0, readInt32(in.pos()));
        in.skip(4);
        if (!in.has(length)) return false;
        slot.present = length > 0;
        slot.data = in.pos();
        slot.length = length;
        in.skip(length);
        return true;
    }
    }
    return false;
}

// Canonical records can be used as they stand, Other ones must be read again value by value, and
// Incomplete means that the image ends inside the record.
enum class Scan { Canonical, Other, Incomplete };

// Whether the record at the reader is already in the table's own layout (same descriptors).
Scan scanCanonical(Reader& in, const Layout& layout) {
    // Moves the reader past the record only when every field passes. On any other result it stands
    // somewhere inside the record, so the caller has to seek back before it reads again.
    for (const FieldLayout& f : layout) {
        switch (f.cls) {
        case ValueClass::Text: {
            if (!in.has(1)) return Scan::Incomplete;
            const char p = *in.pos();
            if (p == 0) {
                in.skip(1);
                break;
            }
            if (p != 1 || !in.has(5)) return in.has(5) ? Scan::Other : Scan::Incomplete;
            const qint32 count = readInt32(in.pos() + 1);
            const int width = charWidth(f.type);
            // A count beyond the field's size needs cutting, and so does a text with a zero
            // character inside it, tested below. Neither can be done on bytes shared with the
            // image, so such records are rebuilt.
            if (count < 0 || count > f.size) return Scan::Other;
            if (!in.has(5 + qint64(count) * width)) return Scan::Incomplete;
            if (charsBeforeZero(in.pos() + 5, count, width) != count) return Scan::Other;
            in.skip(5 + qint64(count) * width);
            break;
        }
        case ValueClass::Fixed: {
            if (!in.has(1 + qint64(f.size))) return Scan::Incomplete;
            const char p = *in.pos();
            if (p == 0) {
                // A null fixed value must be all zeros, as encodeNull writes it. Leftover bytes
                // behind a null send the record to be rebuilt, which clears them.
                const char* v = in.pos() + 1;
                if (std::any_of(v, v + f.size, [](char c) { return c != 0; })) return Scan::Other;
            } else if (p != 1) {
                return Scan::Other;
            }
            in.skip(1 + qint64(f.size));
            break;
        }
        case ValueClass::Large: {
            if (!in.has(4)) return Scan::Incomplete;
            const qint32 length = readInt32(in.pos());
            // readValue treats a negative length as null, but locate would use it as it is and
            // step backwards, so it must not stay in a kept record.
            if (length < 0) return Scan::Other;
            if (!in.has(4 + qint64(length))) return Scan::Incomplete;
            in.skip(4 + qint64(length));
            break;
        }
        }
    }
    return Scan::Canonical;
}

// Turns a value from the file into the table's own form. The slot's type must equal the field's,
// which decodeImage ensures when it picks the sources; only the sizes may differ.
void appendFitted(QByteArray& out, const FieldLayout& f, const Slot& s) {
    if (!s.present) {
        out.append(encodeNull(f));
        return;
    }
    switch (f.cls) {
    case ValueClass::Text: {
        const int width = charWidth(f.type);
        // Cuts by whole characters: 10 bytes of a two-byte text are 5 characters, and a field of
        // size 3 keeps 3 of them, or 6 bytes.
        const qsizetype chars = std::min<qsizetype>(s.length / width, f.size);
        out.append(encodeText(f, s.data, chars * width));
        break;
    }
    case ValueClass::Fixed:
        out.append(encodeFixed(f, s.data, s.length));
        break;
    case ValueClass::Large:
        out.append(encodeLarge(s.data, s.length));
        break;
    }
}

} // namespace

// The class decides how many bytes a value takes, in reading as well as in writing. A type moved
// to another class would shift all later values of a record.
ValueClass valueClass(qint16 type) {
    switch (type) {
    case 1:
    case 20:
    case 22:
        return ValueClass::Text;
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 25:
        return ValueClass::Large;
    default:
        return ValueClass::Fixed;
    }
}

int charWidth(qint16 type) {
    return type == qint16(FieldType::WideString) ? 2 : 1;
}

// Keeps the order of the field list, so one index serves for both the fields and the layout.
Layout layoutOf(const QList<FieldDef>& fields) {
    Layout layout;
    layout.reserve(size_t(fields.size()));
    for (const FieldDef& def : fields)
        layout.push_back({def.type, std::max<qint32>(0, def.size), valueClass(def.type)});
    return layout;
}

// Walks from the first field, because texts and large values vary in length, so later fields cost
// more to find. There are no bounds checks: the record must be complete and in this layout. With a
// 4-byte fixed field followed by the text "abc", field 1 has offset 5, its characters start at
// byte 10, and its length is 8. The data pointer refers into the record's buffer and is good only
// as long as that buffer.
ValueRef locate(const Layout& layout, const QByteArray& record, int field) {
    const char* base = record.constData();
    qsizetype pos = 0;
    ValueRef ref;
    for (int i = 0; i <= field; ++i) {
        const FieldLayout& f = layout[size_t(i)];
        ref.offset = pos;
        const char* p = base + pos;
        switch (f.cls) {
        case ValueClass::Text:
            ref.present = p[0] == 1;
            // The count follows the flag only when the text is present; a null text is the flag
            // byte alone.
            ref.data = p + (ref.present ? 5 : 1);
            ref.dataLength = ref.present ? qsizetype(readInt32(p + 1)) * charWidth(f.type) : 0;
            ref.length = (ref.present ? 5 : 1) + ref.dataLength;
            break;
        case ValueClass::Fixed:
            ref.present = p[0] == 1;
            ref.data = p + 1;
            // The size is given for a null too, so callers must test present before they use the
            // bytes.
            ref.dataLength = f.size;
            ref.length = 1 + f.size;
            break;
        case ValueClass::Large:
            ref.dataLength = readInt32(p);
            ref.present = ref.dataLength > 0;
            ref.data = p + 4;
            ref.length = 4 + ref.dataLength;
            break;
        }
        pos += ref.length;
    }
    return ref;
}

// A null text shrinks to one byte, but a null fixed value keeps its full width, so locate can step
// over it without looking at the flag. A null large value is a zero length.
QByteArray encodeNull(const FieldLayout& f) {
    switch (f.cls) {
    case ValueClass::Text:
        return QByteArray(1, '\0');
    case ValueClass::Fixed:
        return QByteArray(1 + qsizetype(f.size), '\0');
    case ValueClass::Large:
        return QByteArray(4, '\0');
    }
    return {};
}

// The caller passes whole characters, no more than the field's size. The stored count is in
// characters: 6 bytes of a two-byte text are written as 3.
QByteArray encodeText(const FieldLayout& f, const char* chars, qsizetype bytes) {
    QByteArray out;
    out.reserve(5 + bytes);
    out.append('\1');
    appendInt32(out, qint32(bytes / charWidth(f.type)));
    out.append(chars, bytes);
    return out;
}

// Starts from zeros, so a short value is padded at its end: 2 bytes in a field of size 4 give the
// flag, the 2 bytes and 2 zeros. With a count of 0 the source pointer is not touched.
QByteArray encodeFixed(const FieldLayout& f, const char* bytes, qsizetype count) {
    QByteArray out(1 + qsizetype(f.size), '\0');
    out[0] = '\1';
    if (count > 0) std::memcpy(out.data() + 1, bytes, size_t(std::min<qsizetype>(count, f.size)));
    return out;
}

// An empty value comes out the same as encodeNull's form and reads back as null.
QByteArray encodeLarge(const char* bytes, qsizetype count) {
    QByteArray out;
    appendInt32(out, qint32(count));
    out.append(bytes, count);
    return out;
}

// The fields are joined in layout order with nothing between them, as locate expects.
QByteArray nullRecord(const Layout& layout) {
    QByteArray out;
    for (const FieldLayout& f : layout)
        out.append(encodeNull(f));
    return out;
}

// Fixes the order that readFieldTable reads: the mark, the version, the field count, then size,
// type, name length and name for each field.
QByteArray encodeHeader(const QList<FieldDef>& fields) {
    QByteArray out("Ver");
    quint64 bits;
    std::memcpy(&bits, &kVersion, 8);
    bits = qToLittleEndian(bits);
    out.append(reinterpret_cast<const char*>(&bits), 8);
    appendInt32(out, qint32(fields.size()));
    for (const FieldDef& def : fields) {
        // The name length is one byte's worth in the file; longer names cannot be stored.
        const QByteArray name = toAnsi(def.name).left(254);
        appendInt32(out, def.size);
        appendInt16(out, def.type);
        // The length includes the closing zero. A name cut to 254 bytes is written as 255, the
        // largest length that readFieldTable accepts.
        appendInt16(out, qint16(name.size() + 1));
        out.append(name);
        out.append('\0');
    }
    return out;
}

namespace {

// The header and the field table; the descriptors read before a cut, if the file is cut.
struct FieldTable {
    Era era = Era::V0;
    double version = 0; // as written; 0 without a header
    // The descriptor and the name at the same index belong together.
    std::vector<Descriptor> descriptors;
    QStringList names;
    bool complete = false;
};

// Each early return hands back what was read so far with complete still false. describe can show
// such a partial table, while decodeImage takes no rows from it.
FieldTable readFieldTable(Reader& in) {
    FieldTable table;
    if (!in.has(3)) return table;
    // Without the mark nothing is skipped: the same bytes are read again below as the field count,
    // and the era stays V0.
    if (std::memcmp(in.pos(), "Ver", 3) == 0) {
        if (!in.has(11)) return table;
        double version;
        std::memcpy(&version, in.pos() + 3, 8);
        if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN) {
            quint64 bits;
            std::memcpy(&bits, &version, 8);
            bits = qFromLittleEndian(bits);
            std::memcpy(&version, &bits, 8);
        }
        in.skip(11);
        table.version = version;
        // Written as a negated test so that NaN is caught as well. Such versions are handled as
        // V100, while table.version keeps the number as it was written.
        if (!(version >= 1.0)) version = 1.0;
        // The limits lie between the versions, so rounding in the stored double doesn't matter:
        // 1.9 gives V185 and 1.91 gives V191.
        table.era = version >= 1.905 ? Era::V191 : version >= 1.85 ? Era::V185 : Era::V100;
    }

    if (!in.has(4)) return table;
    const qint32 count = readInt32(in.pos());
    in.skip(4);
    // The count is not trusted for any allocation; a count that is too large ends at the check for
    // the next 8 bytes. A zero or negative count leaves the table empty and so not complete.
    for (qint32 i = 0; i < count; ++i) {
        if (!in.has(8)) return table;
        Descriptor d;
        d.size = readInt32(in.pos());
        d.type = readInt16(in.pos() + 4);
        const qint16 nameLength = readInt16(in.pos() + 6);
        in.skip(8);
        if (nameLength > 255) throw Error(u"Invalid stream format"_s);
        const qint64 nameBytes = std::max<qint16>(0, nameLength);
        if (!in.has(nameBytes)) return table;
        table.names << fromAnsi(in.pos(), charsBeforeZero(in.pos(), nameBytes, 1));
        in.skip(nameBytes);
        d.cls = valueClass(d.type);
        d.width = charWidth(d.type);
        // Before V191 the size of a type 1 field is one more than its usable length: a stored 21
        // allows 20 characters, but in a V191 file 21.
        d.declared = std::max<qint32>(0, d.size - (d.type == 1 && table.era < Era::V191 ? 1 : 0));
        d.size = std::max<qint32>(0, d.size);
        table.descriptors.push_back(d);
    }
    table.complete = !table.descriptors.empty();
    return table;
}

} // namespace

// Works on a cut image as well and lists the fields read before the cut. Text sizes are given as
// the usable length, after the correction for older versions.
ImageLayout describe(const QByteArray& image) {
    Reader in(image.constData(), image.constData() + image.size());
    const FieldTable table = readFieldTable(in);
    ImageLayout layout;
    layout.version = table.version;
    for (size_t i = 0; i < table.descriptors.size(); ++i) {
        const Descriptor& d = table.descriptors[i];
        layout.fields.append(
            {table.names.at(qsizetype(i)), d.type, d.cls == ValueClass::Text ? d.declared : d.size, {}});
    }
    return layout;
}

std::vector<Row> decodeImage(const QList<FieldDef>& fields, const Layout& layout, const QByteArray& image) {
    std::vector<Row> rows;
    Reader in(image.constData(), image.constData() + image.size());
    FieldTable table = readFieldTable(in);
    if (!table.complete) return rows;
    const Era era = table.era;
    std::vector<Descriptor>& descriptors = table.descriptors;
    for (size_t i = 0; i < descriptors.size(); ++i)
        for (qsizetype f = 0; f < fields.size(); ++f)
            if (fields[f].name.compare(table.names.at(qsizetype(i)), Qt::CaseInsensitive) == 0) {
                // Names match without regard to case, and the first field of that name is taken.
                // Descriptors without a match keep -1; their values are still read, to get past
                // them, but not used.
                descriptors[i].match = int(f);
                break;
            }

    // Where each of the table's fields takes its value from; the last matching descriptor wins.
    std::vector<int> source(layout.size(), -1);
    // A field whose descriptor has another type gets no source, so its values become null instead
    // of being converted.
    for (size_t i = 0; i < descriptors.size(); ++i)
        if (descriptors[i].match >= 0 && descriptors[i].type == layout[size_t(descriptors[i].match)].type)
            source[size_t(descriptors[i].match)] = int(i);

    // Only when the version, the number of fields, their order, types and sizes all agree can a
    // record's bytes serve as a row unchanged. One difference sends all records through readValue.
    bool sameLayout = era == Era::V191 && descriptors.size() == layout.size();
    for (size_t i = 0; sameLayout && i < descriptors.size(); ++i)
        sameLayout = descriptors[i].match == int(i) && descriptors[i].type == layout[i].type &&
                     descriptors[i].size == layout[i].size;

    // Reused for every record; readValue resets a slot before it fills it, so nothing carries over
    // from the record before.
    std::vector<Slot> values(descriptors.size());
    qint32 id = 0;
    while (!in.atEnd()) {
        const char* start = in.pos();
        if (sameLayout) {
            const Scan scan = scanCanonical(in, layout);
            // A record cut off by the end of the image is dropped, and the rows before it are
            // kept.
            if (scan == Scan::Incomplete) break;
            if (scan == Scan::Canonical) {
                if (rows.empty()) // a guess from the first record's size; the vector grows as needed
                    rows.reserve(size_t((image.constData() + image.size() - start) / (in.pos() - start)) + 1);
                // The row refers to the image's bytes without copying them. The division above
                // can't be by zero, since each field of a canonical record takes at least one
                // byte.
                rows.push_back({QByteArray::fromRawData(start, in.pos() - start), ++id});
                continue;
            }
            // The scan may have stopped halfway through the record, so reading starts over at its
            // first byte.
            in.seek(start);
        }
        bool complete = true;
        for (size_t i = 0; i < descriptors.size() && complete; ++i)
            complete = readValue(in, descriptors[i], era, values[i]);
        // A record of no bytes (only empty fixed values, no presence bytes) would repeat forever.
        if (!complete || in.pos() == start) break;
        // A rebuilt record owns its bytes, so one result can hold both such rows and slices of the
        // image.
        QByteArray record;
        // Goes by the table's fields, not the file's, so the record gets the table's order; a
        // field without a source is given an empty slot, which is written as null.
        for (size_t f = 0; f < layout.size(); ++f)
            appendFitted(record, layout[f], source[f] >= 0 ? values[size_t(source[f])] : Slot());
        rows.push_back({std::move(record), ++id});
    }
    return rows;
}

QByteArray toAnsi(QStringView text) {
    // One encoder per thread avoids both locking and setting it up for each call. Being stateless,
    // it carries nothing from one text to the next.
    thread_local QStringEncoder encoder("windows-1254", QStringConverter::Flag::Stateless);
    QByteArray bytes = encoder.encode(text);
    // The converter marks characters the code page lacks with SUB; the system's own conversion
    // gives a question mark.
    if (bytes.contains('\x1a') && !text.contains(QChar(0x1a))) bytes.replace('\x1a', '?');
    return bytes;
}

// Converts exactly count bytes, zeros included, so a caller with padded text has to cut it first,
// as readFieldTable does with charsBeforeZero.
QString fromAnsi(const char* bytes, qsizetype count) {
    thread_local QStringDecoder decoder("windows-1254", QStringConverter::Flag::Stateless);
    return decoder.decode(QByteArrayView(bytes, count));
}

} // namespace varnelo::store::image

namespace varnelo::store {

// The error for an overlong field name passes through to the caller; an image that is merely cut
// gives a shorter list.
ImageLayout describeImage(const QByteArray& image) {
    return image::describe(image);
}

} // namespace varnelo::store
