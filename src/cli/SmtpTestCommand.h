#pragma once

#include "cli/Command.h"

namespace varnelo::cli {

// varneloctl smtp-test: the folder's SMTP settings tried as "Bağlantıyı Sına" tries them, one
// line a step as it ends. Exit 0 when no step failed (a step the settings leave out is skipped,
// not failed), 1 otherwise.
class SmtpTestCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("smtp-test"); }
    QString description() const override;
    int execute(const QStringList& arguments, Io io) override;
};

} // namespace varnelo::cli
