// varneloctl jobs [--json] | jobs import [--append] FILE.json | jobs export
#include "cli/JobsCommand.h"

#include "cli/JobList.h"
#include "cli/Options.h"
#include "cli/Session.h"
#include "cli/TableFormat.h"
#include "mailing/Recipients.h"
#include "store/DirectoryLock.h"
#include "store/TableImage.h"
#include "store/Tables.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace varnelo::cli {

namespace {

QJsonArray rowsOf(const QJsonDocument& doc) {
    if (doc.isArray()) return doc.array();
    if (doc.isObject() && doc.object().value(u"rows"_s).isArray())
        return doc.object().value(u"rows"_s).toArray();
    throw Error(u"expected a JSON array of jobs or an object with \"rows\""_s);
}

// The job's place in the file and its name, as the messages name it.
QString jobLabel(int index, const QJsonObject& object) {
    const QString name = object.value(u"TANIM"_s).toString();
    return name.isEmpty() ? u"job %1"_s.arg(index + 1) : u"job %1 (\"%2\")"_s.arg(index + 1).arg(name);
}

// The table keeps its texts in its code page and cuts them at the field's length; a text that
// would come back otherwise is refused rather than stored changed.
void checkText(const store::FieldDef& field, const QString& text) {
    if (field.type != qint16(store::FieldType::String)) return;
    const QByteArray ansi = store::image::toAnsi(text);
    if (store::image::fromAnsi(ansi.constData(), ansi.size()) != text) {
        QString lost;
        for (const QChar c : text) {
            const QByteArray one = store::image::toAnsi(QString(c));
            if (store::image::fromAnsi(one.constData(), one.size()) != QString(c) && !lost.contains(c))
                lost += c;
        }
        throw Error(
            u"the characters \"%1\" cannot be stored (the table keeps Turkish Windows text)"_s.arg(lost));
    }
    if (ansi.size() > field.size)
        throw Error(u"%1 characters, more than the %2 the field holds"_s.arg(ansi.size()).arg(field.size));
}

// Every job of the file, checked whole, in a table of its own: a mistake anywhere writes nothing.
// A job keeps the identity it brings (its marks and its history are filed under it); one
// without gets a new one.
void stageJobs(app::Shell& shell, const QJsonArray& rows, store::MemTable& staged) {
    const int identityField = staged.fieldIndex(u"KIMLIK");
    QSet<QString> identities;
    for (int i = 0; i < rows.size(); ++i) {
        if (!rows.at(i).isObject()) throw Error(u"job %1: expected a JSON object for each job"_s.arg(i + 1));
        const QJsonObject object = rows.at(i).toObject();
        staged.append();
        shell.onJobInserted(staged); // the defaults of a new job, a new identity among them
        for (auto it = object.begin(); it != object.end(); ++it) {
            // The record id is the row's place in the file, given by the table.
            if (it.key().compare(u"RecId"_s, Qt::CaseInsensitive) == 0) continue;
            const int index = staged.fieldIndex(it.key());
            try {
                if (index < 0) throw Error(u"no such field"_s);
                const store::FieldDef& field = staged.fields().at(index);
                QVariant value = valueFromJson(it.value(), field);
                if (index == identityField) {
                    if (!value.isValid()) continue; // null: the new identity stays
                    const QUuid uuid(value.toString());
                    if (uuid.isNull()) throw Error(u"'%1' is not an identity"_s.arg(value.toString()));
                    value = uuid.toString(QUuid::WithBraces);
                }
                if (value.typeId() == QMetaType::QString) checkText(field, value.toString());
                staged.field(index).setValue(value);
            } catch (const Error& e) {
                staged.cancel();
                throw Error(u"%1, field %2: %3"_s.arg(jobLabel(i, object), it.key(), e.message()));
            }
        }
        try {
            // The send would refuse it every time; better said now, naming the entry.
            mailing::checkJobAddresses(store::readJob(staged));
        } catch (const Error& e) {
            staged.cancel();
            throw Error(u"%1: %2"_s.arg(jobLabel(i, object), e.message()));
        }
        const QString identity = staged.field(identityField).value().toString();
        if (identities.contains(identity)) {
            staged.cancel();
            throw Error(u"%1: the identity %2 is given to an earlier job of the file as well"_s.arg(
                jobLabel(i, object), identity));
        }
        identities.insert(identity);
        staged.post();
    }
}

// Replaces the table with the file's jobs, or with --append adds them. Under --append a job
// whose identity the table already has is refused: it is that job again (a second import of
// one file), and two rows with one identity would share marks and history.
int importJobs(app::Shell& shell, const QString& path, bool append, Io io) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(u"Cannot open file \"%1\". %2"_s.arg(path, file.errorString()));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (doc.isNull()) throw Error(u"%1: %2"_s.arg(path, parseError.errorString()));
    const QJsonArray rows = rowsOf(doc);

    store::MemTable staged(store::jobFields());
    staged.open();
    stageJobs(shell, rows, staged);

    app::createFolders(shell.folders());
    const QString dataDir = shell.folders().dataDir;
    const QString jobFile = dataDir + store::kJobFileName;
    const store::DirectoryLock lock(dataDir);
    store::MemTable table(store::jobFields());
    table.open();
    int before = 0;
    if (QFileInfo::exists(jobFile)) {
        table.loadFile(jobFile);
        before = table.recordCount();
    }
    if (!append) {
        staged.saveFile(jobFile);
        io.out << u"%1 jobs imported; they replace the %2 jobs of the table\n"_s.arg(rows.size()).arg(before);
        return 0;
    }
    const int identityField = table.fieldIndex(u"KIMLIK");
    QSet<QString> present;
    for (int r = 0; r < table.recordCount(); ++r)
        present.insert(table.valueAt(r, identityField).toString().toLower());
    for (int r = 0; r < staged.recordCount(); ++r) {
        const QString identity = staged.valueAt(r, identityField).toString();
        if (present.contains(identity.toLower()))
            throw Error(
                u"%1: the table already has a job with the identity %2. Import without --append to replace the table, or remove KIMLIK to add the job as a new one."_s
                    .arg(jobLabel(r, rows.at(r).toObject()), identity));
    }
    for (int r = 0; r < staged.recordCount(); ++r) {
        table.append();
        for (int f = 0; f < staged.fields().size(); ++f)
            table.field(f).setValue(staged.valueAt(r, f));
        table.post();
    }
    table.saveFile(jobFile);
    io.out << u"%1 jobs imported; the table has %2 jobs\n"_s.arg(rows.size()).arg(table.recordCount());
    return 0;
}

} // namespace

QString JobsCommand::description() const {
    return u"[--json] | import [--append] FILE.json | export  show, import or export the job table"_s;
}

int JobsCommand::execute(const QStringList& arguments, Io io) {
    const QCommandLineOption appendOption(u"append"_s,
                                          u"import: add the jobs instead of replacing the table."_s);
    Options options(*this, {appendOption});
    options.parse(arguments);
    const QStringList positional = options.positional();
    const QString action = positional.value(0);
    if (!(action.isEmpty() || (action == u"import"_s && positional.size() == 2) ||
          (action == u"export"_s && positional.size() == 1)))
        throw UsageError(action == u"import"_s || action == u"export"_s
                             ? u"wrong arguments for 'jobs %1'"_s.arg(action)
                             : u"unknown action '%1'"_s.arg(action));
    const bool append = options.parser().isSet(appendOption);
    if (append && action != u"import"_s) throw UsageError(u"--append goes with 'jobs import'"_s);

    Session session(options.dir(), io);
    if (!session.started()) return 1;
    app::Shell& shell = session.shell();
    if (action == u"import"_s) return importJobs(shell, positional.at(1), append, io);
    if (options.json() || action == u"export"_s)
        io.out << QJsonDocument(tableToJson(shell.jobs(), 1.91)).toJson(QJsonDocument::Indented);
    else
        io.out << jobListText(shell, shell.clock().now());
    return 0;
}

} // namespace varnelo::cli
