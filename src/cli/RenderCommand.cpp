// varneloctl render: a report template prepared and exported as the mail sending would, the
// files written printed one per line. varneloctl check: what a template uses that we skip, and
// characters of its texts no installed font has.
#include "cli/RenderCommand.h"

#include "app/Shell.h"
#include "cli/Options.h"
#include "cli/StreamPrompter.h"
#include "mailing/ReportProcess.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace varnelo::cli {

namespace {

// The engine makes an empty report of a path that names no file; printed as a PDF with exit 0,
// a typing error would pass for a report.
void requireTemplateFile(const QString& path) {
    if (!QFileInfo(path).isFile())
        throw Error(u"Cannot open file \"%1\". The file does not exist."_s.arg(path));
}

} // namespace

QString RenderCommand::description() const {
    return u"TEMPLATE [--format pdf|xls|html] [--constr STRING | --dir DIR] [--out DIR]  prepare and export a report"_s;
}

int RenderCommand::execute(const QStringList& arguments, Io io) {
    const QCommandLineOption format(u"format"_s, u"Export format: pdf, xls or html."_s, u"FORMAT"_s,
                                    u"pdf"_s);
    const QCommandLineOption constr(u"constr"_s, u"Report database connection string."_s, u"STRING"_s);
    const QCommandLineOption out(u"out"_s, u"Folder for the files (default: the private temporary folder)."_s,
                                 u"DIR"_s);
    Options options(*this, {format, constr, out}, Options::Json::No);
    options.parse(arguments);
    const QString templatePath = options.positional(1).constFirst();
    const QString kind = options.parser().value(format).toLower();
    if (kind != u"pdf"_s && kind != u"xls"_s && kind != u"html"_s)
        throw UsageError(u"Unknown format \"%1\"; supported: pdf, xls, html"_s.arg(kind));
    requireTemplateFile(templatePath);

    // Made before the report runs, so a folder that cannot be made costs no database work.
    const QString folder = options.parser().value(out);
    if (!folder.isEmpty() && !QDir().mkpath(folder))
        throw Error(u"Cannot create the folder \"%1\" for --out."_s.arg(QDir::toNativeSeparators(folder)));

    StreamPrompter prompter(io.err);
    report::ReportRequest request;
    request.templatePaths = {templatePath};
    request.form = kind == u"xls"_s    ? report::ExportForm::Xls
                   : kind == u"html"_s ? report::ExportForm::Html
                                       : report::ExportForm::Pdf;
    request.folder = folder;
    request.strict = false;
    mailing::ReportLimits limits;
    if (options.parser().isSet(constr)) {
        request.connectionString = options.parser().value(constr);
    } else {
        app::Shell shell(folders(options.dir()), prompter);
        request.connectionString = shell.readSetting(u"DB"_s, u"ConStr"_s);
        request.datePattern = shell.dateTimeText().datePattern();
        request.timePattern = shell.dateTimeText().timePattern();
        limits = mailing::reportLimitsFor(shell);
    }

    // In a report process of its own, within the limits a send has.
    const report::ReportAnswer answer = mailing::ReportProcess(limits).run(request);
    // The files (an HTML document, then its pictures), then what went wrong.
    for (const QString& path : answer.attachments)
        io.out << path << Qt::endl;
    if (!answer.errors.isEmpty()) {
        io.out.flush();
        prompter.showEngineErrors(answer.errors);
        return 1;
    }
    return 0;
}

QString CheckCommand::description() const {
    return u"TEMPLATE  list what a template uses that is not supported"_s;
}

int CheckCommand::execute(const QStringList& arguments, Io io) {
    Options options(*this, {}, Options::Json::No);
    options.parse(arguments);
    const QString path = options.positional(1).constFirst();
    requireTemplateFile(path);
    // Read by the report program like any template: one that crashes the reader costs only it.
    report::ReportRequest request;
    request.templatePaths = {path};
    request.check = true;
    const report::ReportAnswer answer = mailing::ReportProcess(mailing::ReportLimits{}).run(request);
    if (!answer.errors.isEmpty()) throw Error(answer.errors.join(u'\n'));
    const QStringList& lines = answer.problems;
    for (const QString& line : lines)
        io.out << line << '\n';
    io.out.flush();
    return lines.isEmpty() ? 0 : 1;
}

} // namespace varnelo::cli
