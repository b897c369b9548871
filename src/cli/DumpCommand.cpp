// varneloctl dump FILE [--json]: any table image, described by its own field table.
#include "cli/DumpCommand.h"

#include "cli/Options.h"
#include "cli/TableFormat.h"
#include "store/ImageInfo.h"

#include <QFile>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace varnelo::cli {

QString DumpCommand::description() const {
    return u"FILE [--json]  decode a table image"_s;
}

int DumpCommand::execute(const QStringList& arguments, Io io) {
    Options options(*this);
    options.parse(arguments);
    const QString path = options.positional(1).constFirst();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(u"Cannot open file \"%1\". %2"_s.arg(path, file.errorString()));
    const QByteArray image = file.readAll();

    const store::ImageLayout layout = store::describeImage(image);
    store::MemTable table(layout.fields);
    table.loadFromImage(image);
    if (options.json())
        io.out << QJsonDocument(tableToJson(table, layout.version)).toJson(QJsonDocument::Indented);
    else
        io.out << u"version %1, %2 fields\n"_s.arg(layout.version).arg(layout.fields.size())
               << tableToText(table);
    return 0;
}

} // namespace varnelo::cli
