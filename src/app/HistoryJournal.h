// The rows of the send history written since its table image was last saved, appended to a file
// beside it. A send then costs one short append, whatever the size of the history; the image is
// rewritten only now and then (a fold), and stays the file older builds and other programs read.
//
// The file is a series of records, each framed as "VJR1", the payload's length and its CRC-32
// (little-endian), then the payload: one history row, all of its fields. Rows are matched by
// their ISLEM token: a record for a token the table already holds replaces that row, so a record
// read twice (a fold cut off before the journal was emptied) changes nothing. A record cut by a
// kill or a full disk fails its check; reading stops there and the next append overwrites it.
#pragma once

#include "store/HistoryEntry.h"

#include <QList>
#include <QString>

namespace varnelo::app {

class HistoryJournal {
public:
    explicit HistoryJournal(QString path) : m_path(std::move(path)) {}

    struct Read {
        QList<store::HistoryEntry> rows;
        qint64 end = 0; // the end of the last whole record
    };
    // The records from `offset` on; an offset past the end reads nothing.
    Read read(qint64 offset) const;
    // Appends one record and has it on the disk before returning. `end` is where the whole records
    // end: anything after it (a cut record) is cut off first. Raises with the system's reason,
    // leaving the file as it was; returns the new end.
    qint64 append(const store::HistoryEntry& row, qint64 end) const;
    // Empties the file after a fold; a missing file is empty.
    void clear() const;
    qint64 size() const;
    const QString& path() const { return m_path; }

private:
    QString m_path;
};

} // namespace varnelo::app
