// A report job run in this process: what the report program does with the job it is given.
#include "report/export/ReportJobRun.h"

#include "common/Error.h"
#include "report/export/ReportRun.h"
#include "report/expressions/Script.h"
#include "report/layout/StaticTextCheck.h"
#include "report/template/TemplateCheck.h"
#include "report/template/TemplateReader.h"
#include "reportdb/ReportDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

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

QStringList templateProblems(const QString& path) {
    const Template t = loadTemplate(path);
    if (!t.loaded) throw Error(u"Cannot open file \"%1\". The file does not exist."_s.arg(path));
    return unsupportedScriptFeatures(t) + unsupportedFeatures(t) + missingCharacterLines(t);
}

ReportAnswer runReportRequest(const ReportRequest& request, const std::function<void()>& exporting) {
    ReportAnswer answer;
    if (request.check) {
        answer.problems = templateProblems(request.templatePaths.value(0));
        return answer;
    }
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
