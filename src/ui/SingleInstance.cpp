#include "ui/SingleInstance.h"

#include "app/Prompter.h"
#include "common/Error.h"

#include <pwd.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace varnelo::ui {

namespace {

constexpr QByteArrayView kShowRequest = "show\n";
constexpr QByteArrayView kShownAnswer = "shown"; // then " " and the folder, and a line end
constexpr qsizetype kMaxAnswer = 16384;
// A peer that says nothing sensible is dropped; no request of ours is this long.
constexpr qsizetype kMaxRequest = 64;

QString defaultLockDir() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists()) return runtime;
    // Root on a server often has no runtime folder; a per-user one under /tmp does the job.
    const QString dir = QDir::tempPath() + u"/varnelo-"_s + QString::number(::getuid());
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir;
}

QString userName() {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(::getuid());
}

} // namespace

SingleInstance::SingleInstance(const QString& lockDir) {
    const QString dir = lockDir.isEmpty() ? defaultLockDir() : lockDir;
    m_path = dir + u'/' + app::kProductName + u".lock"_s;
    m_serverPath = dir + u'/' + app::kProductName + u'-' + userName() + u".sock"_s;
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::acquire() {
    m_lock = std::make_unique<QLockFile>(m_path);
    // A lock left by a crashed process is recognised by its dead PID and taken over.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) return true;
    m_lock.reset();
    return false;
}

void SingleInstance::listen(std::function<void()> onShow, const QString& folder) {
    m_onShow = std::move(onShow);
    m_answer = kShownAnswer.toByteArray() + ' ' + folder.toUtf8() + '\n';
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock: a socket already there belongs to a process that is gone.
    QLocalServer::removeServer(m_serverPath);
    if (!m_server->listen(m_serverPath))
        throw Error(u"Cannot listen on %1: %2"_s.arg(m_serverPath, m_server->errorString()));
    QLocalServer* server = m_server.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [this, server] {
        while (QLocalSocket* peer = server->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QTimer::singleShot(5000, peer, [peer] { peer->abort(); });
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
                if (!peer->canReadLine()) {
                    if (peer->bytesAvailable() > kMaxRequest) peer->abort();
                    return;
                }
                if (QByteArrayView(peer->readLine(kMaxRequest)) != kShowRequest) {
                    peer->abort();
                    return;
                }
                if (m_onShow) m_onShow();
                peer->write(m_answer);
                peer->disconnectFromServer(); // after the answer has gone out
            });
        }
    });
}

void SingleInstance::stopListening() {
    m_server.reset();
}

std::optional<QString> SingleInstance::askRunningToShow(int timeoutMs) const {
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The running instance may still be starting and not listen yet.
    for (;;) {
        socket.connectToServer(m_serverPath);
        if (socket.waitForConnected(int(deadline.remainingTime()))) break;
        if (deadline.hasExpired()) return std::nullopt;
        QThread::msleep(100);
    }
    socket.write(kShowRequest.data(), kShowRequest.size());
    if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) return std::nullopt;
    QByteArray answer;
    while (!answer.endsWith('\n') && answer.size() <= kMaxAnswer) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(int(deadline.remainingTime())))
            return std::nullopt;
        answer += socket.readAll();
    }
    if (!answer.endsWith('\n') || !answer.startsWith(kShownAnswer)) return std::nullopt;
    return QString::fromUtf8(answer.sliced(kShownAnswer.size()).trimmed());
}

QString SingleInstance::alreadyRunningText() {
    return u"Program Zaten Açık!"_s + QChar(13) + u"Önce Görev Yöneticisinden Programı Kapatınız."_s;
}

} // namespace varnelo::ui
