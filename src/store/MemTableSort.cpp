// The sort field of a memory table: the keys rows are ordered by, a posted row's place and the
// sort of a whole table after a load or a change of the field. Kept apart from the editing
// because the keys are read straight from the records' bytes.
#include "store/MemTablePrivate.h"
#include "store/ValueCodec.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace varnelo::store {

using codec::decodeValue;
using codec::rawBits;
using codec::rawDouble;
using image::Row;
using image::ValueRef;

namespace {

// Null keys sort before texts, and two nulls count as equal because neither is less, which the
// sort needs for a consistent order. Texts compare by character code, so "Z" comes before "a".
bool keyLess(const SortKey& a, const SortKey& b) {
    if (a.null || b.null) return a.null && !b.null;
    return a.text < b.text;
}

// The keys must stand one per row in the rows' present order. Only the index list is sorted, so
// keys and rows stay aligned until the order is settled: keys 5, 2, 5 give the order 1, 0, 2.
template <typename Key, typename Less>
void sortBy(std::vector<Row>& rows, const std::vector<Key>& keys, Less less) {
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Stability keeps rows with equal keys in their earlier relative order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return less(keys[a], keys[b]); });
    std::vector<Row> sortedRows;
    sortedRows.reserve(rows.size());
    for (size_t i : order)
        sortedRows.push_back(std::move(rows[i]));
    rows = std::move(sortedRows);
}

} // namespace

// The types accepted here must agree with the cases of numericKey, whose default branch reads the
// bytes as a double. Needs a valid sortField, since it indexes the layout.
bool MemTable::Private::numericSort() const {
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

double MemTable::Private::numericKey(const QByteArray& record) const {
    // Null and NaN share this key. A NaN left as it is would be neither less nor greater than any
    // number and would break the ordering that the sort and the binary search rely on.
    constexpr double lowest = -std::numeric_limits<double>::infinity();
    const ValueRef v = image::locate(layout, record, sortField);
    if (!v.present) return lowest;
    const quint64 bits = rawBits(v);
    switch (layout[size_t(sortField)].type) {
    case 2:
        // The cast picks the width and the sign: the low bits FFFF become -1 here but 65535 in the
        // unsigned case 4.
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

SortKey MemTable::Private::keyOf(const QByteArray& record) const {
    SortKey key;
    const ValueRef v = image::locate(layout, record, sortField);
    if (!v.present) return key;
    key.null = false;
    const QVariant value = decodeValue(layout[size_t(sortField)], v);
    // Hex digits sort in the same order as the bytes they stand for, so binary values are ordered
    // byte by byte.
    key.text = value.typeId() == QMetaType::QByteArray ? QString::fromLatin1(value.toByteArray().toHex())
                                                       : value.toString();
    if (key.text.isNull()) key.text = u""_s;
    return key;
}

// Binary search, so the rows must already be in order by the same keys. With keys 1, 3, 3, 5 a
// posted 3 gets place 1, and a 9 gets 4, the end.
int MemTable::Private::sortedPlace(const QByteArray& record) const {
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

void MemTable::Private::sortRows() {
    // Without a sort field the layout lookup in numericSort would use index -1, and the check
    // below reads rows[0].
    if (sortField < 0 || rows.size() < 2) return;
    if (numericSort()) {
        // Saved tables come back in order: check that first, without keeping the keys.
        bool sorted = true;
        double previous = numericKey(rows[0].record);
        for (size_t i = 1; i < rows.size() && sorted; ++i) {
            const double key = numericKey(rows[i].record);
            // Equal neighbours count as sorted, so repeated values don't force a sort.
            sorted = !(key < previous);
            previous = key;
        }
        if (sorted) return;
        // One key per row is worked out up front, so comparisons don't have to walk the records
        // again.
        std::vector<double> keys;
        keys.reserve(rows.size());
        for (const Row& row : rows)
            keys.push_back(numericKey(row.record));
        sortBy(rows, keys, std::less<double>());
    } else {
        std::vector<SortKey> keys;
        keys.reserve(rows.size());
        for (const Row& row : rows)
            keys.push_back(keyOf(row.record));
        sortBy(rows, keys, keyLess);
    }
}

} // namespace varnelo::store
