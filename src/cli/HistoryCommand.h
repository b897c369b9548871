#pragma once

#include "cli/Command.h"

namespace varnelo::cli {

class HistoryCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("history"); }
    QString description() const override;
    int execute(const QStringList& arguments, Io io) override;
};

} // namespace varnelo::cli
