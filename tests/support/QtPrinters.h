// Readable GoogleTest output for the Qt values the tests compare.
#pragma once

#include <ostream>
#include <QDateTime>
#include <QString>
#include <QVariant>

// GoogleTest finds these overloads by argument-dependent lookup, so they stay in the global
// namespace, where the Qt types live.
inline void PrintTo(const QString& value, std::ostream* os) {
    *os << '"' << value.toStdString() << '"';
}
inline void PrintTo(const QDateTime& value, std::ostream* os) {
    *os << value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
}
inline void PrintTo(const QDate& value, std::ostream* os) {
    *os << value.toString(Qt::ISODate).toStdString();
}
inline void PrintTo(const QTime& value, std::ostream* os) {
    *os << value.toString(QStringLiteral("HH:mm:ss.zzz")).toStdString();
}
// The type name keeps apart values with the same text: the number 5 prints as 5 (int), the string
// as "5 (QString)" without quotes.
inline void PrintTo(const QVariant& value, std::ostream* os) {
    *os << (value.isValid() ? value.toString().toStdString() + " (" + value.typeName() + ")"
                            : std::string("null"));
}
