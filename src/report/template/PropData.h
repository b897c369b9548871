// Decoder of the templates' binary property stream, kept in hex "PropData" attributes
// (older root Datasets/Variables, query parameters, pictures). Written by hand: the byte layout is
// fixed by the format and no maintained library reads it. Input is outside data: every read is
// bounds-checked, nesting is limited, and an unknown value type ends the decode quietly.
#pragma once

#include <optional>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <vector>

namespace varnelo::report {

struct PropProperty;

struct PropValue {
    enum class Type { Null, List, Int, Float, String, Ident, Bool, Binary, Set, Nil, Collection };
    Type type = Type::Null;
    qint64 integer = 0;                           // Int; Bool as 0/1
    double number = 0;                            // Float (extended, single, double, currency, date)
    QString text;                                 // String, Ident
    QByteArray bytes;                             // Binary
    QStringList set;                              // Set
    std::vector<PropValue> list;                  // List
    std::vector<std::vector<PropProperty>> items; // Collection: the properties of each item

    // Strings of a list value (other elements skipped); a single string gives a list of one.
    QStringList strings() const;
};

struct PropProperty {
    QString name;
    PropValue value;
};

struct PropStream {
    std::vector<PropProperty> properties;
    bool complete = true; // false: an unknown type byte or the end of the data cut the decode

    const PropValue* find(QStringView name) const; // case-insensitive, as templates name properties
};

// Decodes a stream; properties decoded before a fault are kept.
PropStream decodePropStream(QByteArrayView data);

// A component written as "TPF0", class name, object name, properties, then its children (charts).
struct PropComponent {
    QString className, name;
    PropStream stream;
    std::vector<PropComponent> children;
};

// Nothing when the data does not start with the signature; a fault keeps what was decoded.
std::optional<PropComponent> decodeComponentStream(QByteArrayView data);
// 8-bit text of templates: UTF-8 when it is valid UTF-8, else the Windows code page of the
// templates (Windows-1254).
QString decodeAnsi(QByteArrayView bytes);
bool isValidUtf8(QByteArrayView bytes);

// Hex text to bytes; stops at the first character that is not a hex pair.
QByteArray decodeHex(QStringView hex);

// Splits an attribute-list string such as ` Name="P1" DataType="ftInteger" Expression="<M."ID">"`
// into pairs. Values may hold unescaped quotes: a value ends at the quote that is followed by the
// next ` Name="` or by the end of the text.
QList<std::pair<QString, QString>> parseAttributeList(QStringView text);

} // namespace varnelo::report
