// Field lists of the two stored tables: the job table ("DB.dat") and the send history
// ("Events.dat"). Their order is the order of the field table in the files.
#pragma once

#include "store/MemTable.h"

namespace varnelo::store {

// The 28 job fields, TANIM to BCC, with sizes and labels, then KIMLIK: the job's identity, which
// unlike the record id survives deletes and restarts.
QList<FieldDef> jobFields();
// The declared length of a job field (a text's characters); 0 for a name that is none.
qint32 jobFieldSize(QStringView name);
// RAPORID, SONHAREKET, RAPORADI, then the outcome: DURUM (a HistoryStatus; null: delivered),
// MESAJ (the server's reply or the failure), KIMLIK (the job's identity), TUR (a SendKind), DILIM
// (the slot served), TEKRAR (a repeat) and ISLEM (the owner of an attempt under way).
QList<FieldDef> historyFields();

inline constexpr qint32 kIdentityLength = 38; // "{8-4-4-4-12}"
inline constexpr qint32 kMessageLength = 250;
inline constexpr qint32 kAttemptTokenLength = 80;

inline const QString kJobFileName = QStringLiteral("DB.dat");
inline const QString kHistoryFileName = QStringLiteral("Events.dat");
// The rows written since the history's image was last saved (app/HistoryJournal.h).
inline const QString kHistoryJournalName = QStringLiteral("Events.journal");

} // namespace varnelo::store
