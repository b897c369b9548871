#include "report/export/ReportJob.h"

#include "common/Error.h"
#include "report/export/ReportRun.h"
#include "reportdb/ReportDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

QJsonArray toArray(const QStringList& list) {
    return QJsonArray::fromStringList(list);
}

QStringList stringList(const QJsonValue& value, const char* field) {
    if (value.isUndefined()) return {};
    if (!value.isArray())
        throw Error(u"The report job's \"%1\" is not a list."_s.arg(QLatin1StringView(field)));
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            throw Error(
                u"The report job's \"%1\" holds something other than text."_s.arg(QLatin1StringView(field)));
        list << item.toString();
    }
    return list;
}

QString text(const QJsonObject& json, const char* field) {
    const QJsonValue value = json.value(QLatin1StringView(field));
    if (value.isUndefined()) return {};
    if (!value.isString())
        throw Error(u"The report job's \"%1\" is not text."_s.arg(QLatin1StringView(field)));
    return value.toString();
}

const char* formName(ExportForm form) {
    switch (form) {
    case ExportForm::Xls:
        return "xls";
    case ExportForm::Html:
        return "html";
    case ExportForm::Pdf:
        break;
    }
    return "pdf";
}

void appendOnce(QStringList& list, const QString& message) {
    if (!message.isEmpty() && !list.contains(message)) list << message;
}

// Attachments travel under their files' names, and mail readers save them side by side
// (often where letter case does not count): a name met before gets " (2)", " (3)", ...
QString distinctFileName(const QString& path, QStringList& used) {
    const QFileInfo info(path);
    QString name = info.fileName();
    for (int n = 2; used.contains(name, Qt::CaseInsensitive); ++n) {
        const QString suffix = info.suffix();
        name = info.completeBaseName() + u" (%1)"_s.arg(n) + (suffix.isEmpty() ? QString() : u"."_s + suffix);
    }
    used << name;
    if (name == info.fileName()) return path;
    const QString renamed = info.dir().filePath(name);
    if (!QFile::rename(path, renamed))
        throw Error(u"Cannot rename file \"%1\" to \"%2\"."_s.arg(path, renamed));
    return renamed;
}

// Exports one report into `folder`. False when the export failed; its message is in run.errors then.
bool exportRun(ReportRun& run, const ReportRequest& request, const QString& folder, ReportAnswer& answer,
               QStringList& usedNames) {
    if (!folder.isEmpty() && !QDir().mkpath(folder))
        throw Error(u"Cannot create the folder \"%1\"."_s.arg(folder));
    if (request.form == ExportForm::Html) {
        const std::optional<QStringList> files = exportRunHtml(run, folder);
        if (!files) return false;
        if (request.strict)
            answer.htmlReports << *files;
        else
            answer.attachments << *files;
        return true;
    }
    const std::optional<ExportedFile> file =
        request.form == ExportForm::Pdf ? exportRunPdf(run, folder) : exportRunXls(run, folder);
    if (!file) return false;
    // Two reports may share a base name: a send gives each a folder of its own.
    answer.attachments << (request.strict ? distinctFileName(file->path, usedNames) + u'=' + file->displayName
                                          : file->path);
    return true;
}

} // namespace

QJsonObject ReportRequest::toJson() const {
    return QJsonObject{
        {u"templates"_s, toArray(templatePaths)},
        {u"connection"_s, connectionString},
        {u"form"_s, QLatin1StringView(formName(form))},
        {u"folder"_s, folder},
        {u"datePattern"_s, datePattern},
        {u"timePattern"_s, timePattern},
        {u"now"_s, now.isValid() ? now.toString(Qt::ISODateWithMs) : QString()},
        {u"strict"_s, strict},
    };
}

ReportRequest ReportRequest::fromJson(const QJsonObject& json) {
    ReportRequest request;
    request.templatePaths = stringList(json.value(u"templates"), "templates");
    request.connectionString = text(json, "connection");
    const QString form = text(json, "form");
    if (form == u"xls"_s)
        request.form = ExportForm::Xls;
    else if (form == u"html"_s)
        request.form = ExportForm::Html;
    else if (!form.isEmpty() && form != u"pdf"_s)
        throw Error(u"The report job asks for an unknown export form \"%1\"."_s.arg(form));
    request.folder = text(json, "folder");
    request.datePattern = text(json, "datePattern");
    request.timePattern = text(json, "timePattern");
    const QString now = text(json, "now");
    if (!now.isEmpty()) {
        request.now = QDateTime::fromString(now, Qt::ISODateWithMs);
        if (!request.now.isValid()) throw Error(u"The report job's time \"%1\" is not one."_s.arg(now));
    }
    request.strict = json.value(u"strict"_s).toBool(true);
    return request;
}

QJsonObject ReportAnswer::toJson() const {
    QJsonArray html;
    for (const QStringList& files : htmlReports)
        html.append(toArray(files));
    return QJsonObject{{u"attachments"_s, toArray(attachments)},
                       {u"html"_s, html},
                       {u"warnings"_s, toArray(warnings)},
                       {u"errors"_s, toArray(errors)}};
}

ReportAnswer ReportAnswer::fromJson(const QJsonObject& json) {
    ReportAnswer answer;
    if (!json.contains(u"errors"_s)) throw Error(u"The report answer has no \"errors\"."_s);
    answer.attachments = stringList(json.value(u"attachments"), "attachments");
    const QJsonValue html = json.value(u"html"_s);
    if (!html.isUndefined() && !html.isArray()) throw Error(u"The report answer's \"html\" is not a list."_s);
    for (const QJsonValue& files : html.toArray())
        answer.htmlReports << stringList(files, "html");
    answer.warnings = stringList(json.value(u"warnings"), "warnings");
    answer.errors = stringList(json.value(u"errors"), "errors");
    return answer;
}

ReportAnswer runReportRequest(const ReportRequest& request, const std::function<void()>& exporting) {
    ReportAnswer answer;
    QStringList paths = request.templatePaths;
    if (paths.isEmpty()) paths << QString();
    auto named = [&](const QString& path, const QString& message) {
        return paths.size() > 1 ? QFileInfo(path).fileName() + u": "_s + message : message;
    };
    // A report that cannot be found must not go out as an empty page.
    if (request.strict)
        for (const QString& path : std::as_const(paths))
            if (!QFileInfo::exists(path))
                throw Error(u"Cannot open file \"%1\". No such file or directory"_s.arg(path));

    EngineSettings settings;
    if (!request.datePattern.isEmpty() || !request.timePattern.isEmpty())
        settings.format.setQtPatterns(request.datePattern, request.timePattern);
    if (request.now.isValid()) settings.now = request.now;

    reportdb::ReportDatabase database(request.connectionString);
    std::vector<ReportRun> runs;
    for (const QString& path : std::as_const(paths)) {
        try {
            runs.push_back(runReport(path, database, settings));
        } catch (const Error& e) {
            throw Error(named(path, e.message()));
        }
        // A report whose preparation failed is not mailed, nor are the others.
        for (const QString& message : std::as_const(runs.back().errors))
            appendOnce(answer.errors, named(path, message));
    }
    if (request.strict && !answer.errors.isEmpty()) return answer;
    if (exporting) exporting();

    QStringList usedNames;
    for (size_t i = 0; i < runs.size() && (!request.strict || answer.errors.isEmpty()); ++i) {
        const QString& path = paths[static_cast<qsizetype>(i)];
        // Every report of a send gets a folder of its own: two may share a base name.
        const QString folder =
            request.strict ? QDir(request.folder).filePath(QString::number(i + 1)) : request.folder;
        if (!exportRun(runs[i], request, folder, answer, usedNames))
            for (const QString& message : std::as_const(runs[i].errors))
                appendOnce(answer.errors, named(path, message));
    }
    for (size_t i = 0; i < runs.size(); ++i)
        for (const QString& line : std::as_const(runs[i].warnings))
            appendOnce(answer.warnings, QFileInfo(runs[i].templatePath).fileName() + u": "_s + line);
    return answer;
}

} // namespace varnelo::report
