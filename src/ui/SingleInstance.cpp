#include "ui/SingleInstance.h"

#include "app/Prompter.h"

#include <QDir>
#include <QStandardPaths>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace varnelo::ui {

namespace {

QString defaultLockDir() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists()) return runtime;
    // Root on a server often has no runtime folder; a per-user one under /tmp does the job.
    const QString dir = QDir::tempPath() + u"/varnelo-"_s + QString::number(::getuid());
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir;
}

} // namespace

SingleInstance::SingleInstance(const QString& lockDir)
    : m_path((lockDir.isEmpty() ? defaultLockDir() : lockDir) + u'/' + app::kProductName + u".lock"_s) {}

bool SingleInstance::acquire() {
    m_lock = std::make_unique<QLockFile>(m_path);
    // A lock left by a crashed process is recognised by its dead PID and taken over.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) return true;
    m_lock.reset();
    return false;
}

QString SingleInstance::alreadyRunningText() {
    return u"Program Zaten Açık!"_s + QChar(13) + u"Önce Görev Yöneticisinden Programı Kapatınız."_s;
}

} // namespace varnelo::ui
