// A temporary application directory per test, with the per-user key file kept inside it.
#pragma once

#include "support/QtPrinters.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace varnelo::test {

class TempDir {
public:
    TempDir() { m_dir.setAutoRemove(true); }
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }
    // The application directory form: the path ending with the separator.
    QString appDir() const { return m_dir.path() + QLatin1Char('/'); }

    QByteArray read(const QString& name) const {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void write(const QString& name, const QByteArray& bytes) const {
        QFile f(file(name));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
    }
    bool exists(const QString& name) const { return QFile::exists(file(name)); }
    // Left on disk for a look after a failure.
    void keep() { m_dir.setAutoRemove(false); }

private:
    QTemporaryDir m_dir;
};

} // namespace varnelo::test
