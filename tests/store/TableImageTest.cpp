// Table images byte for byte: what a save writes and what a load accepts, older layouts included.
#include "common/Error.h"
#include "ImageBytes.h"
#include "store/MemTable.h"
#include "store/Tables.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::store;
using varnelo::test::ImageBytes;

namespace {

// Builds table images by hand with ImageBytes and compares them with what MemTable saves, or loads
// them and reads the rows back through the table's cursor. A current image is "Ver", the version
// as a double, a field count, one descriptor per field, and then records up to the end of the
// data. The expected side comes from historyHeader, jobHeader and kJobColumns, which do not ask
// the table code, so a change of layout cannot alter both sides of a comparison at once. Rows are
// made by append or edit, then field values, then post. Later tests cover file errors, replacing a
// file, and images passed between tables with fewer and more fields.
const QDateTime kExampleMoment(QDate(2026, 12, 13), QTime(8, 32, 5, 640));

// The tables as older builds declare them: the fields before the ones added at the end. The
// format's worked examples are written in these layouts.
QList<FieldDef> olderHistoryFields() {
    // Takes the first three fields by position, so it holds only while RAPORID, SONHAREKET and
    // RAPORADI stay in front and new fields go after them.
    return historyFields().mid(0, 3);
}
QList<FieldDef> olderJobFields() {
    // The count must equal the number of entries in kJobColumns, and the order must match too,
    // because JobFileSizes compares the two byte for byte.
    return jobFields().mid(0, 28);
}

// The version stands here as the raw bytes of a little-endian double, the 1.91 that the Python
// test prints. The header takes 3 + 8 + 4 = 15 bytes. Each descriptor takes 4 for the size, 2 for
// the type, 2 for the name length and then the name with a closing zero: 16, 19 and 17 bytes here,
// 67 in all.
ImageBytes historyHeader() {
    return std::move(ImageBytes()
                         .text("Ver")
                         .hex("8FC2F5285C8FFE3F")
                         .i32(3)
                         .descriptor(4, 3, "RAPORID")
                         .descriptor(8, 11, "SONHAREKET")
                         .descriptor(250, 1, "RAPORADI"));
}

// The name is a QVariant so that a caller can pass an invalid one and get a null RAPORADI, which a
// string parameter could not tell apart from an empty text.
void appendHistory(MemTable& t, int raporId, const QDateTime& at, const QVariant& name) {
    t.append();
    t.field(u"RAPORID").setInteger(raporId);
    t.field(u"SONHAREKET").setDateTime(at);
    t.field(u"RAPORADI").setValue(name);
    t.post();
}

// The job table's field table as the file format lists it, written out independently.
struct JobColumn {
    const char* name;
    qint16 type;
    // The size as stored in the descriptor. For types other than 1 it is also the number of value
    // bytes in a record, which a null value still takes up.
    qint32 size;
};
// The order is part of the format, since records carry values without names. The types differ in
// how a value is stored: 1 is a counted text, 2 and 5 take two bytes, 3 takes four, 9 is a day
// number, 10 is milliseconds since midnight and 11 is a moment as a double.
const JobColumn kJobColumns[] = {
    {"TANIM", 1, 50},
    {"ACIKLAMA", 1, 255},
    {"RAPORYOLU", 1, 5000},
    {"ZAMAN", 2, 2},
    {"BASLANGIC", 9, 4},
    {"BITIS", 9, 4},
    {"SAAT1", 10, 4},
    {"SAAT2", 10, 4},
    {"SAAT3", 10, 4},
    {"AKTIF_PASIF", 5, 2},
    {"GUNLER", 1, 15},
    {"SONSUZ", 5, 2},
    {"PAZARTESI", 5, 2},
    {"SALI", 5, 2},
    {"CARSAMBA", 5, 2},
    {"PERSEMBE", 5, 2},
    {"CUMA", 5, 2},
    {"CUMARTESI", 5, 2},
    {"PAZAR", 5, 2},
    {"AYINGUNU", 3, 4},
    {"GONDEREN", 1, 150},
    {"ALICILAR", 1, 500},
    {"DOSYAFORMATI", 3, 4},
    {"KONU", 1, 150},
    {"SON_GERCEKLESME", 11, 8},
    {"GONDERENADI", 1, 100},
    {"CC", 1, 500},
    {"BCC", 1, 500},
};

// 15 bytes of header, 28 times 8 bytes of descriptor numbers and 225 bytes of zero-ended names
// give the 464 bytes expected in JobFileSizes.
ImageBytes jobHeader() {
    ImageBytes b;
    b.header(1.91).i32(28);
    for (const JobColumn& c : kJobColumns)
        b.descriptor(c.size, c.type, c.name);
    return b;
}

} // namespace

TEST(TableImage, WorkedHistoryExampleIsByteExact) {
    MemTable t(olderHistoryFields());
    t.open();
    appendHistory(t, 3, kExampleMoment, u"abc"_s);

    // The record adds 22 bytes to the 67 of the header: 1 + 4 for the number, 1 + 8 for the
    // moment, and 1 + 4 + 3 for the presence byte, count and letters of "abc". The text has no
    // closing zero in this version, so the total is 89.
    const QByteArray expected = historyHeader().int32Value(3).u8(1).hex("000485EDC212CD42").textValue("abc");
    ASSERT_EQ(expected.size(), 89);
    EXPECT_EQ(t.saveToImage().toHex(' '), expected.toHex(' '));

    test::TempDir dir;
    t.saveFile(dir.file(kHistoryFileName));
    EXPECT_EQ(dir.read(kHistoryFileName), expected);

    // The new table is never opened by hand; the load opens it and leaves the cursor on the first
    // row, so the fields can be read at once.
    MemTable back(olderHistoryFields());
    back.loadFile(dir.file(kHistoryFileName));
    ASSERT_EQ(back.recordCount(), 1);
    EXPECT_EQ(back.field(u"RAPORID").asInteger(), 3);
    EXPECT_EQ(back.field(u"SONHAREKET").asDateTime(), kExampleMoment);
    EXPECT_EQ(back.field(u"RAPORADI").asString(), u"abc"_s);
}

TEST(TableImage, EmptyHistoryIsHeaderAndFieldTable) {
    MemTable t(olderHistoryFields());
    t.open();
    const QByteArray image = t.saveToImage();
    EXPECT_EQ(image.size(), 67);
    EXPECT_EQ(image, historyHeader().bytes());
}

TEST(TableImage, JobFileSizes) {
    MemTable t(olderJobFields());
    t.open();
    EXPECT_EQ(t.saveToImage(), jobHeader().bytes());
    EXPECT_EQ(t.saveToImage().size(), 464);

    // A job with every field null: 84 bytes.
    t.append();
    t.post();
    // A null text is its presence byte alone, while a null fixed value keeps its full width after
    // that byte. Over 28 fields this makes 28 presence bytes plus 56 bytes of fixed values, the 84
    // added below.
    ImageBytes nulls = jobHeader();
    for (const JobColumn& c : kJobColumns)
        c.type == 1 ? nulls.nullText() : nulls.nullFixed(c.size);
    EXPECT_EQ(t.saveToImage().toHex(' '), nulls.bytes().toHex(' '));
    EXPECT_EQ(t.saveToImage().size(), 464 + 84);

    // A new job with only the insert defaults (set here as the program's afterInsert does).
    MemTable j(olderJobFields());
    j.open();
    // The hook runs as part of append, so its values are in the new row before post. A value set
    // in it must therefore show up in the saved record just as one set by the caller would.
    j.afterInsert = [](MemTable& m) {
        // The time of day is there to be dropped: BASLANGIC is a date field, and the expected
        // bytes hold only the day number. Julian day minus 1721425 makes 0001-01-01 day 1, so
        // 2026-12-13 is stored as 739963.
        m.field(u"BASLANGIC").setDateTime(QDateTime(QDate(2026, 12, 13), QTime(10, 11)));
        m.field(u"ZAMAN").setInteger(0);
        m.field(u"AYINGUNU").setInteger(1);
        m.field(u"AKTIF_PASIF").setBoolean(true);
        m.field(u"SAAT1").setValue(QTime(8, 30));
    };
    j.append();
    j.post();
    ImageBytes defaults = jobHeader();
    for (const JobColumn& c : kJobColumns) {
        const QByteArray name(c.name);
        if (name == "BASLANGIC")
            defaults.u8(1).i32(QDate(2026, 12, 13).toJulianDay() - 1721425);
        else if (name == "ZAMAN")
            defaults.u8(1).i16(0);
        else if (name == "AYINGUNU")
            defaults.u8(1).i32(1);
        else if (name == "AKTIF_PASIF")
            defaults.u8(1).i16(1);
        else if (name == "SAAT1")
            defaults.u8(1).i32(510 * 60000);
        else
            c.type == 1 ? defaults.nullText() : defaults.nullFixed(c.size);
    }
    // The size equals that of the all-null job, 464 + 84, because the defaults touch only fixed
    // fields, which are equally wide with or without a value. In the bytes, 08:30 is 510 minutes
    // times 60000 milliseconds.
    EXPECT_EQ(j.saveToImage().size(), 548);
    EXPECT_EQ(j.saveToImage().toHex(' '), defaults.bytes().toHex(' '));
}

// Saving the loaded table again must give the same bytes, which covers all fields at once. The
// checks per field then pin what equal bytes alone would not show: record numbers start at 1 after
// a load, an empty text stays distinct from null, and a stored false stays distinct from an unset
// value.
TEST(TableImage, RoundTripKeepsRowsValuesAndNumbersRows) {
    MemTable t(olderJobFields());
    t.open();
    const QDateTime last(QDate(2025, 2, 28), QTime(23, 59, 59, 999));
    for (int i = 0; i < 3; ++i) {
        t.append();
        t.field(u"TANIM").setString(u"İş %1"_s.arg(i));
        t.field(u"ACIKLAMA").setString(QString()); // empty, not null
        t.field(u"ZAMAN").setInteger(i % 2);
        t.field(u"BITIS").setValue(QDate(2030, 1, 31 - i));
        t.field(u"SAAT2").setValue(QTime(23, 59, 59, 999));
        t.field(u"PAZAR").setBoolean(i == 1);
        // The smallest 32-bit integer, written as a subtraction because the literal 2147483648
        // does not fit an int.
        t.field(u"DOSYAFORMATI").setInteger(-2147483647 - 1);
        t.field(u"SON_GERCEKLESME").setDateTime(last);
        t.post();
    }
    const QByteArray image = t.saveToImage();

    MemTable back(olderJobFields());
    back.loadFromImage(image);
    ASSERT_EQ(back.recordCount(), 3);
    EXPECT_EQ(back.saveToImage(), image);
    for (int i = 0; i < 3; ++i) {
        back.moveTo(i);
        EXPECT_EQ(back.recId(), i + 1);
        EXPECT_EQ(back.field(u"TANIM").asString(), u"İş %1"_s.arg(i));
        EXPECT_FALSE(back.field(u"ACIKLAMA").isNull());
        EXPECT_TRUE(back.field(u"GUNLER").isNull());
        EXPECT_EQ(back.field(u"ZAMAN").asInteger(), i % 2);
        // A date field read as a moment gives midnight of that day.
        EXPECT_EQ(back.field(u"BITIS").asDateTime(), QDateTime(QDate(2030, 1, 31 - i), QTime(0, 0)));
        EXPECT_EQ(back.field(u"SAAT2").asDateTime().time(), QTime(23, 59, 59, 999));
        EXPECT_EQ(back.field(u"PAZAR").asBoolean(), i == 1);
        EXPECT_TRUE(back.field(u"PAZAR").value().isValid());
        EXPECT_EQ(back.field(u"DOSYAFORMATI").asInteger(), -2147483647LL - 1);
        EXPECT_EQ(back.field(u"SON_GERCEKLESME").asDateTime(), last);
    }
}

// Every type code, the large objects and the wide texts included, survives a save and a load.
TEST(TableImage, EveryTypeCodeRoundTrips) {
    QList<FieldDef> fields;
    // Indexed by type code, with entry 0 as filler. The zeros at 13 to 19 and at 25 belong to the
    // types whose length is not declared but stored with each value.
    const int sizes[30] = {0, 20, 2, 4, 2, 2,  8, 8,  34, 4,  4, 8, 4, 0, 0,
                           0, 0,  0, 0, 0, 20, 8, 38, 16, 34, 0, 4, 1, 1, 10};
    for (qint16 code = 1; code <= 29; ++code)
        fields.append({u"F%1"_s.arg(code), code, sizes[code], {}});
    MemTable t(fields);
    t.open();
    t.append();
    // The values sit at the edges of their types where a wrong width or sign would show: 65535 in
    // two bytes, 4000000000 in four, -128 and 255 in one, and a number beyond 32 bits for code 21.
    // Index 0 stays unset, as in sizes.
    QList<QVariant> values(30);
    values[1] = u"çay"_s;
    values[2] = -5;
    values[3] = 70000;
    values[4] = 65535;
    values[5] = true;
    values[6] = 2.5;
    values[7] = -1.25;
    values[8] = QByteArray(34, '\x12');
    values[9] = QDate(1, 1, 1);
    // One millisecond after midnight, so that a time stored in a coarser unit would come back as
    // zero.
    values[10] = QTime(0, 0, 0, 1);
    values[11] = QDateTime(QDate(1899, 12, 29), QTime(23, 0));
    values[12] = 9;
    // The length is given because the first byte is zero; without it the array would be built as
    // an empty string.
    values[13] = QByteArray("\x00\x01\x02", 3);
    values[14] = u"memo ğ"_s;
    for (int c = 15; c <= 19; ++c)
        values[c] = QByteArray(QByteArray("blob") + QByteArray::number(c));
    // Has to follow the loop above, which also fills 16 with bytes; this type holds text and
    // compares as a string.
    values[16] = u"formatted memo"_s;
    values[20] = u"wide ∑ text"_s;
    values[21] = qint64(-1) << 40;
    values[22] = u"{00000000-0000-0000-0000-000000000000}"_s;
    values[23] = QByteArray(16, '\x7f');
    values[24] = QByteArray(34, '\x01');
    values[25] = u"wide memo ∑"_s;
    values[26] = qint64(4000000000LL);
    values[27] = -128;
    values[28] = 255;
    values[29] = QByteArray(10, '\x3f');
    for (int c = 1; c <= 29; ++c)
        t.field(c - 1).setValue(values[c]);
    t.post();
    MemTable back(fields);
    back.loadFromImage(t.saveToImage());
    ASSERT_EQ(back.recordCount(), 1);
    for (int c = 1; c <= 29; ++c)
        EXPECT_EQ(back.field(c - 1).value(), values[c]) << "code " << c;
    EXPECT_EQ(back.saveToImage(), t.saveToImage());
}

TEST(TableImage, SavedImageDecodesWithPythonStruct) {
    // The interpreter is an outside program, so a machine without it skips the test and does not
    // fail it.
    if (!QFileInfo::exists(u"/usr/bin/python3"_s)) GTEST_SKIP() << "no /usr/bin/python3";
    MemTable t(olderHistoryFields());
    t.open();
    // The letters are Turkish ones outside ASCII, so a text saved in another encoding than cp1254
    // would fail to decode or decode to other letters. The rows go in as 7, then 2, and are
    // expected in that order because the table has no sort field.
    appendHistory(t, 7, kExampleMoment, u"Çıktı ğüş"_s);
    appendHistory(t, 2, QDateTime(QDate(1999, 1, 2), QTime(0, 0, 0, 1)), QVariant());
    test::TempDir dir;
    t.saveFile(dir.file(kHistoryFileName));

    // An independent reader of the layout: struct for the numbers, Python's cp1254 for the text.
    const char* script = R"(
import struct, sys, datetime
b = open(sys.argv[1], 'rb').read()
assert b[:3] == b'Ver'
print('%.2f' % struct.unpack('<d', b[3:11])[0])
n, = struct.unpack('<i', b[11:15]); p = 15; fields = []
for _ in range(n):
    size, code, l = struct.unpack('<ihh', b[p:p+8]); p += 8
    fields.append((b[p:p+l-1].decode('ascii'), code, size)); p += l
print(fields)
while p < len(b):
    out = []
    for name, code, size in fields:
        present = b[p]; p += 1
        if code == 1:
            if present:
                k, = struct.unpack('<i', b[p:p+4]); out.append(b[p+4:p+4+k].decode('cp1254')); p += 4 + k
            else:
                out.append(None)
        else:
            raw = b[p:p+size]; p += size
            if not present: out.append(None)
            elif code == 3: out.append(struct.unpack('<i', raw)[0])
            elif code == 11:
                ms = struct.unpack('<d', raw)[0]
                out.append(str(datetime.datetime(1, 1, 1) + datetime.timedelta(milliseconds=ms - 86400000)))
    print(out)
)";
    QProcess py;
    // With -c the script text is not part of the arguments Python counts from 1, so the path
    // arrives as sys.argv[1]. The script takes 86400000 milliseconds off each moment because the
    // stored day number counts 0001-01-01 as day 1, not 0.
    py.start(u"/usr/bin/python3"_s, {u"-c"_s, QString::fromUtf8(script), dir.file(kHistoryFileName)});
    ASSERT_TRUE(py.waitForFinished(30000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().constData();
    const QStringList lines = QString::fromUtf8(py.readAllStandardOutput()).trimmed().split(u'\n');
    // One line for the version, one for the field table and one for each of the two records. A
    // record read at a wrong width would shift the rest and change this count or the values.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], u"1.91"_s);
    EXPECT_EQ(lines[1], u"[('RAPORID', 3, 4), ('SONHAREKET', 11, 8), ('RAPORADI', 1, 250)]"_s);
    EXPECT_EQ(lines[2], u"[7, '2026-12-13 08:32:05.640000', 'Çıktı ğüş']"_s);
    EXPECT_EQ(lines[3], u"[2, '1999-01-02 00:00:00.001000', None]"_s);
}

// Older layouts and damaged files, loaded into the history table (no sort field: file order).
struct LoadCase {
    const char* what;
    QByteArray image;
    // An empty list means that the image loads without an error but gives no rows.
    QStringList rows; // "RAPORID|RAPORADI|SONHAREKET", "~" for null
};

// Keeps null and empty text apart: "4||~" is a row with an empty name and a null moment, while
// "4|~|~" has a null name too.
QString describeRow(MemTable& t) {
    auto text = [](const Field& f) { return f.isNull() ? u"~"_s : f.asString(); };
    const Field when = t.field(u"SONHAREKET");
    return text(t.field(u"RAPORID")) + u'|' + text(t.field(u"RAPORADI")) + u'|' +
           (when.isNull() ? u"~"_s : when.asDateTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s));
}

class OlderLayouts : public ::testing::TestWithParam<LoadCase> {};

// The table is not opened first, and it must be open after each of these images, even those that
// end before a single field is read. Damage of these kinds gives fewer rows, not an exception.
TEST_P(OlderLayouts, Load) {
    MemTable t(olderHistoryFields());
    t.loadFromImage(GetParam().image);
    EXPECT_TRUE(t.isOpen());
    QStringList rows;
    for (t.first(); !t.atEnd(); t.next())
        rows << describeRow(t);
    EXPECT_EQ(rows, GetParam().rows);
}

namespace {

// The day number of 1899-12-30 times the milliseconds in a day. A stored moment of this value must
// load as that date at midnight, not as null.
const double kZero = 693594.0 * 86400000.0;
// kExampleMoment as stored: day 739963 in milliseconds, plus 08:32:05.640, which is 30725640
// milliseconds into the day.
const double kMs = double(QDate(2026, 12, 13).toJulianDay() - 1721425) * 86400000.0 + 30725640.0;

// Differs from historyHeader in the text size: 251 for a field declared with 250, as the versions
// before 1.91 tested here store it. It writes no version, so the caller passes in either a header
// or nothing.
ImageBytes oldDescriptors(ImageBytes b) {
    return std::move(
        b.i32(3).descriptor(4, 3, "RAPORID").descriptor(8, 11, "SONHAREKET").descriptor(251, 1, "RAPORADI"));
}

std::vector<LoadCase> loadCases() {
    std::vector<LoadCase> cases;
    // Without "Ver" the first four bytes are already the descriptor count. The text count includes
    // the closing zero, so "abc" has count 4, and both a lone zero (count 1) and no bytes at all
    // (count 0) mean null. This layout therefore cannot express an empty text.
    cases.push_back({"no header: version 0, no presence bytes, counted texts",
                     oldDescriptors(ImageBytes())
                         .i32(5)
                         .f64(kMs)
                         .i32(4)
                         .text("abc")
                         .u8(0)
                         .i32(6)
                         .f64(kZero)
                         .i32(1)
                         .u8(0) // N = 1: null
                         .i32(-1)
                         .f64(kMs)
                         .i32(0), // N = 0: null
                     {u"5|abc|2026-12-13 08:32:05.640"_s, u"6|~|1899-12-30 00:00:00.000"_s,
                      u"-1|~|2026-12-13 08:32:05.640"_s}});
    // The number and the moment have a presence byte, but the text still follows the
    // count-with-zero form. In the second record the presence byte 2 makes the number null, yet
    // its four bytes holding 9 are still passed over, or the moment would be read from the wrong
    // place.
    cases.push_back({"1.0: presence for fixed values only",
                     oldDescriptors(ImageBytes().header(1.0))
                         .int32Value(5)
                         .u8(0)
                         .f64(0)
                         .i32(3)
                         .text("xy")
                         .u8(0)
                         .u8(2)
                         .i32(9)
                         .u8(1)
                         .f64(kMs)
                         .i32(2)
                         .text("z")
                         .u8(0),
                     {u"5|xy|~"_s, u"~|z|2026-12-13 08:32:05.640"_s}});
    cases.push_back(
        {"a version below 1.0 reads as 1.0",
         oldDescriptors(ImageBytes().header(0.5)).int32Value(1).u8(0).f64(0).i32(2).text("q").u8(0),
         {u"1|q|~"_s}});
    // Texts have a presence byte here and a count without the closing zero, as in 1.91, while the
    // descriptor size keeps the older extra one. The two changes belong to different versions and
    // have to be decided separately.
    cases.push_back({"1.85: presence bytes, text size one more than declared",
                     oldDescriptors(ImageBytes().header(1.85))
                         .int32Value(4)
                         .nullFixed(8)
                         .textValue("abc")
                         .int32Value(3)
                         .nullFixed(8)
                         .nullText(),
                     {u"4|abc|~"_s, u"3|~|~"_s}});
    // Names match whatever their case. To skip a field the reader must still know its width:
    // "extra" by its text count, "blob" by a count with no presence byte before it, and "odd" by
    // its presence byte and the 6 bytes its descriptor gives. One wrong width would spoil "kept"
    // and the whole second record.
    cases.push_back({"lower-case names, an unknown field of each class skipped, a missing field null",
                     ImageBytes()
                         .header(1.91)
                         .i32(5)
                         .descriptor(10, 1, "extra")
                         .descriptor(4, 3, "raporid")
                         .descriptor(0, 13, "blob")
                         .descriptor(6, 77, "odd") // unknown code: fixed of its size
                         .descriptor(250, 1, "RaporAdi")
                         .textValue("skip")
                         .int32Value(12)
                         .i32(3)
                         .text("xyz")
                         .u8(1)
                         .text("abcdef")
                         .textValue("kept")
                         .nullText()
                         .int32Value(13)
                         .i32(0)
                         .nullFixed(6)
                         .nullText(),
                     {u"12|kept|~"_s, u"13|~|~"_s}});
    // The third text announces 5 bytes and only 2 follow. The number read before it is thrown away
    // with the record, so no half-filled row appears.
    cases.push_back({"cut inside the third record keeps two rows",
                     historyHeader()
                         .int32Value(1)
                         .nullFixed(8)
                         .textValue("a")
                         .int32Value(2)
                         .nullFixed(8)
                         .textValue("b")
                         .int32Value(3)
                         .nullFixed(8)
                         .u8(1)
                         .i32(5)
                         .text("cu"),
                     {u"1|a|~"_s, u"2|b|~"_s}});
    // The count is the largest 32-bit integer, so adding it to a position in 32 bits would
    // overflow. It has to be measured against the bytes that remain.
    cases.push_back({"a text count past the end drops the record",
                     historyHeader().int32Value(1).nullFixed(8).u8(1).i32(0x7fffffff).text("abc"),
                     {}});
    // The text has count 5 and ends at the zero after "ab", but all 5 bytes are consumed, or the
    // second record would begin inside "cd". The count of -3 reads as no bytes, and since the
    // presence byte is 1 the result is an empty text, not null.
    cases.push_back({"presence other than 1 is null; a text ends at its first zero; negative counts",
                     historyHeader()
                         .u8(2)
                         .i32(9)
                         .u8(1)
                         .f64(kMs)
                         .u8(1)
                         .i32(5)
                         .text("ab")
                         .u8(0)
                         .text("cd")
                         .int32Value(4)
                         .nullFixed(8)
                         .u8(1)
                         .i32(-3),
                     {u"~|ab|2026-12-13 08:32:05.640"_s, u"4||~"_s}});
    // The stored RAPORID is type 2 in two bytes and the table's is type 3. The value 77 is not
    // converted, but its bytes are consumed, so the moment and the text after it arrive intact.
    cases.push_back({"a stored field of another type leaves the field null",
                     ImageBytes()
                         .header(1.91)
                         .i32(3)
                         .descriptor(2, 2, "RAPORID")
                         .descriptor(8, 11, "SONHAREKET")
                         .descriptor(250, 1, "RAPORADI")
                         .u8(1)
                         .i16(77)
                         .u8(1)
                         .f64(kMs)
                         .textValue("t"),
                     {u"~|t|2026-12-13 08:32:05.640"_s}});
    cases.push_back({"fewer than 3 bytes", QByteArray("Ve"), {}});
    cases.push_back({"cut inside the version", QByteArray("Ver\x8f\xc2"), {}});
    // A record without fields takes up no bytes, so reading records until the data ends would
    // never advance; the bytes left over must not become rows.
    cases.push_back({"no descriptors", ImageBytes().header(1.91).i32(0).int32Value(1), {}});
    cases.push_back({"negative descriptor count", ImageBytes().header(1.91).i32(-4), {}});
    cases.push_back({"cut inside the field table",
                     ImageBytes().header(1.91).i32(3).descriptor(4, 3, "RAPORID").i32(8),
                     {}});
    // With size -8 the field "OTHER" is just its presence byte, and RAPORID starts right after it.
    // Taking the size as it stands would move the reader backwards.
    cases.push_back({"negative fixed size reads as zero bytes",
                     ImageBytes()
                         .header(1.91)
                         .i32(2)
                         .descriptor(-8, 6, "OTHER")
                         .descriptor(4, 3, "RAPORID")
                         .u8(1)
                         .int32Value(8),
                     {u"8|~|~"_s}});
    return cases;
}

} // namespace

// GoogleTest accepts only letters, digits and underscores in these names, so the position in
// loadCases is used and not the description. A case inserted in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(TableImage, OlderLayouts, ::testing::ValuesIn(loadCases()),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(TableImage, StoredTextLengthFollowsTheVersion) {
    // Old versions store a text field's size one above its declared length; the extra is no
    // character of the value.
    QList<FieldDef> fields{{u"T"_s, 1, 300, {}}};
    auto load = [&](double version) {
        MemTable t(fields);
        ImageBytes b;
        b.header(version).i32(1).descriptor(6, 1, "T");
        // The form of the text changes at 1.85, but the meaning of the size changes later. Version
        // 1.85 therefore needs the newer text form here and still gives five letters: size 6 less
        // the extra one, against all six in 1.91.
        if (version >= 1.85)
            b.textValue("abcdefgh");
        else
            b.i32(9).text("abcdefgh").u8(0);
        t.loadFromImage(b);
        return t.field(u"T").asString();
    };
    EXPECT_EQ(load(1.91), u"abcdef"_s);
    EXPECT_EQ(load(1.85), u"abcde"_s);
    EXPECT_EQ(load(1.0), u"abcde"_s);
    // And the table's own declared length cuts too.
    MemTable shortField(QList<FieldDef>{{u"T"_s, 1, 2, {}}});
    // The stored size would allow all six letters; the table's declared length of 2 leaves "ab".
    shortField.loadFromImage(ImageBytes().header(1.91).i32(1).descriptor(6, 1, "T").textValue("abcdef"));
    EXPECT_EQ(shortField.field(u"T").asString(), u"ab"_s);
}

TEST(TableImage, WideTextInOldVersionsHasAnExtraByte) {
    QList<FieldDef> fields{{u"W"_s, 20, 10, {}}, {u"N"_s, 3, 4, {}}};
    MemTable t(fields);
    // The count is in two-byte characters and includes the closing zero: 3 stands for "a", "b" and
    // zero, 6 bytes, with the extra byte 0xEE in front. In the second record count 1 is the zero
    // alone, which means null, and no extra byte comes with it.
    t.loadFromImage(ImageBytes()
                        .header(1.0)
                        .i32(2)
                        .descriptor(10, 20, "W")
                        .descriptor(4, 3, "N")
                        .i32(3)
                        .u8(0xEE)
                        .hex("610062000000")
                        .int32Value(1) // "ab", zero, then padding
                        .i32(1)
                        .hex("0000")
                        .int32Value(2));
    ASSERT_EQ(t.recordCount(), 2);
    EXPECT_EQ(t.field(u"W").asString(), u"ab"_s);
    t.next();
    EXPECT_TRUE(t.field(u"W").isNull());
    // N follows the wide text, so reading 2 here shows that both texts were given their right
    // length.
    EXPECT_EQ(t.field(u"N").asInteger(), 2);
}

TEST(TableImage, NameLengthAbove255IsInvalidStreamFormat) {
    MemTable t(olderHistoryFields());
    t.open();
    appendHistory(t, 1, kExampleMoment, u"x"_s);
    const QByteArray name(255, 'A');
    // Written number by number so that the name length can be set directly. It counts the closing
    // zero: 255 letters and the zero make 256, one above the limit.
    const QByteArray bad = ImageBytes().header(1.91).i32(1).i32(4).i16(3).i16(256).raw(name).u8(0);
    try {
        t.loadFromImage(bad);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), u"Invalid stream format"_s);
    }
    // The error comes after the table has been emptied and opened, so the row appended before is
    // gone. This differs from a file that cannot be opened, which leaves the rows alone.
    EXPECT_TRUE(t.isOpen());
    EXPECT_EQ(t.recordCount(), 0);
    // L = 255 is still a name.
    t.loadFromImage(
        ImageBytes().header(1.91).i32(1).i32(4).i16(3).i16(255).raw(name.left(254)).u8(0).int32Value(5));
    // The 254-letter name matches no field of the table, so its value is skipped, but the record
    // still counts as a row with all fields null.
    EXPECT_EQ(t.recordCount(), 1);
}

TEST(TableImage, FileErrorsLeaveTheTableAsItWas) {
    test::TempDir dir;
    MemTable t(olderHistoryFields());
    t.open();
    appendHistory(t, 1, kExampleMoment, u"x"_s);
    // The directory "nope" does not exist, so the same path fails for loading and for saving.
    const QString missing = dir.file(u"nope/Events.dat"_s);

    try {
        t.loadFile(missing);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), u"Cannot open file \"%1\". No such file or directory"_s.arg(missing));
    }
    // The file has to be opened before the table is touched; otherwise a missing file would cost
    // the user the rows in memory.
    EXPECT_EQ(t.recordCount(), 1);

    MemTable closed(olderHistoryFields());
    EXPECT_THROW(closed.loadFile(missing), Error);
    EXPECT_FALSE(closed.isOpen());

    try {
        t.saveFile(missing);
        FAIL() << "no error";
    } catch (const Error& e) {
        // Only the fixed beginning is compared, and the next check asks for some reason after it
        // without tying the test to its wording.
        EXPECT_TRUE(e.message().startsWith(u"Cannot create file \"%1\". "_s.arg(missing))) << e.what();
        EXPECT_GT(e.message().size(), u"Cannot create file \"%1\". "_s.arg(missing).size());
    }
    EXPECT_EQ(t.recordCount(), 1);

    // A closed table saves nothing.
    closed.saveFile(dir.file(u"closed.dat"_s));
    // Neither an error nor an empty file: a file written here could replace good data with a table
    // that was never loaded.
    EXPECT_FALSE(dir.exists(u"closed.dat"_s));
}

TEST(TableImage, SaveReplacesTheFileWhole) {
    test::TempDir dir;
    // Much longer than the 89 bytes to be saved, so writing over the old file without cutting it
    // would leave a tail of x.
    dir.write(kHistoryFileName, QByteArray(10000, 'x'));
    MemTable t(olderHistoryFields());
    t.open();
    appendHistory(t, 3, kExampleMoment, u"abc"_s);
    t.saveFile(dir.file(kHistoryFileName));
    EXPECT_EQ(dir.read(kHistoryFileName).size(), 89);
    // Hidden files are listed too, since a temporary file may have a name that starts with a dot.
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, QStringList{kHistoryFileName}); // no temporary file stays behind
}

// A save writes exactly the image, whether the rows were loaded, posted, edited or moved.
TEST(TableImage, FileEqualsImageForMixedRows) {
    test::TempDir dir;
    MemTable t(olderHistoryFields());
    // The rows are kept in order of RAPORID: 5, 3, 9, 3 become 3, 3, 5, 9. After the reload, 4 is
    // posted between 3 and 5, the first 3 becomes 7 and moves behind 5, and removing the last row
    // takes out 9, leaving 3, 4, 5, 7.
    t.setSortField(u"RAPORID"_s);
    t.open();
    for (int id : {5, 3, 9, 3})
        appendHistory(t, id, kExampleMoment.addDays(id), u"row %1"_s.arg(id));
    t.saveFile(dir.file(kHistoryFileName));
    t.loadFile(dir.file(kHistoryFileName));
    appendHistory(t, 4, kExampleMoment, u"new"_s);
    t.moveTo(0);
    t.edit();
    t.field(u"RAPORID").setInteger(7); // moves between loaded rows
    t.post();
    t.last();
    t.remove();
    // Taken before the file is written, so the two outputs come from the same mix of loaded, new
    // and edited rows.
    const QByteArray image = t.saveToImage();
    t.saveFile(dir.file(kHistoryFileName));
    EXPECT_EQ(dir.read(kHistoryFileName).toHex(' '), image.toHex(' '));
    QList<int> order;
    for (int i = 0; i < t.recordCount(); ++i)
        order << t.valueAt(i, 0).toInt();
    EXPECT_EQ(order, (QList<int>{3, 4, 5, 7}));
}

// Files written by this build load in an older build's table and the other way round: unknown
// fields are skipped, missing ones are null (a null outcome reads as delivered).
TEST(TableImage, AddedFieldsAreSkippedByOlderTablesAndNullInNewerOnes) {
    MemTable newer(historyFields());
    newer.open();
    newer.append();
    newer.field(u"RAPORID").setInteger(2);
    newer.field(u"SONHAREKET").setDateTime(kExampleMoment);
    newer.field(u"RAPORADI").setString(u"abc"_s);
    newer.field(u"DURUM").setInteger(1);
    newer.field(u"MESAJ").setString(u"550 5.7.1 Relaying denied"_s);
    newer.field(u"KIMLIK").setString(u"{00000000-0000-0000-0000-000000000001}"_s);
    newer.field(u"TUR").setInteger(0);
    newer.post();

    MemTable older(olderHistoryFields());
    // The image describes its own fields, so the older table can step over the four it does not
    // know and still find the next record.
    older.loadFromImage(newer.saveToImage());
    ASSERT_EQ(older.recordCount(), 1);
    EXPECT_EQ(older.field(u"RAPORID").asInteger(), 2);
    EXPECT_EQ(older.field(u"RAPORADI").asString(), u"abc"_s);

    MemTable again(historyFields());
    // The added values were lost when the older table saved, so they must come back as null. That
    // includes TUR, which was 0: a missing number must not turn into a zero.
    again.loadFromImage(older.saveToImage());
    ASSERT_EQ(again.recordCount(), 1);
    EXPECT_EQ(again.field(u"SONHAREKET").asDateTime(), kExampleMoment);
    for (QStringView added : {u"DURUM", u"MESAJ", u"KIMLIK", u"TUR"})
        EXPECT_TRUE(again.field(added).isNull()) << added.toString().toStdString();

    MemTable olderJobs(olderJobFields());
    olderJobs.open();
    olderJobs.append();
    olderJobs.field(u"TANIM").setString(u"x"_s);
    olderJobs.post();
    MemTable jobs(jobFields());
    jobs.loadFromImage(olderJobs.saveToImage());
    ASSERT_EQ(jobs.recordCount(), 1);
    EXPECT_EQ(jobs.field(u"TANIM").asString(), u"x"_s);
    EXPECT_TRUE(jobs.field(u"KIMLIK").isNull());
}
