#pragma once

#include "cli/Command.h"

namespace varnelo::cli {

class JobsCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("jobs"); }
    QString description() const override;
    int execute(const QStringList& arguments, Io io) override;
};

} // namespace varnelo::cli
