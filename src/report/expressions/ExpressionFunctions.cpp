// The built-in functions of report expressions: their table (names as templates spell them, and
// how many arguments each takes) and their evaluation.
#include "report/expressions/ExpressionTree.h"
#include "report/expressions/ExpressionValue.h"
#include "report/expressions/Format.h"

#include <cmath>
#include <limits>
#include <numbers>

using namespace Qt::StringLiterals;

namespace varnelo::report::expr {

using namespace value;

// Maps function names to their Fn and argument counts, and computes the calls. The parser uses the
// table to turn a name into a CallNode and to check the number of arguments; CallNode::eval later
// evaluates the arguments against the context and switches on fn. Conversions go through the value
// helpers with the context's format settings, so a function accepts whatever those can convert.
// Unusable input raises an Error, to which Expression adds the formula's text. A new function
// needs a lowercase key here, an Fn value and a case in eval.
const QHash<QString, FnInfo>& functions() {
    static const QHash<QString, FnInfo> table = {
        {u"iif"_s, {Fn::IIf, 3, 3}},
        {u"inttostr"_s, {Fn::IntToStr, 1, 1}},
        {u"floattostr"_s, {Fn::FloatToStr, 1, 1}},
        {u"formatfloat"_s, {Fn::FormatFloat, 2, 2}},
        {u"formatdatetime"_s, {Fn::FormatDateTime, 2, 2}},
        {u"datetostr"_s, {Fn::DateToStr, 1, 1}},
        {u"timetostr"_s, {Fn::TimeToStr, 1, 1}},
        {u"datetimetostr"_s, {Fn::DateTimeToStr, 1, 1}},
        {u"copy"_s, {Fn::Copy, 3, 3}},
        {u"length"_s, {Fn::Length, 1, 1}},
        {u"pos"_s, {Fn::Pos, 2, 2}},
        {u"uppercase"_s, {Fn::UpperCase, 1, 1}},
        {u"ansiuppercase"_s, {Fn::UpperCase, 1, 1}},
        {u"lowercase"_s, {Fn::LowerCase, 1, 1}},
        {u"ansilowercase"_s, {Fn::LowerCase, 1, 1}},
        {u"trim"_s, {Fn::Trim, 1, 1}},
        {u"trimleft"_s, {Fn::TrimLeft, 1, 1}},
        {u"trimright"_s, {Fn::TrimRight, 1, 1}},
        {u"round"_s, {Fn::Round, 1, 1}},
        {u"trunc"_s, {Fn::Trunc, 1, 1}},
        {u"int"_s, {Fn::Int, 1, 1}},
        {u"frac"_s, {Fn::Frac, 1, 1}},
        {u"abs"_s, {Fn::Abs, 1, 1}},
        {u"sqrt"_s, {Fn::Sqrt, 1, 1}},
        {u"power"_s, {Fn::Power, 2, 2}},
        {u"strtoint"_s, {Fn::StrToInt, 1, 1}},
        {u"strtofloat"_s, {Fn::StrToFloat, 1, 1}},
        {u"strtodate"_s, {Fn::StrToDate, 1, 1}},
        {u"strtodatetime"_s, {Fn::StrToDateTime, 1, 1}},
        {u"strtotime"_s, {Fn::StrToTime, 1, 1}},
        {u"format"_s, {Fn::Format, 2, 2}},
        {u"date"_s, {Fn::Date, 0, 0}},
        {u"time"_s, {Fn::Time, 0, 0}},
        {u"now"_s, {Fn::Now, 0, 0}},
        {u"inttohex"_s, {Fn::IntToHex, 2, 2}},
        {u"chr"_s, {Fn::Chr, 1, 1}},
        {u"ord"_s, {Fn::Ord, 1, 1}},
        {u"yearof"_s, {Fn::YearOf, 1, 1}},
        {u"monthof"_s, {Fn::MonthOf, 1, 1}},
        {u"dayof"_s, {Fn::DayOf, 1, 1}},
        {u"hourof"_s, {Fn::HourOf, 1, 1}},
        {u"minuteof"_s, {Fn::MinuteOf, 1, 1}},
        {u"secondof"_s, {Fn::SecondOf, 1, 1}},
        {u"dayofweek"_s, {Fn::DayOfWeek, 1, 1}},
        {u"incday"_s, {Fn::IncDay, 2, 2}},
        {u"incmonth"_s, {Fn::IncMonth, 2, 2}},
        {u"vartostr"_s, {Fn::VarToStr, 1, 1}},
        {u"validint"_s, {Fn::ValidInt, 1, 1}},
        {u"validfloat"_s, {Fn::ValidFloat, 1, 1}},
        {u"validdate"_s, {Fn::ValidDate, 1, 1}},
        {u"stringofchar"_s, {Fn::StringOfChar, 2, 2}},
        {u"encodedate"_s, {Fn::EncodeDate, 3, 3}},
        {u"encodetime"_s, {Fn::EncodeTime, 4, 4}},
        {u"isleapyear"_s, {Fn::IsLeapYear, 1, 1}},
        {u"namecase"_s, {Fn::NameCase, 1, 1}},
        {u"comparetext"_s, {Fn::CompareText, 2, 2}},
        {u"sin"_s, {Fn::Sin, 1, 1}},
        {u"cos"_s, {Fn::Cos, 1, 1}},
        {u"tan"_s, {Fn::Tan, 1, 1}},
        {u"arctan"_s, {Fn::ArcTan, 1, 1}},
        {u"exp"_s, {Fn::Exp, 1, 1}},
        {u"ln"_s, {Fn::Ln, 1, 1}},
        {u"pi"_s, {Fn::Pi, 0, 0}},
    };
    return table;
}

namespace {

// Cuts at code 32 and below, so a no-break space (160) stays, which QString::trimmed would remove.
// Text made up of blanks gives an empty string, since neither end can pass the other.
QString trimmed(const QString& t, bool left, bool right) {
    // the templates' Trim takes off blanks and control characters
    qsizetype b = 0, e = t.size();
    if (left)
        while (b < e && t[b].unicode() <= 32)
            ++b;
    if (right)
        while (e > b && t[e - 1].unicode() <= 32)
            --e;
    return t.sliced(b, e - b);
}

// Keeps a mistyped width in a template from asking for a huge string: larger values are cut to
// 1048576 characters, not refused.
constexpr qint64 kMaxText = 1 << 20; // StringOfChar and IntToHex widths

// Every word's first letter upper case, the rest lower case; words are separated by anything
// that is not a letter or digit.
QString nameCase(const QString& t) {
    // "new YORK-city" becomes "New York-City". A digit starts a word without being a letter, so
    // "2nd" stays "2nd".
    QString out = t.toLower();
    bool wordStart = true;
    for (QChar& c : out) {
        if (wordStart && c.isLetter()) c = c.toUpper();
        wordStart = !c.isLetterOrNumber();
    }
    return out;
}

// Compares without regard to the case of ASCII letters: the difference of the first characters
// that differ, else of the lengths.
qint64 compareText(const QString& a, const QString& b) {
    // Letters outside ASCII are compared as they are, so "ä" and "Ä" differ. For "abc" and "ABD"
    // the first difference is C against D, 67 - 68 = -1.
    auto upper = [](QChar c) { return c >= u'a' && c <= u'z' ? c.unicode() - 32 : c.unicode(); };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        if (upper(a[i]) != upper(b[i])) return qint64(upper(a[i])) - qint64(upper(b[i]));
    return qint64(a.size()) - qint64(b.size());
}

// Turns an infinite or undefined result, such as Exp(1000), into an error so that it does not get
// printed as a number.
double checkedFloat(double d) {
    if (!std::isfinite(d)) throw Error(u"Geçersiz kayan nokta işlemi"_s);
    return d;
}

} // namespace

// Evaluates the arguments once each into a local array, then computes the result from it. The
// small lambdas convert argument i to the type a case needs and throw if the value helpers do.
QVariant CallNode::eval(ExpressionContext& ctx) const {
    const FormatSettings& s = ctx.formatSettings();
    // Handled before the arguments are evaluated, so just the chosen branch runs. IIf(x = 0, 0, 10
    // / x) depends on this: with x at 0 the division is not reached.
    if (fn == Fn::IIf) return toBool(args[0]->eval(ctx), s) ? args[1]->eval(ctx) : args[2]->eval(ctx);
    // Four is the largest argument count in the table (EncodeTime). A function with more needs a
    // larger array and a higher limit in the loop below.
    QVariant a[4];
    for (size_t i = 0; i < args.size() && i < 4; ++i)
        a[i] = args[i]->eval(ctx);
    auto str = [&](int i) { return toString(a[i], s); };
    auto num = [&](int i) { return toDouble(a[i], s); };
    auto integer = [&](int i) { return toInt(a[i], s); };
    auto date = [&](int i) { return toDateTime(a[i], s); };
    switch (fn) {
    case Fn::IIf:
        break;
    case Fn::IntToStr:
        return QString::number(integer(0));
    case Fn::FloatToStr:
        return floatToStr(num(0), s);
    case Fn::FormatFloat:
        return formatFloat(str(0), num(1), s);
    case Fn::FormatDateTime:
        return formatDateTime(str(0), date(1), s);
    case Fn::DateToStr:
        return formatDateTime(s.shortDateFormat, date(0), s);
    case Fn::TimeToStr:
        return formatDateTime(s.longTimeFormat, date(0), s);
    case Fn::DateTimeToStr:
        return formatDateTime(u"c"_s, date(0), s);
    case Fn::Copy: {
        const QString t = str(0);
        // Positions count from 1, and anything lower is taken as 1. Copy('abcdef', 2, 3) gives
        // from = 1 and "bcd".
        qint64 from = std::max<qint64>(integer(1), 1) - 1;
        const qint64 count = integer(2);
        // Also makes sure that t.size() - from below is positive, so a very large count is cut to
        // the rest of the text.
        if (from >= t.size() || count <= 0) return QString();
        return t.mid(qsizetype(from), qsizetype(std::min<qint64>(count, t.size() - from)));
    }
    case Fn::Length:
        // Counts UTF-16 units, so a character outside the basic plane counts as two.
        return qint64(str(0).size());
    case Fn::Pos:
        // The text sought comes first. indexOf gives -1 when it is absent, which becomes 0;
        // Pos('c', 'abc') is 3.
        return qint64(str(1).indexOf(str(0)) + 1);
    case Fn::UpperCase:
        return str(0).toUpper();
    case Fn::LowerCase:
        return str(0).toLower();
    case Fn::Trim:
        return trimmed(str(0), true, true);
    case Fn::TrimLeft:
        return trimmed(str(0), true, false);
    case Fn::TrimRight:
        return trimmed(str(0), false, true);
    case Fn::Round:
        // An integer is returned without passing through a double, which holds whole numbers
        // exactly only up to 2^53: 9007199254740993 would come back as 9007199254740992.
        if (kindOf(a[0]) == Kind::Int) return integer(0);
        return roundToInt(num(0));
    case Fn::Trunc:
        if (kindOf(a[0]) == Kind::Int) return integer(0);
        return truncToInt(num(0));
    case Fn::Int:
        // Cuts towards zero like Trunc but gives a double, so the result is not bound to the
        // integer range.
        return std::trunc(num(0));
    case Fn::Frac: {
        const double d = num(0);
        // Keeps the sign of the argument: -2.75 gives -0.75.
        return d - std::trunc(d);
    }
    case Fn::Abs:
        if (kindOf(a[0]) == Kind::Int) {
            const qint64 i = integer(0);
            // The lowest 64-bit integer has no positive counterpart, so negating it would
            // overflow; a double is returned for this one value.
            if (i == std::numeric_limits<qint64>::min()) return -double(i);
            return i < 0 ? -i : i;
        }
        return std::fabs(num(0));
    case Fn::Sqrt: {
        const double d = num(0);
        // The square root of a negative number would be NaN, so it is refused up front.
        if (d < 0) throw Error(u"Geçersiz kayan nokta işlemi"_s);
        return std::sqrt(d);
    }
    case Fn::Power:
        return std::pow(num(0), num(1));
    case Fn::StrToInt: {
        if (const auto i = parseInt(str(0))) return *i;
        throw Error(u"'%1' geçerli bir tamsayı değil"_s.arg(str(0)));
    }
    case Fn::StrToFloat: {
        if (const auto d = parseFloat(str(0), s)) return *d;
        throw Error(u"'%1' geçerli bir ondalık sayı değil"_s.arg(str(0)));
    }
    case Fn::StrToDate:
    case Fn::StrToDateTime:
    case Fn::StrToTime: {
        // The three functions accept the same texts and differ in which part of the parsed value
        // they return.
        if (const auto dt = parseDateTime(str(0), s)) {
            if (fn == Fn::StrToDate) return dt->date();
            if (fn == Fn::StrToTime) return dt->time();
            return *dt;
        }
        throw Error(u"'%1' geçerli bir tarih değil"_s.arg(str(0)));
    }
    case Fn::Format: {
        // A bracketed list arrives as a QVariantList; a single value is wrapped into a list of
        // one, so Format('%d', x) works like Format('%d', [x]).
        const QVariantList list = kindOf(a[1]) == Kind::Other && a[1].typeId() == QMetaType::QVariantList
                                      ? a[1].toList()
                                      : QVariantList{a[1]};
        return formatValues(str(0), list, s);
    }
    case Fn::Date:
        // Date, Time and Now take the clock from the context instead of reading it themselves, so
        // a formula shows the same moment as the system variables of its run.
        return toDateTime(ctx.systemVariable(SystemVariable::Date), s).date();
    case Fn::Time:
        return toDateTime(ctx.systemVariable(SystemVariable::Time), s).time();
    case Fn::Now:
        return QDateTime(toDateTime(ctx.systemVariable(SystemVariable::Date), s).date(),
                         toDateTime(ctx.systemVariable(SystemVariable::Time), s).time());
    case Fn::IntToHex: {
        // The width is a minimum: IntToHex(255, 4) gives "00FF", while a longer number is not
        // shortened.
        const qint64 width = std::clamp<qint64>(integer(1), 0, kMaxText);
        return QString::number(integer(0), 16).toUpper().rightJustified(qsizetype(width), u'0');
    }
    case Fn::Chr: {
        const qint64 c = integer(0);
        // The result is a single UTF-16 unit, so larger codes cannot be represented and are
        // refused before the cast.
        if (c < 0 || c > 0xFFFF) throw Error(u"Geçersiz karakter kodu: %1"_s.arg(c));
        return QString(QChar(char16_t(c)));
    }
    case Fn::Ord: {
        // Text gives the code of its first unit, and empty text is an error because it has none.
        // Any other value is converted to an integer, so Ord(True) or Ord of a number works too.
        const Kind k = kindOf(a[0]);
        if (k == Kind::String) {
            const QString t = str(0);
            if (t.isEmpty()) throw Error(u"Ord: boş metin"_s);
            return qint64(t[0].unicode());
        }
        return integer(0);
    }
    case Fn::YearOf:
        return qint64(date(0).date().year());
    case Fn::MonthOf:
        return qint64(date(0).date().month());
    case Fn::DayOf:
        return qint64(date(0).date().day());
    case Fn::HourOf:
        return qint64(date(0).time().hour());
    case Fn::MinuteOf:
        return qint64(date(0).time().minute());
    case Fn::SecondOf:
        return qint64(date(0).time().second());
    case Fn::DayOfWeek:
        // Qt counts Monday as 1 to Sunday as 7, the templates Sunday as 1 to Saturday as 7: Sunday
        // is 7 % 7 + 1 = 1, Monday 1 % 7 + 1 = 2.
        return qint64(date(0).date().dayOfWeek() % 7 + 1);
    case Fn::IncDay:
        return fromDayNumber(toDayNumber(date(0)) + double(integer(1)));
    case Fn::IncMonth: {
        const QDateTime d = date(0);
        const qint64 months = integer(1);
        // Ten thousand years either way; the limit also lets the count fit the int that addMonths
        // takes.
        if (std::abs(months) > 120000) throw Error(u"Geçersiz ay sayısı: %1"_s.arg(months));
        // addMonths falls back to the last day of a shorter month, so 31 January plus one month is
        // 28 or 29 February. The time of day is carried over.
        const QDateTime r(d.date().addMonths(int(months)), d.time());
        if (!r.isValid()) throw Error(u"Geçersiz tarih değeri"_s);
        return r;
    }
    case Fn::VarToStr:
        return str(0);
    case Fn::ValidInt:
        // Uses the same parser as StrToInt, so a true answer means StrToInt accepts the text.
        // ValidFloat and ValidDate match StrToFloat and the StrToDate family in the same way.
        return parseInt(str(0)).has_value();
    case Fn::ValidFloat:
        return parseFloat(str(0), s).has_value();
    case Fn::ValidDate:
        return parseDateTime(str(0), s).has_value();
    case Fn::StringOfChar: {
        const QString c = str(0);
        // A negative count gives an empty string. Only the first character of the text is
        // repeated.
        const qint64 n = std::clamp<qint64>(integer(1), 0, kMaxText);
        return c.isEmpty() ? QString() : QString(qsizetype(n), c[0]);
    }
    case Fn::EncodeDate: {
        const qint64 y = integer(0), m = integer(1), d = integer(2);
        // The ranges are checked before the narrowing to int, which could otherwise turn a huge
        // value into a plausible one. QDate then refuses days that the month lacks, such as 30
        // February.
        const QDate r = y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= 31
                            ? QDate(int(y), int(m), int(d))
                            : QDate();
        if (!r.isValid()) throw Error(u"Geçersiz tarih değeri"_s);
        return r;
    }
    case Fn::EncodeTime: {
        const qint64 h = integer(0), m = integer(1), sec = integer(2), ms = integer(3);
        // Each part is checked on its own and nothing carries over, so 60 seconds is an error and
        // not the next minute.
        if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 59 || ms < 0 || ms > 999)
            throw Error(u"Geçersiz saat değeri"_s);
        return QTime(int(h), int(m), int(sec), int(ms));
    }
    case Fn::IsLeapYear: {
        const qint64 y = integer(0);
        // Gregorian rule: 1900 is not a leap year, 2000 is.
        return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
    }
    case Fn::NameCase:
        return nameCase(str(0));
    case Fn::CompareText:
        return compareText(str(0), str(1));
    case Fn::Sin:
        return checkedFloat(std::sin(num(0)));
    case Fn::Cos:
        return checkedFloat(std::cos(num(0)));
    case Fn::Tan:
        return checkedFloat(std::tan(num(0)));
    case Fn::ArcTan:
        return std::atan(num(0));
    case Fn::Exp:
        return checkedFloat(std::exp(num(0)));
    case Fn::Ln: {
        const double d = num(0);
        // Written as a negated comparison so that NaN, for which every comparison is false, is
        // refused together with zero and negative numbers.
        if (!(d > 0)) throw Error(u"Geçersiz kayan nokta işlemi"_s);
        return std::log(d);
    }
    case Fn::Pi:
        return std::numbers::pi;
    }
    return QVariant();
}

} // namespace varnelo::report::expr
