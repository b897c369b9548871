// The stored values of a table's fields (see ValueCodec.h).
#include "store/ValueCodec.h"

#include "common/Error.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace varnelo::store {

using image::FieldLayout;
using image::ValueClass;
using image::ValueRef;

bool isIntegerType(qint16 type) {
    switch (FieldType(type)) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::AutoInc:
    case FieldType::LargeInt:
    case FieldType::LongWord:
    case FieldType::ShortInt:
    case FieldType::Byte:
        return true;
    default:
        return false;
    }
}

namespace codec {
namespace {

constexpr qint64 kJulianOfDayOne = 1721425; // julian day of 1 January of year 1, less one

QString fromUtf16Le(const char* data, qsizetype bytes) {
    QString s(bytes / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < s.size(); ++i)
        s[i] = QChar(qFromLittleEndian<quint16>(data + 2 * i));
    return s;
}

QByteArray toUtf16Le(QStringView s) {
    QByteArray out(s.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < s.size(); ++i)
        qToLittleEndian<quint16>(s[i].unicode(), out.data() + 2 * i);
    return out;
}

QDateTime msToDateTime(double ms) {
    if (!std::isfinite(ms) || std::fabs(ms) > 1e17) return {};
    const qint64 total = qint64(std::llround(ms));
    qint64 day = total / kMsPerDay;
    qint64 rest = total % kMsPerDay;
    if (rest < 0) {
        rest += kMsPerDay;
        --day;
    }
    return QDateTime(dayToDate(day), QTime::fromMSecsSinceStartOfDay(int(rest)));
}

// The range a value of an integer type can hold.
std::pair<qint64, qint64> integerRange(qint16 type) {
    switch (FieldType(type)) {
    case FieldType::SmallInt:
        return {-32768, 32767};
    case FieldType::Word:
        return {0, 65535};
    case FieldType::ShortInt:
        return {-128, 127};
    case FieldType::Byte:
        return {0, 255};
    case FieldType::LongWord:
        return {0, 4294967295LL};
    case FieldType::LargeInt:
        return {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()};
    default:
        return {std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()};
    }
}

QDateTime toDateTime(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        return value.toDateTime();
    case QMetaType::QDate:
        return QDateTime(value.toDate(), QTime(0, 0));
    case QMetaType::QTime:
        return QDateTime(zeroDate(), value.toTime());
    case QMetaType::QString:
        return parseDateTime(value.toString());
    default:
        if (value.canConvert<double>()) {
            // A number is a day count from the zero date (30.12.1899), as the table images store dates.
            const double days = value.toDouble();
            if (std::isfinite(days) && std::fabs(days) < 1e9)
                return msToDateTime((double(dateToDay(zeroDate())) + days) * double(kMsPerDay));
        }
        throw Error(u"'%1' is not a valid date and time"_s.arg(value.toString()));
    }
}

} // namespace

const QDate& zeroDate() {
    static const QDate date(1899, 12, 30);
    return date;
}

QDateTime zeroDateTime() {
    return QDateTime(zeroDate(), QTime(0, 0));
}

QDate dayToDate(qint64 day) {
    return QDate::fromJulianDay(day + kJulianOfDayOne);
}

qint32 dateToDay(const QDate& date) {
    const qint64 day = date.toJulianDay() - kJulianOfDayOne;
    return qint32(
        std::clamp<qint64>(day, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
}

quint64 rawBits(const ValueRef& v) {
    unsigned char buf[8] = {};
    std::memcpy(buf, v.data, size_t(std::min<qsizetype>(v.dataLength, 8)));
    quint64 bits;
    std::memcpy(&bits, buf, 8);
    return qFromLittleEndian(bits);
}

double rawDouble(const ValueRef& v) {
    const quint64 bits = rawBits(v);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

QVariant decodeValue(const FieldLayout& f, const ValueRef& v) {
    if (!v.present) return {};
    switch (f.type) {
    case 1:
    case 22:
    case 14:
    case 16:
        return image::fromAnsi(v.data, v.dataLength);
    case 20:
    case 25:
        return fromUtf16Le(v.data, v.dataLength);
    case 13:
    case 15:
    case 17:
    case 18:
    case 19:
        return QByteArray(v.data, v.dataLength);
    case 2:
        return int(qint16(rawBits(v)));
    case 3:
    case 12:
        return int(qint32(rawBits(v)));
    case 4:
        return int(quint16(rawBits(v)));
    case 27:
        return int(qint8(rawBits(v)));
    case 28:
        return int(quint8(rawBits(v)));
    case 26:
        return qint64(quint32(rawBits(v)));
    case 21:
        return qint64(rawBits(v));
    case 5:
        return std::any_of(v.data, v.data + v.dataLength, [](char c) { return c != 0; });
    case 6:
    case 7:
        return rawDouble(v);
    case 9:
        return dayToDate(qint32(rawBits(v)));
    case 10: {
        const qint32 ms = qint32(rawBits(v));
        return ms >= 0 && ms < kMsPerDay ? QTime::fromMSecsSinceStartOfDay(ms) : QTime();
    }
    case 11:
        return msToDateTime(rawDouble(v));
    default:
        return QByteArray(v.data, v.dataLength);
    }
}

[[noreturn]] void notInteger(const QString& text) {
    throw Error(u"'%1' is not a valid integer value"_s.arg(text));
}

[[noreturn]] void notFloat(const QString& text) {
    throw Error(u"'%1' is not a valid floating point value"_s.arg(text));
}

QDateTime parseDateTime(const QString& text) {
    const QString t = text.trimmed();
    for (const QString& pattern :
         {u"dd.MM.yyyy HH:mm:ss.zzz"_s, u"dd.MM.yyyy HH:mm:ss"_s, u"dd.MM.yyyy HH:mm"_s}) {
        const QDateTime dt = QDateTime::fromString(t, pattern);
        if (dt.isValid()) return dt;
    }
    const QDate d = QDate::fromString(t, u"dd.MM.yyyy"_s);
    if (d.isValid()) return QDateTime(d, QTime(0, 0));
    for (const QString& pattern : {u"HH:mm:ss.zzz"_s, u"HH:mm:ss"_s, u"HH:mm"_s}) {
        const QTime tm = QTime::fromString(t, pattern);
        if (tm.isValid()) return QDateTime(zeroDate(), tm);
    }
    const QDateTime iso = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (iso.isValid()) return iso;
    throw Error(u"'%1' is not a valid date and time"_s.arg(text));
}

QByteArray encodeValue(const FieldLayout& f, const FieldDef& def, const QVariant& value) {
    QByteArray bytes;
    if (!value.isValid() || value.isNull()) {
        bytes = image::encodeNull(f);
    } else {
        switch (f.cls) {
        case ValueClass::Text: {
            QString text = value.toString();
            const qsizetype zero = text.indexOf(QChar(0));
            if (zero >= 0) text.truncate(zero);
            if (f.type == qint16(FieldType::WideString)) {
                const QByteArray wide = toUtf16Le(QStringView(text).left(f.size));
                bytes = image::encodeText(f, wide.constData(), wide.size());
            } else {
                const QByteArray ansi = image::toAnsi(text).left(f.size);
                bytes = image::encodeText(f, ansi.constData(), ansi.size());
            }
            break;
        }
        case ValueClass::Large: {
            QByteArray data;
            if (value.typeId() == QMetaType::QByteArray)
                data = value.toByteArray();
            else if (f.type == qint16(FieldType::WideMemo))
                data = toUtf16Le(value.toString());
            else
                data = image::toAnsi(value.toString());
            bytes = data.isEmpty() ? image::encodeNull(f) : image::encodeLarge(data.constData(), data.size());
            break;
        }
        case ValueClass::Fixed: {
            unsigned char raw[8] = {};
            auto putInt = [&](qint64 n) {
                const quint64 le = qToLittleEndian(quint64(n));
                std::memcpy(raw, &le, 8);
            };
            auto putDouble = [&](double x) {
                quint64 bits;
                std::memcpy(&bits, &x, 8);
                putInt(qint64(bits));
            };
            if (isIntegerType(f.type)) {
                qint64 n = 0;
                if (value.typeId() == QMetaType::QString) {
                    bool ok = false;
                    n = value.toString().trimmed().toLongLong(&ok);
                    if (!ok) notInteger(value.toString());
                } else if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
                    const double x = value.toDouble();
                    if (!std::isfinite(x) || std::fabs(x) > 9.2e18) notInteger(value.toString());
                    n = std::llround(x);
                } else if (value.typeId() == QMetaType::Bool) {
                    n = value.toBool() ? 1 : 0;
                } else {
                    bool ok = false;
                    n = value.toLongLong(&ok);
                    if (!ok) notInteger(value.toString());
                }
                const auto [low, high] = integerRange(f.type);
                if (n < low || n > high)
                    throw Error(
                        u"%1 is not a valid value for field '%2'. The allowed range is %3 to %4"_s.arg(
                            QString::number(n), def.name, QString::number(low), QString::number(high)));
                putInt(n);
            } else {
                switch (FieldType(f.type)) {
                case FieldType::Boolean: {
                    bool b = value.toBool();
                    if (value.typeId() == QMetaType::QString) {
                        const QString s = value.toString().trimmed();
                        b = !s.isEmpty() &&
                            (s.at(0).toUpper() == u'T' || s.at(0).toUpper() == u'Y' || s == u"1");
                    }
                    putInt(b ? 1 : 0);
                    break;
                }
                case FieldType::Float:
                case FieldType::Currency: {
                    bool ok = false;
                    const double x = value.toDouble(&ok);
                    if (!ok) notFloat(value.toString());
                    putDouble(x);
                    break;
                }
                case FieldType::Date: {
                    const QDateTime dt = toDateTime(value);
                    if (!dt.isValid()) {
                        bytes = image::encodeNull(f);
                        break;
                    }
                    putInt(dateToDay(dt.date()));
                    break;
                }
                case FieldType::Time: {
                    const QDateTime dt = toDateTime(value);
                    if (!dt.isValid()) {
                        bytes = image::encodeNull(f);
                        break;
                    }
                    putInt(dt.time().msecsSinceStartOfDay());
                    break;
                }
                case FieldType::DateTime: {
                    const QDateTime dt = toDateTime(value);
                    if (!dt.isValid()) {
                        bytes = image::encodeNull(f);
                        break;
                    }
                    putDouble(
                        double(qint64(dateToDay(dt.date())) * kMsPerDay + dt.time().msecsSinceStartOfDay()));
                    break;
                }
                default: {
                    // Types the system never uses keep their raw bytes.
                    const QByteArray data = value.toByteArray();
                    bytes = image::encodeFixed(f, data.constData(), data.size());
                    break;
                }
                }
            }
            if (bytes.isEmpty()) bytes = image::encodeFixed(f, reinterpret_cast<const char*>(raw), 8);
            break;
        }
        }
    }
    return bytes;
}

} // namespace codec
} // namespace varnelo::store
