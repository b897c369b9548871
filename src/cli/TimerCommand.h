#pragma once

#include "cli/Command.h"

namespace varnelo::cli {

// varneloctl timer enable|disable|status: run-due every two minutes from a systemd user timer.
class TimerCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("timer"); }
    QString description() const override;
    int execute(const QStringList& arguments, Io io) override;
};

} // namespace varnelo::cli
