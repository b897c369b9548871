// The program's date-time settings and the date-time text form of the settings file and the
// status bar: the short date pattern, a blank, the long time pattern; midnight as the date alone.
#pragma once

#include <optional>
#include <QDateTime>
#include <QLocale>
#include <QString>

namespace varnelo::app {

class DateTimeText {
public:
    DateTimeText(QString datePattern, QString timePattern);
    // From the locale's LC_TIME as Qt reports it, four-digit year, no time-zone mark; the
    // C/POSIX locale gives the Turkish set.
    static DateTimeText fromLocale(const QLocale& locale);
    static DateTimeText system();  // fromLocale(QLocale::system()), computed once
    static DateTimeText turkish(); // "dd.MM.yyyy", "HH:mm:ss"

    const QString& datePattern() const { return m_datePattern; }
    const QString& timePattern() const { return m_timePattern; }

    QString format(const QDateTime& value) const; // no fractions; midnight: date only
    QString formatDate(const QDate& value) const;
    // Day, month and year in the order of the date pattern, then optionally a blank and the
    // time; no time part reads as midnight. nullopt when the text is no date-time.
    std::optional<QDateTime> parse(QStringView text) const;
    // parse(), then the fallback "dd.MM.yyyy HH:mm:ss" form.
    std::optional<QDateTime> parseLenient(QStringView text) const;

private:
    QString m_datePattern;
    QString m_timePattern;
};

} // namespace varnelo::app
