// The locale data the report engine formats numbers and dates with, in the shape the template
// format strings expect: date and time patterns in FormatDateTime notation ("dd/mm/yyyy",
// "hh:nn:ss"), where "/" and ":" stand for the separators below.
#pragma once

#include <array>
#include <QLocale>
#include <QString>

namespace varnelo::report {

struct FormatSettings {
    QString decimalSeparator = QStringLiteral(".");
    QString thousandSeparator = QStringLiteral(",");
    QString dateSeparator = QStringLiteral("/");
    QString timeSeparator = QStringLiteral(":");
    QString shortDateFormat = QStringLiteral("dd/mm/yyyy");
    QString longDateFormat = QStringLiteral("dddd, d mmmm yyyy");
    QString shortTimeFormat = QStringLiteral("hh:nn");
    QString longTimeFormat = QStringLiteral("hh:nn:ss");
    QString timeAMString = QStringLiteral("AM");
    QString timePMString = QStringLiteral("PM");
    QString currencyString = QStringLiteral("$");
    int currencyFormat = 0; // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
    int negCurrFormat = 1;  // 0..15, the order of sign, symbol and blank for negative amounts
    int currencyDecimals = 2;
    std::array<QString, 12> shortMonthNames{
        QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"), QStringLiteral("Apr"),
        QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"),
        QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    std::array<QString, 12> longMonthNames{
        QStringLiteral("January"), QStringLiteral("February"), QStringLiteral("March"),
        QStringLiteral("April"),   QStringLiteral("May"),      QStringLiteral("June"),
        QStringLiteral("July"),    QStringLiteral("August"),   QStringLiteral("September"),
        QStringLiteral("October"), QStringLiteral("November"), QStringLiteral("December")};
    // Sunday first
    std::array<QString, 7> shortDayNames{QStringLiteral("Sun"), QStringLiteral("Mon"), QStringLiteral("Tue"),
                                         QStringLiteral("Wed"), QStringLiteral("Thu"), QStringLiteral("Fri"),
                                         QStringLiteral("Sat")};
    std::array<QString, 7> longDayNames{QStringLiteral("Sunday"),   QStringLiteral("Monday"),
                                        QStringLiteral("Tuesday"),  QStringLiteral("Wednesday"),
                                        QStringLiteral("Thursday"), QStringLiteral("Friday"),
                                        QStringLiteral("Saturday")};

    // From a locale: its separators, names and currency; a four-digit year; the C locale gives
    // the Turkish patterns "dd.mm.yyyy" and "hh:nn:ss" with English names.
    static FormatSettings fromLocale(const QLocale& locale);

    // The date and time patterns of the program's date-time settings (Qt notation).
    void setQtPatterns(const QString& qtDatePattern, const QString& qtTimePattern);
    // A memo's own separators win over the locale's; empty keeps the locale's.
    FormatSettings withSeparators(const QString& decimal, const QString& thousand) const;

    // A Qt pattern in template notation: "dd.MM.yyyy HH:mm:ss" -> "dd.mm.yyyy hh:nn:ss"; a
    // two-digit year becomes four digits and a time-zone field is dropped.
    static QString templatePattern(const QString& qtPattern);
};

} // namespace varnelo::report
