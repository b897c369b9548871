#include "cli/TableFormat.h"

#include "common/Error.h"

#include <algorithm>
#include <numeric>
#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTime>

using namespace Qt::StringLiterals;
using varnelo::store::FieldDef;
using varnelo::store::FieldType;

namespace varnelo::cli {

namespace {

const QString kDate = u"yyyy-MM-dd"_s;
const QString kTime = u"HH:mm:ss.zzz"_s;
const QString kDateTime = u"yyyy-MM-ddTHH:mm:ss.zzz"_s;

FieldType typeOf(const FieldDef& f) {
    return static_cast<FieldType>(f.type);
}

bool isDateType(const FieldDef& f) {
    return typeOf(f) == FieldType::Date;
}
bool isTimeType(const FieldDef& f) {
    return typeOf(f) == FieldType::Time;
}
bool isDateTimeType(const FieldDef& f) {
    return typeOf(f) == FieldType::DateTime || typeOf(f) == FieldType::TimeStamp;
}

[[noreturn]] void badValue(const FieldDef& field, const QJsonValue& value) {
    const QString shown = value.isString() ? value.toString() : value.toVariant().toString();
    throw Error(u"Field %1: '%2' is not a valid value"_s.arg(field.name, shown));
}

} // namespace

QJsonValue valueToJson(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return QJsonValue::Null;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Char:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QDate:
        return value.toDate().toString(kDate);
    case QMetaType::QTime:
        return value.toTime().toString(kTime);
    case QMetaType::QDateTime:
        return value.toDateTime().toString(kDateTime);
    case QMetaType::QByteArray:
        return QString::fromLatin1(value.toByteArray().toBase64());
    default:
        return value.toString();
    }
}

namespace {

QList<int> allRows(const store::MemTable& table) {
    QList<int> rows(table.recordCount());
    std::iota(rows.begin(), rows.end(), 0);
    return rows;
}

} // namespace

QJsonObject tableToJson(const store::MemTable& table, double version) {
    return tableToJson(table, version, allRows(table));
}

QString tableToText(const store::MemTable& table) {
    return tableToText(table, allRows(table));
}

QJsonObject tableToJson(const store::MemTable& table, double version, const QList<int>& rowList) {
    QJsonArray fields;
    for (const FieldDef& f : table.fields())
        fields.append(QJsonObject{{u"name"_s, f.name}, {u"type"_s, f.type}, {u"size"_s, f.size}});
    QJsonArray rows;
    for (const int r : rowList) {
        QJsonObject row;
        row.insert(u"RecId"_s, table.recIdAt(r));
        for (int f = 0; f < table.fields().size(); ++f)
            row.insert(table.fields().at(f).name, valueToJson(table.valueAt(r, f)));
        rows.append(row);
    }
    return QJsonObject{{u"version"_s, version}, {u"fields"_s, fields}, {u"rows"_s, rows}};
}

void writeTableJson(QTextStream& out, const store::MemTable& table, double version, const QList<int>& rows) {
    QJsonArray fields;
    for (const FieldDef& f : table.fields())
        fields.append(QJsonObject{{u"name"_s, f.name}, {u"type"_s, f.type}, {u"size"_s, f.size}});
    out << "{\n    \"version\": " << QString::number(version, 'g', 15)
        << ",\n    \"fields\": " << QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact))
        << ",\n    \"rows\": [";
    bool first = true;
    for (const int r : rows) {
        QJsonObject row;
        row.insert(u"RecId"_s, table.recIdAt(r));
        for (int f = 0; f < table.fields().size(); ++f)
            row.insert(table.fields().at(f).name, valueToJson(table.valueAt(r, f)));
        out << (first ? "\n        " : ",\n        ")
            << QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact));
        first = false;
    }
    out << (first ? "]\n}\n" : "\n    ]\n}\n");
}

QString tableToText(const store::MemTable& table, const QList<int>& rows, const ValueTexts& texts) {
    constexpr int kMaxWidth = 40;
    QList<QStringList> cells;
    QStringList header{u"RecId"_s};
    for (const FieldDef& f : table.fields())
        header << f.name;
    cells << header;
    for (const int r : rows) {
        QStringList line{QString::number(table.recIdAt(r))};
        for (int f = 0; f < table.fields().size(); ++f) {
            const auto words = texts.constFind(table.fields().at(f).name);
            const QJsonValue v = valueToJson(table.valueAt(r, f));
            QString text = words != texts.cend() ? (*words)(table.valueAt(r, f))
                           : v.isNull()          ? QString()
                           : v.isString()        ? v.toString()
                                                 : v.toVariant().toString();
            text.replace(u'\n', u' ').replace(u'\r', u' ');
            if (text.size() > kMaxWidth) text = text.left(kMaxWidth - 1) + u'~';
            line << text;
        }
        cells << line;
    }
    QList<qsizetype> widths(header.size(), 0);
    for (const QStringList& line : cells)
        for (int c = 0; c < line.size(); ++c)
            widths[c] = std::max(widths[c], line[c].size());
    QString out;
    for (const QStringList& line : cells) {
        QStringList padded;
        for (int c = 0; c < line.size(); ++c)
            padded << line[c].leftJustified(widths[c]);
        out += padded.join(u"  "_s).trimmed() + u'\n';
    }
    out += u"(%1 rows)\n"_s.arg(rows.size());
    return out;
}

QVariant valueFromJson(const QJsonValue& value, const FieldDef& field) {
    if (value.isNull() || value.isUndefined()) return QVariant();
    if (isDateType(field) || isTimeType(field) || isDateTimeType(field)) {
        const QString text = value.toString();
        QVariant result;
        if (isDateType(field))
            result = QDate::fromString(text, kDate);
        else if (isTimeType(field)) {
            QTime t = QTime::fromString(text, kTime);
            result = t.isValid() ? t : QTime::fromString(text, u"HH:mm:ss"_s);
        } else {
            QDateTime t = QDateTime::fromString(text, kDateTime);
            result = t.isValid() ? t : QDateTime::fromString(text, u"yyyy-MM-ddTHH:mm:ss"_s);
        }
        if (!value.isString() || !result.isValid() ||
            (result.typeId() == QMetaType::QDate && !result.toDate().isValid()) ||
            (result.typeId() == QMetaType::QTime && !result.toTime().isValid()) ||
            (result.typeId() == QMetaType::QDateTime && !result.toDateTime().isValid()))
            badValue(field, value);
        return result;
    }
    if (store::isIntegerType(field.type)) {
        const double d = value.toDouble();
        if (!value.isDouble() || d != static_cast<double>(static_cast<qint64>(d))) badValue(field, value);
        return static_cast<qint64>(d);
    }
    switch (typeOf(field)) {
    case FieldType::Boolean:
        if (!value.isBool()) badValue(field, value);
        return value.toBool();
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::Extended:
        if (!value.isDouble()) badValue(field, value);
        return value.toDouble();
    case FieldType::Blob:
    case FieldType::Graphic:
    case FieldType::ParadoxOle:
    case FieldType::DBaseOle:
    case FieldType::TypedBinary:
    case FieldType::Bcd:
    case FieldType::FmtBcd:
        if (!value.isString()) badValue(field, value);
        return QByteArray::fromBase64(value.toString().toLatin1());
    default:
        if (!value.isString()) badValue(field, value);
        return value.toString();
    }
}

} // namespace varnelo::cli
