#pragma once

#include "cli/Command.h"

namespace varnelo::cli {

// varneloctl send JOB: the job sent as "Şimdi Gönder" sends it, without the question.
class SendCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("send"); }
    QString description() const override;
    int execute(const QStringList& arguments, Io io) override;
};

} // namespace varnelo::cli
