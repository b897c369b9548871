// One running program per user: a lock file in the user's runtime folder stands in for looking
// up a window titled "Varnelo". The holder of the lock also listens on a local socket beside it,
// so that a second start can ask it to show its window instead of starting again.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <QLockFile>
#include <QString>

class QLocalServer;

namespace varnelo::ui {

class SingleInstance {
public:
    // lockDir empty: $XDG_RUNTIME_DIR, else a private folder under the temporary location.
    explicit SingleInstance(const QString& lockDir = QString());
    ~SingleInstance();
    // True when this process now holds the lock; false when another instance holds it.
    bool acquire();
    QString lockPath() const { return m_path; }
    // The local socket of the running instance, named after the user and the program.
    QString serverPath() const { return m_serverPath; }

    // For the holder of the lock, once the application object exists: each later start that
    // asks calls onShow (on this thread, from the event loop) and is told `folder`, the tables'
    // folder this instance runs on. A socket left by a process that died is removed first.
    // Raises when the socket cannot be made.
    void listen(std::function<void()> onShow, const QString& folder = QString());
    // Closes the socket; before the application object goes, which its notifiers need.
    void stopListening();
    // For a start that did not get the lock: asks the running instance to show its window and
    // waits for its answer, the folder it runs on. Nothing when it does not answer within the
    // time; blocks the thread.
    std::optional<QString> askRunningToShow(int timeoutMs = 3000) const;

    static QString alreadyRunningText();

private:
    QString m_path;
    QString m_serverPath;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void()> m_onShow;
    QByteArray m_answer;
};

} // namespace varnelo::ui
