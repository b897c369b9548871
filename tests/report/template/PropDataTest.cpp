#include "report/template/PropData.h"

#include "report/TemplateTestUtil.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace varnelo::report;
using varnelo::test::PropBuilder;

namespace {

// One property of every value type the format knows.
PropBuilder everyType() {
    PropBuilder b;
    b.name("I8").byte(2).le<qint8>(-5);
    b.name("I16").byte(3).le<qint16>(1000);
    b.name("I32").byte(4).le<qint32>(-70000);
    b.name("I64").byte(19).le<qint64>(qint64(1) << 40);
    // 80-bit extended 1.5: mantissa C000..., exponent 0x3FFF
    b.name("Ext").byte(5).raw(QByteArray::fromHex("000000000000 00C0 FF3F"));
    b.name("Sgl").byte(15).le<quint32>(0x3E800000);                       // 0.25f
    b.name("Cur").byte(16).le<qint64>(12345);                             // 1.2345
    b.name("Dbl").byte(21).raw(QByteArray::fromHex("00000000000004C0"));  // -2.5
    b.name("Date").byte(17).raw(QByteArray::fromHex("000000002002E640")); // 45073.0
    b.name("Str").shortString(6, "abc");
    b.name("Id").shortString(7, "clRed");
    b.name("F").byte(8);
    b.name("T").byte(9);
    b.name("Bin").binary(QByteArray::fromHex("010203"));
    b.name("Set").byte(11).byte(6).raw("fsBold").byte(8).raw("fsItalic").byte(0);
    b.name("LStr").longString(12, "\xDE"
                                  "ahin");                                      // Windows-1254 S-cedilla
    b.name("WStr").byte(18).le<qint32>(2).raw(QByteArray::fromHex("1E01FC00")); // U+011E U+00FC
    b.name("U8").longString(20, "\xC3\x87");                                    // U+00C7
    b.name("Nil").byte(13);
    b.name("List").byte(1).byte(2).le<qint8>(1).shortString(6, "x").byte(0);
    // A collection of two items, the second with its order before its list.
    b.name("Coll").byte(14).byte(1).name("A").byte(2).le<qint8>(1).byte(0);
    b.byte(2).le<qint8>(7).byte(1).name("A").byte(2).le<qint8>(2).byte(0).byte(0);
    b.byte(0);
    return b;
}

} // namespace

TEST(PropData, DecodesEveryValueType) {
    const PropStream s = decodePropStream(everyType().bytes());
    ASSERT_TRUE(s.complete);
    ASSERT_EQ(s.properties.size(), 21u);
    EXPECT_EQ(s.find(u"i8")->integer, -5);
    EXPECT_EQ(s.find(u"I16")->integer, 1000);
    EXPECT_EQ(s.find(u"I32")->integer, -70000);
    EXPECT_EQ(s.find(u"I64")->integer, qint64(1) << 40);
    EXPECT_DOUBLE_EQ(s.find(u"Ext")->number, 1.5);
    EXPECT_DOUBLE_EQ(s.find(u"Sgl")->number, 0.25);
    EXPECT_DOUBLE_EQ(s.find(u"Cur")->number, 1.2345);
    EXPECT_DOUBLE_EQ(s.find(u"Dbl")->number, -2.5);
    EXPECT_DOUBLE_EQ(s.find(u"Date")->number, 45073.0);
    EXPECT_EQ(s.find(u"Str")->text, u"abc"_s);
    EXPECT_EQ(s.find(u"Id")->type, PropValue::Type::Ident);
    EXPECT_EQ(s.find(u"Id")->text, u"clRed"_s);
    EXPECT_EQ(s.find(u"F")->integer, 0);
    EXPECT_EQ(s.find(u"T")->integer, 1);
    EXPECT_EQ(s.find(u"Bin")->bytes, QByteArray::fromHex("010203"));
    EXPECT_EQ(s.find(u"Set")->set, (QStringList{u"fsBold"_s, u"fsItalic"_s}));
    EXPECT_EQ(s.find(u"LStr")->text, u"Şahin"_s);
    EXPECT_EQ(s.find(u"WStr")->text, u"Ğü"_s);
    EXPECT_EQ(s.find(u"U8")->text, u"Ç"_s);
    EXPECT_EQ(s.find(u"Nil")->type, PropValue::Type::Nil);
    const PropValue* list = s.find(u"List");
    ASSERT_EQ(list->list.size(), 2u);
    EXPECT_EQ(list->strings(), QStringList{u"x"_s});
    const PropValue* coll = s.find(u"Coll");
    ASSERT_EQ(coll->items.size(), 2u);
    EXPECT_EQ(coll->items[1][0].value.integer, 2);
}

// Any cut of a valid stream decodes without reading past its end and keeps whole properties only.
TEST(PropData, TruncatedStreamsStayInBounds) {
    const QByteArray full = everyType().bytes();
    size_t previous = 0;
    for (qsizetype n = 0; n < full.size(); ++n) {
        const QByteArray cut(full.constData(), n); // its own buffer, so ASan sees any overread
        const PropStream s = decodePropStream(cut);
        EXPECT_LE(s.properties.size(), 21u);
        EXPECT_GE(s.properties.size(), previous);
        previous = s.properties.size();
    }
}

TEST(PropData, FaultsEndTheDecodeQuietly) {
    struct Case {
        const char* what;
        QByteArray bytes;
        size_t kept;
    };
    const Case cases[] = {
        {"unknown type byte", PropBuilder().name("A").byte(2).le<qint8>(1).name("B").byte(0x63).bytes(), 1},
        {"binary longer than the data",
         PropBuilder().name("A").byte(10).le<qint32>(0x7FFFFFFF).raw("xy").bytes(), 0},
        {"negative length", PropBuilder().name("A").byte(12).le<qint32>(-1).bytes(), 0},
        {"wide string count overflowing", PropBuilder().name("A").byte(18).le<qint32>(0x40000001).bytes(), 0},
        {"lists nested too deeply", PropBuilder().name("A").raw(QByteArray(200, '\x01')).bytes(), 0},
        {"collection item without a list", PropBuilder().name("A").byte(14).byte(6).bytes(), 0},
    };
    for (const Case& c : cases) {
        const PropStream s = decodePropStream(c.bytes);
        EXPECT_FALSE(s.complete) << c.what;
        EXPECT_EQ(s.properties.size(), c.kept) << c.what;
    }
}

// The root PropData of a real 4.x template (tests/report/samples/agenda-report.fr3).
TEST(PropData, RealTemplateRootStream) {
    const QString hex =
        u"044C65667403580303546F700390000844617461736574730E0107446174615365740713466F726D312E6672784442"
        u"44617461736574310B446174615365744E616D65060D667278444244617461736574310000095661726961626C6573"
        u"0E00055374796C650E00"_s;
    const PropStream s = decodePropStream(decodeHex(hex));
    EXPECT_TRUE(s.complete);
    EXPECT_EQ(s.find(u"Left")->integer, 856);
    EXPECT_EQ(s.find(u"Top")->integer, 144);
    const PropValue* ds = s.find(u"Datasets");
    ASSERT_EQ(ds->items.size(), 1u);
    EXPECT_EQ(ds->items[0][0].value.text, u"Form1.frxDBDataset1"_s);
    EXPECT_EQ(ds->items[0][1].value.text, u"frxDBDataset1"_s);
    EXPECT_TRUE(s.find(u"Variables")->items.empty());
}

TEST(PropData, HexAndAttributeLists) {
    EXPECT_EQ(decodeHex(u"0aFF1"), QByteArray::fromHex("0AFF")); // odd tail ignored
    EXPECT_EQ(decodeHex(u"01zz02"), QByteArray::fromHex("01"));  // stops at the first bad pair

    const auto pairs = parseAttributeList(uR"( Name="P1" DataType="ftInteger" Expression="<Master."ID">")");
    ASSERT_EQ(pairs.size(), 3);
    EXPECT_EQ(pairs[0], std::make_pair(u"Name"_s, u"P1"_s));
    EXPECT_EQ(pairs[1], std::make_pair(u"DataType"_s, u"ftInteger"_s));
    EXPECT_EQ(pairs[2], std::make_pair(u"Expression"_s, uR"(<Master."ID">)"_s));
    // A quote followed by a blank but no next attribute stays inside the value.
    const auto inner = parseAttributeList(uR"(Value="a" b" Name="n")");
    ASSERT_EQ(inner.size(), 2);
    EXPECT_EQ(inner[0].second, uR"(a" b)"_s);
    EXPECT_EQ(inner[1].second, u"n"_s);
    EXPECT_EQ(parseAttributeList(uR"(Name="open)")[0].second, u"open"_s);
}
