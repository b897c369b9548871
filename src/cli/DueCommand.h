#pragma once

#include "cli/Command.h"

namespace varnelo::cli {

// varneloctl due: what a pass at a moment would send, decided by the pass's own code.
class DueCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("due"); }
    QString description() const override;
    int execute(const QStringList& arguments, Io io) override;
};

// varneloctl run-due: one real pass now, for cron or a systemd timer.
class RunDueCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("run-due"); }
    QString description() const override;
    int execute(const QStringList& arguments, Io io) override;
};

} // namespace varnelo::cli
