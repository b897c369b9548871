// The memory table's rows, navigation and editing. Rows are kept as records in the table image
// layout (TableImage.h): a save is the header and the rows' bytes, a field read decodes from the
// current record, and a write re-encodes one field of the pending record.
#include "store/MemTable.h"

#include "store/MemTablePrivate.h"
#include "store/ValueCodec.h"

using namespace Qt::StringLiterals;

namespace varnelo::store {

using codec::decodeValue;
using image::Row;

// ---- the pending row and the current row ----------------------------------------------------

void MemTable::Private::dropPending() {
    // The new state follows from open, so close() calls this before clearing open and then sets
    // Inactive itself. current is left alone; callers that add, remove or replace rows settle it
    // themselves.
    state = open ? State::Browse : State::Inactive;
    pending.clear();
    pendingId = 0;
    pendingPlace = -1;
    currentBefore = -1;
    modified = false;
}

// A pending row is dropped here, not posted, and record ids start again at 1. No signal is sent
// from these lines: the callers put rows and counter in place first and then call afterReplace().
void MemTable::Private::reopenEmpty() {
    dropPending();
    freeRows();
    open = true;
    state = State::Browse;
    current = -1;
    eof = bof = true;
    counter = 1;
}

// The reset goes out before the move, so a view has its new rows before it is told of the current
// one.
void MemTable::Private::afterReplace() {
    current = rows.empty() ? -1 : 0;
    bof = true;
    eof = rows.empty();
    emitReset();
    emitCurrentChanged();
}

void MemTable::Private::startNew(bool append) {
    checkOpen();
    complete();
    // Taken after complete(), which may post or cancel an earlier pending row and so move current.
    // cancel() returns here.
    currentBefore = current;
    // With 5 rows and current at 2, an insert gets place 2 and an append place 5. When a sort
    // field is set, post() ignores this place.
    pendingPlace = append || rows.empty() ? int(rows.size()) : std::max(current, 0);
    pending = image::nullRecord(layout);
    // The id is only reserved: post() advances the counter, so the id of a cancelled row goes to
    // the next new one.
    pendingId = counter;
    state = State::Insert;
    modified = false;
    eof = bof = false;
    emitCurrentChanged();
    // Called last, with the row already pending, so the handler can fill in fields. If it throws,
    // the row stays pending.
    if (q->afterInsert) q->afterInsert(*q);
}

void MemTable::Private::post() {
    checkOpen();
    if (!pendingRow()) throw Error(u"Dataset not in edit or insert mode"_s);
    if (state == State::Insert) {
        int place = sortField >= 0 ? sortedPlace(pending) : pendingPlace;
        rows.insert(rows.begin() + place, Row{keep(pending), pendingId});
        ++counter;
        current = place;
        // Must follow the insertion, as it clears pending and pendingId, and precede the signal,
        // so that listeners find the table in Browse state.
        dropPending();
        emitRowInserted(place);
    } else {
        const int old = current;
        Row& row = rows[size_t(old)];
        row.record = keep(pending);
        dropPending();
        int place = old;
        if (sortField >= 0) {
            // The row is taken out before its new place is sought, so place counts in the list
            // without it: the first of 4 rows moving to the end gets place 3. Moving it into a
            // local first matters because erase invalidates the reference.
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
    // The row is already stored at this point; an exception from the handler does not undo the
    // post.
    if (q->afterPost) q->afterPost(*q);
}

void MemTable::Private::cancel() {
    if (state == State::Insert) {
        // Both values are read before dropPending() resets them to -1.
        const bool appended = pendingPlace >= int(rows.size());
        const int before = currentBefore;
        dropPending();
        // Cancelling an append lands on the last row, cancelling an insert on the row that was
        // current before: with 5 rows and current at 2, that is 4 and 2.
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

// An untouched pending row is thrown away, so stepping off a fresh append leaves no blank row.
// Either way current and the row count may change; callers must read them afterwards.
void MemTable::Private::complete() {
    if (!pendingRow()) return;
    if (modified)
        post();
    else
        cancel();
}

void MemTable::Private::moveTo(int index) {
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
    // Silent when the row stays the same; complete() has already announced any move of its own.
    if (current != old) emitCurrentChanged();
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
    // Declared fields are searched first, so one with the record id's name would win. The record
    // id is not in m_fields, and valueAt() treats its index separately.
    if (name.compare(d->recIdDef.name, Qt::CaseInsensitive) == 0) return d->recIdIndex();
    return -1;
}

Field MemTable::field(QStringView name) {
    const int index = fieldIndex(name);
    if (index < 0) throw Error(u"Field '%1' not found"_s.arg(name));
    return Field(this, index);
}

void MemTable::setSortField(const QString& name) {
    d->sortName = name;
    // An unknown name leaves -1, and posted rows then go where they were inserted or appended. A
    // name set while the table is closed takes effect with the rows loaded later.
    d->sortField = -1;
    for (qsizetype i = 0; i < m_fields.size(); ++i)
        if (name.compare(m_fields[i].name, Qt::CaseInsensitive) == 0) d->sortField = int(i);
    if (d->open && d->sortField >= 0 && d->rows.size() > 1) {
        // Sorting changes positions but not ids, so the current row is found again by its id.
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
    // A pending new row counts as content, so this can be false while recordCount() is 0.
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

bool MemTable::atEnd() const {
    return !d->open || d->eof;
}
bool MemTable::atStart() const {
    return !d->open || d->bof;
}

void MemTable::open() {
    if (d->open) return;
    if (beforeOpen) beforeOpen(*this);
    // Going on would empty the table again and discard what the handler loaded.
    if (d->open) // the handler loaded the table
        return;
    d->reopenEmpty();
    d->afterReplace();
}

void MemTable::close() {
    if (!d->open) return;
    // Changes in a pending row are lost on close; a caller that wants them must post first.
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

void MemTable::first() {
    d->moveTo(0);
    // Set after the move, because moveTo() clears both flags when there are rows.
    d->bof = true;
    d->eof = d->rows.empty();
}

void MemTable::next() {
    d->checkOpen();
    d->complete();
    // Stepping past the last row only sets eof and keeps current, which ends a walk with atEnd():
    // with 3 rows, the third next() after first() sets it while current stays 2.
    if (d->current + 1 >= int(d->rows.size())) {
        d->eof = true;
        return;
    }
    d->moveTo(d->current + 1);
}

void MemTable::previous() {
    d->checkOpen();
    d->complete();
    if (d->current <= 0) {
        d->bof = true;
        return;
    }
    d->moveTo(d->current - 1);
}

void MemTable::last() {
    d->moveTo(int(d->rows.size()) - 1);
    d->eof = true;
    d->bof = d->rows.empty();
}

void MemTable::moveTo(int index) {
    d->moveTo(index);
}

void MemTable::append() {
    d->startNew(true);
}
void MemTable::insert() {
    d->startNew(false);
}

void MemTable::edit() {
    d->checkOpen();
    // A row already pending, new or edited, is kept with its changes.
    if (d->pendingRow()) return;
    if (d->rows.empty() || d->current < 0)
        throw Error(u"Cannot perform this operation on an empty dataset"_s);
    const QByteArray& record = d->rows[size_t(d->current)].record;
    d->pending = QByteArray(record.constData(), record.size()); // never a slice of the loaded image
    d->pendingId = d->rows[size_t(d->current)].id;
    d->state = State::Edit;
    d->modified = false;
}

void MemTable::post() {
    d->post();
}

void MemTable::cancel() {
    d->checkOpen();
    d->cancel();
}

void MemTable::remove() {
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
    // The row that follows moves into the freed place and becomes current; after removing the last
    // one it is the new last: index 4 of 5 gives 3.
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

MemTable::Bookmark MemTable::bookmark() const {
    return d->visibleId();
}

void MemTable::gotoBookmark(Bookmark bookmark) {
    d->checkOpen();
    // Completed before the search, since posting may add the wanted row or shift positions. The
    // bookmark of an untouched new row is not found, because that row is cancelled here.
    d->complete();
    for (size_t i = 0; i < d->rows.size(); ++i)
        if (d->rows[i].id == bookmark) {
            d->moveTo(int(i));
            return;
        }
    throw Error(u"Record not found"_s);
}

void MemTable::suspendUpdates() {
    ++d->disableCount;
}

void MemTable::resumeUpdates() {
    if (d->disableCount == 0 || --d->disableCount > 0) return;
    // The flags are cleared before the signals go out, so a slot that suspends and resumes again
    // does not announce the same changes twice.
    const bool changed = std::exchange(d->changedWhileDisabled, false);
    const bool moved = std::exchange(d->currentMovedWhileDisabled, false);
    if (changed) emit reset();
    if (changed || moved) emit currentChanged();
}

bool MemTable::updatesSuspended() const {
    return d->disableCount > 0;
}

QVariant MemTable::valueAt(int row, int field) const {
    // A position outside the table reads as null instead of raising, so it cannot be told from a
    // null field.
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

// row must be a posted position, as moveTo() clamps others to the nearest row. With a sort field,
// posting may move the row, so row need not be its position afterwards.
void MemTable::setValueAt(int row, int field, const QVariant& value) {
    moveTo(row);
    edit();
    this->field(field).setValue(value);
    post();
}

} // namespace varnelo::store
