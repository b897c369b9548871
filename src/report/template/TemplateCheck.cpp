#include "report/template/TemplateCheck.h"

#include "report/template/BarType.h"

#include <QImage>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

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
    case ObjectKind::Chart:
        return u"Chart "_s + label + u": drawn as an empty frame"_s;
    case ObjectKind::CrossTab:
        return u"Cross-tab "_s + label + u": not supported, drawn as an empty frame"_s;
    case ObjectKind::RichText:
        return u"Rich text "_s + label + u": drawn as plain text"_s;
    case ObjectKind::Table:
        return u"Table "_s + label + u": not supported, drawn as an empty frame"_s;
    case ObjectKind::Ole:
        return u"OLE object "_s + label + u": not supported, drawn as an empty frame"_s;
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
    for (const QString& name : t.dialogPages)
        lines.append(u"Dialog page \"%1\": dialog forms are not shown"_s.arg(name));
    for (const DataComponent& d : t.dataComponents) {
        if (d.kind == DataComponent::Kind::OtherQuery)
            lines.append(
                u"Query \"%1\" (%2): its driver is not available; it runs on the default connection"_s.arg(
                    d.name, d.className));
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
    return lines;
}

} // namespace varnelo::report
