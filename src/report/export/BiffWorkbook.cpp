/*
 * Collects the cells, styles, strings and pictures of one worksheet in memory and turns them into
 * the record stream of an .xls file. Fonts, number formats and cell styles are kept as lists with
 * a lookup beside them, so an equal request gets the index it had before; a caller asks for a font
 * and a format, builds a style from their indices and passes the style's index with each cell.
 * Saving writes the workbook-wide records first, then the shared strings and their index, then the
 * sheet, and wraps the stream in a compound file. Absolute stream offsets are stored along the
 * way, so the order of writing matters.
 */
#include "report/export/BiffWorkbook.h"

#include "report/export/BiffDrawing.h"
#include "report/export/Cfb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <QCryptographicHash>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace varnelo::report::xls {

namespace {

// Record types.
enum : quint16 {
    kBof = 0x0809,
    kEof = 0x000A,
    kCodepage = 0x0042,
    kWindow1 = 0x003D,
    kDateMode = 0x0022,
    kFont = 0x0031,
    kFormat = 0x041E,
    kXf = 0x00E0,
    kStyle = 0x0293,
    kPalette = 0x0092,
    kBoundSheet = 0x0085,
    kSst = 0x00FC,
    kContinue = 0x003C,
    kExtSst = 0x00FF,
    kDimensions = 0x0200,
    kColInfo = 0x007D,
    kRow = 0x0208,
    kLabelSst = 0x00FD,
    kNumber = 0x0203,
    kRk = 0x027E,
    kBlank = 0x0201,
    kMulBlank = 0x00BE,
    kWindow2 = 0x023E,
    kMergedCells = 0x00E5,
};

// Counts a record's body only; the 4 bytes of type and size come on top.
constexpr qsizetype kMaxRecordData = 8224;
// Must equal the number of XF records globals() writes before m_xfs, because style() adds it to a
// position in m_xfs to get the XF index.
constexpr int kFixedXfs = 16; // 15 style XFs and the default cell XF
constexpr int kMaxCellText = 32767;

// The default palette, indices 8..63.
constexpr std::array<QRgb, 56> kDefaultPalette = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x800000, 0x008000,
    0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080, 0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF,
    0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF, 0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000,
    0x008080, 0x0000FF, 0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696, 0x003366, 0x339966,
    0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333};

// A growing little-endian byte buffer, used both for single record bodies and for the whole
// stream.
class Out {
public:
    explicit Out(qsizetype reserve = 0) { d.reserve(reserve); }
    void u8(quint8 v) { d.append(char(v)); }
    void u16(quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        d.append(b, 2);
    }
    void u32(quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        d.append(b, 4);
    }
    void f64(double v) {
        quint64 bits;
        std::memcpy(&bits, &v, 8);
        char b[8];
        qToLittleEndian(bits, b);
        d.append(b, 8);
    }
    void bytes(const QByteArray& b) { d.append(b); }
    // Writes type, size and body without splitting, so the body has to stay within kMaxRecordData.
    // The shared strings can outgrow that and are therefore split by hand in save().
    void record(quint16 type, const QByteArray& body) {
        u16(type);
        u16(quint16(body.size()));
        d.append(body);
    }
    qsizetype size() const { return d.size(); }
    QByteArray d;
};

// True when every character fits in one byte, which lets the string be stored at half the size; an
// empty string counts as compressible.
bool isCompressible(const QString& s) {
    for (QChar c : s)
        if (c.unicode() > 0xFF) return false;
    return true;
}

// With `high` false each character is cut to its low byte, so the caller must have checked
// isCompressible() first.
void chars(Out& o, QStringView s, bool high) {
    for (QChar c : s)
        if (high)
            o.u16(c.unicode());
        else
            o.u8(quint8(c.unicode()));
}

// ShortXLUnicodeString (8-bit count) or XLUnicodeString (16-bit count).
void unicodeString(Out& o, QString s, bool longCount) {
    // 255 is also the largest count the 8-bit form can hold, so the cast below loses nothing.
    s.truncate(255); // names and number formats; Excel allows no longer ones
    const bool high = !isCompressible(s);
    if (longCount)
        o.u16(quint16(s.size()));
    else
        o.u8(quint8(s.size()));
    o.u8(high ? 1 : 0);
    chars(o, s, high);
}

QByteArray bof(quint16 kind) {
    Out b;
    b.u16(0x0600);
    b.u16(kind);
    b.u16(0x0DBB);
    b.u16(0x07CC);
    b.u32(0);
    b.u32(6);
    return b.d;
}

// The body doubles as the lookup key in font(). The colour arrives as an index instead of being
// looked up here, because globals() is const and must not claim palette slots for the default
// font.
QByteArray fontBody(const FontSpec& f, quint16 icv) {
    Out b;
    // 20 to 8191 twips is 1 pt to about 409.5 pt.
    b.u16(quint16(std::clamp(f.twips, 20, 8191)));
    // Bit 0 is reserved, but older readers take it for bold, as Excel writes it.
    b.u16(quint16((f.bold ? 0x01 : 0) | (f.italic ? 0x02 : 0) | (f.strikeOut ? 0x08 : 0)));
    b.u16(icv);
    b.u16(f.bold ? 700 : 400);
    b.u16(0);
    b.u8(f.underline ? 1 : 0);
    b.u8(0);
    b.u8(0);
    b.u8(0);
    unicodeString(b, f.name.isEmpty() ? u"Arial"_s : f.name, false);
    return b.d;
}

// An XF body ([MS-XLS] 2.4.353): fonts, format, alignment, borders and pattern.
QByteArray xfBody(quint16 font, quint16 format, bool styleXf, quint8 align, quint8 rotation, quint32 border1,
                  quint32 border2, quint16 colors) {
    Out b;
    b.u16(font);
    b.u16(format);
    b.u16(styleXf ? 0xFFF5 : 0x0001);
    b.u8(align);
    b.u8(rotation);
    b.u8(0);
    b.u8(styleXf ? 0x00 : 0xFC);
    b.u32(border1);
    b.u32(border2);
    b.u16(colors);
    return b.d;
}

// The RK form of v when one exists: a 30-bit integer, an integer / 100, or a double whose low
// 34 bits are zero.
bool toRk(double v, quint32& rk) {
    // Infinity has zero low bits and would otherwise pass the last test as an RK value.
    if (!std::isfinite(v)) return false;
    constexpr double lo = -536870912.0, hi = 536870911.0;
    // Bit 1 of an RK marks an integer and bit 0 a value to be divided by 100; the number sits
    // above them. 5 becomes 5 << 2 | 2 = 22.
    if (v == std::floor(v) && v >= lo && v <= hi) {
        rk = (quint32(qint32(v)) << 2) | 2;
        return true;
    }
    const double h = v * 100;
    if (h >= lo && h <= hi) {
        const double n = std::round(h);
        // Accepted only if dividing again gives exactly the same double, so no value changes by
        // being stored short. 1.25 gives 125 and passes as 125 << 2 | 3 = 503; 0.125 gives 12.5,
        // rounds to 13 and fails.
        if (n / 100.0 == v) {
            rk = (quint32(qint32(n)) << 2) | 3;
            return true;
        }
    }
    quint64 bits;
    std::memcpy(&bits, &v, 8);
    // The upper 32 bits alone then carry the double, and their two lowest bits are zero, which is
    // what marks this form. 0.125 is stored this way as 0x3FC00000; 1/3 fits none of the forms.
    if ((bits & 0x3FFFFFFFFull) == 0) {
        rk = quint32(bits >> 32);
        return true;
    }
    return false;
}

} // namespace

Workbook::Workbook() {
    m_palette = kDefaultPalette;
}

// Returns an index from 8 to 63: an exact match if there is one, else a free slot overwritten with
// the colour, else the nearest colour. It changes m_palette, so the palette can only be written
// after the last style has been made.
quint8 Workbook::colorIndex(QRgb color) {
    // Palette entries carry no alpha, so an opaque 0xFF000000 would never match black without
    // this.
    color &= 0xFFFFFF;
    for (size_t i = 0; i < m_palette.size(); ++i)
        if (m_palette[i] == color) {
            // Marks the slot as taken, so that a later new colour does not overwrite one that a
            // font or style already refers to.
            m_paletteUsed[i] = true;
            return quint8(8 + i);
        }
    // A free slot takes the colour: first the entries that repeat others (32..39), then from the end.
    for (size_t i = 24; i < 32; ++i)
        if (!m_paletteUsed[i]) {
            m_palette[i] = color;
            m_paletteUsed[i] = true;
            return quint8(8 + i);
        }
    for (size_t i = m_palette.size(); i-- > 0;)
        if (!m_paletteUsed[i]) {
            m_palette[i] = color;
            m_paletteUsed[i] = true;
            return quint8(8 + i);
        }
    // All 56 slots are in use: take the smallest squared RGB distance, the lower slot on a tie.
    size_t best = 0;
    int bestDistance = INT_MAX;
    for (size_t i = 0; i < m_palette.size(); ++i) {
        const int dr = qRed(m_palette[i]) - qRed(color), dg = qGreen(m_palette[i]) - qGreen(color),
                  db = qBlue(m_palette[i]) - qBlue(color);
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) bestDistance = d, best = i;
    }
    return quint8(8 + best);
}

// The colour is part of the body, so one typeface in two colours makes two fonts.
int Workbook::font(const FontSpec& spec) {
    const QByteArray body = fontBody(spec, colorIndex(spec.color));
    if (const auto it = m_fontIndex.constFind(body); it != m_fontIndex.cend()) return it.value();
    // The four default fonts written by globals() are 0 to 3, so the first font added here is 5.
    const int index = 5 + int(m_fonts.size()); // index 4 does not exist
    m_fonts << body;
    m_fontIndex.insert(body, index);
    return index;
}

int Workbook::numberFormat(const QString& code) {
    if (code.isEmpty() || code == u"General"_s) return 0;
    if (const auto it = m_formatIndex.constFind(code); it != m_formatIndex.cend()) return it.value();
    // globals() numbers the FORMAT records by the same rule, so m_formats must keep its order.
    const int index = 164 + int(m_formats.size());
    m_formats << code;
    m_formatIndex.insert(code, index);
    return index;
}

// The font and number format must be indices this workbook returned; they go into the record as
// they are.
int Workbook::style(const CellStyle& s) {
    // Horizontal alignment in bits 0 to 2, wrapping in bit 3, vertical alignment from bit 4.
    // Centred both ways with wrapping is 2 | 8 | 1 << 4 = 0x1A; the defaults give 0x20, as in the
    // fixed XFs.
    const quint8 align = quint8((s.hAlign & 7) | (s.wrap ? 0x08 : 0) | ((s.vAlign & 7) << 4));
    // A missing line gets colour 0 whatever its colour says, so it takes no palette slot and does
    // not make otherwise equal styles differ.
    auto icv = [&](const BorderLine& b) -> quint32 {
        return b.style == Border::None ? 0 : colorIndex(b.color);
    };
    const quint32 border1 = quint32(s.left.style) | quint32(s.right.style) << 4 | quint32(s.top.style) << 8 |
                            quint32(s.bottom.style) << 12 | icv(s.left) << 16 | icv(s.right) << 23;
    const quint32 border2 = icv(s.top) | icv(s.bottom) << 7 | (s.filled ? 1u << 26 : 0u);
    // 64 and 65 lie outside the palette's 8 to 63; an unfilled style carries the same pair as the
    // fixed XFs, and its fill colour is ignored.
    const quint16 colors = s.filled ? quint16(colorIndex(s.fill) | 64 << 7) : quint16(64 | 65 << 7);
    const QByteArray body =
        xfBody(quint16(s.font), quint16(s.numberFormat), false, align, s.rotation, border1, border2, colors);
    if (const auto it = m_xfIndex.constFind(body); it != m_xfIndex.cend()) return it.value();
    const int index = kFixedXfs + int(m_xfs.size());
    m_xfs << body;
    m_xfIndex.insert(body, index);
    return index;
}

// Columns out of range are ignored. 70 px becomes 70 * 256 / 7 = 2560, ten characters.
void Workbook::setColumnWidth(int column, int px) {
    if (column < 0 || column >= kMaxColumns) return;
    // Columns skipped over get width 0, and sheet() writes that width like the others.
    if (size_t(column) >= m_columnWidths.size()) m_columnWidths.resize(column + 1, 0);
    // A character of the default font (Arial 10) is 7 px wide.
    m_columnWidths[column] = quint16(std::clamp(px * 256 / 7, 0, 255 * 256));
}

void Workbook::setRowHeight(int row, int px) {
    if (row < 0 || row >= kMaxRows) return;
    // A height of 0 marks a row that was never sized; sheet() relies on it.
    if (size_t(row) >= m_rowHeights.size()) m_rowHeights.resize(row + 1, 0);
    // The lower bound of 1 keeps a sized row distinct from an unset one; the upper bound is
    // reached at 546 px.
    m_rowHeights[row] = quint16(std::clamp(px * 15, 1, 8190)); // 1 px = 0.75 pt = 15 twips
}

// Equal texts share one entry in m_strings and the cell keeps only its index. Row and column must
// lie within kMaxRows and kMaxColumns; unlike the size setters, this does not check them.
void Workbook::setText(int row, int column, const QString& text, int xf) {
    const QString s = text.size() > kMaxCellText ? text.left(kMaxCellText) : text;
    quint32 index;
    if (const auto it = m_stringIndex.constFind(s); it != m_stringIndex.cend()) {
        index = it.value();
    } else {
        index = quint32(m_strings.size());
        m_strings << s;
        m_stringIndex.insert(s, index);
    }
    // Counts every text cell, repeated texts included; the SST record states this total beside the
    // number of distinct strings.
    ++m_stringRefs;
    // `type` decides which member of the union sheet() reads, so the member set next has to match
    // it.
    Cell c{quint32(row), quint16(column), quint16(xf), CellType::Text, {}};
    c.sst = index;
    m_cells.push_back(c);
}

// The value stays a double here; sheet() picks the short or the full record for it.
void Workbook::setNumber(int row, int column, double value, int xf) {
    Cell c{quint32(row), quint16(column), quint16(xf), CellType::Number, {}};
    c.number = value;
    m_cells.push_back(c);
}

void Workbook::setBlank(int row, int column, int xf) {
    Cell c{quint32(row), quint16(column), quint16(xf), CellType::Blank, {}};
    c.sst = 0;
    m_cells.push_back(c);
}

// First and last are both inside the range. The order changes to rows, then columns, which is how
// the record lists them.
void Workbook::merge(int firstRow, int firstColumn, int lastRow, int lastColumn) {
    m_merges.push_back({quint16(firstRow), quint16(lastRow), quint16(firstColumn), quint16(lastColumn)});
}

bool Workbook::addPicture(const QByteArray& png, const PictureAnchor& anchor) {
    if (m_pictures.size() >= size_t(kMaxPictures)) return false;
    // Any 16-byte digest will do for the uid: it only has to tell pictures apart.
    const QByteArray uid = QCryptographicHash::hash(png, QCryptographicHash::Md5);
    auto known = m_blipIndex.constFind(uid);
    if (known == m_blipIndex.cend()) {
        // The index is the position in m_blips, m_blipUids and m_blipRefs alike, so the three
        // lists must grow together.
        known = m_blipIndex.insert(uid, int(m_blips.size()));
        m_blips << png;
        m_blipUids << uid;
        m_blipRefs << 0;
    }
    // Counts the places that show this image; the count is stored with it in the drawing group.
    ++m_blipRefs[*known];
    m_pictures.push_back({*known, anchor});
    return true;
}

QByteArray Workbook::globals() const {
    Out o(4096 + m_strings.size() * 24);
    o.record(kBof, bof(0x0005));
    o.record(kCodepage, QByteArray("\xB0\x04", 2)); // 1200: UTF-16
    {
        Out w;
        for (quint16 v : {0, 0, 0x25BC, 0x1572, 0x0038, 0, 0, 1, 0x0258})
            w.u16(v);
        o.record(kWindow1, w.d);
    }
    o.record(kDateMode, QByteArray("\0\0", 2)); // serials count from 1899-12-30
    // 0x7FFF is no palette index, so the default font depends on no slot.
    const QByteArray defaultFont = fontBody(FontSpec{}, 0x7FFF);
    for (int i = 0; i < 4; ++i)
        o.record(kFont, defaultFont);
    for (const QByteArray& f : m_fonts)
        o.record(kFont, f);
    for (qsizetype i = 0; i < m_formats.size(); ++i) {
        Out f;
        f.u16(quint16(164 + i));
        unicodeString(f, m_formats[i], true);
        o.record(kFormat, f.d);
    }
    // 15 style XFs (Normal and the built-in styles), then the default cell XF.
    for (int i = 0; i < 15; ++i)
        o.record(kXf, xfBody(i == 0 ? 0 : quint16((i + 1) / 2 < 3 ? (i + 1) / 2 : 0), 0, true, 0x20, 0, 0, 0,
                             quint16(64 | 65 << 7)));
    // This is XF 15, which the sheet's column and row records refer to; the styles made by style()
    // follow from 16 on.
    o.record(kXf, xfBody(0, 0, false, 0x20, 0, 0, 0, quint16(64 | 65 << 7)));
    for (const QByteArray& xf : m_xfs)
        o.record(kXf, xf);
    o.record(kStyle, QByteArray("\x00\x80\x00\xFF", 4)); // built-in Normal on XF 0
    {
        Out p;
        // All 56 entries are written in slot order, since an index is 8 plus the position in this
        // list.
        p.u16(56);
        for (QRgb c : m_palette) {
            p.u8(quint8(qRed(c)));
            p.u8(quint8(qGreen(c)));
            p.u8(quint8(qBlue(c)));
            p.u8(0);
        }
        o.record(kPalette, p.d);
    }
    return o.d;
}

QByteArray Workbook::save(const QString& sheetName) const {
    // The globals come first; the sheet's offset in BOUNDSHEET is known once SST is written.
    Out o;
    // `o` holds the stream from its first byte, so o.size() is a stream offset throughout; nothing
    // may be put in front later.
    o.bytes(globals());

    QString name = sheetName;
    for (QChar bad : {u'[', u']', u':', u'*', u'?', u'/', u'\\'})
        name.remove(bad);
    // Trimmed after the removal, which can expose spaces: "[ Sales ]" ends up as "Sales".
    name = name.trimmed().left(31);
    if (name.isEmpty()) name = u"Sayfa1"_s;
    const qsizetype boundSheetAt = o.size();
    {
        Out s;
        s.u32(0); // patched below
        s.u8(0);
        s.u8(0);
        unicodeString(s, name, false);
        o.record(kBoundSheet, s.d);
    }
    if (!m_pictures.empty()) {
        std::vector<drawing::Blip> blips;
        for (qsizetype i = 0; i < m_blips.size(); ++i)
            blips.push_back({m_blips[i], m_blipUids[i], m_blipRefs[i]});
        o.bytes(drawing::drawingGroupRecords(blips, m_pictures.size()));
    }

    // SST: strings split over CONTINUE records at 8224 bytes, a string's header never split.
    const quint32 unique = quint32(m_strings.size());
    // At least 8 strings per bucket, and more when there are many, so that EXTSST fits in one
    // record: 2000 strings give 16 per bucket, 125 buckets and 1002 bytes.
    const quint16 perBucket = quint16(std::max<quint32>(8, (unique + 127) / 128));
    // Locates the first string of a bucket: its position in the stream, and its offset from the
    // start of the record that holds it, header included. The very first string follows the 4-byte
    // header and two 4-byte counts, so its offset is 12.
    struct Bucket {
        quint32 position;
        quint16 offset;
    };
    std::vector<Bucket> buckets;
    {
        Out rec(kMaxRecordData);
        quint16 recType = kSst;
        // Where the pending record's header will go. It holds only while nothing but flush()
        // appends to `o`.
        qsizetype recStart = o.size();
        rec.u32(m_stringRefs);
        rec.u32(unique);
        auto flush = [&] {
            o.u16(recType);
            o.u16(quint16(rec.size()));
            o.bytes(rec.d);
            rec.d.clear();
            recType = kContinue;
            recStart = o.size();
        };
        for (quint32 i = 0; i < unique; ++i) {
            const QString& s = m_strings[i];
            const bool high = !isCompressible(s);
            const int width = high ? 2 : 1;
            // The 3 header bytes must fit together with at least one character, or alone for an
            // empty string. This comes before the bucket is noted, so that the bucket points into
            // the record the string really starts in.
            if (rec.size() + 3 + (s.isEmpty() ? 0 : width) > kMaxRecordData) flush();
            if (i % perBucket == 0)
                buckets.push_back({quint32(recStart + 4 + rec.size()), quint16(4 + rec.size())});
            // The length of the whole string, even if part of it lands in later records.
            rec.u16(quint16(s.size()));
            rec.u8(high ? 1 : 0);
            qsizetype done = 0;
            while (done < s.size()) {
                // Whole characters only: with 5 bytes left, two-byte text takes 2 characters and
                // leaves a byte unused, so no character is split.
                const qsizetype room = (kMaxRecordData - rec.size()) / width;
                // The record is full in mid-string. After the flush and the width byte, the next
                // pass finds room for (8224 - 1) / 2 = 4111 two-byte characters.
                if (room == 0) {
                    flush();
                    rec.u8(high ? 1 : 0); // a continued string restates its character width
                    continue;
                }
                const qsizetype n = std::min(room, s.size() - done);
                chars(rec, QStringView(s).mid(done, n), high);
                done += n;
            }
        }
        // Writes the last record; without any strings this is an SST holding two zero counts.
        flush();
    }
    {
        Out e;
        e.u16(perBucket);
        for (const Bucket& b : buckets) {
            e.u32(b.position);
            e.u16(b.offset);
            e.u16(0);
        }
        o.record(kExtSst, e.d);
    }
    o.record(kEof, {});

    const qsizetype sheetOffset = o.size();
    // The 4 bytes skipped are BOUNDSHEET's type and size; the sheet's offset is the first field of
    // its body.
    qToLittleEndian(quint32(sheetOffset), o.d.data() + boundSheetAt + 4);
    o.bytes(sheet());
    return cfb::singleStreamFile(u"Workbook"_s, std::move(o.d));
}

QByteArray Workbook::sheet() const {
    // Cells arrive in any order and this method is const, so a copy is sorted. The loops below
    // depend on row order, then column order.
    std::vector<Cell> cells = m_cells;
    std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    // Both counts end up one past the last row and column that has a size or a cell.
    quint32 rows = quint32(m_rowHeights.size());
    quint16 columns = quint16(m_columnWidths.size());
    for (const Cell& c : cells) {
        rows = std::max(rows, c.row + 1);
        columns = std::max<quint16>(columns, quint16(c.column + 1));
    }
    Out o(qsizetype(cells.size()) * 14 + qsizetype(rows) * 20 + 4096);
    o.record(kBof, bof(0x0010));
    {
        Out d;
        d.u32(0);
        // 32 bits wide because a full sheet has 65536 rows, one more than 16 bits can hold.
        d.u32(rows);
        d.u16(0);
        d.u16(columns);
        d.u16(0);
        o.record(kDimensions, d.d);
    }
    for (size_t c = 0; c < m_columnWidths.size(); ++c) {
        Out d;
        d.u16(quint16(c));
        d.u16(quint16(c));
        d.u16(m_columnWidths[c]);
        // The default cell XF, for cells of the column without a record of their own.
        d.u16(15);
        d.u16(0);
        d.u16(0);
        o.record(kColInfo, d.d);
    }

    // Rows in blocks of 32: the block's ROW records, then its cells.
    size_t next = 0;
    for (quint32 block = 0; block < rows; block += 32) {
        const quint32 end = std::min(rows, block + 32);
        // The loop over the rows moves `next` past the block's cells; the second loop then goes
        // over first..next again to write them.
        size_t first = next;
        for (quint32 r = block; r < end; ++r) {
            size_t from = next;
            quint16 lastColumn = 0;
            bool any = false;
            while (next < cells.size() && cells[next].row == r) {
                lastColumn = cells[next].column;
                any = true;
                ++next;
            }
            const bool sized = r < m_rowHeights.size() && m_rowHeights[r] != 0;
            // A row with neither cells nor a height gets no record.
            if (!any && !sized) continue;
            o.u16(kRow);
            o.u16(16);
            o.u16(quint16(r));
            // The first column used and one past the last; both are 0 for a row that only has a
            // height.
            o.u16(any ? cells[from].column : 0);
            o.u16(any ? quint16(lastColumn + 1) : 0);
            o.u16(sized ? m_rowHeights[r] : 255);
            o.u16(0);
            o.u16(0);
            // The two values differ in bit 0x40, set for rows with a height of their own; the
            // upper half is XF 15 in both.
            o.u32(sized ? 0x000F0140 : 0x000F0100);
        }
        // Each case advances `i` itself, because a run of blanks uses up several cells at once.
        for (size_t i = first; i < next;) {
            const Cell& c = cells[i];
            switch (c.type) {
            case CellType::Text:
                o.u16(kLabelSst);
                o.u16(10);
                o.u16(quint16(c.row));
                o.u16(c.column);
                o.u16(c.xf);
                o.u32(c.sst);
                ++i;
                break;
            case CellType::Number: {
                quint32 rk;
                // RK takes 10 bytes where NUMBER takes 14; `rk` is set only when this returns
                // true.
                if (toRk(c.number, rk)) {
                    o.u16(kRk);
                    o.u16(10);
                    o.u16(quint16(c.row));
                    o.u16(c.column);
                    o.u16(c.xf);
                    o.u32(rk);
                } else {
                    o.u16(kNumber);
                    o.u16(14);
                    o.u16(quint16(c.row));
                    o.u16(c.column);
                    o.u16(c.xf);
                    o.f64(c.number);
                }
                ++i;
                break;
            }
            case CellType::Blank: {
                // Extends the run over blanks in adjacent columns of the same row. Blanks in
                // columns 2, 3, 4 and 6 give one MULBLANK of 6 + 2 * 3 = 12 bytes, ending with
                // last column 4, and a BLANK for column 6.
                size_t j = i + 1;
                while (j < next && j - i < 256 && cells[j].type == CellType::Blank && cells[j].row == c.row &&
                       cells[j].column == cells[j - 1].column + 1)
                    ++j;
                if (j - i == 1) {
                    o.u16(kBlank);
                    o.u16(6);
                    o.u16(quint16(c.row));
                    o.u16(c.column);
                    o.u16(c.xf);
                } else {
                    o.u16(kMulBlank);
                    o.u16(quint16(6 + 2 * (j - i)));
                    o.u16(quint16(c.row));
                    o.u16(c.column);
                    for (size_t k = i; k < j; ++k)
                        o.u16(cells[k].xf);
                    o.u16(cells[j - 1].column);
                }
                i = j;
                break;
            }
            }
        }
    }

    if (!m_pictures.empty()) {
        std::vector<drawing::Placed> placed;
        placed.reserve(m_pictures.size());
        for (const Picture& p : m_pictures)
            placed.push_back({p.blip, p.anchor});
        o.bytes(drawing::sheetDrawingRecords(placed));
    }
    {
        Out w;
        w.u16(0x06B4); // headers, zeros, outline symbols, selected, paged; no grid lines
        for (int i = 0; i < 8; ++i)
            w.u16(i == 2 ? 0x40 : 0);
        o.record(kWindow2, w.d);
    }
    // 1026 ranges of 8 bytes and the count make 8210 bytes, within the record limit. Further
    // ranges go into another MERGEDCELLS record with its own count, not into a CONTINUE; without
    // merges none is written.
    for (size_t i = 0; i < m_merges.size(); i += 1026) {
        const size_t n = std::min<size_t>(1026, m_merges.size() - i);
        Out m;
        m.u16(quint16(n));
        for (size_t k = i; k < i + n; ++k) {
            m.u16(m_merges[k].r0);
            m.u16(m_merges[k].r1);
            m.u16(m_merges[k].c0);
            m.u16(m_merges[k].c1);
        }
        o.record(kMergedCells, m.d);
    }
    o.record(kEof, {});
    return o.d;
}

} // namespace varnelo::report::xls
