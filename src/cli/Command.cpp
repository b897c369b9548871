#include "cli/Command.h"

#include "cli/DueCommand.h"
#include "cli/DumpCommand.h"
#include "cli/HistoryCommand.h"
#include "cli/JobsCommand.h"
#include "cli/RenderCommand.h"
#include "cli/SendCommand.h"
#include "cli/SettingsCommand.h"
#include "cli/SigninCommand.h"
#include "cli/SmtpTestCommand.h"
#include "cli/TimerCommand.h"
#include "cli/WhereCommand.h"

#include <QCoreApplication>

namespace varnelo::cli {

std::vector<std::unique_ptr<Command>> Command::all() {
    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(std::make_unique<DumpCommand>());
    commands.push_back(std::make_unique<JobsCommand>());
    commands.push_back(std::make_unique<HistoryCommand>());
    commands.push_back(std::make_unique<SendCommand>());
    commands.push_back(std::make_unique<DueCommand>());
    commands.push_back(std::make_unique<RunDueCommand>());
    commands.push_back(std::make_unique<RenderCommand>());
    commands.push_back(std::make_unique<CheckCommand>());
    commands.push_back(std::make_unique<TimerCommand>());
    commands.push_back(std::make_unique<WhereCommand>());
    commands.push_back(std::make_unique<SmtpTestCommand>());
    commands.push_back(std::make_unique<SettingsCommand>());
    commands.push_back(std::make_unique<SigninCommand>());
    return commands;
}

app::Folders Command::folders(const QString& dirOption) {
    return app::resolveFolders(dirOption, QCoreApplication::applicationDirPath());
}

} // namespace varnelo::cli
