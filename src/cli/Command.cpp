#include "cli/Command.h"

#include "cli/DueCommand.h"
#include "cli/DumpCommand.h"
#include "cli/HistoryCommand.h"
#include "cli/JobsCommand.h"
#include "cli/RenderCommand.h"
#include "cli/SendCommand.h"
#include "cli/TimerCommand.h"
#include "common/Error.h"

#include <QCoreApplication>
#include <QFileInfo>

using namespace Qt::StringLiterals;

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
    return commands;
}

QString Command::applicationDir(const QString& dirOption) {
    if (dirOption.isEmpty()) return QCoreApplication::applicationDirPath();
    // A mistyped --dir would otherwise start an empty folder of its own.
    if (!QFileInfo(dirOption).isDir()) throw Error(u"The folder %1 does not exist."_s.arg(dirOption));
    return dirOption;
}

} // namespace varnelo::cli
