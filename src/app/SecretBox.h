// Protection of the secrets kept in the settings file ("Pass", "ConStr"): AES-256-GCM under a
// per-user key file, stored as "enc1:" + base64(nonce | ciphertext | tag).
#pragma once

#include <QString>

namespace varnelo::app {

class SecretBox {
public:
    // keyPath empty: $XDG_CONFIG_HOME/varnelo/secret.key, else ~/.config/varnelo/secret.key.
    explicit SecretBox(QString keyPath = QString());
    static QString defaultKeyPath();
    const QString& keyPath() const { return m_keyPath; }

    static bool isProtected(QStringView stored); // starts with "enc1:"
    // Creates the key (0600, folder 0700) on first use; raises Error when it cannot.
    QString protect(const QString& plain) const;
    // Text without the prefix is the plain value itself; a protected value that does not
    // decrypt with this key (or no key file) reads as empty text.
    QString unprotect(const QString& stored) const;

private:
    QString m_keyPath;
};

} // namespace varnelo::app
