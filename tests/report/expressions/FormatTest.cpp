// The template language's Format, FormatFloat, FormatDateTime and memo display formats: known
// answers, plus printf as an independent oracle for the digits of %f and %e.
#include "report/expressions/Format.h"

#include "common/Error.h"
#include "report/expressions/ExpressionValue.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <QLocale>
#include <random>

using namespace Qt::StringLiterals;
using namespace varnelo::report;

// Has to be repeated in each test source, since a static function is visible only in its own
// translation unit.
static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Takes separators and names from the locale but sets dates, times and currency itself, so the
// expected texts do not hang on the locale data for those.
FormatSettings english() {
    FormatSettings s = FormatSettings::fromLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    s.setQtPatterns(u"MM/dd/yyyy"_s, u"HH:mm:ss"_s);
    s.currencyString = u"$"_s;
    // With 0 the symbol stands directly before the amount, as in $1,234.50.
    s.currencyFormat = 0;
    // With 1 the minus goes before the symbol, as in -$5.00.
    s.negCurrFormat = 1;
    return s;
}

// The day is padded here, giving 05.03.2024; the plain locale format gives 5.03.2024, as the
// FromLocale test shows. Currency stays as the locale has it, and no test prints an amount of
// money with these settings.
FormatSettings turkish() {
    FormatSettings s = FormatSettings::fromLocale(QLocale(QLocale::Turkish, QLocale::Turkey));
    s.setQtPatterns(u"dd.MM.yyyy"_s, u"HH:mm:ss"_s);
    return s;
}

// Shared by three tables. In the table of bad formats the expected text is just a filler and is
// not compared.
struct FormatCase {
    const char* format;
    QVariantList args;
    const char* expected;
};

TEST(FormatFunction, ConversionsWidthsAndPrecisions) {
    // The precision means something different per conversion: for %d and %x the least number of
    // digits, so -12 with %.5d is -00012; for %f, %n and %m the decimals; for %e all significant
    // digits, so %.3e of 1234.5 is 1.23E+003; for %s the most characters kept. A "*" takes its
    // number from the arguments ahead of the value, and "1:" picks an argument by its index from
    // 0. The smallest 64-bit integer is written as a subtraction because its positive part does
    // not fit a literal of that type.
    const FormatCase cases[] = {
        {"%d", {42}, "42"},
        {"%5d|", {42}, "   42|"},
        {"%-5d|", {42}, "42   |"},
        {"%.5d", {-12}, "-00012"},
        {"%d", {QVariant(qint64(-9223372036854775807LL - 1))}, "-9223372036854775808"},
        {"%u", {-1}, "4294967295"},
        {"%x", {255}, "FF"},
        {"%.4x", {255}, "00FF"},
        {"%x", {-1}, "FFFFFFFF"},
        {"%p", {255}, "000000FF"},
        {"%f", {3.14159}, "3.14"},
        {"%8.3f|", {3.14159}, "   3.142|"},
        {"%2.2f", {-1234.5}, "-1234.50"},
        // Templates round the decimal digits half away from zero; printf rounds exact binary
        // ties to even and gives "2", "0.12" and "-2".
        {"%.0f", {2.5}, "3"},
        {"%.2f", {0.125}, "0.13"},
        {"%.0f", {-2.5}, "-3"},
        // 1.005 is 1.00499999999999989... in binary: no tie, both round down
        {"%.2f", {1.005}, "1.00"},
        {"%2.2n", {1234567.891}, "1,234,567.89"},
        {"%.0n", {1234.5}, "1,235"},
        {"%n", {-1234.5}, "-1,234.50"},
        {"%n", {999.999}, "1,000.00"},
        {"%2.2m", {1234.5}, "$1,234.50"},
        {"%m", {-5}, "-$5.00"},
        {"%e", {1234.5}, "1.23450000000000E+003"},
        {"%.3e", {1234.5}, "1.23E+003"},
        {"%.3e", {-0.00012345}, "-1.23E-004"},
        {"%g", {1234.5}, "1234.5"},
        {"%g", {0.1}, "0.1"},
        {"%s", {u"abc"_s}, "abc"},
        {"%-10s|", {u"abc"_s}, "abc       |"},
        {"%5s|", {u"abc"_s}, "  abc|"},
        {"%.2s", {u"abc"_s}, "ab"},
        {"%s", {1.5}, "1.5"},
        {"%1:s %0:s", {u"a"_s, u"b"_s}, "b a"},
        {"%*d|", {5, 42}, "   42|"},
        {"%.*f", {1, 2.25}, "2.3"},
        {"100%% %d", {7}, "100% 7"},
        {"%d", {u"12"_s}, "12"}, // text that reads as an integer
        {"no specs", {}, "no specs"},
    };
    const FormatSettings en = english();
    for (const FormatCase& c : cases) {
        EXPECT_EQ(formatValues(QString::fromUtf8(c.format), c.args, en), QString::fromUtf8(c.expected))
            << c.format;
    }
}

TEST(FormatFunction, TurkishSeparators) {
    const FormatSettings tr = turkish();
    // The dot in %2.2n belongs to the spec and only divides width from precision; the separators
    // printed come from the settings.
    EXPECT_EQ(formatValues(u"%2.2n"_s, {1234567.891}, tr), u"1.234.567,89"_s);
    EXPECT_EQ(formatValues(u"%.1f"_s, {2.25}, tr), u"2,3"_s);
    // Without a precision %e shows 15 significant digits, one before the separator and 14 after
    // it.
    EXPECT_EQ(formatValues(u"%e"_s, {1.0}, tr), u"1,00000000000000E+000"_s);
}

TEST(FormatFunction, BadSpecsAndArgumentsAreErrors) {
    const FormatSettings en = english();
    // %d refuses 1.5 here, although a memo's display format rounds a float for the same
    // conversion. %5:d asks for an argument that was not passed. The last two rows matter because
    // a plain cut to 32 bits would turn them into the harmless looking widths 0 and 1, so the
    // range has to be checked before narrowing.
    const FormatCase bad[] = {
        {"%d", {u"abc"_s}, ""},
        {"%d", {1.5}, ""},
        {"%s %s", {u"a"_s}, ""},
        {"%k", {1}, ""},
        {"%", {1}, ""},
        {"%f", {u"x"_s}, ""},
        {"%5:d", {1}, ""},
        {"%99999d", {1}, ""},
        // widths from arguments that would wrap around an int
        {"%*d", {qint64(-1099511627776), 1}, ""},
        {"%.*f", {qint64(-4294967295), 1.5}, ""},
    };
    for (const FormatCase& c : bad) {
        try {
            formatValues(QString::fromUtf8(c.format), c.args, en);
            ADD_FAILURE() << "no error for " << c.format;
        } catch (const varnelo::Error& e) {
            // The message has to quote the format, so the faulty template can be found from it.
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.format))) << e.what();
        }
    }
}

// printf is an independent source of correctly rounded digits. Templates round the 18-digit
// expansion of the value instead of the exact binary value, so the two may differ where the
// digits after the cut read 499.. or 500.. (a near tie), and beyond 15 digits; those cases are
// left out.
bool nearTie(double v, int significantDigits) {
    // Room for one digit, the point, 17 decimals and the exponent. The sign is dropped first,
    // because the next step relies on the first digit being at index 0.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17e", std::fabs(v));
    // Joins the digit before the point and the 17 after it to 18 digits without the point.
    const std::string digits = std::string(1, buf[0]) + std::string(buf + 2, 17);
    // This check also keeps the substr below in range: at most 15 digits are skipped, which leaves
    // the three it looks at.
    if (significantDigits > 15) return true; // the 18-digit expansion itself is a rounding
    // A negative count would turn into a huge size_t and make substr throw.
    if (significantDigits < 0) return false;
    // The three digits after the cut. For 1.005 with 3 significant digits the expansion is
    // 100499999999999989, so this is "499" and the value counts as a near tie.
    const std::string next = digits.substr(size_t(significantDigits), 3);
    return next.rfind("499", 0) == 0 || next.rfind("500", 0) == 0;
}

TEST(FormatFunction, DigitsAgreeWithPrintf) {
    const FormatSettings en = english();
    // The fixed seed repeats the same values on every run. Another standard library may draw
    // different ones, as the distributions are not specified to the digit.
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-6, 12);
    int compared = 0;
    for (int i = 0; i < 2000; ++i) {
        const double v = mantissa(random) * std::pow(10.0, exponent(random));
        // Digits before the point: 3 for 123.4, and 0 or less for values below 1, such as -1 for
        // 0.05. Added to the decimals it gives the significant digits that will be shown.
        const int intDigits = int(std::floor(std::log10(std::fabs(v)))) + 1;
        for (int decimals : {0, 2, 4}) {
            // A sum of 0 or less means the value lies below the last decimal shown. A negative one
            // could then print as "-0" with printf, while the templates drop the sign of a zero.
            if (nearTie(v, intDigits + decimals) || intDigits + decimals <= 0) continue;
            char buf[128];
            std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
            EXPECT_EQ(formatValues(u"%.*f"_s, {decimals, v}, en), QString::fromLatin1(buf)) << buf;
            ++compared;
        }
        for (int precision : {1, 6, 15}) {
            if (nearTie(v, precision)) continue;
            char buf[128];
            // printf counts the digits after the point and the templates count all of them, hence
            // the minus one.
            std::snprintf(buf, sizeof buf, "%.*E", precision - 1, v);
            // printf writes at least two exponent digits, templates three
            QString expected = QString::fromLatin1(buf);
            const qsizetype e = expected.indexOf(u'E');
            // e + 2 steps over the "E" and its sign, so only the exponent digits are padded: E+03
            // becomes E+003.
            expected = expected.left(e + 2) + expected.mid(e + 2).rightJustified(3, u'0');
            EXPECT_EQ(formatValues(u"%.*e"_s, {precision, v}, en), expected) << buf;
            ++compared;
        }
    }
    // Up to 12000 comparisons are possible, 2000 values in six formats. The bound makes sure that
    // the skipped cases stay few and the loop does not pass by comparing nothing.
    EXPECT_GT(compared, 10000);
}

TEST(FloatToStr, FifteenDigitsAndScientificOutsideTheFixedRange) {
    const FormatSettings en = english();
    // Rounding to 15 digits hides the binary noise, so 0.1 + 0.2 gives 0.3. Fixed notation reaches
    // from 0.0001 up to 15 digits before the point; 1e15 needs a sixteenth and switches. The
    // exponent has no plus sign and no padding.
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {1.5, "1.5"},
        {-2, "-2"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1e20, "1E20"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {1.5e-7, "1.5E-7"},
    };
    for (const auto& [v, expected] : cases)
        EXPECT_EQ(floatToStr(v, en), QString::fromUtf8(expected)) << expected;
    EXPECT_EQ(floatToStr(1234.5, turkish()), u"1234,5"_s);
}

TEST(FormatFloat, PatternsSectionsAndThousands) {
    const FormatSettings en = english();
    // A 0 always prints a digit and a # only a needed one, so 0.5 is ".5" with #.## and 7 is "007"
    // with 000. Digits before the point are not cut when the pattern is shorter. Sections are for
    // positive, negative and zero; the negative one brings its own sign, so -5 gives (5.00)
    // without a minus. The section for zero is chosen after rounding, which is why 0.001 prints
    // "zero". E+ always shows the exponent's sign, E- only a minus.
    const std::tuple<const char*, double, const char*> cases[] = {
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"#,##0.00", 0, "0.00"},
        {"#,##0", -1234, "-1,234"},
        {"#,##0", 999.6, "1,000"},
        {"0.00", 0.125, "0.13"},
        {"0", 2.5, "3"},
        {"#.##", 1, "1"},
        {"#.##", 0.5, ".5"},
        {"0.###", 1.23456, "1.235"},
        {"0.0##", 1.5, "1.5"},
        {"000", 7, "007"},
        {"#", 12345, "12345"},
        {".00", 12.5, "12.50"},
        {"0.00;(0.00)", -5, "(5.00)"},
        {"0.00;(0.00);'zero'", 0, "zero"},
        {"0.00;(0.00);'zero'", 0.001, "zero"}, // rounds to zero
        {"0.00;;'zero'", -5, "-5.00"},         // empty negative section: the positive one
        {"0.00;", -5, "-5.00"},
        {"\"$\"#,##0.00", 1234.5, "$1,234.50"},
        {"#,##0.00 'TL'", 1234.5, "1,234.50 TL"},
        {"0.00E+00", 1234.5, "1.23E+03"},
        {"0.0E-0", 0.00012, "1.2E-4"},
        {"0.0E+000", -1234.5, "-1.2E+003"},
        {"", 1.5, "1.5"},
        {"0.00", 1e20, "1E20"}, // beyond 18 digits: FloatToStr
    };
    for (const auto& [pattern, v, expected] : cases)
        EXPECT_EQ(formatFloat(QString::fromUtf8(pattern), v, en), QString::fromUtf8(expected))
            << pattern << " " << v;
    // In the pattern "," and "." only mark grouping and the decimal place; what is printed for
    // them comes from the settings.
    EXPECT_EQ(formatFloat(u"#,##0.00"_s, 1234567.891, turkish()), u"1.234.567,89"_s);
}

TEST(FormatDateTime, TokensSeparatorsAndMinutesAfterHours) {
    // The last argument is milliseconds: z prints 45 and zzz pads it to 045.
    const QDateTime dt(QDate(2024, 3, 5), QTime(14, 7, 9, 45)); // a Tuesday
    const FormatSettings en = english(), tr = turkish();
    // "/" and ":" stand for the separators of the settings, so d/m/yy gives 5/3/24 or 5.3.24,
    // while a "." is copied as it is. The am/pm marker may come after the hour and still switches
    // it to 12 hours, and the marker's case is kept in the output.
    const std::tuple<const char*, const FormatSettings*, const char*> cases[] = {
        {"dd.mm.yyyy hh:nn", &en, "05.03.2024 14:07"},
        {"d/m/yy", &en, "5/3/24"},
        {"d/m/yy", &tr, "5.3.24"},
        {"hh:mm", &en, "14:07"}, // "m" after "h" is minutes
        {"hh:nn", &tr, "14:07"},
        {"h' h 'mm' dk'", &en, "14 h 07 dk"}, // literals do not break the rule
        {"mm/dd/yyyy hh:mm:ss", &en, "03/05/2024 14:07:09"},
        {"hh dd mm", &en, "14 05 03"}, // another field between: month again
        {"ddd dddd", &en, "Tue Tuesday"},
        {"ddd dddd", &tr, "Sal Salı"},
        {"mmm mmmm", &en, "Mar March"},
        {"mmmm yyyy", &tr, "Mart 2024"},
        {"h:nn am/pm", &en, "2:07 pm"},
        {"hh:nn AM/PM", &en, "02:07 PM"},
        {"h a/p", &en, "2 p"},
        {"s z zzz", &en, "9 45 045"},
        {"'Date:' dd", &en, "Date: 05"},
        {"\"at\" hh", &en, "at 14"},
        {"yyyy-mm-dd", &en, "2024-03-05"},
        {"c", &en, "03/05/2024 14:07:09"},
        {"c", &tr, "05.03.2024 14:07:09"},
        {"ddddd", &tr, "05.03.2024"},
        {"tt", &tr, "14:07:09"},
    };
    for (const auto& [pattern, settings, expected] : cases)
        EXPECT_EQ(formatDateTime(QString::fromUtf8(pattern), dt, *settings), QString::fromUtf8(expected))
            << pattern;
    // At exactly midnight "c" leaves the time out and prints the date alone.
    EXPECT_EQ(formatDateTime(u"c"_s, QDateTime(QDate(2024, 3, 5), QTime(0, 0)), tr), u"05.03.2024"_s);
}

TEST(FormatSettings, FromLocale) {
    const FormatSettings tr = FormatSettings::fromLocale(QLocale(QLocale::Turkish, QLocale::Turkey));
    EXPECT_EQ(tr.decimalSeparator, u","_s);
    EXPECT_EQ(tr.thousandSeparator, u"."_s);
    EXPECT_EQ(tr.dateSeparator, u"."_s);
    EXPECT_EQ(tr.longMonthNames[0], u"Ocak"_s);
    EXPECT_EQ(tr.longDayNames[0], u"Pazar"_s); // Sunday first
    // QDateTime turns the invalid time into midnight, so the value is still a valid date.
    EXPECT_EQ(formatDateTime(u"ddddd"_s, QDateTime(QDate(2024, 3, 5), QTime()), tr), u"5.03.2024"_s);

    const FormatSettings en = FormatSettings::fromLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(en.decimalSeparator, u"."_s);
    EXPECT_EQ(en.thousandSeparator, u","_s);
    EXPECT_EQ(en.shortDateFormat, u"m/d/yyyy"_s);     // four-digit year
    // Minutes are spelled nn in the stored pattern, so they cannot be taken for a month even where
    // no hour comes before them.
    EXPECT_EQ(en.longTimeFormat, u"h:nn:ss AM/PM"_s); // no time zone

    const FormatSettings c = FormatSettings::fromLocale(QLocale::c());
    // The C locale has to give this day.month.year order and a 24-hour clock without any call to
    // setQtPatterns.
    EXPECT_EQ(formatDateTime(u"c"_s, QDateTime(QDate(2024, 3, 5), QTime(8, 1, 2)), c),
              u"05.03.2024 08:01:02"_s);
}

TEST(DisplayFormat, KindsSeparatorsAndHideZeros) {
    const FormatSettings en = english(), tr = turkish();
    // A separator that is not passed leaves the one from the settings in force, so a memo can
    // replace just the decimal one, as the 1234,50 row does.
    auto fmt = [](DisplayFormat::Kind kind, const char* str, const char* dec = "", const char* thou = "") {
        DisplayFormat f;
        f.kind = kind;
        f.formatStr = QString::fromUtf8(str);
        f.decimalSeparator = QString::fromUtf8(dec);
        f.thousandSeparator = QString::fromUtf8(thou);
        return f;
    };
    using K = DisplayFormat::Kind;
    const QDate day(2024, 3, 5);
    // The bool is hideZeros. Values that do not suit the format fall back to their own text, so
    // "abc" under %2.2f stays "abc". A date given as text is read with the settings first:
    // 05.03.2024 under the Turkish ones becomes 2024-03-05. For Boolean the first word is for
    // false, and a number can be used as well.
    const std::tuple<QVariant, DisplayFormat, bool, const FormatSettings*, const char*> cases[] = {
        {1234.5, fmt(K::Numeric, "%2.2n"), false, &en, "1,234.50"},
        {1234.5, fmt(K::Numeric, "%2.2n"), false, &tr, "1.234,50"},
        {1234.5, fmt(K::Numeric, "%2.2n", ",", "."), false, &en, "1.234,50"}, // the memo's own win
        {1234.5, fmt(K::Numeric, "%2.2f", ","), false, &en, "1234,50"},
        {u"1234.5"_s, fmt(K::Numeric, "#,##0.00"), false, &en, "1,234.50"},
        {2.5, fmt(K::Numeric, "%d"), false, &en, "2"}, // integer conversion rounds to even
        {3.5, fmt(K::Numeric, "%d"), false, &en, "4"},
        {u"abc"_s, fmt(K::Numeric, "%2.2f"), false, &en, "abc"},
        {QDateTime(day, QTime(9, 30)), fmt(K::DateTime, "dd.mm.yyyy hh:nn"), false, &en, "05.03.2024 09:30"},
        {day, fmt(K::DateTime, "dd mmmm yyyy"), false, &tr, "05 Mart 2024"},
        {u"05.03.2024"_s, fmt(K::DateTime, "yyyy-mm-dd"), false, &tr, "2024-03-05"},
        {true, fmt(K::Boolean, "Hayır,Evet"), false, &en, "Evet"},
        {false, fmt(K::Boolean, "Hayır,Evet"), false, &en, "Hayır"},
        {1, fmt(K::Boolean, "No,Yes"), false, &en, "Yes"},
        {0, fmt(K::Numeric, "%2.2f"), true, &en, ""},
        {0.0, fmt(K::Text, ""), true, &en, ""},
        {0, fmt(K::Text, ""), false, &en, "0"},
        {u"0"_s, fmt(K::Text, ""), true, &en, "0"}, // text is never hidden
        {1.5, fmt(K::Text, ""), false, &tr, "1,5"},
        {QVariant(), fmt(K::Numeric, "%2.2f"), false, &en, ""},
    };
    for (const auto& [value, format, hideZeros, settings, expected] : cases)
        EXPECT_EQ(displayText(value, format, hideZeros, *settings), QString::fromUtf8(expected))
            << format.formatStr.toStdString() << " " << value.toString().toStdString();
}

// The 18-digit expansion decides the rounding: 1.005 is 1.00499999999999989... and stays down,
// 0.005 is 0.00500000000000000010... and goes up. Values taken from the printf-based formatter
// this one replaced.
TEST(FloatToStrF, RoundingEdgesOfTheDecimalExpansion) {
    const FormatSettings en = english();
    struct Case {
        double value;
        char kind;
        // precision is the number of significant digits. digits is the number of decimals for 'f',
        // 'n' and 'm', but for 'e' the least number of exponent digits, so -0.0 with 4 and 2 gives
        // 0.000E+00.
        int precision, digits;
        const char* expected;
    };
    // The sign is decided after rounding: -0.004 becomes 0.00, but -0.005 becomes -0.01. A carry
    // can lengthen the number or raise the exponent: 99999.5 with 5 digits rounds up to 100000 and
    // is written 1.0000E+5, and 9.5 without decimals is 10. The long number ending in 680 is
    // simply the nearest double to the one written in the row.
    const Case cases[] = {
        {0.005, 'f', 18, 2, "0.01"},
        {1.005, 'f', 18, 2, "1.00"},
        {2.675, 'f', 18, 2, "2.67"},
        {-2.675, 'n', 18, 2, "-2.67"},
        {0.125, 'f', 18, 2, "0.13"},
        {9.5, 'f', 18, 0, "10"},
        {999999.995, 'n', 18, 2, "999,999.99"},
        {1234567.891, 'n', 18, 0, "1,234,568"},
        // negative zero, also after rounding, has no sign
        {-0.0, 'f', 18, 2, "0.00"},
        {-0.004, 'f', 18, 2, "0.00"},
        {-0.004, 'm', 18, 2, "$0.00"},
        {-0.005, 'n', 18, 2, "-0.01"},
        {-0.0, 'e', 4, 2, "0.000E+00"},
        {-0.0, 'g', 15, 0, "0"},
        // huge: 18 digits and zeros, then the general format from 1E18 on
        {1e15, 'n', 18, 2, "1,000,000,000,000,000.00"},
        {123456789012345678.0, 'n', 18, 2, "123,456,789,012,345,680.00"},
        {1e18, 'n', 18, 2, "1E18"},
        {-1e20, 'f', 18, 2, "-1E20"},
        {1.7976931348623157e308, 'e', 15, 3, "1.79769313486232E+308"},
        {1e23, 'g', 15, 2, "1E23"},
        // tiny
        {1e-300, 'f', 18, 4, "0.0000"},
        {5e-324, 'e', 18, 3, "4.94065645841246544E-324"},
        {0.1, 'f', 18, 18, "0.100000000000000006"},
        {1.0 / 3, 'g', 18, 0, "0.333333333333333315"},
        // carries through every digit
        {2.5, 'e', 1, 0, "3E+0"},
        {99999.5, 'e', 5, 1, "1.0000E+5"},
        {-1234.5, 'm', 18, 2, "-$1,234.50"},
        {1e15, 'g', 15, 0, "1E15"},
        {123456789012345.6, 'g', 15, 0, "123456789012346"},
        {0.00012345, 'g', 15, 0, "0.00012345"},
        {0.000012345, 'g', 15, 0, "1.2345E-5"},
        {2.675, 'g', 3, 0, "2.67"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(floatToStrF(c.value, c.kind, c.precision, c.digits, en), QString::fromUtf8(c.expected))
            << c.expected;

    // Separators of any length, from the locale or the memo
    EXPECT_EQ(floatToStrF(-1234567.125, 'n', 18, 2, turkish()), u"-1.234.567,13"_s);
    // The scientific form uses the decimal separator of the settings too.
    EXPECT_EQ(floatToStrF(0.00001234, 'g', 15, 0, turkish()), u"1,234E-5"_s);
    FormatSettings odd = en;
    // Two characters each, so code that reserves one place per separator would cut or shift the
    // digits.
    odd.thousandSeparator = u"'_"_s;
    odd.decimalSeparator = u"<>"_s;
    EXPECT_EQ(floatToStrF(-1234567.125, 'n', 18, 2, odd), u"-1'_234'_567<>13"_s);
    // Without decimals the decimal separator is left out as well, and 1234.5 rounds up to 1235.
    EXPECT_EQ(floatToStrF(1234.5, 'n', 18, 0, odd), u"1'_235"_s);
}

TEST(FormatFunction, WidthPadsTheFloatConversions) {
    const FormatSettings en = english();
    // The width is a minimum and counts the sign, symbol and separators: -1,234.50 has nine
    // characters and is not cut to 8, while $0.0 gets eight blanks to reach 12. Rounding comes
    // before padding, so 99.5 fills all three places as 100.
    const FormatCase cases[] = {
        {"%8.2f|", {1.005}, "    1.00|"},       {"%-8.2n|", {-1234.5}, "-1,234.50|"},
        {"%12.1m|", {-0.04}, "        $0.0|"},  {"[%3.0f]", {99.5}, "[100]"},
        {"%.3e", {-0.0}, "0.00E+000"},          {"%10.4g|", {2.675}, "     2.675|"},
        {"a%%b%5.1n", {1e6}, "a%b1,000,000.0"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(formatValues(QString::fromUtf8(c.format), c.args, en), QString::fromUtf8(c.expected))
            << c.format;
}

TEST(DisplayFormat, NumericSpecsOwnSeparatorsAndIntegerConversions) {
    const FormatSettings en = english();
    // The columns are the format, the memo's decimal and thousand separators, the value and the
    // result. Text around the conversion is kept, and the memo's separators apply only to the
    // number. For %5X the float 254.6 is first rounded to 255, then printed as FF and padded to
    // five places.
    const std::tuple<const char*, const char*, const char*, QVariant, const char*> cases[] = {
        {"%2.2n", "", "", 1234567.005, "1,234,567.00"},
        {"%2.2n", ",", ".", 1234567.005, "1.234.567,00"},
        {"Tutar: %2.2n", ",", "", -0.001, "Tutar: 0,00"},
        {"%.1f%%", "", "", 0.05, "0.1%"},
        {"%5X", "", "", 254.6, "   FF"},           // an integer conversion rounds the float first
        {"İ%d", "", "", 7.5, "İ8"},                // a letter outside Latin-1 before the conversion
        {"%u", "", "", 1e30, "1E30"},              // does not fit an integer: shown as it is
        {"%2.2n", "", "", u" 12.345 "_s, "12.35"}, // text that reads as a number
        {"#,##0.00", "", "", -0.004, "0.00"},
    };
    for (const auto& [spec, decimal, thousand, value, expected] : cases) {
        DisplayFormat f;
        f.kind = DisplayFormat::Kind::Numeric;
        f.formatStr = QString::fromUtf8(spec);
        f.decimalSeparator = QString::fromUtf8(decimal);
        f.thousandSeparator = QString::fromUtf8(thousand);
        EXPECT_EQ(displayText(value, f, false, en), QString::fromUtf8(expected)) << spec;
    }
}

} // namespace
