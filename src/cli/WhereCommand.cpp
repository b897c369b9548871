#include "cli/WhereCommand.h"

#include "cli/Options.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace varnelo::cli {

QString WhereCommand::description() const {
    return u"[--json]  show the settings file and the data folder in use, and which rule chose them"_s;
}

// Only answers: an XDG folder that is missing stays missing until a command writes.
int WhereCommand::execute(const QStringList& arguments, Io io) {
    Options options(*this);
    options.parse(arguments);
    options.positional(0);
    const app::Folders found = folders(options.dir());
    const QString settings = QDir::toNativeSeparators(found.settingsFile);
    const QString data = QDir::toNativeSeparators(QDir::cleanPath(found.dataDir));
    if (options.json()) {
        io.out << QJsonDocument(QJsonObject{{u"settings"_s, settings},
                                            {u"data"_s, data},
                                            {u"rule"_s, app::folderRuleName(found.rule)},
                                            {u"reason"_s, app::folderRuleText(found.rule)}})
                      .toJson(QJsonDocument::Indented);
        return 0;
    }
    io.out << u"Ayarlar: "_s << settings << u"\nVeriler: "_s << data << u"\n("_s
           << app::folderRuleText(found.rule) << u")\n"_s;
    return 0;
}

} // namespace varnelo::cli
