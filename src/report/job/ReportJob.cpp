#include "report/job/ReportJob.h"

#include "common/Error.h"

#include <QJsonArray>
#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace varnelo::report {

Q_LOGGING_CATEGORY(lcReport, "varnelo.report", QtInfoMsg)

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
        {u"check"_s, check},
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
    request.check = json.value(u"check"_s).toBool(false);
    return request;
}

QJsonObject ReportAnswer::toJson() const {
    QJsonArray html;
    for (const QStringList& files : htmlReports)
        html.append(toArray(files));
    return QJsonObject{{u"attachments"_s, toArray(attachments)},
                       {u"html"_s, html},
                       {u"warnings"_s, toArray(warnings)},
                       {u"errors"_s, toArray(errors)},
                       {u"problems"_s, toArray(problems)}};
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
    answer.problems = stringList(json.value(u"problems"), "problems");
    return answer;
}

} // namespace varnelo::report
