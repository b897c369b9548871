// The memory table. Rows are kept as records in the table image layout (TableImage.h): a save is
// the header and the rows' bytes, a field read decodes from the current record, and a write
// re-encodes one field of the pending record.
#include "store/MemTable.h"

#include "common/AtomicFile.h"
#include "common/Error.h"
#include "store/TableImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <QFile>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace varnelo::store {

using image::FieldLayout;
using image::Row;
using image::ValueClass;
using image::ValueRef;

namespace {

constexpr qint64 kMsPerDay = 86400000;
constexpr qint64 kJulianOfDayOne = 1721425; // julian day of 1 January of year 1, less one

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

// Little-endian bytes of a fixed value, zero-extended to 8 bytes.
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

// The sort key of a text (or other non-numeric) sort field.
struct SortKey {
    bool null = true;
    QString text;
};

bool keyLess(const SortKey& a, const SortKey& b) {
    if (a.null || b.null) return a.null && !b.null;
    return a.text < b.text;
}

} // namespace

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

struct MemTable::Private {
    MemTable* q;
    image::Layout layout;
    FieldDef recIdDef{u"RecId"_s, qint16(FieldType::Integer), 4, {}};

    bool open = false;
    State state = State::Inactive;
    std::vector<Row> rows;
    int current = -1;
    bool eof = true;
    bool bof = true;
    qint32 counter = 1;

    QByteArray pending; // the pending row's record (insert or edit state)
    qint32 pendingId = 0;
    int pendingPlace = -1;  // insert state: where the new row stands
    int currentBefore = -1; // insert state: the current row when the new row was started
    bool modified = false;

    int sortField = -1;
    QString sortName;

    // Loaded rows may be slices of the loaded image; it stays here as long as they may.
    QByteArray loadedImage;
    // Posted and copied rows are slices of these blocks, so that the rows of a table lie together
    // in memory and a save copies them at memory speed. Blocks are freed with the rows.
    std::vector<std::unique_ptr<char[]>> blocks;
    qsizetype blockFree = 0;
    char* blockEnd = nullptr;

    QByteArray keep(const char* data, qsizetype size) {
        constexpr qsizetype kBlock = 1 << 20;
        if (size > blockFree) {
            const qsizetype bytes = std::max(kBlock, size);
            blocks.push_back(std::make_unique<char[]>(size_t(bytes)));
            blockEnd = blocks.back().get();
            blockFree = bytes;
        }
        char* at = blockEnd;
        std::memcpy(at, data, size_t(size));
        blockEnd += size;
        blockFree -= size;
        return QByteArray::fromRawData(at, size);
    }
    QByteArray keep(const QByteArray& record) { return keep(record.constData(), record.size()); }
    void freeRows() {
        rows.clear();
        loadedImage.clear();
        blocks.clear();
        blockFree = 0;
        blockEnd = nullptr;
    }

    int disableCount = 0;
    bool changedWhileDisabled = false;
    bool currentMovedWhileDisabled = false;

    explicit Private(MemTable* table) : q(table) {}

    int recIdIndex() const { return int(layout.size()); }

    void checkOpen() const {
        if (!open) throw Error(u"Cannot perform this operation on a closed dataset"_s);
    }
    bool pendingRow() const { return state == State::Insert || state == State::Edit; }

    // The record that field reads see: the pending one, else the current row's.
    const QByteArray* visibleRecord() const {
        if (pendingRow()) return &pending;
        if (open && current >= 0 && current < int(rows.size())) return &rows[size_t(current)].record;
        return nullptr;
    }

    qint32 visibleId() const {
        if (pendingRow()) return pendingId;
        if (open && current >= 0 && current < int(rows.size())) return rows[size_t(current)].id;
        return 0;
    }

    // Signals, held back while the controls are disabled.
    void emitReset() {
        if (disableCount > 0) {
            changedWhileDisabled = true;
            return;
        }
        emit q->reset();
    }
    void emitRowInserted(int row) {
        if (disableCount > 0) {
            changedWhileDisabled = true;
            return;
        }
        emit q->rowInserted(row);
    }
    void emitRowRemoved(int row) {
        if (disableCount > 0) {
            changedWhileDisabled = true;
            return;
        }
        emit q->rowRemoved(row);
    }
    void emitRowChanged(int row) {
        if (disableCount > 0) {
            changedWhileDisabled = true;
            return;
        }
        emit q->rowChanged(row);
    }
    void emitCurrentChanged() {
        if (disableCount > 0) {
            currentMovedWhileDisabled = true;
            return;
        }
        emit q->currentChanged();
    }

    // Numeric sort fields compare as doubles; null (and NaN) goes first.
    bool numericSort() const {
        switch (layout[size_t(sortField)].type) {
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 9:
        case 10:
        case 11:
        case 12:
        case 21:
        case 26:
        case 27:
        case 28:
            return true;
        default:
            return false;
        }
    }

    double numericKey(const QByteArray& record) const {
        constexpr double lowest = -std::numeric_limits<double>::infinity();
        const ValueRef v = image::locate(layout, record, sortField);
        if (!v.present) return lowest;
        const quint64 bits = rawBits(v);
        switch (layout[size_t(sortField)].type) {
        case 2:
            return qint16(bits);
        case 3:
        case 9:
        case 10:
        case 12:
            return qint32(bits);
        case 4:
            return quint16(bits);
        case 5:
            return bits != 0 || std::any_of(v.data, v.data + v.dataLength, [](char c) { return c != 0; });
        case 21:
            return double(qint64(bits));
        case 26:
            return quint32(bits);
        case 27:
            return qint8(bits);
        case 28:
            return quint8(bits);
        default: {
            const double d = rawDouble(v);
            return std::isnan(d) ? lowest : d;
        }
        }
    }

    SortKey keyOf(const QByteArray& record) const {
        SortKey key;
        const ValueRef v = image::locate(layout, record, sortField);
        if (!v.present) return key;
        key.null = false;
        const QVariant value = decodeValue(layout[size_t(sortField)], v);
        key.text = value.typeId() == QMetaType::QByteArray ? QString::fromLatin1(value.toByteArray().toHex())
                                                           : value.toString();
        if (key.text.isNull()) key.text = u""_s;
        return key;
    }

    // Where a posted row goes in a sorted table: before the rows that hold the same value.
    int sortedPlace(const QByteArray& record) const {
        std::vector<Row>::const_iterator it;
        if (numericSort()) {
            const double key = numericKey(record);
            it = std::partition_point(rows.begin(), rows.end(),
                                      [&](const Row& row) { return numericKey(row.record) < key; });
        } else {
            const SortKey key = keyOf(record);
            it = std::partition_point(rows.begin(), rows.end(),
                                      [&](const Row& row) { return keyLess(keyOf(row.record), key); });
        }
        return int(it - rows.begin());
    }

    template <typename Key, typename Less> void sortBy(const std::vector<Key>& keys, Less less) {
        std::vector<size_t> order(rows.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return less(keys[a], keys[b]); });
        std::vector<Row> sortedRows;
        sortedRows.reserve(rows.size());
        for (size_t i : order)
            sortedRows.push_back(std::move(rows[i]));
        rows = std::move(sortedRows);
    }

    void sortRows() {
        if (sortField < 0 || rows.size() < 2) return;
        if (numericSort()) {
            // Saved tables come back in order: check that first, without keeping the keys.
            bool sorted = true;
            double previous = numericKey(rows[0].record);
            for (size_t i = 1; i < rows.size() && sorted; ++i) {
                const double key = numericKey(rows[i].record);
                sorted = !(key < previous);
                previous = key;
            }
            if (sorted) return;
            std::vector<double> keys;
            keys.reserve(rows.size());
            for (const Row& row : rows)
                keys.push_back(numericKey(row.record));
            sortBy(keys, std::less<double>());
        } else {
            std::vector<SortKey> keys;
            keys.reserve(rows.size());
            for (const Row& row : rows)
                keys.push_back(keyOf(row.record));
            sortBy(keys, keyLess);
        }
    }

    void dropPending() {
        state = open ? State::Browse : State::Inactive;
        pending.clear();
        pendingId = 0;
        pendingPlace = -1;
        currentBefore = -1;
        modified = false;
    }

    // Closed, then open with no rows; no events.
    void reopenEmpty() {
        dropPending();
        freeRows();
        open = true;
        state = State::Browse;
        current = -1;
        eof = bof = true;
        counter = 1;
    }

    // After rows were replaced wholesale: the first row current.
    void afterReplace() {
        current = rows.empty() ? -1 : 0;
        bof = true;
        eof = rows.empty();
        emitReset();
        emitCurrentChanged();
    }

    void startNew(bool append) {
        checkOpen();
        complete();
        currentBefore = current;
        pendingPlace = append || rows.empty() ? int(rows.size()) : std::max(current, 0);
        pending = image::nullRecord(layout);
        pendingId = counter;
        state = State::Insert;
        modified = false;
        eof = bof = false;
        emitCurrentChanged();
        if (q->AfterInsert) q->AfterInsert(*q);
    }

    void post() {
        checkOpen();
        if (!pendingRow()) throw Error(u"Dataset not in edit or insert mode"_s);
        if (state == State::Insert) {
            int place = sortField >= 0 ? sortedPlace(pending) : pendingPlace;
            rows.insert(rows.begin() + place, Row{keep(pending), pendingId});
            ++counter;
            current = place;
            dropPending();
            emitRowInserted(place);
        } else {
            const int old = current;
            Row& row = rows[size_t(old)];
            row.record = keep(pending);
            dropPending();
            int place = old;
            if (sortField >= 0) {
                Row moved = std::move(row);
                rows.erase(rows.begin() + old);
                place = sortedPlace(moved.record);
                rows.insert(rows.begin() + place, std::move(moved));
            }
            current = place;
            if (place == old) {
                emitRowChanged(place);
            } else {
                emitRowRemoved(old);
                emitRowInserted(place);
            }
        }
        eof = bof = false;
        emitCurrentChanged();
        if (q->AfterPost) q->AfterPost(*q);
    }

    void cancel() {
        if (state == State::Insert) {
            const bool appended = pendingPlace >= int(rows.size());
            const int before = currentBefore;
            dropPending();
            current = rows.empty() ? -1
                      : appended   ? int(rows.size()) - 1
                                   : std::clamp(before, 0, int(rows.size()) - 1);
        } else if (state == State::Edit) {
            dropPending();
        } else {
            return;
        }
        eof = bof = rows.empty();
        emitCurrentChanged();
    }

    // Before another row is started or made current: keep the pending row when it was written.
    void complete() {
        if (!pendingRow()) return;
        if (modified)
            post();
        else
            cancel();
    }

    void moveTo(int index) {
        checkOpen();
        complete();
        if (rows.empty()) {
            current = -1;
            eof = bof = true;
            return;
        }
        const int old = current;
        current = std::clamp(index, 0, int(rows.size()) - 1);
        eof = bof = false;
        if (current != old) emitCurrentChanged();
    }

    void setField(int index, const QVariant& value);
};

// ---- Field ----------------------------------------------------------------------------------

const FieldDef& Field::def() const {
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
        return id ? QVariant(int(id)) : QVariant();
    }
    const QByteArray* record = d.visibleRecord();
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
        return QString::number(v.toDouble(), 'g', 15);
    case QMetaType::QDate:
        return v.toDate().toString(u"dd.MM.yyyy"_s);
    case QMetaType::QTime:
        return v.toTime().toString(u"HH:mm:ss"_s);
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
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
        if (!ok) notInteger(v.toString());
        return n;
    }
    case QMetaType::Double: {
        const double d = v.toDouble();
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18) notInteger(QString::number(d));
        return std::llround(d);
    }
    case QMetaType::QDate:
        return dateToDay(v.toDate()) - dateToDay(zeroDate());
    case QMetaType::QTime:
    case QMetaType::QDateTime:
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
    const ValueRef at = image::locate(layout, pending, index);
    pending.replace(at.offset, at.length, bytes);
    modified = true;
}

// ---- MemTable -------------------------------------------------------------------------------

MemTable::MemTable(QList<FieldDef> fields, QObject* parent)
    : QObject(parent), m_fields(std::move(fields)), d(std::make_unique<Private>(this)) {
    d->layout = image::layoutOf(m_fields);
}

MemTable::~MemTable() = default;

int MemTable::fieldIndex(QStringView name) const {
    for (qsizetype i = 0; i < m_fields.size(); ++i)
        if (name.compare(m_fields[i].name, Qt::CaseInsensitive) == 0) return int(i);
    if (name.compare(d->recIdDef.name, Qt::CaseInsensitive) == 0) return d->recIdIndex();
    return -1;
}

Field MemTable::FieldByName(QStringView name) {
    const int index = fieldIndex(name);
    if (index < 0) throw Error(u"Field '%1' not found"_s.arg(name));
    return Field(this, index);
}

void MemTable::setSortField(const QString& name) {
    d->sortName = name;
    d->sortField = -1;
    for (qsizetype i = 0; i < m_fields.size(); ++i)
        if (name.compare(m_fields[i].name, Qt::CaseInsensitive) == 0) d->sortField = int(i);
    if (d->open && d->sortField >= 0 && d->rows.size() > 1) {
        const qint32 id = d->current >= 0 ? d->rows[size_t(d->current)].id : 0;
        d->sortRows();
        for (size_t i = 0; i < d->rows.size(); ++i)
            if (d->rows[i].id == id) d->current = int(i);
        d->emitReset();
        d->emitCurrentChanged();
    }
}

QString MemTable::sortField() const {
    return d->sortName;
}

bool MemTable::isOpen() const {
    return d->open;
}
MemTable::State MemTable::state() const {
    return d->state;
}
bool MemTable::isEmpty() const {
    return d->rows.empty() && d->state != State::Insert;
}
int MemTable::recordCount() const {
    return d->open ? int(d->rows.size()) : 0;
}

int MemTable::currentIndex() const {
    if (!d->open) return -1;
    if (d->state == State::Insert) return d->pendingPlace;
    return d->current;
}

bool MemTable::Eof() const {
    return !d->open || d->eof;
}
bool MemTable::Bof() const {
    return !d->open || d->bof;
}

void MemTable::Open() {
    if (d->open) return;
    if (BeforeOpen) BeforeOpen(*this);
    if (d->open) // the handler loaded the table
        return;
    d->reopenEmpty();
    d->afterReplace();
}

void MemTable::Close() {
    if (!d->open) return;
    d->dropPending();
    d->freeRows();
    d->open = false;
    d->state = State::Inactive;
    d->current = -1;
    d->eof = d->bof = true;
    d->counter = 1;
    d->emitReset();
    d->emitCurrentChanged();
}

void MemTable::First() {
    d->moveTo(0);
    d->bof = true;
    d->eof = d->rows.empty();
}

void MemTable::Next() {
    d->checkOpen();
    d->complete();
    if (d->current + 1 >= int(d->rows.size())) {
        d->eof = true;
        return;
    }
    d->moveTo(d->current + 1);
}

void MemTable::Prior() {
    d->checkOpen();
    d->complete();
    if (d->current <= 0) {
        d->bof = true;
        return;
    }
    d->moveTo(d->current - 1);
}

void MemTable::Last() {
    d->moveTo(int(d->rows.size()) - 1);
    d->eof = true;
    d->bof = d->rows.empty();
}

void MemTable::moveTo(int index) {
    d->moveTo(index);
}

void MemTable::Append() {
    d->startNew(true);
}
void MemTable::Insert() {
    d->startNew(false);
}

void MemTable::Edit() {
    d->checkOpen();
    if (d->pendingRow()) return;
    if (d->rows.empty() || d->current < 0)
        throw Error(u"Cannot perform this operation on an empty dataset"_s);
    const QByteArray& record = d->rows[size_t(d->current)].record;
    d->pending = QByteArray(record.constData(), record.size()); // never a slice of the loaded image
    d->pendingId = d->rows[size_t(d->current)].id;
    d->state = State::Edit;
    d->modified = false;
}

void MemTable::Post() {
    d->post();
}

void MemTable::Cancel() {
    d->checkOpen();
    d->cancel();
}

void MemTable::Delete() {
    d->checkOpen();
    if (d->state == State::Insert) {
        d->cancel();
        return;
    }
    if (d->rows.empty() || d->current < 0)
        throw Error(u"Cannot perform this operation on an empty dataset"_s);
    d->dropPending();
    const int removed = d->current;
    d->rows.erase(d->rows.begin() + removed);
    d->current = d->rows.empty() ? -1 : std::min(removed, int(d->rows.size()) - 1);
    d->eof = d->bof = d->rows.empty();
    d->emitRowRemoved(removed);
    d->emitCurrentChanged();
}

bool MemTable::isModified() const {
    return d->pendingRow() && d->modified;
}

qint32 MemTable::recId() const {
    return d->visibleId();
}

MemTable::Bookmark MemTable::GetBookmark() const {
    return d->visibleId();
}

void MemTable::GotoBookmark(Bookmark bookmark) {
    d->checkOpen();
    d->complete();
    for (size_t i = 0; i < d->rows.size(); ++i)
        if (d->rows[i].id == bookmark) {
            d->moveTo(int(i));
            return;
        }
    throw Error(u"Record not found"_s);
}

void MemTable::DisableControls() {
    ++d->disableCount;
}

void MemTable::EnableControls() {
    if (d->disableCount == 0 || --d->disableCount > 0) return;
    const bool changed = std::exchange(d->changedWhileDisabled, false);
    const bool moved = std::exchange(d->currentMovedWhileDisabled, false);
    if (changed) emit reset();
    if (changed || moved) emit currentChanged();
}

bool MemTable::controlsDisabled() const {
    return d->disableCount > 0;
}

void MemTable::LoadFromBinaryFile(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(u"Cannot open file \"%1\". %2"_s.arg(fileName, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Error(u"Cannot open file \"%1\". %2"_s.arg(fileName, file.errorString()));
    file.close();
    loadFromImage(bytes);
}

void MemTable::loadFromImage(const QByteArray& image) {
    d->reopenEmpty();
    // The rows may point into the image: keep it, or a copy when it does not own its bytes.
    // (data_ptr() only reads the header here; Qt 6.4 has no const overload.)
    const bool ownsBytes = const_cast<QByteArray&>(image).data_ptr().d_ptr() != nullptr;
    const QByteArray owned = ownsBytes ? image : QByteArray(image.constData(), image.size());
    std::vector<Row> rows;
    try {
        rows = image::decodeImage(m_fields, d->layout, owned);
    } catch (...) {
        d->afterReplace();
        throw;
    }
    d->loadedImage = owned;
    d->rows = std::move(rows);
    d->counter = qint32(d->rows.size()) + 1;
    d->sortRows();
    d->afterReplace();
}

QByteArray MemTable::saveToImage() {
    if (!d->open) return {};
    d->complete();
    QByteArray header = image::encodeHeader(m_fields);
    qsizetype total = header.size();
    for (const Row& row : d->rows)
        total += row.record.size();
    QByteArray out(total, Qt::Uninitialized);
    char* p = out.data();
    std::memcpy(p, header.constData(), size_t(header.size()));
    p += header.size();
    // Rows posted one by one live apart in memory; fetching ahead keeps the copy from waiting.
    const size_t count = d->rows.size();
    for (size_t i = 0; i < count; ++i) {
        if (i + 16 < count) __builtin_prefetch(d->rows[i + 16].record.constData());
        const QByteArray& record = d->rows[i].record;
        std::memcpy(p, record.constData(), size_t(record.size()));
        p += record.size();
    }
    return out;
}

void MemTable::SaveToBinaryFile(const QString& fileName) {
    if (!d->open) return;
    d->complete();
    // Replaced atomically: a crash or a full disk leaves the previous file, never a cut one. The
    // rows already are the image's records, mostly lying side by side (loaded rows are slices of
    // the loaded image), so they are written run by run instead of being copied once more.
    try {
        AtomicFile file(fileName);
        file.write(image::encodeHeader(m_fields));
        const char* run = nullptr;
        qsizetype runSize = 0;
        for (const Row& row : d->rows) {
            const char* data = row.record.constData();
            if (run && run + runSize == data) {
                runSize += row.record.size();
                continue;
            }
            if (run) file.write(run, runSize);
            run = data;
            runSize = row.record.size();
        }
        if (run) file.write(run, runSize);
        file.commit();
    } catch (const Error& e) {
        throw Error(u"Cannot create file \"%1\". %2"_s.arg(fileName, e.message()));
    }
}

void MemTable::LoadFromDataSet(const MemTable& source) {
    const Private& s = *source.d;
    std::vector<Row> rows;
    rows.reserve(s.rows.size());
    bool sameLayout = source.m_fields.size() == m_fields.size();
    for (qsizetype i = 0; sameLayout && i < m_fields.size(); ++i)
        sameLayout = m_fields[i].name.compare(source.m_fields[i].name, Qt::CaseInsensitive) == 0 &&
                     d->layout[size_t(i)].type == s.layout[size_t(i)].type &&
                     d->layout[size_t(i)].size == s.layout[size_t(i)].size;
    std::vector<int> from(d->layout.size(), -1);
    for (qsizetype i = 0; i < m_fields.size(); ++i) {
        const int j = source.fieldIndex(m_fields[i].name);
        if (j >= 0 && j < source.d->recIdIndex() && s.layout[size_t(j)].type == d->layout[size_t(i)].type)
            from[size_t(i)] = j;
    }
    if (s.open) {
        for (const Row& row : s.rows) {
            if (sameLayout) {
                // A deep copy: the source's rows may be slices of its loaded image.
                rows.push_back({QByteArray(row.record.constData(), row.record.size()), row.id});
                continue;
            }
            QByteArray record;
            for (size_t i = 0; i < d->layout.size(); ++i) {
                const FieldLayout& f = d->layout[i];
                if (from[i] < 0) {
                    record.append(image::encodeNull(f));
                    continue;
                }
                const ValueRef v = image::locate(s.layout, row.record, from[i]);
                if (!v.present)
                    record.append(image::encodeNull(f));
                else if (f.cls == ValueClass::Text)
                    record.append(image::encodeText(
                        f, v.data,
                        std::min<qsizetype>(v.dataLength, qsizetype(f.size) * image::charWidth(f.type))));
                else if (f.cls == ValueClass::Fixed)
                    record.append(image::encodeFixed(f, v.data, v.dataLength));
                else
                    record.append(image::encodeLarge(v.data, v.dataLength));
            }
            rows.push_back({std::move(record), row.id});
        }
    }
    d->reopenEmpty();
    qint32 top = 0;
    for (const Row& row : rows)
        top = std::max(top, row.id);
    d->rows = std::move(rows);
    d->counter = top + 1;
    d->sortRows();
    d->afterReplace();
}

QVariant MemTable::valueAt(int row, int field) const {
    if (!d->open || row < 0 || row >= int(d->rows.size()) || field < 0 || field > d->recIdIndex()) return {};
    if (field == d->recIdIndex()) return int(d->rows[size_t(row)].id);
    return decodeValue(d->layout[size_t(field)],
                       image::locate(d->layout, d->rows[size_t(row)].record, field));
}

bool MemTable::isNullAt(int row, int field) const {
    return !valueAt(row, field).isValid();
}

qint32 MemTable::recIdAt(int row) const {
    if (!d->open || row < 0 || row >= int(d->rows.size())) return 0;
    return d->rows[size_t(row)].id;
}

void MemTable::setValueAt(int row, int field, const QVariant& value) {
    moveTo(row);
    Edit();
    this->field(field).setValue(value);
    Post();
}

} // namespace varnelo::store
