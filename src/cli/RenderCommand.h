#pragma once

#include "cli/Command.h"

namespace varnelo::cli {

class RenderCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("render"); }
    QString description() const override;
    int execute(const QStringList& arguments, Io io) override;
};

class CheckCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("check"); }
    QString description() const override;
    int execute(const QStringList& arguments, Io io) override;
};

} // namespace varnelo::cli
