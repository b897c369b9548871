// The dump form of a table, shared by dump, jobs and history: JSON and a readable table.
#pragma once

#include "store/MemTable.h"

#include <functional>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QTextStream>

namespace varnelo::cli {

// null, numbers, booleans, texts; dates "YYYY-MM-DD", times "HH:MM:SS.mmm",
// date-times "YYYY-MM-DDTHH:MM:SS.mmm"; binary values as base64.
QJsonValue valueToJson(const QVariant& value);
QJsonObject tableToJson(const store::MemTable& table, double version);
QString tableToText(const store::MemTable& table);
// The same for the posted rows at these positions, in this order.
QJsonObject tableToJson(const store::MemTable& table, double version, const QList<int>& rows);
// texts: per field name, the words a value is shown as (a code's meaning); other fields as stored.
using ValueTexts = QHash<QString, std::function<QString(const QVariant&)>>;
QString tableToText(const store::MemTable& table, const QList<int>& rows, const ValueTexts& texts = {});
// The same document as tableToJson, written row by row: a history of any size costs the memory
// of one row.
void writeTableJson(QTextStream& out, const store::MemTable& table, double version, const QList<int>& rows);

// The inverse of valueToJson for a field of the given type; raises Error on a value of the
// wrong kind.
QVariant valueFromJson(const QJsonValue& value, const store::FieldDef& field);

} // namespace varnelo::cli
