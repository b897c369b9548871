// Every key of the settings file the programs read: its section, name, default, whether it is kept
// protected, and the check a value typed by the operator must pass.
#pragma once

#include <functional>
#include <QList>
#include <QString>

namespace varnelo::cli {

struct SettingKey {
    QString section;
    QString name; // empty: any key of the section (one per job, written by the scheduler)
    QString defaultText;
    QString meaning;
    bool secret = false;
    // Raises UsageError naming the key and what it takes; returns the value as it is to be stored.
    std::function<QString(const QString&)> check;

    bool perJob() const { return name.isEmpty(); }
    QString id() const { return section + u'.' + (perJob() ? QStringLiteral("JOB") : name); }
};

const QList<SettingKey>& settingKeys();

// The key of "Section.Key" (letter case ignored) with its spelling from the table; raises
// UsageError for text that is no key.
struct FoundKey {
    const SettingKey* key;
    QString section;
    QString name;
};
FoundKey findSettingKey(const QString& text);

} // namespace varnelo::cli
