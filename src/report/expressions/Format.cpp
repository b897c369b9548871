/*
 * Turns numbers, dates and variants into text under three pattern languages: float patterns such
 * as "#,##0.00", date patterns such as "dd/mm/yyyy" and percent specs such as "%8.2f". A finite
 * double is first expanded into a Decimal, rounded on its decimal digits and only then laid out,
 * so rounding and layout stay separate steps. displayText picks the language from the
 * DisplayFormat and falls back to the value's plain text when the format does not fit. Separators,
 * names and currency layout come from the FormatSettings passed in, and no state outlives a call.
 * The append functions write into the caller's text; floatToStrF, formatDateTime and formatValues
 * wrap them to return a new one.
 */
#include "report/expressions/Format.h"

#include "common/Error.h"
#include "report/expressions/ExpressionValue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <QVarLengthArray>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

constexpr int kMaxDigits = 18; // the digits of an 80-bit extended float, which templates round at
constexpr int kMaxWidth = 4096;

// value = 0.d1d2d3... * 10^exponent; no digits: zero. Fixed storage: a report formats a number
// per memo and row, and a heap buffer per number shows in the run time.
struct Decimal {
    bool negative = false;
    int count = 0; // digits in use
    int exponent = 0;
    // Left uninitialised: only the first count entries are meaningful, and digit() answers '0' for
    // an index outside them, negative ones included. The layout code relies on this for zeros on
    // both sides of the digits.
    char digits[kMaxDigits]; // '0'..'9'
    bool isZero() const { return count == 0; }
    char digit(int index) const { return index >= 0 && index < count ? digits[index] : '0'; }
};

// The 18 leading digits of the exact value: the digits the templates' formatting rounds.
// to_chars rounds the exact binary value to nearest, as printf's "%.17e" does.
Decimal expand(double v) {
    // Needs a finite v, since the fixed positions read below exist only in number text;
    // appendFloat and formatFloat turn infinities and NaN away first.
    Decimal d;
    d.negative = std::signbit(v);
    v = std::fabs(v);
    if (v == 0) return d;
    char buf[40];
    const char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 17).ptr;
    // "d.ddddddddddddddddde+XX"
    d.digits[0] = buf[0];
    // Index 1 is the point, 2 to 18 are the other 17 digits, 19 is the 'e', 20 the sign and 21 the
    // start of the exponent.
    std::copy(buf + 2, buf + 19, d.digits + 1);
    d.count = kMaxDigits;
    int exponent = 0;
    // from_chars accepts no leading '+', so the sign is stepped over here and applied by hand on
    // the next line.
    std::from_chars(buf + 21, end, exponent);
    // Scientific text has one digit before the point, a Decimal none, hence the + 1: 1234.5 is
    // written 1.2345e+03 and gets exponent 4.
    d.exponent = (buf[20] == '-' ? -exponent : exponent) + 1;
    return d;
}

// Leaves count at the last nonzero digit. A Decimal of zeros ends with count 0, which is what
// isZero() tests, so rounding has to finish with this step.
void stripTrailingZeros(Decimal& d) {
    while (d.count > 0 && d.digits[d.count - 1] == '0')
        --d.count;
}

// Keeps `count` leading digits, rounding half away from zero on the decimal digits.
void roundDigits(Decimal& d, int count) {
    if (d.count <= count) {
        stripTrailingZeros(d);
        return;
    }
    // The cut lies left of the first digit by at least one place, so the value is below a tenth of
    // the last kept unit and becomes zero: 0.001 at one decimal has exponent -2 and count -1.
    if (count < 0) {
        d.count = 0;
        return;
    }
    // A count of 0 is valid here and looks at the first digit alone: 0.6 at no decimals keeps
    // nothing, rounds up and becomes 1 through the all-nines branch below.
    const bool up = d.digits[count] >= '5';
    d.count = count;
    if (up) {
        int i = count - 1;
        while (i >= 0 && d.digits[i] == '9')
            d.digits[i--] = '0';
        if (i >= 0) {
            ++d.digits[i];
        } else { // all nines: 10^count, of which the zeros go below
            // 9.996 at two decimals keeps 999 and the next digit is 6; the carry runs off the
            // front, leaving the digit 1 with the exponent raised from 1 to 2, which is 10.00.
            d.digits[0] = '1';
            d.count = 1;
            ++d.exponent;
        }
    }
    stripTrailingZeros(d);
}

// Rounds to a number of leading digits wherever the point stands; at least one is kept, so a
// nonzero value never becomes zero here.
Decimal significant(double v, int precision) {
    Decimal d = expand(v);
    roundDigits(d, std::clamp(precision, 1, kMaxDigits));
    return d;
}

// Rounds to a number of places after the point. As the exponent counts the digits before the
// point, 1234.5678 at two decimals keeps 4 + 2 digits, giving 1234.57. Values below one have an
// exponent of 0 or less and keep fewer digits than decimals, possibly none.
Decimal fixed(double v, int decimals) {
    Decimal d = expand(v);
    if (d.isZero()) return d;
    roundDigits(d, std::min(d.exponent + decimals, kMaxDigits));
    return d;
}

QChar digitAt(const Decimal& d, int index) {
    return QLatin1Char(d.digit(index));
}

// Covers the indexes from `from` up to but not including `to`; those past the stored digits give
// zeros.
void appendDigits(QString& out, const Decimal& d, int from, int to) {
    for (int i = from; i < to; ++i)
        out += digitAt(d, i);
}

// The unsigned fixed-point text of a rounded decimal.
void appendFixed(QString& out, const Decimal& d, int decimals, bool thousands, const FormatSettings& s) {
    // Laid out on the stack and appended once: a text grown a character at a time reallocates.
    QVarLengthArray<QChar, 64> text;
    auto add = [&](QStringView part) { text.append(part.data(), part.size()); };
    const int intDigits = std::max(d.exponent, 1); // "0" when below one
    const bool group = thousands && !s.thousandSeparator.isEmpty() && intDigits > 3;
    for (int i = 0; i < intDigits; ++i) {
        // The separator goes before a digit when the digits still to come, this one included, are
        // a multiple of three: 1234567 gets one at i = 1 and i = 4, giving 1,234,567.
        if (group && i > 0 && (intDigits - i) % 3 == 0) add(s.thousandSeparator);
        text.append(d.exponent > 0 ? digitAt(d, i) : QChar(u'0'));
    }
    if (decimals > 0) {
        add(s.decimalSeparator);
        // Starting at the exponent supplies the zeros after the point: 0.05 has exponent -1, so
        // two decimals read indexes -1 and 0, which are '0' and '5'.
        for (int i = d.exponent; i < d.exponent + decimals; ++i)
            text.append(digitAt(d, i));
    }
    out.append(text.constData(), text.size());
}

// Writes the sign, zeros up to minDigits, then the exponent. A minus is written for any negative
// exponent, a plus only on request.
void appendExponent(QString& out, int exponent, int minDigits, bool plus) {
    if (exponent < 0)
        out += u'-';
    else if (plus)
        out += u'+';
    char buf[16];
    const char* end = std::to_chars(buf, buf + sizeof buf, std::abs(exponent)).ptr;
    for (int pad = minDigits - int(end - buf); pad > 0; --pad)
        out += u'0';
    out += QLatin1StringView(buf, end);
}

QString specialText(double v) {
    if (std::isnan(v)) return u"NAN"_s;
    return v < 0 ? u"-INF"_s : u"INF"_s;
}

// The shortest form: trailing zeros are gone after rounding, and the size of the number decides
// between plain and scientific notation. Zero leaves before the sign is written, so negative zero
// reads "0".
void appendGeneral(QString& out, double v, int precision, int expDigits, const FormatSettings& s) {
    const Decimal d = significant(v, precision);
    if (d.isZero()) {
        out += u'0';
        return;
    }
    if (d.negative) out += u'-';
    // With precision 15, 1e14 has exponent 15 and is written out, while 1e15 becomes 1E15. On the
    // small side 0.0001 has exponent -3 and stays plain; 0.00001 becomes 1E-5.
    if (d.exponent > std::clamp(precision, 1, kMaxDigits) || d.exponent < -3) {
        out += digitAt(d, 0);
        if (d.count > 1) {
            out += s.decimalSeparator;
            appendDigits(out, d, 1, d.count);
        }
        out += u'E';
        appendExponent(out, d.exponent - 1, std::clamp(expDigits, 0, 4), false);
        return;
    }
    if (d.exponent <= 0) {
        out += u'0';
        out += s.decimalSeparator;
        // One zero for each place the exponent lies below 0: 0.00012 has exponent -3, so three
        // zeros come between the separator and the digits 12.
        for (int i = d.exponent; i < 0; ++i)
            out += u'0';
        appendDigits(out, d, 0, d.count);
        return;
    }
    // When the exponent exceeds the stored digits, the rest are filled with zeros: 1200 is held as
    // the digits 12 with exponent 4.
    appendDigits(out, d, 0, d.exponent);
    if (d.count > d.exponent) {
        out += s.decimalSeparator;
        appendDigits(out, d, d.exponent, d.count);
    }
}

// Places currency text and sign around an amount that carries no sign itself; the caller has
// already decided whether it counts as negative. Both format codes fall to the default branch when
// not listed, so 0 for positive and 1 for negative amounts are handled there.
QString moneyText(const QString& amount, bool negative, const FormatSettings& s) {
    const QString& c = s.currencyString;
    if (!negative) {
        switch (s.currencyFormat) {
        case 1:
            return amount + c;
        case 2:
            return c + u' ' + amount;
        case 3:
            return amount + u' ' + c;
        default:
            return c + amount;
        }
    }
    switch (s.negCurrFormat) {
    case 0:
        return u'(' + c + amount + u')';
    case 2:
        return c + u'-' + amount;
    case 3:
        return c + amount + u'-';
    case 4:
        return u'(' + amount + c + u')';
    case 5:
        return u'-' + amount + c;
    case 6:
        return amount + u'-' + c;
    case 7:
        return amount + c + u'-';
    case 8:
        return u'-' + amount + u' ' + c;
    case 9:
        return u'-' + c + u' ' + amount;
    case 10:
        return amount + u' ' + c + u'-';
    case 11:
        return c + u' ' + amount + u'-';
    case 12:
        return c + u' ' + u'-' + amount;
    case 13:
        return amount + u'-' + u' ' + c;
    case 14:
        return u'(' + c + u' ' + amount + u')';
    case 15:
        return u'(' + amount + u' ' + c + u')';
    default:
        return u'-' + c + amount;
    }
}

} // namespace

// Fifteen significant digits hide the binary noise of a double: the sum of 0.1 and 0.2, held as
// 0.30000000000000004, reads "0.3".
QString floatToStr(double value, const FormatSettings& settings) {
    return floatToStrF(value, 'g', 15, 0, settings);
}

namespace {

// The meaning of digits depends on kind: for 'f', 'n' and 'm' it is the number of decimals,
// otherwise the least number of exponent digits. The precision counts significant digits and, for
// those three kinds, matters only when a value is too large for fixed layout.
void appendFloat(QString& out, double v, char kind, int precision, int digits, const FormatSettings& s) {
    if (!std::isfinite(v)) {
        out += specialText(v);
        return;
    }
    precision = std::clamp(precision, 1, kMaxDigits);
    switch (kind) {
    case 'e': {
        const Decimal d = significant(v, precision);
        // The sign bit survives in a Decimal for -0.0, so the zero test is what keeps a lone minus
        // away.
        if (d.negative && !d.isZero()) out += u'-';
        out += digitAt(d, 0);
        if (precision > 1) {
            out += s.decimalSeparator;
            // Runs to precision rather than to the stored count, so trailing zeros are shown: 1500
            // with precision 4 and three exponent digits reads 1.500E+003.
            appendDigits(out, d, 1, precision);
        }
        out += u'E';
        // A zero has exponent 0, which would otherwise come out as a power of -1.
        appendExponent(out, d.isZero() ? 0 : d.exponent - 1, std::clamp(digits, 0, 4), true);
        return;
    }
    case 'f':
    case 'n':
    case 'm': {
        digits = std::clamp(digits, 0, kMaxDigits);
        // From 1e18 up the integer part has more than the 18 digits a Decimal holds, so fixed text
        // would invent the last ones; such values take the general form.
        if (std::fabs(v) >= 1e18) {
            appendGeneral(out, v, precision, 0, s);
            return;
        }
        const Decimal d = fixed(v, digits);
        // The sign is judged after rounding, so -0.001 at two decimals reads 0.00 and not -0.00,
        // and a currency amount is not laid out as negative.
        const bool negative = d.negative && !d.isZero();
        if (kind == 'm') {
            // Built apart from out because the sign, bracket or currency text may have to go in
            // front of the amount.
            QString amount;
            appendFixed(amount, d, digits, true, s);
            out += moneyText(amount, negative, s);
            return;
        }
        if (negative) out += u'-';
        appendFixed(out, d, digits, kind != 'f', s);
        return;
    }
    default:
        appendGeneral(out, v, precision, digits, s);
        return;
    }
}

} // namespace

QString floatToStrF(double v, char kind, int precision, int digits, const FormatSettings& s) {
    QString out;
    appendFloat(out, v, kind, precision, digits, s);
    return out;
}

// ---------------------------------------------------------------------------------------------
// FormatFloat

namespace {

// What one semicolon-separated part of a float pattern asks for, collected by analyse and used
// both for rounding and by render. The text is a view into the pattern, which must outlive the
// Section.
struct Section {
    QStringView text;
    int intPlaceholders = 0;
    // Counted from the first '0' before the point to the point, '#' signs in between included:
    // "#,##0" gives 1, "0##" gives 3.
    int intMinDigits = 0;
    int decimals = 0;
    // The decimals up to the last '0', which are shown even when zero: "0.0#" gives 1 and "0.#0"
    // gives 2.
    int minDecimals = 0;
    bool point = false;
    bool thousands = false;
    bool scientific = false;
    bool hasPlaceholder = false;
};

// Needs p[i] to be a quote character. The other kind of quote inside is ordinary text. For an
// unclosed quote the result is p.size(), so loops that step on from it end there.
qsizetype skipQuoted(QStringView p, qsizetype i) {
    const QChar q = p[i];
    ++i;
    while (i < p.size() && p[i] != q)
        ++i;
    return i; // at the closing quote or the end
}

// Cuts at semicolons outside quotes. Empty parts are kept, because the position of a part decides
// which values it serves, and the list holds at least one entry.
QList<QStringView> splitSections(QStringView pattern) {
    QList<QStringView> out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == u'"' || pattern[i] == u'\'')
            i = skipQuoted(pattern, i);
        else if (pattern[i] == u';') {
            out.append(pattern.sliced(start, i - start));
            start = i + 1;
        }
    }
    out.append(pattern.sliced(std::min(start, pattern.size())));
    return out;
}

// An E counts as an exponent only with a sign right after it; otherwise it is a literal letter.
bool isExponentAt(QStringView p, qsizetype i) {
    return (p[i] == u'E' || p[i] == u'e') && i + 1 < p.size() && (p[i + 1] == u'+' || p[i + 1] == u'-');
}

Section analyse(QStringView text) {
    Section s;
    s.text = text;
    int firstIntZero = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'"' || c == u'\'') {
            i = skipQuoted(text, i);
        } else if (c == u'0' || c == u'#') {
            s.hasPlaceholder = true;
            if (s.point) {
                ++s.decimals;
                // Overwritten at each '0', so the last one wins and the '#' signs before it become
                // required places too.
                if (c == u'0') s.minDecimals = s.decimals;
            } else {
                if (c == u'0' && firstIntZero < 0) firstIntZero = s.intPlaceholders;
                ++s.intPlaceholders;
            }
        } else if (c == u'.') {
            s.point = true;
        } else if (c == u',') {
            // Where the comma stands among the integer places does not matter; one anywhere before
            // the point turns on grouping by threes.
            if (!s.point) s.thousands = true;
        } else if (isExponentAt(text, i)) {
            s.scientific = true;
            break; // the rest is the exponent's digits and literals
        }
    }
    s.intMinDigits = firstIntZero < 0 ? 0 : s.intPlaceholders - firstIntZero;
    return s;
}

// Walks the section's text and replaces its placeholders with digits; quoted and other text is
// copied. The Decimal must already be rounded for this same section, since digits beyond its
// decimals are simply not read. The minus goes before everything, leading literals included.
QString render(const Section& sec, const Decimal& d, bool minus, const FormatSettings& set) {
    QStringView p = sec.text;
    // Integer and fraction digits and the exponent, laid out before the walk.
    QString intDigits, fracDigits;
    int exponent = 0;
    if (sec.scientific) {
        const int intCount = std::max(sec.intPlaceholders, 1);
        for (int i = 0; i < intCount; ++i)
            intDigits += digitAt(d, i);
        for (int i = 0; i < sec.decimals; ++i)
            fracDigits += digitAt(d, intCount + i);
        // The mantissa takes intCount digits before the point, and the power makes up for them:
        // 12345 under "0.00E+00" is rounded to 123 with exponent 5, so the power is 4 and the text
        // 1.23E+04.
        exponent = d.isZero() ? 0 : d.exponent - intCount;
        // leading zeros of the mantissa's integer part are no digits for '#'
        while (!intDigits.isEmpty() && intDigits[0] == u'0')
            intDigits.remove(0, 1);
    } else {
        // A value below one has no integer digits at all, so "#.##" shows 0.5 as ".5"; the zero in
        // "0.##" comes from the padding below.
        for (int i = 0; i < d.exponent; ++i)
            intDigits += digitAt(d, i);
        for (int i = 0; i < sec.decimals; ++i)
            fracDigits += digitAt(d, d.exponent + i);
    }
    if (intDigits.size() < sec.intMinDigits)
        intDigits.prepend(QString(sec.intMinDigits - intDigits.size(), u'0'));
    // Optional places lose their zeros from the right, but never below the places that a '0'
    // demands.
    while (fracDigits.size() > sec.minDecimals && fracDigits.endsWith(u'0'))
        fracDigits.chop(1);

    QString out = minus ? u"-"_s : QString();
    const int n = sec.intPlaceholders;
    const qsizetype len = intDigits.size();
    int intSeen = 0, fracSeen = 0;
    bool afterPoint = false;
    auto emitDigit = [&](qsizetype pos) { // pos counted from the right, 0 = units
        out += intDigits[len - 1 - pos];
        // The separator follows the digit at position 3, 6 and so on from the right, and so comes
        // before the lower group: in 1234567 it follows the 1 and the 4.
        if (sec.thousands && !sec.scientific && pos > 0 && pos % 3 == 0) out += set.thousandSeparator;
    };
    for (qsizetype i = 0; i < p.size(); ++i) {
        const QChar c = p[i];
        if (c == u'"' || c == u'\'') {
            const qsizetype end = skipQuoted(p, i);
            out += p.sliced(i + 1, end - i - 1);
            i = end;
        } else if ((c == u'0' || c == u'#') && !afterPoint) {
            // The position from the right that this placeholder stands for, so the last integer
            // placeholder is matched with the units.
            const qsizetype pos = n - 1 - intSeen;
            if (intSeen == 0) {
                // The first placeholder also takes the digits that have no placeholder, so large
                // numbers are not cut: 12345 under "##0" writes 123 here, then 4 and 5. With fewer
                // digits than placeholders nothing is written until pos falls below len.
                for (qsizetype q = len - 1; q >= pos && q >= 0; --q)
                    emitDigit(q);
            } else if (pos < len) {
                emitDigit(pos);
            }
            ++intSeen;
        } else if (c == u'0' || c == u'#') {
            if (fracSeen < fracDigits.size()) out += fracDigits[fracSeen];
            ++fracSeen;
        } else if (c == u'.') {
            if (afterPoint) continue;
            if (n == 0) // ".00": the integer digits go before the point
                for (qsizetype q = len - 1; q >= 0; --q)
                    emitDigit(q);
            afterPoint = true;
            // With no fraction digits left the separator goes too: 5 under "0.##" reads "5".
            if (!fracDigits.isEmpty()) out += set.decimalSeparator;
        } else if (c == u',') {
            // The comma itself is not printed; emitDigit has already placed the separators.
            continue;
        } else if (sec.scientific && isExponentAt(p, i)) {
            const bool plus = p[i + 1] == u'+';
            qsizetype j = i + 2;
            int zeros = 0;
            // The zeros after the sign give the least number of exponent digits; with "E-" in
            // place of "E+" only a negative power shows a sign.
            while (j < p.size() && p[j] == u'0') {
                ++zeros;
                ++j;
            }
            out += c;
            appendExponent(out, exponent, std::min(zeros, 4), plus);
            i = j - 1;
            // anything after the exponent is literal text
            for (qsizetype k = j; k < p.size(); ++k) {
                if (p[k] == u'"' || p[k] == u'\'') {
                    const qsizetype end = skipQuoted(p, k);
                    out += p.sliced(k + 1, end - k - 1);
                    k = end;
                } else {
                    out += p[k];
                }
            }
            break;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

// The pattern holds up to three parts, for positive, negative and zero values; later parts are
// ignored. An empty pattern, an infinity or NaN gives the general form.
QString formatFloat(const QString& pattern, double value, const FormatSettings& settings) {
    if (pattern.isEmpty() || !std::isfinite(value)) return floatToStr(value, settings);
    const QList<QStringView> sections = splitSections(pattern);
    // An absent or empty part is not used, and the first part then stands in for it.
    const auto usable = [&](int i) { return i < sections.size() && !sections[i].isEmpty(); };
    int chosen = value < 0 && usable(1) ? 1 : 0;
    Section sec = analyse(sections[chosen]);
    if (!sec.scientific && std::fabs(value) >= 1e18) return floatToStr(value, settings);
    // Rounding depends on the part, since each may have its own number of decimals, so it is
    // repeated when another part is chosen.
    auto roundFor = [&](const Section& s) {
        if (!s.scientific) return fixed(value, s.decimals);
        return significant(value, std::max(s.intPlaceholders, 1) + s.decimals);
    };
    Decimal d = roundFor(sec);
    // Tested after rounding, so a value that shows as zero takes the zero part: -0.001 under
    // "0.00;(0.00);none" reads "none".
    if (d.isZero() || value == 0) {
        if (usable(2)) {
            chosen = 2;
            sec = analyse(sections[2]);
            d = roundFor(sec);
        }
        return render(sec, d, false, settings);
    }
    // A negative part writes its own sign or brackets, so the minus is added only when the first
    // part serves a negative value: -5 reads "-5" under "0" and "(5)" under "0;(0)". A part with
    // literals alone gets none.
    return render(sec, d, value < 0 && chosen == 0 && sec.hasPlaceholder, settings);
}

// ---------------------------------------------------------------------------------------------
// FormatDateTime

namespace {

QString twoDigits(int v) {
    return QString::number(v).rightJustified(2, u'0');
}

// Reads the pattern a run of equal letters at a time, ignoring case. Some tokens stand for a whole
// format from the settings and are expanded by recursion; depth ends this after two levels, as
// such a format may contain the very token that names it.
void appendDateTime(QString& out, QStringView p, const QDateTime& dt, const FormatSettings& s, int depth) {
    const QDate date = dt.date();
    const QTime time = dt.time();
    // am/pm anywhere in the pattern makes hours 12-hour ones
    bool twelveHour = false;
    // Looks through the whole pattern first because the marker usually follows the hour it
    // affects, as in "h:nn am/pm". Quoted text is passed over and cannot switch the clock.
    for (qsizetype i = 0; i < p.size(); ++i) {
        if (p[i] == u'"' || p[i] == u'\'')
            i = skipQuoted(p, i);
        else if (p.sliced(i).startsWith(u"am/pm", Qt::CaseInsensitive) ||
                 p.sliced(i).startsWith(u"a/p", Qt::CaseInsensitive) ||
                 p.sliced(i).startsWith(u"ampm", Qt::CaseInsensitive))
            twelveHour = true;
    }
    // Midnight and noon both read 12; 13 reads 1.
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    QChar lastToken;
    for (qsizetype i = 0; i < p.size();) {
        QChar token = p[i].toUpper();
        const QChar original = p[i];
        if (token.isLetter() && token.unicode() < 128) {
            // An m right after hours means minutes, so "hh:mm" works while "dd.mm" gives the
            // month. Separators are not letters and leave lastToken as it was.
            if (token == u'M' && lastToken == u'H') token = u'N';
            lastToken = token;
        }
        qsizetype count = 1;
        // Compares with the original letter, since token may just have been changed to N.
        while (i + count < p.size() && p[i + count].toUpper() == original.toUpper())
            ++count;
        switch (token.unicode()) {
        case '"':
        case '\'': {
            const qsizetype end = skipQuoted(p, i);
            out += p.sliced(i + 1, end - i - 1);
            // Quotes and separators advance i themselves and continue, skipping the step by count
            // at the end of the loop.
            i = end + 1;
            continue;
        }
        case '/':
            out += s.dateSeparator;
            i += 1;
            continue;
        case ':':
            out += s.timeSeparator;
            i += 1;
            continue;
        case 'Y':
            out += count <= 2 ? twoDigits(date.year() % 100)
                              : QString::number(date.year()).rightJustified(4, u'0');
            break;
        case 'M':
            if (count <= 2)
                out += count == 2 ? twoDigits(date.month()) : QString::number(date.month());
            else if (count == 3)
                out += s.shortMonthNames[date.month() - 1];
            else
                out += s.longMonthNames[date.month() - 1];
            break;
        case 'D': {
            // Qt numbers the days from Monday 1 to Sunday 7; the remainder moves Sunday to the
            // front, where the day name lists start.
            const int dow = date.dayOfWeek() % 7; // Sunday 0
            switch (count) {
            case 1:
                out += QString::number(date.day());
                break;
            case 2:
                out += twoDigits(date.day());
                break;
            case 3:
                out += s.shortDayNames[dow];
                break;
            case 4:
                out += s.longDayNames[dow];
                break;
            case 5:
                if (depth < 2) appendDateTime(out, s.shortDateFormat, dt, s, depth + 1);
                break;
            default:
                if (depth < 2) appendDateTime(out, s.longDateFormat, dt, s, depth + 1);
                break;
            }
            break;
        }
        case 'H': {
            const int h = twelveHour ? hour12 : time.hour();
            out += count >= 2 ? twoDigits(h) : QString::number(h);
            break;
        }
        case 'N':
            out += count >= 2 ? twoDigits(time.minute()) : QString::number(time.minute());
            break;
        case 'S':
            out += count >= 2 ? twoDigits(time.second()) : QString::number(time.second());
            break;
        case 'Z':
            out += count >= 3 ? QString::number(time.msec()).rightJustified(3, u'0')
                              : QString::number(time.msec());
            break;
        case 'T':
            if (depth < 2)
                appendDateTime(out, count >= 2 ? s.longTimeFormat : s.shortTimeFormat, dt, s, depth + 1);
            break;
        case 'C':
            if (depth < 2) {
                appendDateTime(out, s.shortDateFormat, dt, s, depth + 1);
                // A time of exactly midnight is left out, so a pure date shows no 00:00.
                if (time != QTime(0, 0)) {
                    out += u' ';
                    appendDateTime(out, s.longTimeFormat, dt, s, depth + 1);
                }
            }
            // Handles one letter at a time, so each c of a longer run is expanded by itself.
            count = 1;
            break;
        case 'A': {
            const QStringView rest = p.sliced(i);
            const bool pm = time.hour() >= 12;
            if (rest.startsWith(u"am/pm", Qt::CaseInsensitive)) {
                // The word is copied from the pattern and keeps its letter case: "AM/PM" gives PM,
                // "am/pm" gives pm. The "ampm" form takes the texts of the settings instead.
                const QStringView word = pm ? rest.sliced(3, 2) : rest.sliced(0, 2);
                out += word;
                count = 5;
            } else if (rest.startsWith(u"a/p", Qt::CaseInsensitive)) {
                out += pm ? rest[2] : rest[0];
                count = 3;
            } else if (rest.startsWith(u"ampm", Qt::CaseInsensitive)) {
                out += pm ? s.timePMString : s.timeAMString;
                count = 4;
            } else {
                out += original;
                // A plain a is literal. Taking just one lets a marker that begins at the next
                // letter still be recognised.
                count = 1;
            }
            break;
        }
        default:
            out += p.sliced(i, count);
            break;
        }
        i += count;
    }
}

} // namespace

QString formatDateTime(const QString& pattern, const QDateTime& value, const FormatSettings& settings) {
    QString out;
    appendDateTime(out, pattern.isEmpty() ? u"c"_s : pattern, value, settings, 0);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Format

namespace {

// Being noreturn lets the argument readers below end on this call without returning a value.
[[noreturn]] void badFormat(const QString& format) {
    throw Error(u"\"%1\" biçimi hatalı ya da bağımsız değişkenlerle uyuşmuyor"_s.arg(format));
}

QString hexText(qint64 v) {
    // Negative values that fit 32 bits show as 32-bit patterns, so -1 gives FFFFFFFF; lower ones
    // give all 16 digits.
    const quint64 bits = v >= INT32_MIN && v < 0 ? quint64(quint32(qint32(v))) : quint64(v);
    return QString::number(bits, 16).toUpper();
}

} // namespace

namespace {

// Appends to out: the values go straight into the caller's text, as a memo shows one value
// per row and a temporary text per value costs more than the formatting.
void appendFormat(QString& out, const QString& format, const QVariant* args, qsizetype argCount,
                  const FormatSettings& settings) {
    using namespace value;
    // Shared by values and '*' numbers, and moved by an explicit index: after "%1:s" a plain "%s"
    // takes argument 2.
    qsizetype argIndex = 0;
    const qsizetype n = format.size();
    auto nextArg = [&]() -> const QVariant& {
        if (argIndex >= argCount) badFormat(format);
        return args[argIndex++];
    };
    // Reads digits or a '*', which takes its number from the next argument. Returns false and
    // leaves i alone when neither is there.
    auto readNumber = [&](qsizetype& i, int& number) -> bool {
        if (i < n && format[i] == u'*') {
            const QVariant& a = nextArg();
            if (!isNumber(kindOf(a))) badFormat(format);
            const qint64 v = toInt(a, settings);
            // Beyond an int a value would wrap into a width of billions of characters.
            if (v > kMaxWidth || v < -kMaxWidth) badFormat(format);
            number = int(v);
            ++i;
            return true;
        }
        if (i >= n || !format[i].isDigit()) return false;
        qint64 v = 0;
        while (i < n && format[i].isDigit()) {
            v = v * 10 + format[i].digitValue();
            // Checked at each digit, so a long run of digits is refused before v can overflow.
            if (v > kMaxWidth) badFormat(format);
            ++i;
        }
        number = int(v);
        return true;
    };
    for (qsizetype i = 0; i < n; ++i) {
        if (format[i] != u'%') {
            qsizetype end = format.indexOf(u'%', i);
            if (end < 0) end = n;
            out += QStringView(format).sliced(i, end - i);
            // One before the '%', as the loop's own step then lands on it.
            i = end - 1;
            continue;
        }
        ++i;
        if (i < n && format[i] == u'%') {
            out += u'%';
            continue;
        }
        int width = -1, precision = -1, number = 0;
        bool left = false;
        // [index ":"] ["-"] [width] ["." precision]
        const qsizetype save = i;
        // Digits here may be an index or a width, and only the ':' tells. For "%5d" the 5 is read,
        // no colon follows, and the position is restored so that it is read again as the width.
        if (readNumber(i, number) && i < n && format[i] == u':') {
            if (number >= argCount) badFormat(format);
            argIndex = number;
            ++i;
        } else {
            i = save;
            // a '*' read above consumed an argument; read again from the same place
            if (save < n && format[save] == u'*') --argIndex;
        }
        if (i < n && format[i] == u'-') {
            left = true;
            ++i;
        }
        if (readNumber(i, number)) width = number;
        if (i < n && format[i] == u'.') {
            ++i;
            // A point with no number after it means precision 0, unlike no point at all, which
            // leaves -1 and the type's default.
            precision = readNumber(i, number) ? number : 0;
        }
        if (i >= n) badFormat(format);
        const QChar type = format[i].toLower();
        // Taken after the '*' numbers, so "%*.*f" uses its arguments in the order width,
        // precision, value.
        const QVariant& arg = nextArg();
        const Kind kind = kindOf(arg);
        // The float conversions write straight to out, so the field's length is measured from this
        // position when it is padded.
        const qsizetype start = out.size();
        QString text; // the integer and text conversions; the float ones append to out
        // Integer conversions take integers, or text that reads as one; floats only when whole.
        auto intArg = [&]() -> qint64 {
            if (kind == Kind::Int) return toInt(arg, settings);
            if (kind == Kind::Float) {
                const double d = arg.toDouble();
                // The bound lies just under 2^63, about 9.22e18, so the cast cannot leave the
                // range of qint64.
                if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return qint64(d);
            } else if (kind == Kind::String) {
                if (const auto v = parseInt(arg.toString())) return *v;
            }
            badFormat(format);
        };
        auto floatArg = [&]() -> double {
            if (isNumber(kind)) return toDouble(arg, settings);
            if (kind == Kind::String) {
                if (const auto v = parseFloat(arg.toString(), settings)) return *v;
            }
            badFormat(format);
        };
        switch (type.unicode()) {
        case 'd': {
            const qint64 v = intArg();
            // Negating the lowest qint64 would overflow. Adding 1 first gives -(2^63 - 1), whose
            // negation fits, and the unsigned 1 restores 2^63.
            QString digits = v < 0 ? QString::number(-(v + 1) + quint64(1)) : QString::number(v);
            // For integers the precision is the least number of digits. The sign comes after the
            // padding, so -42 under "%.5d" reads -00042.
            if (precision > digits.size()) digits.prepend(QString(precision - digits.size(), u'0'));
            text = v < 0 ? u'-' + digits : digits;
            break;
        }
        case 'u': {
            const qint64 v = intArg();
            text =
                v < 0 && v >= INT32_MIN ? QString::number(quint32(qint32(v))) : QString::number(quint64(v));
            if (precision > text.size()) text.prepend(QString(precision - text.size(), u'0'));
            break;
        }
        case 'x': {
            text = hexText(intArg());
            if (precision > text.size()) text.prepend(QString(precision - text.size(), u'0'));
            break;
        }
        case 'p':
            text = hexText(intArg()).rightJustified(8, u'0');
            break;
        case 'e':
            appendFloat(out, floatArg(), 'e', precision < 0 ? 15 : precision, 3, settings);
            break;
        case 'g':
            appendFloat(out, floatArg(), 'g', precision < 0 ? 15 : precision, 3, settings);
            break;
        case 'f':
        case 'n':
            // Here the precision means decimals, two by default, while 18 is the number of
            // significant digits for values too large for fixed layout.
            appendFloat(out, floatArg(), char(type.unicode()), 18, precision < 0 ? 2 : precision, settings);
            break;
        case 'm':
            appendFloat(out, floatArg(), 'm', 18, precision < 0 ? settings.currencyDecimals : precision,
                        settings);
            break;
        case 's':
            text = toString(arg, settings);
            // For text the precision is the greatest length, while the width only ever pads.
            if (precision >= 0 && precision < text.size()) text.truncate(precision);
            break;
        default:
            badFormat(format);
        }
        out += text;
        const qsizetype length = out.size() - start;
        if (width > length) {
            const QString pad(width - length, u' ');
            if (left)
                out += pad;
            else
                out.insert(start, pad);
        }
    }
}

} // namespace

// Too few arguments, a type that does not fit or a broken spec throw an Error; arguments left over
// are ignored.
QString formatValues(const QString& format, const QVariantList& args, const FormatSettings& settings) {
    QString out;
    appendFormat(out, format, args.constData(), args.size(), settings);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Display formats

namespace {

// Whether the first conversion of a Format spec is d, x or u (letter case ignored).
bool isIntegerSpec(const QString& format) {
    // Lower-casing a whole text may change its length (U+0130); outside Latin-1 the positions
    // are taken from the lower-cased copy.
    const bool latin1 =
        std::all_of(format.begin(), format.end(), [](QChar c) { return c.unicode() < 0x100; });
    const QString lowered = latin1 ? QString() : format.toLower();
    const QString& spec = latin1 ? format : lowered;
    // Skips index, sign, width and precision up to the conversion letter: "%-8.3d" stops at the d.
    qsizetype j = spec.indexOf(u'%') + 1;
    while (j < spec.size() && !spec[j].toLower().isLetter() && spec[j] != u'%')
        ++j;
    if (j >= spec.size()) return false;
    const QChar c = spec[j].toLower();
    return c == u'd' || c == u'x' || c == u'u';
}

} // namespace

// Nulls give empty text, and a format that is empty or of the Text kind gives plain text.
// Otherwise the format is tried, and an Error from a conversion or a spec ends in the plain text
// at the bottom rather than reaching the report.
QString displayText(const QVariant& v, const DisplayFormat& format, bool hideZeros,
                    const FormatSettings& base) {
    using namespace value;
    const Kind kind = kindOf(v);
    if (kind == Kind::Null) return QString();
    // Covers real numbers only; text that reads as zero is caught after it has been parsed.
    if (hideZeros && isNumber(kind) && v.toDouble() == 0) return QString();
    if (format.formatStr.isEmpty() || format.kind == DisplayFormat::Kind::Text) return toString(v, base);
    try {
        switch (format.kind) {
        case DisplayFormat::Kind::Numeric: {
            // A copy of the settings only for a format with separators of its own.
            std::optional<FormatSettings> own;
            if (!format.decimalSeparator.isEmpty() || !format.thousandSeparator.isEmpty())
                own = base.withSeparators(format.decimalSeparator, format.thousandSeparator);
            const FormatSettings& s = own ? *own : base;
            QVariant number = v;
            if (kind == Kind::String) {
                const QString text = v.toString().trimmed();
                // Integers are tried first, so whole numbers in text keep all 64 bits instead of
                // passing through a double. Fractions are read with the base settings, as the
                // format's own separators apply to the output only.
                if (const auto i = parseInt(text))
                    number = *i;
                else if (const auto d = parseFloat(text, base))
                    number = *d;
                else
                    return toString(v, base);
                if (hideZeros && number.toDouble() == 0) return QString();
            } else if (kind == Kind::Bool || isDate(kind)) {
                // Dates enter a numeric format as their day number.
                number = toDouble(v, base);
            } else if (!isNumber(kind)) {
                return toString(v, base);
            }
            // A percent sign anywhere marks a Format spec; without one the text is a float
            // pattern.
            if (!format.formatStr.contains(u'%'))
                return formatFloat(format.formatStr, toDouble(number, s), s);
            // An integer spec shows a float rounded, as a variant's integer conversion does.
            if (kindOf(number) == Kind::Float && isIntegerSpec(format.formatStr))
                number = roundToInt(number.toDouble());
            // A local text, so that what was written before an Error is dropped and not shown in
            // front of the fallback.
            QString out;
            appendFormat(out, format.formatStr, &number, 1, s);
            return out;
        }
        case DisplayFormat::Kind::DateTime: {
            if (kind == Kind::String) {
                const auto dt = parseDateTime(v.toString(), base);
                // Text that is no date is shown untouched.
                if (!dt) return v.toString();
                return formatDateTime(format.formatStr, *dt, base);
            }
            return formatDateTime(format.formatStr, toDateTime(v, base), base);
        }
        case DisplayFormat::Kind::Boolean: {
            const qsizetype comma = format.formatStr.indexOf(u',');
            if (comma < 0) return toString(v, base);
            // The text before the comma stands for false, the rest for true: "No,Yes" shows true
            // as Yes.
            return toBool(v, base) ? format.formatStr.mid(comma + 1) : format.formatStr.left(comma);
        }
        case DisplayFormat::Kind::Text:
            break;
        }
    } catch (const Error&) {
        // a value the format cannot take shows as it is
    }
    return toString(v, base);
}

} // namespace varnelo::report
