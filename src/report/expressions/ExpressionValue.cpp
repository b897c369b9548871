#include "report/expressions/ExpressionValue.h"

#include "common/Error.h"
#include "report/expressions/Format.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace varnelo::report::value {

namespace {

const QDate kEpoch(1899, 12, 30);

[[noreturn]] void cannotConvert(const QVariant& v, const QString& to, const FormatSettings& s) {
    throw Error(u"'%1' değeri %2 türüne çevrilemiyor"_s.arg(toString(v, s), to));
}

} // namespace

Kind kindOf(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return Kind::Null;
    switch (v.typeId()) {
    case QMetaType::Bool:
        return Kind::Bool;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return Kind::Int;
    case QMetaType::Double:
    case QMetaType::Float:
        return Kind::Float;
    case QMetaType::QString:
    case QMetaType::QChar:
    case QMetaType::QByteArray:
        return Kind::String;
    case QMetaType::QDate:
        return Kind::Date;
    case QMetaType::QTime:
        return Kind::Time;
    case QMetaType::QDateTime:
        return Kind::DateTime;
    default:
        return Kind::Other;
    }
}

const QDateTime& zeroDate() {
    static const QDateTime zero(kEpoch, QTime(0, 0));
    return zero;
}

double toDayNumber(const QDateTime& dt) {
    const double days = double(kEpoch.daysTo(dt.date()));
    const double fraction = dt.time().msecsSinceStartOfDay() / 86400000.0;
    // Before the epoch the fraction counts away from zero, as the templates' day numbers do.
    return days < 0 ? days - fraction : days + fraction;
}

QDateTime fromDayNumber(double d) {
    if (!std::isfinite(d) || std::fabs(d) > 3.0e6) throw Error(u"Geçersiz tarih değeri: %1"_s.arg(d));
    const double whole = std::trunc(d);
    qint64 ms = qint64(std::llround(std::fabs(d - whole) * 86400000.0));
    qint64 days = qint64(whole);
    if (ms >= 86400000) {
        ms -= 86400000;
        days += d < 0 ? -1 : 1;
    }
    return QDateTime(kEpoch.addDays(days), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

qint64 roundToInt(double d) {
    const double r = std::nearbyint(d); // the default rounding mode: half to even
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        throw Error(u"%1 tamsayıya çevrilemiyor"_s.arg(d));
    return qint64(r);
}

qint64 truncToInt(double d) {
    const double r = std::trunc(d);
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        throw Error(u"%1 tamsayıya çevrilemiyor"_s.arg(d));
    return qint64(r);
}

std::optional<double> parseFloat(QStringView text, const FormatSettings& s) {
    text = text.trimmed();
    if (text.isEmpty()) return std::nullopt;
    QString normal;
    normal.reserve(text.size());
    const bool commaDecimal = s.decimalSeparator == u","_s;
    for (QChar c : text) {
        if (c.isDigit() && c.unicode() < 128)
            normal += c;
        else if (c == u'.' || (commaDecimal && c == u','))
            normal += u'.';
        else if (c == u'-' || c == u'+' || c == u'e' || c == u'E')
            normal += c;
        else
            return std::nullopt;
    }
    bool ok = false;
    const double d = normal.toDouble(&ok);
    if (ok) return d;
    if (const auto i = parseInt(text)) return double(*i);
    return std::nullopt;
}

std::optional<qint64> parseInt(QStringView text) {
    text = text.trimmed();
    bool ok = false;
    qint64 v = 0;
    if (text.startsWith(u'$'))
        v = text.sliced(1).toLongLong(&ok, 16);
    else if (text.startsWith(u"-$"))
        v = -text.sliced(2).toLongLong(&ok, 16);
    else if (!text.isEmpty() && (text[0].isDigit() || text[0] == u'-' || text[0] == u'+'))
        v = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return v;
}

std::optional<QDateTime> parseDateTime(QStringView text, const FormatSettings& s) {
    // Numbers in the order of the short date pattern, then hours, minutes, seconds.
    QList<int> numbers;
    qsizetype i = 0;
    text = text.trimmed();
    while (i < text.size()) {
        if (!text[i].isDigit()) {
            ++i;
            continue;
        }
        qint64 v = 0;
        int len = 0;
        while (i < text.size() && text[i].isDigit()) {
            if (++len > 9) return std::nullopt;
            v = v * 10 + text[i++].digitValue();
        }
        numbers.append(int(v));
    }
    if (text.isEmpty() || numbers.size() < 2) return std::nullopt;
    const QString pattern = s.shortDateFormat.toLower();
    const qsizetype dPos = pattern.indexOf(u'd'), mPos = pattern.indexOf(u'm'), yPos = pattern.indexOf(u'y');
    QDate date;
    int next = 3;
    if (numbers.size() >= 3 && dPos >= 0 && mPos >= 0 && yPos >= 0 && text.contains(s.dateSeparator)) {
        auto rank = [&](qsizetype pos) { return int(pos > dPos) + int(pos > mPos) + int(pos > yPos); };
        int year = numbers[rank(yPos)];
        if (year < 100) year += year < 50 ? 2000 : 1900;
        date = QDate(year, numbers[rank(mPos)], numbers[rank(dPos)]);
        if (!date.isValid()) return std::nullopt;
    } else {
        // time only
        date = zeroDate().date();
        next = 0;
        if (!text.contains(s.timeSeparator)) return std::nullopt;
    }
    QTime time(0, 0);
    if (numbers.size() > next) {
        if (numbers.size() < next + 2) return std::nullopt;
        const int sec = numbers.size() > next + 2 ? numbers[next + 2] : 0;
        time = QTime(numbers[next], numbers[next + 1], sec);
        if (!time.isValid()) return std::nullopt;
    }
    return QDateTime(date, time);
}

double toDouble(const QVariant& v, const FormatSettings& s) {
    switch (kindOf(v)) {
    case Kind::Null:
        return 0;
    case Kind::Bool:
        return v.toBool() ? 1 : 0;
    case Kind::Int:
        if (v.typeId() == QMetaType::ULongLong) return double(v.toULongLong());
        return double(v.toLongLong());
    case Kind::Float:
        return v.toDouble();
    case Kind::String: {
        if (const auto d = parseFloat(v.toString(), s)) return *d;
        cannotConvert(v, u"sayı"_s, s);
    }
    case Kind::Date:
    case Kind::Time:
    case Kind::DateTime:
        return toDayNumber(toDateTime(v, s));
    case Kind::Other:
        break;
    }
    cannotConvert(v, u"sayı"_s, s);
}

qint64 toInt(const QVariant& v, const FormatSettings& s) {
    switch (kindOf(v)) {
    case Kind::Null:
        return 0;
    case Kind::Bool:
        return v.toBool() ? 1 : 0;
    case Kind::Int:
        if (v.typeId() == QMetaType::ULongLong &&
            v.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            cannotConvert(v, u"tamsayı"_s, s);
        return v.toLongLong();
    case Kind::String:
        if (const auto i = parseInt(v.toString())) return *i;
        return roundToInt(toDouble(v, s));
    default:
        return roundToInt(toDouble(v, s));
    }
}

bool toBool(const QVariant& v, const FormatSettings& s) {
    switch (kindOf(v)) {
    case Kind::Null:
        return false;
    case Kind::Bool:
        return v.toBool();
    case Kind::Int:
    case Kind::Float:
        return toDouble(v, s) != 0;
    case Kind::String: {
        const QString t = v.toString().trimmed();
        if (t.compare(u"true"_s, Qt::CaseInsensitive) == 0) return true;
        if (t.compare(u"false"_s, Qt::CaseInsensitive) == 0) return false;
        if (const auto d = parseFloat(t, s)) return *d != 0;
        break;
    }
    default:
        break;
    }
    cannotConvert(v, u"mantıksal"_s, s);
}

QString toString(const QVariant& v, const FormatSettings& s) {
    switch (kindOf(v)) {
    case Kind::Null:
        return QString();
    case Kind::Bool:
        return v.toBool() ? u"True"_s : u"False"_s;
    case Kind::Int:
        if (v.typeId() == QMetaType::ULongLong) return QString::number(v.toULongLong());
        return QString::number(v.toLongLong());
    case Kind::Float:
        return floatToStr(v.toDouble(), s);
    case Kind::String:
        return v.toString();
    case Kind::Date:
        return formatDateTime(s.shortDateFormat, QDateTime(v.toDate(), QTime(0, 0)), s);
    case Kind::Time:
        return formatDateTime(s.longTimeFormat, QDateTime(zeroDate().date(), v.toTime()), s);
    case Kind::DateTime:
        return formatDateTime(u"c"_s, v.toDateTime(), s);
    case Kind::Other:
        break;
    }
    return v.toString();
}

QDateTime toDateTime(const QVariant& v, const FormatSettings& s) {
    switch (kindOf(v)) {
    case Kind::Null:
        return zeroDate();
    case Kind::Date:
        return QDateTime(v.toDate(), QTime(0, 0));
    case Kind::Time:
        return QDateTime(zeroDate().date(), v.toTime());
    case Kind::DateTime: {
        const QDateTime dt = v.toDateTime();
        return QDateTime(dt.date(), dt.time()); // local, no time-zone arithmetic
    }
    case Kind::Int:
    case Kind::Float:
        return fromDayNumber(toDouble(v, s));
    case Kind::String:
        if (const auto dt = parseDateTime(v.toString(), s)) return *dt;
        break;
    default:
        break;
    }
    cannotConvert(v, u"tarih"_s, s);
}

} // namespace varnelo::report::value
