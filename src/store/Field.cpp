// A field of a memory table: the typed reads of the current row's value (what a null or a
// value of another type reads as) and the write into the pending row.
#include "store/MemTable.h"
#include "store/MemTablePrivate.h"
#include "store/ValueCodec.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace varnelo::store {

using codec::dateToDay;
using codec::decodeValue;
using codec::kMsPerDay;
using codec::notFloat;
using codec::notInteger;
using codec::parseDateTime;
using codec::zeroDate;
using codec::zeroDateTime;
using image::FieldLayout;
using image::ValueRef;

const FieldDef& Field::def() const {
    // The record id's definition is kept apart from m_fields, so its index has to be caught before
    // the list is indexed.
    if (m_index == m_table->d->recIdIndex()) return m_table->d->recIdDef;
    return m_table->m_fields[m_index];
}

bool Field::isNull() const {
    return !value().isValid();
}

QVariant Field::value() const {
    const auto& d = *m_table->d;
    if (m_index == d.recIdIndex()) {
        const qint32 id = d.visibleId();
        // An id of 0 reads as null, so isNull() is true for it and asInteger() still gives 0.
        return id ? QVariant(int(id)) : QVariant();
    }
    const QByteArray* record = d.visibleRecord();
    // With no visible record the value is null, and each typed read then falls back to its own
    // empty result instead of raising an error.
    if (!record) return {};
    return decodeValue(d.layout[size_t(m_index)], image::locate(d.layout, *record, m_index));
}

QString Field::asString() const {
    const QVariant v = value();
    if (!v.isValid()) return {};
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::Bool:
        // The flags read as text "1" when set and empty otherwise.
        return v.toBool() ? u"1"_s : QString();
    case QMetaType::Double:
        // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 reads as "0.3". From
        // 1e15 up, the 'g' format switches to an exponent.
        return QString::number(v.toDouble(), 'g', 15);
    case QMetaType::QDate:
        return v.toDate().toString(u"dd.MM.yyyy"_s);
    case QMetaType::QTime:
        return v.toTime().toString(u"HH:mm:ss"_s);
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        // A moment at exactly midnight reads as a bare date, so the text alone doesn't tell it
        // from a date value.
        if (dt.time() == QTime(0, 0)) return dt.date().toString(u"dd.MM.yyyy"_s);
        return dt.toString(u"dd.MM.yyyy HH:mm:ss"_s);
    }
    case QMetaType::QByteArray:
        return image::fromAnsi(v.toByteArray().constData(), v.toByteArray().size());
    default:
        return v.toString();
    }
}

qint64 Field::asInteger() const {
    const QVariant v = value();
    if (!v.isValid()) return 0;
    switch (v.typeId()) {
    case QMetaType::QString: {
        bool ok = false;
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        // Empty or blank text fails the conversion and ends here too, whereas asBoolean() and
        // asDateTime() accept empty text.
        if (!ok) notInteger(v.toString());
        return n;
    }
    case QMetaType::Double: {
        const double d = v.toDouble();
        // The bound lies just under 2^63 (about 9.223e18), so the rounded result fits a qint64.
        // NaN needs the isfinite test because it passes any comparison with the bound. Halves
        // round away from zero: 2.5 gives 3 and -2.5 gives -3.
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18) notInteger(QString::number(d));
        return std::llround(d);
    }
    case QMetaType::QDate:
        return dateToDay(v.toDate()) - dateToDay(zeroDate());
    case QMetaType::QTime:
    case QMetaType::QDateTime:
        // Floor keeps the calendar day for moments before the zero date: 18:00 two days before it
        // is -1.25 and gives -2, where truncation would give -1. A time alone gives 0.
        return qint64(std::floor(asFloat()));
    case QMetaType::QByteArray:
        return 0;
    default:
        return v.toLongLong();
    }
}

double Field::asFloat() const {
    const QVariant v = value();
    if (!v.isValid()) return 0;
    switch (v.typeId()) {
    case QMetaType::QString: {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (!ok) notFloat(v.toString());
        return d;
    }
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime: {
        // Days since the zero date, the fraction being the time of day.
        const QDateTime dt = asDateTime();
        if (!dt.isValid()) return 0;
        const double day = double(dateToDay(dt.date()) - dateToDay(zeroDate()));
        // The time is added even when the day is negative. 18:00 two days after the zero date
        // gives 2.75; a time alone sits on day 0, so 06:00 gives 0.25.
        return day + dt.time().msecsSinceStartOfDay() / double(kMsPerDay);
    }
    case QMetaType::QByteArray:
        return 0;
    default:
        return v.toDouble();
    }
}

bool Field::asBoolean() const {
    const QVariant v = value();
    if (!v.isValid()) return false;
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString();
        if (s.isEmpty()) return false;
        // Only the first character decides, in either case: "yes" and "10" are true, "no" is
        // false, while "-1" or a leading blank raises the error.
        const QChar c = s.at(0).toUpper();
        if (c == u'T' || c == u'Y' || c == u'1') return true;
        if (c == u'F' || c == u'N' || c == u'0') return false;
        throw Error(u"'%1' is not a valid boolean value"_s.arg(s));
    }
    if (v.typeId() == QMetaType::QByteArray) return false;
    return v.toBool();
}

QDateTime Field::asDateTime() const {
    const QVariant v = value();
    if (!v.isValid()) return zeroDateTime();
    switch (v.typeId()) {
    case QMetaType::QDate:
        return QDateTime(v.toDate(), QTime(0, 0));
    case QMetaType::QTime:
        return QDateTime(zeroDate(), v.toTime().isValid() ? v.toTime() : QTime(0, 0));
    case QMetaType::QDateTime:
        return v.toDateTime().isValid() ? v.toDateTime() : zeroDateTime();
    case QMetaType::QString:
        return v.toString().isEmpty() ? zeroDateTime() : parseDateTime(v.toString());
    default:
        // Numbers aren't taken as day counts; they read as the zero moment, like null.
        return zeroDateTime();
    }
}

void Field::setValue(const QVariant& value) {
    m_table->d->setField(m_index, value);
}

void MemTable::Private::setField(int index, const QVariant& value) {
    checkOpen();
    if (index == recIdIndex()) throw Error(u"Field 'RecId' cannot be modified"_s);
    if (!pendingRow()) throw Error(u"Dataset not in edit or insert mode"_s);
    const FieldLayout& f = layout[size_t(index)];
    const FieldDef& def = q->m_fields[index];
    // Encoding comes before the pending row is touched, so a value that raises an error here
    // leaves the row and the modified flag as they were.
    const QByteArray bytes = codec::encodeValue(f, def, value);
    const ValueRef at = image::locate(layout, pending, index);
    // The new bytes may differ in length from the old ones, which shifts whatever follows. The
    // position is therefore located afresh on each write and must not be kept for a later one.
    pending.replace(at.offset, at.length, bytes);
    modified = true;
}

} // namespace varnelo::store
