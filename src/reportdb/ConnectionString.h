// Connection strings as operators keep them (ADO style "key=value;..."), and the Qt SQL driver
// settings each one maps to.
#pragma once

#include <QList>
#include <QString>

namespace varnelo::reportdb {

class ConnectionString {
public:
    struct Pair {
        QString key;
        QString value;
        // Where the pair stands in the parsed text, so that an editor can replace one value and
        // keep every other byte: its key starts at from, its value's text (quotes included) is
        // [valueFrom, valueTo), and its ";" (or the end of the text) is at to.
        qsizetype from = 0;
        qsizetype valueFrom = 0;
        qsizetype valueTo = 0;
        qsizetype to = 0;
    };

    // Pairs separated by ";"; values may be quoted with double quotes ("" inside) or braces.
    static ConnectionString parse(const QString& text);

    const QList<Pair>& pairs() const { return m_pairs; }
    bool has(QStringView key) const;
    QString value(QStringView key) const; // first pair of that key, letter case ignored
    QString valueOf(std::initializer_list<QStringView> keys) const;

private:
    QList<Pair> m_pairs;
};

// What a Qt SQL connection needs; raised as a clear Error when the string names nothing we have.
struct DriverSettings {
    QString driver; // QSQLITE, QPSQL, QODBC
    QString databaseName;
    QString hostName;
    int port = -1;
    QString userName;
    QString password;
    QString connectOptions;
};

DriverSettings driverSettingsFor(const QString& connectionString);

} // namespace varnelo::reportdb
