// A row of the send history as one typed value, with the codes of its outcome fields. The field
// names of the history appear here and in Tables.cpp only.
#pragma once

#include "store/MemTable.h"

#include <optional>
#include <QDateTime>
#include <QString>

namespace varnelo::store {

// Stored in the history's TUR field; the numbers are fixed by the files.
// Test: a test send to an address the operator typed, not to the job's recipients.
enum class SendKind : int { Scheduled = 0, SendNow = 1, SendAll = 2, Command = 3, Test = 4 };

// Stored in the history's DURUM field; a null DURUM (rows of older builds) reads as Delivered.
// InProgress: recorded before the send starts, replaced by its outcome. Unknown: the run that
// owned an attempt ended before recording its outcome. GivenUp: a slot no longer retried.
enum class HistoryStatus : int { Delivered = 0, Failed = 1, InProgress = 2, Unknown = 3, GivenUp = 4 };

struct HistoryEntry {
    qint32 jobRecId = 0;                             // RAPORID: the job's record id when it was sent
    QDateTime moment;                                // SONHAREKET; invalid for null
    QString jobName;                                 // RAPORADI
    HistoryStatus status = HistoryStatus::Delivered; // DURUM
    QString message;                                 // MESAJ: the server's reply or the failure
    QString jobIdentity;                             // KIMLIK; empty: the job had none (the field stays null)
    std::optional<SendKind> kind;                    // TUR; null in rows of older builds
    QDateTime slot{};                                // DILIM: the due moment served; invalid for null
    bool repeat = false;                             // TEKRAR
    QString attempt{};                               // ISLEM: the owner of an attempt under way

    bool operator==(const HistoryEntry&) const = default;
};

// The entry in the current row of a table built on historyFields().
HistoryEntry readHistoryEntry(const MemTable& table);
// The entry in a posted row, by position, without making it current.
HistoryEntry readHistoryEntryAt(const MemTable& table, int row);
// Writes every member into the pending row; an empty identity and a missing kind write null.
void writeHistoryEntry(MemTable& table, const HistoryEntry& entry);

} // namespace varnelo::store
