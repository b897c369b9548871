// EAN-128 values without application identifiers: Code 128 with FNC1 after the start. zint's own
// Code 128 is the oracle for the bar patterns, zbarimg for the drawn symbols.
#include "common/Error.h"
#include "report/drawing/Renderer.h"
#include "report/layout/Barcode.h"
#include "report/layout/Code128.h"
#include "report/ReportTestUtil.h"

#include <zint.h>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;

namespace {

QString modulesOf(const std::vector<int>& values) {
    QString out;
    auto add = [&](const char* widths) {
        for (int k = 0; widths[k]; ++k)
            out += QString(widths[k] - '0', k % 2 == 0 ? u'1' : u'0');
    };
    for (const int v : values)
        add(code128::pattern(v));
    add(code128::pattern(106));
    return out;
}

// The modules of zint's symbol: 1 for a bar.
QString zintModules(int symbology, const QByteArray& data) {
    zint_symbol* s = ZBarcode_Create();
    s->symbology = symbology;
    s->input_mode = symbology == BARCODE_GS1_128 ? GS1_MODE : DATA_MODE;
    const int rc =
        ZBarcode_Encode(s, reinterpret_cast<const unsigned char*>(data.constData()), int(data.size()));
    QString out;
    if (rc < ZINT_ERROR)
        for (int i = 0; i < s->width; ++i)
            out += (s->encoded_data[0][i / 8] >> (i % 8)) & 1 ? u'1' : u'0';
    ZBarcode_Delete(s);
    return out;
}

// The symbol's modules read back from its bars.
QString drawnModules(const BarcodeSymbol& s) {
    QString out(qsizetype(std::lround(s.size.width())), u'0');
    for (const QRectF& r : s.rects)
        for (qsizetype x = qsizetype(std::lround(r.left())); x < qsizetype(std::lround(r.right())); ++x)
            out[x] = u'1';
    return out;
}

// What zbarimg reads from a page picture with the symbol on it, drawn as the exports draw it.
QString decode(const std::shared_ptr<const BarcodeSymbol>& symbol, const QString& text,
               const QString& folder) {
    PreparedPage page;
    page.widthMm = 190;
    page.heightMm = 40;
    PreparedItem& item = page.items.emplace_back();
    item.kind = PreparedItem::Kind::Barcode;
    item.rect = QRectF(40, 40, 600, 90);
    item.barcode = symbol;
    item.barcodeText = text;
    item.zoom = 2;
    const QString path = folder + u"/page.png"_s;
    renderPage(page, 200).save(path);
    return test::runTool(u"zbarimg"_s, {u"--quiet"_s, u"--raw"_s, path}).out.trimmed();
}

} // namespace

// Every value the encoder writes, against zint's symbols whose values are known: subset B over
// all its characters, subset C over every digit pair, GS1-128's start C and FNC1.
TEST(Ean128Test, BarPatternsAreCode128s) {
    // zint takes up to 60 symbol characters.
    const auto withCheck = [](std::vector<int> values) {
        long sum = values[0];
        for (size_t i = 1; i < values.size(); ++i)
            sum += long(i) * values[i];
        values.push_back(int(sum % 103));
        return values;
    };
    for (const int from : {32, 80}) {
        QByteArray ascii;
        std::vector<int> values{104};
        for (int c = from; c < from + 48; ++c) {
            ascii += char(c);
            values.push_back(c - 32);
        }
        EXPECT_EQ(modulesOf(withCheck(values)), zintModules(BARCODE_CODE128B, ascii)) << from;
    }
    for (const int from : {0, 25, 50, 75}) {
        QByteArray digits;
        std::vector<int> pairs{105};
        for (int v = from; v < from + 25; ++v) {
            digits += QByteArray::number(v).rightJustified(2, '0');
            pairs.push_back(v);
        }
        EXPECT_EQ(modulesOf(withCheck(pairs)), zintModules(BARCODE_CODE128, digits)) << from;
    }

    EXPECT_TRUE(zintModules(BARCODE_GS1_128, "[01]12345678901231")
                    .startsWith(modulesOf({105, 102}).chopped(13))); // start C, FNC1; no stop
}

TEST(Ean128Test, ValuesWithoutIdentifiersStartWithFnc1) {
    const test::TempDir dir;
    struct Case {
        const char* barType;
        QString data;
        int start; // 103 A, 104 B, 105 C
    };
    const Case cases[] = {
        {"bcCodeEAN128", u"123456789012"_s, 105},  // digits: pairs
        {"bcCodeEAN128", u"AB-12/x"_s, 104},       // text: subset B
        {"bcCodeEAN128", u"LOT12345678ab"_s, 104}, // B, then C for the digits, then B again
        {"bcCodeEAN128A", u"PART 42"_s, 103},
        {"bcCodeEAN128B", u"part 42"_s, 104},
        {"bcCodeEAN128C", u"0012345678"_s, 105},
        {"bcCodeEAN128C", u"12345A"_s, 105}, // leaves C for the letter
        {"bcCodeEAN128A", u"ab"_s, 103},     // lower case: over to B
        {"bcCodeEAN128B", u"AB\tC"_s, 104},  // a control character: over to A
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.barType) + " " + c.data.toStdString());
        const auto symbol = encodeBarcode(QString::fromLatin1(c.barType), c.data, true);
        ASSERT_TRUE(symbol);
        EXPECT_TRUE(drawnModules(*symbol).startsWith(modulesOf({c.start, 102}).chopped(13)));
        ASSERT_EQ(symbol->texts.size(), 1u);
        EXPECT_EQ(symbol->texts.front().text, c.data);
        // zbar reads FNC1 in the first place as GS1 data and passes the text on as it is.
        EXPECT_EQ(decode(symbol, c.data, dir.path()), c.data);
    }
}

TEST(Ean128Test, IdentifiersStayGs1AndOtherTextIsRefused) {
    const auto gs1 = encodeBarcode(u"bcCodeEAN128"_s, u"(01)12345678901231"_s, true);
    ASSERT_TRUE(gs1);
    EXPECT_EQ(drawnModules(*gs1), zintModules(BARCODE_GS1_128, "[01]12345678901231"));
    EXPECT_THROW(encodeBarcode(u"bcCodeEAN128B"_s, u"Straße"_s, true), Error);
}
