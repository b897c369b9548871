// Root on a server often has no XDG_RUNTIME_DIR; Qt then warns on every start. A private folder
// of our own stands in for it before the application object is made.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <unistd.h>

namespace varnelo::app {

inline void ensureRuntimeDir() {
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
    const QString dir = QDir::tempPath() + QStringLiteral("/runtime-") + QString::number(::getuid());
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir));
}

} // namespace varnelo::app
