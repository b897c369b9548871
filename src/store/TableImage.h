// The table image codec: the byte layout of a saved memory table (header, field table, records)
// and the record layout that a table keeps its rows in. Written by hand because the file format
// fixes every byte and no library reads it.
//
// A table holds each row as one record in the current (1.91) layout for its own field list, so a
// save is the header followed by the rows' bytes, and a load of a file in that layout can keep
// the rows as slices of the file's buffer.
#pragma once

#include "store/ImageInfo.h"
#include "store/MemTable.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace varnelo::store::image {

enum class ValueClass { Text, Fixed, Large };

// Type codes outside 1..29 are read as fixed values of their size.
ValueClass valueClass(qint16 type);
// Bytes per character of a text-class field.
int charWidth(qint16 type);

struct FieldLayout {
    qint16 type = 1;
    qint32 size = 0; // declared characters (text) or value bytes (fixed); never negative
    ValueClass cls = ValueClass::Text;
};

using Layout = std::vector<FieldLayout>;
Layout layoutOf(const QList<FieldDef>& fields);

// A field's bytes inside a record of the table's own layout.
struct ValueRef {
    qsizetype offset = 0;       // start of the field's bytes in the record (its presence byte or length)
    qsizetype length = 0;       // all of the field's bytes
    const char* data = nullptr; // the value's characters or bytes
    qsizetype dataLength = 0;
    bool present = false;
};

ValueRef locate(const Layout& layout, const QByteArray& record, int field);

// Encoded forms of one field in the table's own layout.
QByteArray encodeNull(const FieldLayout& f);
// Text: the characters as stored bytes (single-byte code page or UTF-16LE), cut by the caller.
QByteArray encodeText(const FieldLayout& f, const char* chars, qsizetype bytes);
// Fixed: the value's bytes, cut or padded with zeros to the field's size.
QByteArray encodeFixed(const FieldLayout& f, const char* bytes, qsizetype count);
QByteArray encodeLarge(const char* bytes, qsizetype count);

QByteArray nullRecord(const Layout& layout);

struct Row {
    QByteArray record;
    qint32 id = 0;
};

// Header and field table of a save.
QByteArray encodeHeader(const QList<FieldDef>& fields);

// Decodes an image into rows of the table's own layout, numbered 1..n. Rows whose bytes already
// are in that layout refer into image's buffer (the caller keeps image alive as long as them).
// Raises "Invalid stream format" for a name length above 255; any other damage ends the rows.
std::vector<Row> decodeImage(const QList<FieldDef>& fields, const Layout& layout, const QByteArray& image);

// The version and field table an image declares (describeImage).
ImageLayout describe(const QByteArray& image);

// Text conversion to and from the single-byte code page of the files.
QByteArray toAnsi(QStringView text);
QString fromAnsi(const char* bytes, qsizetype count);

} // namespace varnelo::store::image
