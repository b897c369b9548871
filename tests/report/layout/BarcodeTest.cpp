// Every bar type a template may name, drawn as its standard draws it: the symbol is rasterised and
// read back by zbarimg where zbar knows the symbology, else checked by its bar pattern.
#include "report/layout/Barcode.h"

#include "common/Error.h"
#include "report/export/ReportRun.h"
#include "report/ReportTestUtil.h"
#include "report/template/BarType.h"
#include "reportdb/ReportDatabase.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::report;
using varnelo::test::TempDir;

namespace {

// What zbarimg reads from the symbol drawn at 3 pixels a module with a wide quiet zone.
QString zbarRead(const BarcodeSymbol& symbol) {
    const double scale = 3, quiet = 20;
    QImage image(int((symbol.size.width() + 2 * quiet) * scale),
                 int((symbol.size.height() + 2 * quiet) * scale), QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter p(&image);
    p.scale(scale, scale);
    p.translate(quiet, quiet);
    for (const QRectF& r : symbol.rects)
        p.fillRect(r, Qt::black);
    p.end();
    TempDir dir;
    const QString path = dir.file(u"code.png"_s);
    EXPECT_TRUE(image.save(path));
    const auto r = test::runTool(u"zbarimg"_s, {u"-q"_s, u"--raw"_s, u"-Sean2.enable"_s, u"-Sean5.enable"_s,
                                                u"-Supca.enable"_s, u"-Supce.enable"_s, path});
    return r.out.trimmed();
}

struct ReadCase {
    const char* barType;
    const char* value;
    const char* read; // what zbar reads: the data with the check digits the standard adds
};

TEST(Barcode, ZbarReadsEveryBarTypeItKnows) {
    const ReadCase cases[] = {
        {"bcCode_2_5_interleaved", "12345678", "12345678"},
        {"bcCode39", "CODE-39", "CODE-39"},
        {"bcCode39Extended", "ABC123", "ABC123"},
        {"bcCode93", "CODE93", "CODE93"},
        {"bcCode93Extended", "Code 93", "Code 93"},
        {"bcCode128", "Varnelo 128", "Varnelo 128"},
        {"bcCode128A", "ABC123", "ABC123"},
        {"bcCode128B", "abc123", "abc123"},
        {"bcCode128C", "123456", "123456"},
        {"bcCodeEAN128A", "(01)09501101530003", "0109501101530003"},
        {"bcCodeEAN128B", "[10]ABC123", "10ABC123"},
        {"bcCodeEAN128C", "(00)123456789012345675", "00123456789012345675"},
        // EAN and UPC: the value is data; the engine adds the check digit and drops a given one.
        {"bcCodeEAN13", "590123412345", "5901234123457"},
        {"bcCodeEAN13", "5901234123457", "5901234123457"},
        {"bcCodeEAN13", "5901234123450", "5901234123457"},
        {"bcCodeEAN8", "9638507", "96385074"},
        {"bcCodeEAN8", "96385074", "96385074"},
        {"bcCodeEAN8", "12345678", "12345670"},
        {"bcCodeEAN8", "123", "00001236"},
        {"bcCodeUPC_A", "03600029145", "036000291452"},
        {"bcCodeUPC_A", "036000291450", "036000291452"},
        {"bcCodeUPC_E0", "123456", "01234565"},
        {"bcCodeUPC_E0", "01234569", "01234565"},
        {"bcCodeUPC_Supp2", "12", "12"},
        {"bcCodeUPC_Supp5", "52495", "52495"},
        {"bcCodeCodabar", "A40156B", "A40156B"},
        {"bcCodeCodabar", "40156", "A40156B"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(u"%1 %2"_s.arg(QLatin1StringView(c.barType), QLatin1StringView(c.value)).toStdString());
        const auto symbol = encodeBarcode(QLatin1StringView(c.barType), QLatin1StringView(c.value), false);
        const QString read = zbarRead(*symbol);
        // zbar prints each symbology's name-less data; a GS1 read starts with the FNC1 it maps to GS.
        EXPECT_EQ(QString(read).remove(QChar(0x1d)).toStdString(), c.read);
    }
}

// Bars left to right.
std::vector<QRectF> bars(const BarcodeSymbol& symbol) {
    std::vector<QRectF> out = symbol.rects;
    std::sort(out.begin(), out.end(), [](const QRectF& a, const QRectF& b) { return a.x() < b.x(); });
    return out;
}

// POSTNET: five bars a digit, two of them tall, weights 7 4 2 1 0 (11 for 74); a check digit
// brings the sum to a multiple of ten; a tall frame bar at each end.
TEST(Barcode, PostNetBarsCarryTheDigitsAndCheckDigit) {
    const auto symbol = encodeBarcode(u"bcCodePostNet"_s, u"12345"_s, false);
    const auto b = bars(*symbol);
    ASSERT_EQ(b.size(), 2u + 6 * 5);
    double tallest = 0;
    for (const QRectF& r : b)
        tallest = std::max(tallest, r.height());
    const auto tall = [&](std::size_t i) { return b[i].height() > tallest * 0.75; };
    EXPECT_TRUE(tall(0));
    EXPECT_TRUE(tall(b.size() - 1));
    QString digits;
    for (std::size_t d = 0; d < 6; ++d) {
        int value = 0, count = 0;
        const int weights[] = {7, 4, 2, 1, 0};
        for (std::size_t i = 0; i < 5; ++i)
            if (tall(1 + d * 5 + i)) value += weights[i], ++count;
        EXPECT_EQ(count, 2);
        digits += QString::number(value == 11 ? 0 : value);
    }
    EXPECT_EQ(digits, u"123455"_s); // 1+2+3+4+5 = 15, check 5
}

// MSI: a wide start bar, four bars a digit (wide for 1, narrow for 0, BCD) and a narrow stop.
TEST(Barcode, MsiBarsCarryTheDigitsInBcd) {
    const auto symbol = encodeBarcode(u"bcCodeMSI"_s, u"2709"_s, false);
    const auto b = bars(*symbol);
    ASSERT_EQ(b.size(), 1u + 4 * 4 + 2);
    const double narrow = b.back().width();
    EXPECT_GT(b.front().width(), narrow * 1.5);
    QString digits;
    for (std::size_t d = 0; d < 4; ++d) {
        int value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = value * 2 + (b[1 + d * 4 + i].width() > narrow * 1.5 ? 1 : 0);
        digits += QString::number(value);
    }
    EXPECT_EQ(digits, u"2709"_s);
}

// zbar knows neither 2 of 5 industrial and matrix nor UPC-E with number system 1: the human-readable
// text zint writes under the bars is its reading of the data.
TEST(Barcode, ZintReadsTheTypesZbarDoesNot) {
    const struct {
        const char* barType;
        const char* value;
        const char* text;
    } cases[] = {
        {"bcCode_2_5_industrial", "1234567", "1234567"},
        {"bcCode_2_5_matrix", "1234567", "1234567"},
        {"bcCodeUPC_E1", "123456", "11234562"},
        {"bcCodeUPC_E1", "11234560", "11234562"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.barType);
        const auto symbol = encodeBarcode(QLatin1StringView(c.barType), QLatin1StringView(c.value), true);
        QString text;
        for (const auto& t : symbol->texts)
            text += t.text;
        EXPECT_EQ(text.toStdString(), c.text);
    }
}

TEST(Barcode, DataTheStandardCannotCarryIsAnError) {
    const struct {
        const char* barType;
        const char* value;
    } cases[] = {
        {"bcCodeEAN13", "59012341234A"},    {"bcCodeUPC_A", "036-000"}, {"bcCodeEAN128A", "(01)123"},
        {"bcCode_2_5_interleaved", "12AB"}, {"bcCodePostNet", "ZIP"},   {"bcCodeNoSuchType", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.barType);
        EXPECT_THROW(encodeBarcode(QLatin1StringView(c.barType), QLatin1StringView(c.value), false), Error);
    }
}

TEST(Barcode, EveryBarTypeTheFormatNamesIsKnown) {
    for (const char* name : {"bcCode_2_5_interleaved",
                             "bcCode_2_5_industrial",
                             "bcCode_2_5_matrix",
                             "bcCode39",
                             "bcCode39Extended",
                             "bcCode93",
                             "bcCode93Extended",
                             "bcCode128A",
                             "bcCode128B",
                             "bcCode128C",
                             "bcCodeEAN128A",
                             "bcCodeEAN128B",
                             "bcCodeEAN128C",
                             "bcCodeEAN8",
                             "bcCodeEAN13",
                             "bcCodeUPC_A",
                             "bcCodeUPC_E0",
                             "bcCodeUPC_E1",
                             "bcCodeUPC_Supp2",
                             "bcCodeUPC_Supp5",
                             "bcCodeMSI",
                             "bcCodePostNet",
                             "bcCodeCodabar"})
        EXPECT_TRUE(isSupportedBarType(QLatin1StringView(name))) << name;
}

// The whole path: a template's barcodes laid out, exported to PDF, rasterised by pdftoppm and read
// by zbarimg. The EAN-13 value's last digit is data, not a check digit to validate.
TEST(Barcode, TemplateBarcodesReadBackFromThePdf) {
    TempDir dir;
    dir.write(u"codes.fr3"_s, uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxReportTitle Name="Title" Top="0" Height="400" Width="718">
      <TfrxBarCodeView Name="B1" Left="20" Top="10" Width="200" Height="80" BarType="bcCodeEAN8" Text="96385074"/>
      <TfrxBarCodeView Name="B2" Left="20" Top="140" Width="260" Height="80" BarType="bcCodeEAN13" Text="5901234123450"/>
      <TfrxBarCodeView Name="B3" Left="20" Top="270" Width="300" Height="80" BarType="bcCodeEAN128C" Text="(01)09501101530003"/>
    </TfrxReportTitle>
  </TfrxReportPage>
</TfrxReport>
)"_s.toUtf8());
    reportdb::ReportDatabase database;
    ReportRun run = runReport(dir.file(u"codes.fr3"_s), database, EngineSettings{});
    ASSERT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    const auto pdf = exportRunPdf(run, dir.path());
    ASSERT_TRUE(pdf);
    ASSERT_EQ(test::runTool(u"pdftoppm"_s,
                            {u"-r"_s, u"200"_s, u"-png"_s, u"-singlefile"_s, pdf->path, dir.file(u"page"_s)})
                  .exitCode,
              0);
    auto read = test::runTool(u"zbarimg"_s, {u"-q"_s, dir.file(u"page.png"_s)});
    QStringList symbols = read.out.remove(QChar(0x1d)).split(u'\n', Qt::SkipEmptyParts);
    symbols.sort();
    EXPECT_EQ(symbols,
              (QStringList{u"CODE-128:0109501101530003"_s, u"EAN-13:5901234123457"_s, u"EAN-8:96385074"_s}));
}

} // namespace
