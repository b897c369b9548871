// varneloctl jobs [--json] | jobs import FILE.json | jobs export
#include "cli/JobsCommand.h"

#include "cli/JobList.h"
#include "cli/Options.h"
#include "cli/Session.h"
#include "cli/TableFormat.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace varnelo::cli {

namespace {

QJsonArray rowsOf(const QJsonDocument& doc) {
    if (doc.isArray()) return doc.array();
    if (doc.isObject() && doc.object().value(u"rows"_s).isArray())
        return doc.object().value(u"rows"_s).toArray();
    throw Error(u"expected a JSON array of jobs or an object with \"rows\""_s);
}

// Each object becomes a new job: insert defaults first, then every field it names.
int importJobs(app::Shell& shell, const QString& path, Io io) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(u"Cannot open file \"%1\". %2"_s.arg(path, file.errorString()));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (doc.isNull()) throw Error(u"%1: %2"_s.arg(path, parseError.errorString()));
    const QJsonArray rows = rowsOf(doc);

    store::MemTable& jobs = shell.jobs();
    int imported = 0;
    for (const QJsonValue& row : rows) {
        if (!row.isObject()) throw Error(u"expected a JSON object for each job"_s);
        const QJsonObject object = row.toObject();
        jobs.append();
        try {
            for (auto it = object.begin(); it != object.end(); ++it) {
                // A new job gets a record id and an identity of its own.
                if (it.key().compare(u"RecId"_s, Qt::CaseInsensitive) == 0 ||
                    it.key().compare(u"KIMLIK"_s, Qt::CaseInsensitive) == 0)
                    continue;
                const int index = jobs.fieldIndex(it.key());
                if (index < 0) throw Error(u"Field '%1' not found"_s.arg(it.key()));
                jobs.field(index).setValue(valueFromJson(it.value(), jobs.fields().at(index)));
            }
        } catch (...) {
            jobs.cancel();
            throw;
        }
        jobs.post();
        ++imported;
    }
    io.out << u"%1 jobs imported\n"_s.arg(imported);
    return 0;
}

} // namespace

QString JobsCommand::description() const {
    return u"[--json] | import FILE.json | export  show, import or export the job table"_s;
}

int JobsCommand::execute(const QStringList& arguments, Io io) {
    Options options(*this);
    options.parse(arguments);
    const QStringList positional = options.positional();
    const QString action = positional.value(0);
    if (!(action.isEmpty() || (action == u"import"_s && positional.size() == 2) ||
          (action == u"export"_s && positional.size() == 1)))
        throw UsageError(action == u"import"_s || action == u"export"_s
                             ? u"wrong arguments for 'jobs %1'"_s.arg(action)
                             : u"unknown action '%1'"_s.arg(action));

    Session session(options.dir(), io);
    if (!session.started()) return 1;
    app::Shell& shell = session.shell();
    if (action == u"import"_s) return importJobs(shell, positional.at(1), io);
    if (options.json() || action == u"export"_s)
        io.out << QJsonDocument(tableToJson(shell.jobs(), 1.91)).toJson(QJsonDocument::Indented);
    else
        io.out << jobListText(shell, shell.clock().now());
    return 0;
}

} // namespace varnelo::cli
