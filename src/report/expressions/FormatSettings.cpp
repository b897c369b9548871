#include "report/expressions/FormatSettings.h"

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

QString firstSeparator(const QString& pattern, const QString& fallback) {
    bool quoted = false;
    for (QChar c : pattern) {
        if (c == u'\'' || c == u'"')
            quoted = !quoted;
        else if (!quoted && !c.isLetter() && c != u' ')
            return QString(c);
    }
    return fallback;
}

// Replaces the first run of the separator by the placeholder FormatDateTime substitutes back, so
// patterns and separators stay consistent when a memo's settings change the separator.
QString withPlaceholder(QString pattern, const QString& separator, QChar placeholder) {
    if (separator.isEmpty() || separator == QString(placeholder)) return pattern;
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == u'"') quoted = !quoted;
        if (!quoted && QStringView(pattern).sliced(i).startsWith(separator)) {
            out += placeholder;
            i += separator.size() - 1;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

QString FormatSettings::templatePattern(const QString& qt) {
    QString out;
    qsizetype i = 0;
    while (i < qt.size()) {
        const QChar c = qt[i];
        if (c == u'\'') {
            // Qt quotes literals with ' and writes a quote as ''; FormatDateTime takes "..."
            qsizetype j = i + 1;
            QString literal;
            while (j < qt.size()) {
                if (qt[j] == u'\'') {
                    if (j + 1 < qt.size() && qt[j + 1] == u'\'') {
                        literal += u'\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                literal += qt[j++];
            }
            if (j == i + 1 && j < qt.size()) literal = u"'"_s; // '' outside a literal
            out += u'"' + literal + u'"';
            i = j + 1;
            continue;
        }
        if (!c.isLetter()) {
            out += c;
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < qt.size() && qt[j] == c)
            ++j;
        const qsizetype n = j - i;
        switch (c.unicode()) {
        case 'd':
            out += QString(n, u'd');
            break;
        case 'M':
            out += QString(n, u'm');
            break;
        case 'y':
            out += u"yyyy"_s;
            break;
        case 'H':
        case 'h':
            out += n >= 2 ? u"hh"_s : u"h"_s;
            break;
        case 'm':
            out += n >= 2 ? u"nn"_s : u"n"_s;
            break;
        case 's':
            out += n >= 2 ? u"ss"_s : u"s"_s;
            break;
        case 'z':
            out += n >= 2 ? u"zzz"_s : u"z"_s;
            break;
        case 'A':
        case 'a':
            if (n == 1 && j < qt.size() && (qt[j] == u'P' || qt[j] == u'p')) ++j; // "AP"
            out += c == u'A' ? u"AM/PM"_s : u"am/pm"_s;
            break;
        case 't':
            // time zone: dropped, with the blank before it
            if (out.endsWith(u' ')) out.chop(1);
            break;
        default:
            out += QString(n, c);
            break;
        }
        i = j;
    }
    return out.trimmed();
}

void FormatSettings::setQtPatterns(const QString& qtDatePattern, const QString& qtTimePattern) {
    dateSeparator = firstSeparator(qtDatePattern, u"/"_s);
    timeSeparator = firstSeparator(qtTimePattern, u":"_s);
    shortDateFormat = withPlaceholder(templatePattern(qtDatePattern), dateSeparator, u'/');
    longTimeFormat = withPlaceholder(templatePattern(qtTimePattern), timeSeparator, u':');
    // The short time form is the long one without its seconds.
    QString shortTime = longTimeFormat;
    const qsizetype s = shortTime.indexOf(u":ss");
    if (s >= 0) shortTime.remove(s, 3);
    shortTimeFormat = shortTime;
}

FormatSettings FormatSettings::withSeparators(const QString& decimal, const QString& thousand) const {
    FormatSettings copy = *this;
    if (!decimal.isEmpty()) copy.decimalSeparator = decimal;
    if (!thousand.isEmpty()) copy.thousandSeparator = thousand;
    return copy;
}

FormatSettings FormatSettings::fromLocale(const QLocale& locale) {
    FormatSettings s;
    s.decimalSeparator = locale.decimalPoint();
    s.thousandSeparator = locale.groupSeparator();
    for (int m = 1; m <= 12; ++m) {
        s.shortMonthNames[m - 1] = locale.monthName(m, QLocale::ShortFormat);
        s.longMonthNames[m - 1] = locale.monthName(m, QLocale::LongFormat);
    }
    for (int d = 1; d <= 7; ++d) {
        const int qtDay = d == 1 ? 7 : d - 1; // Qt counts from Monday
        s.shortDayNames[d - 1] = locale.dayName(qtDay, QLocale::ShortFormat);
        s.longDayNames[d - 1] = locale.dayName(qtDay, QLocale::LongFormat);
    }
    if (locale.language() == QLocale::C) {
        s.setQtPatterns(u"dd.MM.yyyy"_s, u"HH:mm:ss"_s);
    } else {
        s.setQtPatterns(locale.dateFormat(QLocale::ShortFormat), locale.timeFormat(QLocale::LongFormat));
        s.longDateFormat =
            withPlaceholder(templatePattern(locale.dateFormat(QLocale::LongFormat)), s.dateSeparator, u'/');
    }
    if (!locale.amText().isEmpty()) s.timeAMString = locale.amText();
    if (!locale.pmText().isEmpty()) s.timePMString = locale.pmText();

    const QString symbol = locale.currencySymbol(QLocale::CurrencySymbol);
    if (!symbol.isEmpty()) {
        s.currencyString = symbol;
        const QString sample = locale.toCurrencyString(1.0, symbol, 0);
        const bool before = sample.startsWith(symbol);
        const bool blank =
            sample.contains(u' ') || sample.contains(QChar(0xA0)) || sample.contains(QChar(0x202F));
        s.currencyFormat = before ? (blank ? 2 : 0) : (blank ? 3 : 1);
        s.negCurrFormat = before ? (blank ? 9 : 1) : (blank ? 8 : 5);
        if (locale.toCurrencyString(-1.0, symbol, 0).startsWith(u'(')) // accounting style
            s.negCurrFormat = before ? (blank ? 14 : 0) : (blank ? 15 : 4);
    }
    return s;
}

} // namespace varnelo::report
