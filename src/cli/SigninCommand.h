// varneloctl signin: the OAuth 2.0 sign-in of a user on a machine without a display.
#pragma once

#include "cli/Command.h"

namespace varnelo::cli {

class SigninCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("signin"); }
    QString description() const override;
    int execute(const QStringList& arguments, Io io) override;
};

} // namespace varnelo::cli
