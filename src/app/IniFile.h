// The settings file: one key per call, opened afresh each time, with the profile-file rules the
// stored files rely on (case-insensitive names, trimmed values, 2047-character reads, every other
// line kept exactly). Written by hand: no library keeps foreign lines byte for byte.
#pragma once

#include <QList>
#include <QString>
#include <utility>

namespace varnelo::app {

class IniFile {
public:
    static constexpr int kMaxValueLength = 2047;

    explicit IniFile(QString path) : m_path(std::move(path)) {}
    const QString& path() const { return m_path; }

    // Empty text when the file, the section or the key is missing; never creates the file.
    // Cut to kMaxValueLength characters unless uncapped (protected values are decoded first).
    QString readString(QStringView section, QStringView key, bool uncapped = false) const;
    // Every key of the section with its value as readString gives it, in file order; one read
    // of the file for callers that need a whole section (a key seen twice counts once).
    QList<std::pair<QString, QString>> readSection(QStringView section) const;
    // Replaces or adds the key (and its section); the file is replaced atomically and is on disk
    // when the call returns (AtomicFile). Raises "Unable to write to PATH: REASON" with the
    // full path and the system's reason; the file is then left as it was.
    void writeString(QStringView section, QStringView key, const QString& value) const;
    // Takes the key's line out (every line of that key in the section), keeping every other
    // byte; false when there was none, and the file is then not written.
    bool removeString(QStringView section, QStringView key) const;

private:
    QString m_path;
};

} // namespace varnelo::app
