// Date-time texts of the settings file. Reading is by hand because it is looser than any Qt
// format parse: one or two digits per field, a two-digit year, the time optional and seconds
// optional, as the stored files were written and edited; Qt's own parse of the exact pattern
// is the second try, for patterns with words or literals in them.
#include "app/DateTimeText.h"

#include <algorithm>
#include <array>
#include <QChar>
#include <utility>

using namespace Qt::StringLiterals;

namespace varnelo::app {

namespace {

// Rewrites the letter runs of a Qt date-time pattern, leaving quoted literals alone.
template <typename Rewrite> QString rewriteRuns(const QString& pattern, Rewrite rewrite) {
    // Each pass takes a quoted literal, a run of one repeated letter, or a single other character,
    // and only the letter runs reach rewrite: "d.MM" calls it with "d" and "MM" and copies the
    // dot.
    QString out;
    qsizetype i = 0;
    while (i < pattern.size()) {
        const QChar c = pattern[i];
        if (c == u'\'') {
            qsizetype j = i + 1;
            while (j < pattern.size() && pattern[j] != u'\'')
                ++j;
            // Steps over the closing quote; a literal that is never closed ends with the pattern,
            // and the minimum keeps the slice inside it.
            j = std::min(j + 1, pattern.size());
            out += QStringView(pattern).sliced(i, j - i);
            i = j;
        } else if (c.isLetter()) {
            qsizetype j = i + 1;
            while (j < pattern.size() && pattern[j] == c)
                ++j;
            out += rewrite(QStringView(pattern).sliced(i, j - i));
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// A pattern without its quoted literals; each quote mark stays.
QString unquoted(const QString& pattern) {
    QString out;
    bool quoted = false;
    for (QChar c : pattern) {
        if (c == u'\'') {
            quoted = !quoted;
            out += c;
        } else if (!quoted) {
            out += c;
        }
    }
    return out;
}

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

// The separator of a pattern: its first character that is no field letter, blank or literal.
QChar separatorOf(const QString& pattern) {
    // "dd.MM.yyyy" gives a dot, "d MMM yyyy" falls through to the blank. Quote marks survive
    // unquoted(), so they are skipped here by name.
    for (QChar c : unquoted(pattern)) {
        if (!c.isLetter() && !isBlank(c) && c != u'\'') return c;
    }
    return u' ';
}

enum Field { Day, Month, Year };

// Orders the fields by where their letters first stand, with literals removed so that a letter in
// a quoted word does not count. "yyyy-MM-dd" has y at 0, M at 5 and d at 8, which gives Year,
// Month, Day. A pattern lacking one of the letters reads as day, month, year.
std::array<Field, 3> fieldOrder(const QString& datePattern) {
    const QString bareDate = unquoted(datePattern);
    std::array<std::pair<qsizetype, Field>, 3> at{
        {{bareDate.indexOf(u'd'), Day}, {bareDate.indexOf(u'M'), Month}, {bareDate.indexOf(u'y'), Year}}};
    for (const auto& [pos, field] : at) {
        if (pos < 0) return {Day, Month, Year};
    }
    std::sort(at.begin(), at.end());
    return {at[0].second, at[1].second, at[2].second};
}

// A cursor over text it does not own, so the text must outlive it. A failed number() or word()
// leaves the position alone, but a failed separator() may already have passed blanks.
class Scanner {
public:
    explicit Scanner(QStringView text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    int skipBlanks() {
        int count = 0;
        while (!atEnd() && isBlank(m_text[m_pos])) {
            ++m_pos;
            ++count;
        }
        return count;
    }
    // A blank separator needs at least one blank; any other may have blanks on both sides, so "1 .
    // 2" reads like "1.2".
    bool separator(QChar sep) {
        const int blanks = skipBlanks();
        if (isBlank(sep)) return blanks > 0;
        if (atEnd() || m_text[m_pos] != sep) return false;
        ++m_pos;
        skipBlanks();
        return true;
    }
    bool peek(QChar c) {
        const qsizetype saved = m_pos;
        skipBlanks();
        const bool found = !atEnd() && m_text[m_pos] == c;
        m_pos = saved;
        return found;
    }
    // Up to four ASCII digits; digits: how many were read.
    bool number(int& value, int* digits = nullptr) {
        // The limit of four keeps value far from overflow. A fifth digit stays unread and makes
        // the step after it fail.
        int count = 0;
        value = 0;
        while (!atEnd() && count < 4 && m_text[m_pos] >= u'0' && m_text[m_pos] <= u'9') {
            value = value * 10 + (m_text[m_pos].unicode() - u'0');
            ++m_pos;
            ++count;
        }
        if (digits) *digits = count;
        return count > 0;
    }
    bool word(QLatin1StringView w) {
        if (!m_text.sliced(m_pos).startsWith(w, Qt::CaseInsensitive)) return false;
        m_pos += w.size();
        return true;
    }

private:
    QStringView m_text;
    qsizetype m_pos = 0;
};

// Two-digit years fall into the hundred years from fifty years ago.
int fullYear(int year) {
    // The input must be 0 to 99. In 2025 the pivot is 1975: 75 becomes 1975, while 74 becomes
    // 1974, lies below the pivot and moves to 2074.
    const int pivot = QDate::currentDate().year() - 50;
    year += pivot / 100 * 100;
    if (year < pivot) year += 100;
    return year;
}

} // namespace

DateTimeText::DateTimeText(QString datePattern, QString timePattern)
    : m_datePattern(std::move(datePattern)), m_timePattern(std::move(timePattern)) {}

DateTimeText DateTimeText::fromLocale(const QLocale& locale) {
    if (locale.language() == QLocale::C) return turkish();
    QString date = rewriteRuns(locale.dateFormat(QLocale::ShortFormat), [](QStringView run) {
        return run.front() == u'y' && run.size() != 4 ? u"yyyy"_s : run.toString();
    });
    QString time = rewriteRuns(locale.timeFormat(QLocale::LongFormat), [](QStringView run) {
        return run.front() == u't' ? QString() : run.toString();
    });
    // Dropping the zone letters from a form such as "HH:mm:ss (t)" leaves empty brackets and stray
    // blanks, which the next steps clear away.
    time.replace(u"()"_s, QString());
    time = time.trimmed();
    while (time.contains(u"  "_s))
        time.replace(u"  "_s, u" "_s);
    return DateTimeText(std::move(date), std::move(time));
}

DateTimeText DateTimeText::system() {
    // Kept for the life of the process: a locale changed later is not picked up.
    static const DateTimeText settings = fromLocale(QLocale::system());
    return settings;
}

DateTimeText DateTimeText::turkish() {
    return DateTimeText(u"dd.MM.yyyy"_s, u"HH:mm:ss"_s);
}

QString DateTimeText::formatDate(const QDate& value) const {
    // The C locale keeps digits and month names the same whatever the user's language, and parse()
    // reads its exact form with the same locale.
    return QLocale::c().toString(value, m_datePattern);
}

QString DateTimeText::format(const QDateTime& value) const {
    if (!value.isValid()) return {};
    const QDateTime local = value.timeSpec() == Qt::LocalTime ? value : value.toLocalTime();
    const QTime time = local.time();
    // Tested before fractions are cut: half a second past midnight still gets a time part,
    // "00:00:00".
    if (time == QTime(0, 0)) return formatDate(local.date());
    const QTime whole(time.hour(), time.minute(), time.second());
    return formatDate(local.date()) + u' ' + QLocale::c().toString(whole, m_timePattern);
}

std::optional<QDateTime> DateTimeText::parse(QStringView text) const {
    // Scans numbers in the pattern's order first, and on any failure tries the exact pattern on
    // the whole text.
    const QChar dateSep = separatorOf(m_datePattern);
    const QChar timeSep = separatorOf(m_timePattern);
    const bool twelveHour = m_timePattern.contains(u"AP"_s, Qt::CaseInsensitive);

    Scanner in(text);
    in.skipBlanks();
    std::array<int, 3> numbers{};
    std::array<int, 3> digits{};
    // The digit counts are kept because the value alone cannot tell a short year from a
    // written-out one: "24" goes through fullYear(), "0024" stays year 24.
    bool ok = in.number(numbers[0], &digits[0]) && in.separator(dateSep) &&
              in.number(numbers[1], &digits[1]) && in.separator(dateSep) && in.number(numbers[2], &digits[2]);
    if (ok && !isBlank(dateSep) && in.peek(dateSep))
        in.separator(dateSep); // patterns such as "yyyy. MM. dd." end with the separator
    std::optional<QDateTime> result;
    if (ok) {
        int day = 0, month = 0, year = 0;
        const auto order = fieldOrder(m_datePattern);
        for (int i = 0; i < 3; ++i) {
            switch (order[i]) {
            case Day:
                day = numbers[i];
                break;
            case Month:
                month = numbers[i];
                break;
            case Year:
                year = digits[i] <= 2 ? fullYear(numbers[i]) : numbers[i];
                break;
            }
        }
        const QDate date(year, month, day);
        ok = date.isValid();
        QTime time(0, 0);
        // Without a blank after the date no time is read; whatever is left over then fails the end
        // check below.
        if (ok && in.skipBlanks() > 0 && !in.atEnd()) {
            int hour = 0, minute = 0, second = 0;
            ok = in.number(hour) && in.separator(timeSep) && in.number(minute);
            // Seconds may be missing, but a separator after the minutes demands them: "12:30:" is
            // refused here.
            if (ok && in.peek(timeSep)) ok = in.separator(timeSep) && in.number(second);
            if (ok && twelveHour) {
                in.skipBlanks();
                const bool am = in.word("AM"_L1);
                const bool pm = !am && in.word("PM"_L1);
                if (am || pm) {
                    ok = hour >= 1 && hour <= 12;
                    // 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes 15. Without a mark the hour
                    // is taken on the 24-hour clock, even under a twelve-hour pattern.
                    hour = hour % 12 + (pm ? 12 : 0);
                }
            }
            ok = ok && QTime::isValid(hour, minute, second);
            if (ok) time = QTime(hour, minute, second);
        }
        in.skipBlanks();
        // Trailing text refuses the scan as a whole, so a half-read date-time is never returned.
        if (ok && in.atEnd()) result = QDateTime(date, time);
    }
    if (result) return result;

    // The exact written form, for patterns that hold words or literals.
    const QString whole = text.trimmed().toString();
    const QLocale c = QLocale::c();
    const QDateTime exact = c.toDateTime(whole, m_datePattern + u' ' + m_timePattern);
    // Rebuilt from date and time alone, so this path gives local time as the scan does.
    if (exact.isValid()) return QDateTime(exact.date(), exact.time());
    const QDate dateOnly = c.toDate(whole, m_datePattern);
    if (dateOnly.isValid()) return QDateTime(dateOnly, QTime(0, 0));
    return std::nullopt;
}

std::optional<QDateTime> DateTimeText::parseLenient(QStringView text) const {
    // The pattern in force wins where both could read the text: under "MM.dd.yyyy", "03.04.2024"
    // is March 4. "25.04.2024" has no month 25 there, so the Turkish form reads it as 25 April.
    if (auto value = parse(text)) return value;
    return turkish().parse(text);
}

} // namespace varnelo::app
