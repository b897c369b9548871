// varneloctl history [--json]: the send history as the program loads it.
#include "cli/HistoryCommand.h"

#include "app/Shell.h"
#include "cli/Options.h"
#include "cli/StreamPrompter.h"
#include "cli/TableFormat.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace varnelo::cli {

QString HistoryCommand::description() const {
    return u"[--json]  show the send history"_s;
}

int HistoryCommand::execute(const QStringList& arguments, Io io) {
    Options options(*this);
    options.parse(arguments);
    if (!options.positional().isEmpty()) throw Error(u"usage: varneloctl history [--dir DIR] [--json]"_s);
    StreamPrompter prompter(io.err);
    app::Shell shell(folders(options.dir()), prompter);
    // The program swallows an unreadable history at start; here it is the whole answer.
    shell.history().open();
    if (options.json())
        io.out << QJsonDocument(tableToJson(shell.history(), 1.91)).toJson(QJsonDocument::Indented);
    else
        io.out << tableToText(shell.history());
    return 0;
}

} // namespace varnelo::cli
