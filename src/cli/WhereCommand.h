// varneloctl where: the settings file and the data folder the other commands would use.
#pragma once

#include "cli/Command.h"

namespace varnelo::cli {

class WhereCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("where"); }
    QString description() const override;
    int execute(const QStringList& arguments, Io io) override;
};

} // namespace varnelo::cli
