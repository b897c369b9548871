// Field lists of the two stored tables: the job table ("DB.dat") and the send history
// ("Events.dat"). Their order is the order of the field table in the files.
#pragma once

#include "store/MemTable.h"

namespace varnelo::store {

QList<FieldDef> jobFields();     // the 28 job fields, TANIM to BCC, with sizes and labels
QList<FieldDef> historyFields(); // RAPORID, SONHAREKET, RAPORADI

inline const QString kJobFileName = QStringLiteral("DB.dat");
inline const QString kHistoryFileName = QStringLiteral("Events.dat");

} // namespace varnelo::store
