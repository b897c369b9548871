#include "app/DateTimeText.h"

#include <gtest/gtest.h>
#include <optional>

using namespace Qt::StringLiterals;
using varnelo::app::DateTimeText;

namespace {

QDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

std::string show(const std::optional<QDateTime>& v) {
    return v ? v->toString(Qt::ISODateWithMs).toStdString() : std::string("nullopt");
}

TEST(DateTimeText, TurkishTextFormDropsFractionsAndWritesMidnightAsDateAlone) {
    const DateTimeText tr = DateTimeText::turkish();
    EXPECT_EQ(tr.format(at(2026, 12, 13, 8, 32, 5, 640)), u"13.12.2026 08:32:05"_s);
    EXPECT_EQ(tr.format(at(2026, 12, 13)), u"13.12.2026"_s);
    EXPECT_EQ(tr.format(at(2026, 12, 13, 0, 0, 0, 1)), u"13.12.2026 00:00:00"_s) << "only exact midnight";
    EXPECT_EQ(tr.parse(u"13.12.2026"), at(2026, 12, 13));
    EXPECT_EQ(tr.parse(tr.format(at(1900, 1, 1))), at(1900, 1, 1));
}

TEST(DateTimeText, TurkishParseAcceptsLooseNumbersAndRefusesEverythingElse) {
    const DateTimeText tr = DateTimeText::turkish();
    const struct {
        const char16_t* text;
        std::optional<QDateTime> expected;
    } cases[] = {
        {u"13.12.2026 08:32:05", at(2026, 12, 13, 8, 32, 5)},
        {u" 1.2.2026   8:05 ", at(2026, 2, 1, 8, 5)},
        {u"13.12.26 08:32:05", at(2026, 12, 13, 8, 32, 5)},
        {u"13.12.2026 00:00:00", at(2026, 12, 13)},
        {u"29.02.2028 23:59:59", at(2028, 2, 29, 23, 59, 59)},
        {u"", std::nullopt},
        {u"dün", std::nullopt},
        {u"yesterday 08:00", std::nullopt},
        {u"32.12.2026", std::nullopt},
        {u"29.02.2026", std::nullopt},
        {u"13.13.2026", std::nullopt},
        {u"13.12.2026 24:00:00", std::nullopt},
        {u"13.12.2026 08:60", std::nullopt},
        {u"13.12.2026 08", std::nullopt},
        {u"13.12.2026 08:32:05x", std::nullopt},
        {u"13.12.2026x", std::nullopt},
        {u"13.12.202608:32:05", std::nullopt},
        {u"13/12/2026", std::nullopt},
        {u"13.12", std::nullopt},
        {u"13.12.2026 8:32:05 PM", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = tr.parse(QStringView(c.text));
        EXPECT_EQ(show(got), show(c.expected)) << QString::fromUtf16(c.text).toStdString();
    }
}

TEST(DateTimeText, PatternsComeFromTheLocaleWithFourDigitYearsAndNoZone) {
    const struct {
        QLocale locale;
        const char16_t* date;
        const char16_t* time;
    } cases[] = {
        {QLocale::c(), u"dd.MM.yyyy", u"HH:mm:ss"},        {QLocale(u"en_US"_s), u"M/d/yyyy", u"h:mm:ss AP"},
        {QLocale(u"de_DE"_s), u"dd.MM.yyyy", u"HH:mm:ss"}, {QLocale(u"zh_CN"_s), u"yyyy/M/d", u"HH:mm:ss"},
        {QLocale(u"fa_IR"_s), u"yyyy/M/d", u"H:mm:ss"},
    };
    for (const auto& c : cases) {
        const DateTimeText dt = DateTimeText::fromLocale(c.locale);
        EXPECT_EQ(dt.datePattern(), QString::fromUtf16(c.date)) << c.locale.name().toStdString();
        EXPECT_EQ(dt.timePattern(), QString::fromUtf16(c.time)) << c.locale.name().toStdString();
    }
}

TEST(DateTimeText, MonthFirstLocaleWritesAndReadsItsOwnForm) {
    const DateTimeText us = DateTimeText::fromLocale(QLocale(u"en_US"_s));
    EXPECT_EQ(us.format(at(2026, 12, 13, 20, 32, 5)), u"12/13/2026 8:32:05 PM"_s);
    EXPECT_EQ(us.format(at(2026, 2, 1)), u"2/1/2026"_s);
    EXPECT_EQ(us.parse(u"12/13/2026 8:32:05 PM"), at(2026, 12, 13, 20, 32, 5));
    EXPECT_EQ(us.parse(u"2/1/2026"), at(2026, 2, 1));
    EXPECT_EQ(us.parse(u"2/1/2026 12:00:00 AM"), at(2026, 2, 1));
    EXPECT_EQ(us.parse(u"2/1/2026 12:30 pm"), at(2026, 2, 1, 12, 30));
    EXPECT_EQ(us.parse(u"2/1/2026 14:30"), at(2026, 2, 1, 14, 30));
    EXPECT_EQ(show(us.parse(u"13/12/2026")), "nullopt");
    EXPECT_EQ(show(us.parse(u"2/1/2026 13:00 PM")), "nullopt");
    EXPECT_EQ(show(us.parse(u"13.12.2026 08:32:05")), "nullopt");
    // The Turkish form is the fallback of the lenient reader only.
    EXPECT_EQ(us.parseLenient(u"13.12.2026 08:32:05"), at(2026, 12, 13, 8, 32, 5));
    EXPECT_EQ(us.parseLenient(u"01.02.2026"), at(2026, 2, 1));
    EXPECT_EQ(show(us.parseLenient(u"garbage")), "nullopt");
}

// What is written under a locale reads back under the same locale, whatever its pattern holds.
TEST(DateTimeText, EveryLocaleReadsBackWhatItWrites) {
    const QDateTime values[] = {at(2026, 12, 13, 20, 32, 5), at(2026, 1, 2), at(2026, 1, 2, 9, 5, 7),
                                at(1999, 7, 31, 0, 0, 1)};
    for (const char16_t* name : {u"tr_TR", u"en_US", u"en_GB", u"de_DE", u"fi_FI", u"hu_HU", u"nl_NL",
                                 u"bg_BG", u"ja_JP", u"ko_KR", u"zh_CN", u"en_CA", u"hi_IN", u"fa_IR"}) {
        const DateTimeText dt = DateTimeText::fromLocale(QLocale(QString::fromUtf16(name)));
        for (const QDateTime& v : values) {
            const QString text = dt.format(v);
            EXPECT_EQ(show(dt.parse(text)), show(v))
                << QString::fromUtf16(name).toStdString() << ": " << text.toStdString();
        }
    }
}

} // namespace
