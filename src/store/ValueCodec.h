// The values of a table's fields as they stand in its records: a record's bytes to a QVariant and
// back, the day counts that dates are stored as, and the text forms of dates that a write
// accepts. Apart from the table so that the conversions can be read and changed without its row
// keeping; private to src/store.
#pragma once

#include "store/MemTable.h"
#include "store/TableImage.h"

namespace varnelo::store::codec {

inline constexpr qint64 kMsPerDay = 86400000;

// Stored dates count days from 1 January of year 1; the zero date 30.12.1899 is what a null
// date reads as and what numbers written to a date field count from.
const QDate& zeroDate();
QDateTime zeroDateTime();
QDate dayToDate(qint64 day);
qint32 dateToDay(const QDate& date);

// Little-endian bytes of a fixed value, zero-extended to 8 bytes; and those bits as a double.
quint64 rawBits(const image::ValueRef& v);
double rawDouble(const image::ValueRef& v);

// A stored value as the table hands it out; an invalid QVariant for null.
QVariant decodeValue(const image::FieldLayout& f, const image::ValueRef& v);
// A value as def's bytes in a record; raises the conversion and range errors of a field write.
QByteArray encodeValue(const image::FieldLayout& f, const FieldDef& def, const QVariant& value);

// "dd.MM.yyyy[ HH:mm[:ss[.zzz]]]", a time alone (on the zero date) or ISO 8601.
QDateTime parseDateTime(const QString& text);

[[noreturn]] void notInteger(const QString& text);
[[noreturn]] void notFloat(const QString& text);

} // namespace varnelo::store::codec
