#include "report/template/TemplateCheck.h"

#include "report/template/BarType.h"
#include "report/template/Chart.h"
#include "report/template/CrossTab.h"
#include "report/template/RichText.h"
#include "report/template/TemplateReader.h"

#include <algorithm>
#include <QImage>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

// What of a chart is not drawn, one clause per fault; empty when all of it is.
bool hasBand(const Template& t, const QString& name) {
    return std::any_of(t.pages.begin(), t.pages.end(), [&](const ReportPage& p) { return p.findBand(name); });
}

// A script that adds series (AddSeries) fills a chart the template leaves empty.
bool scriptAddsSeries(const Template& t) {
    return t.scriptText.contains(u"AddSeries"_s, Qt::CaseInsensitive);
}

QString chartLines(const Template& t, const ChartData& c, const QString& label) {
    if (!c.streamRead) return label + u": its stored chart cannot be read, drawn as an empty frame"_s;
    QStringList faults;
    if (c.series.empty() && !scriptAddsSeries(t))
        faults << u"no series in the template and no script to add them, drawn empty"_s;
    for (const ChartSeries& s : c.series) {
        const QString name = s.name.isEmpty() ? s.className : s.name;
        if (s.kind == ChartSeries::Kind::Other)
            faults << u"series \"%1\" (%2) not supported, not drawn"_s.arg(name, s.className);
        else if (s.source == ChartSeries::Source::Other)
            faults << u"series \"%1\": data type %2 not supported, drawn empty"_s.arg(name, s.dataType);
        else if (s.source == ChartSeries::Source::Band && !hasBand(t, s.dataBand))
            faults << u"series \"%1\": its data band \"%2\" is not found, drawn empty"_s.arg(name,
                                                                                             s.dataBand);
        if (s.marksVisible && s.marks == ChartSeries::Marks::Other)
            faults << u"series \"%1\": marks style %2 not supported, its marks show values"_s.arg(
                name, s.marksStyle);
    }
    for (const QString& property : c.unhonoured)
        faults << property + u" not honoured"_s;
    if (c.view3D) faults << u"3D depth ignored, drawn flat"_s;
    return faults.isEmpty() ? QString() : label + u": "_s + faults.join(u"; "_s);
}

QString objectLine(const Template& t, const ReportObject& o, const QString& where) {
    const QString label = u"\"%1\" (%2) on %3"_s.arg(o.name, o.className, where);
    switch (o.kind) {
    case ObjectKind::Barcode:
        if (!isSupportedBarType(o.barcode()->barType))
            return u"Barcode "_s + label + u": bar type "_s + o.barcode()->barType +
                   u" not supported, drawn as its frame and text"_s;
        return {};
    case ObjectKind::Subreport:
        if (!t.findPage(o.subreport()->page))
            return u"Sub-report "_s + label + u": page \""_s + o.subreport()->page + u"\" not found"_s;
        return {};
    case ObjectKind::Picture: {
        const PictureData& p = *o.picture();
        if (p.storedAs.isEmpty() || !p.image().isNull()) return {};
        const QString form = p.format.isEmpty() ? p.storedAs : p.storedAs + u", "_s + p.format;
        return u"Picture "_s + label + u": its stored image ("_s + form + u") cannot be read, not drawn"_s;
    }
    case ObjectKind::Memo:
        if (o.memo()->dotMatrix && attr::toInt(o.attributes.value(u"FontStyle"_s), 0) &
                                       (dot_matrix::Superscript | dot_matrix::Subscript))
            return u"Dot-matrix memo "_s + label + u": superscript and subscript print at the normal size"_s;
        return {};
    case ObjectKind::Chart:
        return chartLines(t, *o.chart(), u"Chart "_s + label);
    case ObjectKind::CrossTab:
        if (o.crossTab && !o.crossTab->dataBound && isDefaultScript(t.scriptText))
            return u"Cross-tab "_s + label +
                   u": its values come from a script, and the report has none; printed empty"_s;
        return {};
    case ObjectKind::RichText:
        if (!o.memo())
            return u"Rich text "_s + label +
                   u": it stores no RTF that can be read, drawn as an empty frame"_s;
        if (o.memo()->rich && !o.memo()->rich->unsupported.isEmpty())
            return u"Rich text "_s + label + u": drawn without its "_s +
                   o.memo()->rich->unsupported.join(u", "_s);
        return {};
    case ObjectKind::Table:
        return u"Table "_s + label + u": it has no columns or rows, drawn as an empty frame"_s;
    case ObjectKind::Ole: {
        const PictureData* p = o.picture();
        if (p && !p->image().isNull()) return {};
        if (p && (p->format == u"emf"_s || p->format == u"wmf"_s))
            return u"OLE object "_s + label + u": its preview is a metafile ("_s + p->format +
                   u"), drawn as an empty frame"_s;
        return u"OLE object "_s + label +
               u": it stores no preview picture that can be read, drawn as an empty frame"_s;
    }
    case ObjectKind::Other:
        return u"Object "_s + label + u": unknown kind, drawn as an empty frame"_s;
    default:
        return {};
    }
}

} // namespace

bool isDefaultScript(const QString& script) {
    QString compact;
    for (const QChar c : script)
        if (!c.isSpace()) compact.append(c.toLower());
    return compact.isEmpty() || compact == u"beginend."_s;
}

QStringList unsupportedFeatures(const Template& t) {
    QStringList lines;
    // Dialogs are not shown: their controls keep the values they were drawn with or the script
    // sets, and nobody clicks. What runs: the OK button's OnClick as the form closes, and a check
    // box's or radio button's when the script changes Checked.
    const auto runs = [](const DialogControl& c, const QString& event) {
        if (event != u"OnClick") return false;
        const QString result = c.attributes.value(u"ModalResult"_s).trimmed();
        return result == u"1" || result.compare(u"mrOk"_s, Qt::CaseInsensitive) == 0 ||
               c.className.contains(u"CheckBox"_s, Qt::CaseInsensitive) ||
               c.className.contains(u"RadioButton"_s, Qt::CaseInsensitive);
    };
    for (const DialogPage& page : t.dialogs)
        for (const DialogControl& c : page.controls)
            for (auto it = c.attributes.cbegin(); it != c.attributes.cend(); ++it)
                if (it.key().startsWith(u"On"_s) && it.key().size() > 2 && it.key()[2].isUpper() &&
                    !it.value().isEmpty() && !runs(c, it.key()))
                    lines.append(u"Dialog control \"%1\" (%2) on dialog page \"%3\": %4 is not run"_s.arg(
                        c.name, c.className, page.name, it.key()));
    // Data sets the host program bound in the designer: nothing here fills them.
    for (const DataSetRef& ref : t.datasets) {
        const QStringView shortName = QStringView(ref.dataSet).mid(ref.dataSet.lastIndexOf(u'.') + 1);
        const DataComponent* c = t.findDataComponent(shortName);
        if (!c) c = t.findDataComponent(ref.dataSetName);
        if (!c || !c->isQueryOrTable())
            lines.append(
                u"Data set \"%1\": listed by the template, defined by none of its queries or tables; "
                u"the report stops with an error where it is used"_s.arg(
                    ref.dataSetName.isEmpty() ? ref.dataSet : ref.dataSetName));
    }
    for (const DataComponent& d : t.dataComponents) {
        if (d.kind == DataComponent::Kind::OtherQuery)
            lines.append(
                u"Query \"%1\" (%2): its driver is not available; it runs on the default connection"_s.arg(
                    d.name, d.className));
        else if (d.kind == DataComponent::Kind::OtherTable)
            lines.append(
                u"Table \"%1\" (%2): its driver is not available; it is read from the default connection"_s
                    .arg(d.name, d.className));
        else if (d.kind == DataComponent::Kind::Other && d.className.endsWith(u"Database"_s))
            lines.append(u"Database \"%1\" (%2, driver \"%3\"): its driver is not available; its queries "
                         u"run on the default connection"_s.arg(d.name, d.className,
                                                                d.attributes.value(u"DriverName"_s)));
        const QString master = d.attributes.value(u"Master"_s);
        if (d.isQueryOrTable() && !master.isEmpty()) {
            const DataComponent* m = t.findDataComponent(master);
            const bool table =
                d.kind == DataComponent::Kind::AdoTable || d.kind == DataComponent::Kind::OtherTable;
            if (!m || !m->isQueryOrTable())
                lines.append(u"%1 \"%2\" (%3): its master \"%4\" is not found; %5"_s.arg(
                    table ? u"Table"_s : u"Query"_s, d.name, d.className, master,
                    table ? u"all its rows are read"_s : u"its parameters keep their own values"_s));
        }
    }
    for (const ReportPage& p : t.pages) {
        const QString pageLabel = u"page \"%1\""_s.arg(p.name);
        for (const ReportObject& o : p.objects)
            if (QString line = objectLine(t, o, pageLabel); !line.isEmpty()) lines.append(line);
        for (const Band& b : p.bands) {
            const QString bandLabel = u"band \"%1\""_s.arg(b.name);
            if (b.kind == BandKind::Other)
                lines.append(u"Band \"%1\" (%2) on %3: unknown band kind, not printed"_s.arg(
                    b.name, b.className, pageLabel));
            for (const ReportObject& o : b.objects)
                if (QString line = objectLine(t, o, bandLabel); !line.isEmpty()) lines.append(line);
        }
    }
    lines += unhonouredProperties(t);
    return lines;
}

} // namespace varnelo::report
