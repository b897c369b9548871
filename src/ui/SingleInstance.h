// One running program per user: a lock file in the user's runtime folder stands in for looking
// up a window titled "Varnelo".
#pragma once

#include <memory>
#include <QLockFile>
#include <QString>

namespace varnelo::ui {

class SingleInstance {
public:
    // lockDir empty: $XDG_RUNTIME_DIR, else a private folder under the temporary location.
    explicit SingleInstance(const QString& lockDir = QString());
    // True when this process now holds the lock; false when another instance holds it.
    bool acquire();
    QString lockPath() const { return m_path; }

    static QString alreadyRunningText();

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace varnelo::ui
