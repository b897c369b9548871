// varneloctl settings: the settings file's keys listed, read, set and taken out, secrets kept
// protected as the window keeps them.
#pragma once

#include "cli/Command.h"

namespace varnelo::cli {

class SettingsCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("settings"); }
    QString description() const override;
    int execute(const QStringList& arguments, Io io) override;
};

} // namespace varnelo::cli
