// The values of report expressions: QVariants holding null, bool, integers, floats, text and
// date-times, converted to one another as the template language converts them (null reads as ''
// or 0, a float becomes an integer by banker's rounding, dates count days from 30 December 1899).
#pragma once

#include "report/expressions/FormatSettings.h"

#include <optional>
#include <QDateTime>
#include <QString>
#include <QVariant>

namespace varnelo::report::value {

enum class Kind { Null, Bool, Int, Float, String, Date, Time, DateTime, Other };

Kind kindOf(const QVariant& v);
inline bool isNumber(Kind k) {
    return k == Kind::Int || k == Kind::Float;
}
inline bool isDate(Kind k) {
    return k == Kind::Date || k == Kind::Time || k == Kind::DateTime;
}

// Conversions; they throw varnelo::Error for text that is no number or date, or a type that
// does not convert (the message names the value, not the expression).
double toDouble(const QVariant& v, const FormatSettings& s);
qint64 toInt(const QVariant& v, const FormatSettings& s);
bool toBool(const QVariant& v, const FormatSettings& s);
QString toString(const QVariant& v, const FormatSettings& s);
QDateTime toDateTime(const QVariant& v, const FormatSettings& s);

// Rounds half to even, as the templates' Round does; throws when the result does not fit 64 bits.
qint64 roundToInt(double d);
qint64 truncToInt(double d);

// The day number dates of templates: days since 30 December 1899, the time as the fraction.
double toDayNumber(const QDateTime& dt);
QDateTime fromDayNumber(double days);
const QDateTime& zeroDate(); // 30.12.1899 00:00

// Text readers: a number with the settings' decimal separator (or "."), an optional sign and
// exponent; an integer (also $hex); a date in the short date order with an optional time.
std::optional<double> parseFloat(QStringView text, const FormatSettings& s);
std::optional<qint64> parseInt(QStringView text);
std::optional<QDateTime> parseDateTime(QStringView text, const FormatSettings& s);

} // namespace varnelo::report::value
