// The inside of a memory table, shared by the files that implement it: MemTable.cpp (the pending
// row, navigation and editing), MemTableSort.cpp (the sort field), MemTableImage.cpp (loads, saves
// and the snapshot copy) and Field.cpp (a field's reads and writes). Private to src/store.
#pragma once

#include "common/Error.h"
#include "store/MemTable.h"
#include "store/TableImage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace varnelo::store {

// The sort key of a text (or other non-numeric) sort field.
struct SortKey {
    bool null = true;
    QString text;
};

struct MemTable::Private {
    MemTable* q;
    image::Layout layout;
    FieldDef recIdDef{QStringLiteral("RecId"), qint16(FieldType::Integer), 4, {}};

    bool open = false;
    State state = State::Inactive;
    std::vector<image::Row> rows;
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
        if (!open) throw Error(QStringLiteral("Cannot perform this operation on a closed dataset"));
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

    // Sorting (MemTableSort.cpp).
    // Numeric sort fields compare as doubles; null (and NaN) goes first.
    bool numericSort() const;
    double numericKey(const QByteArray& record) const;
    SortKey keyOf(const QByteArray& record) const;
    // Where a posted row goes in a sorted table: before the rows that hold the same value.
    int sortedPlace(const QByteArray& record) const;
    void sortRows();

    // The pending row and the current row (MemTable.cpp).
    void dropPending();
    // Closed, then open with no rows; no events.
    void reopenEmpty();
    // After rows were replaced wholesale: the first row current.
    void afterReplace();
    void startNew(bool append);
    void post();
    void cancel();
    // Before another row is started or made current: keep the pending row when it was written.
    void complete();
    void moveTo(int index);

    void setField(int index, const QVariant& value);
};

} // namespace varnelo::store
