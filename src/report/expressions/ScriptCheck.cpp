// What of a template's script the engine does not run, for `varneloctl check`: members of report
// objects it does not know, object creation, classes and routines of the designer's runtime.
#include "common/Error.h"
#include "report/expressions/Script.h"
#include "report/template/TemplateCheck.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

enum class Family { Memo, Band, View, CrossTab, Chart, Control, Report, Engine, Unknown };

Family familyOf(const QString& className) {
    const QString c = className.toLower();
    if (c == u"tfrxmemoview" || c == u"tfrxsysmemoview" || c == u"tfrxdmpmemoview") return Family::Memo;
    if (c == u"report" || c == u"tfrxreport") return Family::Report;
    if (c == u"engine") return Family::Engine;
    static const QSet<QString> bands = {
        u"tfrxreporttitle"_s,  u"tfrxreportsummary"_s, u"tfrxpageheader"_s,    u"tfrxpagefooter"_s,
        u"tfrxcolumnheader"_s, u"tfrxcolumnfooter"_s,  u"tfrxheader"_s,        u"tfrxfooter"_s,
        u"tfrxmasterdata"_s,   u"tfrxdetaildata"_s,    u"tfrxsubdetaildata"_s, u"tfrxdataband4"_s,
        u"tfrxdataband5"_s,    u"tfrxdataband6"_s,     u"tfrxgroupheader"_s,   u"tfrxgroupfooter"_s,
        u"tfrxchild"_s,        u"tfrxoverlay"_s,
    };
    if (bands.contains(c)) return Family::Band;
    static const QSet<QString> views = {u"tfrxlineview"_s,     u"tfrxshapeview"_s,     u"tfrxpictureview"_s,
                                        u"tfrxbarcodeview"_s,  u"tfrxbarcode2dview"_s, u"tfrxgradientview"_s,
                                        u"tfrxcheckboxview"_s, u"tfrxdmplineview"_s};
    if (views.contains(c)) return Family::View;
    if (c == u"tfrxcrossview" || c == u"tfrxdbcrossview") return Family::CrossTab;
    if (c == u"tfrxchartview") return Family::Chart;
    if (c.startsWith(u"tfrx") && (c.endsWith(u"control") || c == u"tfrxdialogpage")) return Family::Control;
    return Family::Unknown;
}

} // namespace

bool scriptMemberSupported(const QString& className, const QString& memberPath) {
    static const QSet<QString> common = {u"visible"_s, u"height"_s, u"width"_s,
                                         u"left"_s,    u"top"_s,    u"name"_s};
    static const QSet<QString> colours = {u"color"_s,       u"fill.backcolor"_s, u"frame.typ"_s,
                                          u"frame.color"_s, u"frame.width"_s,    u"fill"_s,
                                          u"frame"_s};
    static const QSet<QString> memo = {u"text"_s,      u"memo"_s,       u"memo.text"_s, u"value"_s,
                                       u"font"_s,      u"font.color"_s, u"font.size"_s, u"font.style"_s,
                                       u"font.name"_s, u"lines"_s,      u"lines.text"_s};
    static const QSet<QString> report = {u"variables"_s};
    static const QSet<QString> engine = {u"cury"_s,      u"pageno"_s,    u"totalpages"_s, u"finalpass"_s,
                                         u"showband"_s,  u"newpage"_s,   u"addanchor"_s,  u"getanchorpage"_s,
                                         u"freespace"_s, u"newcolumn"_s, u"curline"_s,    u"curcolumn"_s};
    static const QSet<QString> chart = {u"addseries"_s, u"series"_s, u"series.count"_s, u"seriescount"_s,
                                        u"clearseries"_s};
    // a chart's series, a TStringList or TList, a dialog control's items: what a variable holds
    static const QSet<QString> held = {
        u"add"_s,     u"addxy"_s,  u"clear"_s,   u"count"_s,    u"title"_s, u"coloreachpoint"_s,
        u"strings"_s, u"items"_s,  u"indexof"_s, u"sorted"_s,   u"text"_s,  u"free"_s,
        u"delete"_s,  u"insert"_s, u"sort"_s,    u"exchange"_s, u"remove"_s};
    static const QSet<QString> control = {u"checked"_s,     u"enabled"_s,     u"visible"_s,    u"itemindex"_s,
                                          u"text"_s,        u"caption"_s,     u"items"_s,      u"items.add"_s,
                                          u"items.clear"_s, u"items.count"_s, u"items.text"_s, u"name"_s,
                                          u"date"_s,        u"time"_s,        u"lines"_s};
    const QString m = memberPath.toLower();
    switch (familyOf(className)) {
    case Family::Memo:
        return common.contains(m) || colours.contains(m) || memo.contains(m);
    case Family::Band:
        return common.contains(m) || m == u"color" || m == u"fill.backcolor" || m == u"fill";
    case Family::View:
        return common.contains(m) || colours.contains(m) || m == u"text" || m == u"filelink";
    case Family::CrossTab:
        return common.contains(m) || m == u"addvalue";
    case Family::Chart:
        return m == u"visible" || m == u"name" || chart.contains(m);
    case Family::Control:
        return control.contains(m);
    case Family::Report:
        return report.contains(m);
    case Family::Engine:
        return engine.contains(m);
    case Family::Unknown:
        // Sender, a variable, a with object: any member some object kind has
        return common.contains(m) || colours.contains(m) || memo.contains(m) || m == u"filelink" ||
               m == u"addvalue" || held.contains(m) || control.contains(m) || chart.contains(m) ||
               engine.contains(m);
    }
    return false;
}

QStringList unsupportedScriptFeatures(const Template& t) {
    if (isDefaultScript(t.scriptText)) return {};
    Script script;
    try {
        script = Script::parse(t.scriptText);
    } catch (const Error& e) {
        return {u"Script: does not parse, not run: "_s + e.message()};
    }
    QHash<QString, QString> classes; // lower-case object name -> class
    for (const ReportPage& p : t.pages) {
        classes.insert(p.name.toLower(), u"TfrxReportPage"_s);
        for (const ReportObject& o : p.objects)
            classes.insert(o.name.toLower(), o.className);
        for (const Band& b : p.bands) {
            classes.insert(b.name.toLower(), b.className);
            for (const ReportObject& o : b.objects)
                classes.insert(o.name.toLower(), o.className);
        }
    }
    for (const DialogPage& d : t.dialogs) {
        classes.insert(d.name.toLower(), u"TfrxDialogPage"_s);
        for (const DialogControl& c : d.controls)
            classes.insert(c.name.toLower(), c.className);
    }
    classes.insert(u"report"_s, u"Report"_s);
    classes.insert(u"engine"_s, u"Engine"_s);
    QStringList lines;
    for (const Script::Use& u : script.uses()) {
        const QString at = u" (line %1)"_s.arg(u.line);
        switch (u.kind) {
        case Script::Use::Kind::Create:
            lines.append(u"Script: creates objects at run time (%1.Create), not run"_s.arg(u.name) + at);
            break;
        case Script::Use::Kind::Type:
            if (!u.name.startsWith(u"Tfrx"_s, Qt::CaseInsensitive) &&
                u.name.compare(u"TStringList"_s, Qt::CaseInsensitive) != 0 &&
                u.name.compare(u"TList"_s, Qt::CaseInsensitive) != 0)
                lines.append(u"Script: class %1 not supported"_s.arg(u.name) + at);
            break;
        case Script::Use::Kind::Call:
            if (u.name.compare(u"Set"_s, Qt::CaseInsensitive) != 0 &&
                u.name.compare(u"Get"_s, Qt::CaseInsensitive) != 0)
                lines.append(u"Script: routine %1 not supported"_s.arg(u.name) + at);
            break;
        case Script::Use::Kind::Member: {
            const QString cls = classes.value(u.receiver.toLower());
            if (!scriptMemberSupported(cls, u.name)) {
                const QString who = u.receiver.isEmpty() ? QString() : u.receiver + u'.';
                const QString kind = cls.isEmpty() ? QString() : u" of "_s + cls;
                lines.append(u"Script: member %1%2%3 not supported"_s.arg(who, u.name, kind) + at);
            }
            break;
        }
        }
    }
    return lines;
}

} // namespace varnelo::report
