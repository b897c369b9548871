// Properties public templates set that the engine reads past: one row each, saying what happens
// instead, for `varneloctl check`. A row goes when the engine learns its property.
#include "report/template/TemplateCheck.h"
#include "report/template/TemplateReader.h"

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

// Where a property sits.
enum class On { Report, Page, Band, DataBand, KeepsFooter, ChildBand, Memo, Picture, Subreport };

struct Row {
    On on;
    const char* property;
    bool (*asks)(const QString& value); // the value that asks for what the engine does not do
    const char* instead;
};

bool isTrue(const QString& v) {
    return attr::toBool(v, false);
}
bool isFalse(const QString& v) {
    return !v.isEmpty() && !attr::toBool(v, true);
}
bool notEmpty(const QString& v) {
    return !v.trimmed().isEmpty();
}
bool notZero(const QString& v) {
    return attr::toNumber(v, 0) != 0;
}

const Row kRows[] = {
    {On::Report, "EngineOptions.PrintIfEmpty", isFalse, "a report without data is made all the same"},
    {On::Page, "PrintIfEmpty", isFalse, "printed even when its data is empty"},
    {On::Page, "DataSet", notEmpty, "printed once, not once per row of its data set"},
    {On::Page, "TitleBeforeHeader", isFalse, "the report title still prints above the page header"},
    {On::Page, "MirrorMargins", isTrue, "even pages keep the margins of odd ones"},
    {On::Page, "Frame.Typ", notZero, "no frame is drawn around the page"},
    {On::Band, "KeepChild", isTrue, "its child band may print on the next page, apart from it"},
    {On::DataBand, "KeepHeader", isTrue, "its header may stay at the bottom of a page, without rows"},
    {On::KeepsFooter, "KeepFooter", isTrue, "its footer may print alone at the top of the next page"},
    {On::DataBand, "FooterAfterEach", isTrue,
     "its footer prints once after the last row, not after each row"},
    {On::ChildBand, "ToNRows", notZero, "the child prints once, not until the rows are filled"},
    {On::Memo, "Duplicates", [](const QString& v) { return notEmpty(v) && v.trimmed() != u"dmShow"_s; },
     "a value repeated on the next rows prints on each of them"},
    {On::Memo, "SuppressRepeated", isTrue, "a value repeated on the next rows prints on each of them"},
    {On::Memo, "ExpressionDelimiters",
     [](const QString& v) { return notEmpty(v) && v.trimmed() != u"[,]"_s; },
     "only [ ] mark expressions; text between its own delimiters prints as written"},
    {On::Memo, "Underlines", isTrue, "no lines are ruled under its text"},
    {On::Memo, "ParagraphGap", notZero, "paragraphs get no extra space"},
    {On::Memo, "FlowTo", notEmpty, "text that does not fit is cut, not continued in the memo it names"},
    {On::Picture, "Transparent", isTrue, "its transparent colour is drawn as it is"},
    {On::Subreport, "PrintOnParent", isTrue,
     "its bands print from its place down the page; the parent band does not grow around them"},
};

bool bandMatches(On on, const Band& b) {
    switch (on) {
    case On::Band:
        return true;
    case On::DataBand:
        return b.isDataBand();
    case On::KeepsFooter:
        return b.isDataBand() || b.kind == BandKind::GroupHeader;
    case On::ChildBand:
        return b.kind == BandKind::Child;
    default:
        return false;
    }
}

bool objectMatches(On on, const ReportObject& o) {
    switch (on) {
    case On::Memo:
        return o.kind == ObjectKind::Memo;
    case On::Picture:
        return o.kind == ObjectKind::Picture;
    case On::Subreport:
        return o.kind == ObjectKind::Subreport;
    default:
        return false;
    }
}

template <typename Matches>
void rowsFor(const AttributeMap& attributes, const QString& label, Matches matches, QStringList& lines) {
    for (const Row& row : kRows) {
        if (!matches(row.on)) continue;
        const QString property = QString::fromLatin1(row.property);
        const auto it = attributes.constFind(property);
        if (it != attributes.cend() && row.asks(*it))
            lines.append(
                u"%1: %2 is not honoured; %3"_s.arg(label, property, QString::fromLatin1(row.instead)));
    }
}

void objectRows(const ReportObject& o, const QString& where, QStringList& lines) {
    const QString label = u"Object \"%1\" (%2) on %3"_s.arg(o.name, o.className, where);
    rowsFor(
        o.attributes, label, [&](On on) { return objectMatches(on, o); }, lines);
}

// In a stretched band a memo that grows pushes the objects under it down, unless they say
// ShiftMode smDontShift; the engine grows the memo and leaves the others where they are.
void shiftRows(const Band& b, const QString& label, QStringList& lines) {
    if (!b.stretched) return;
    for (const ReportObject& grower : b.objects) {
        const MemoData* m = grower.memo();
        if (!m || m->stretchMode == StretchMode::None || !grower.visible) continue;
        for (const ReportObject& o : b.objects) {
            if (&o == &grower || !o.visible || o.rect.top() < grower.rect.bottom() - 0.5) continue;
            if (o.attributes.value(u"ShiftMode"_s) == u"smDontShift"_s) continue;
            lines.append(u"%1: ShiftMode of \"%2\" is not honoured; it keeps its place when \"%3\" above it "
                         u"grows"_s.arg(label, o.name, grower.name));
            return;
        }
    }
}

} // namespace

QStringList unhonouredProperties(const Template& t) {
    QStringList lines;
    rowsFor(
        t.attributes, u"Report"_s, [](On on) { return on == On::Report; }, lines);
    for (const ReportPage& p : t.pages) {
        const QString pageLabel = u"page \"%1\""_s.arg(p.name);
        rowsFor(
            p.attributes, u"Page \"%1\""_s.arg(p.name), [](On on) { return on == On::Page; }, lines);
        for (const ReportObject& o : p.objects)
            objectRows(o, pageLabel, lines);
        for (const Band& b : p.bands) {
            const QString label = u"Band \"%1\" (%2) on %3"_s.arg(b.name, b.className, pageLabel);
            rowsFor(
                b.attributes, label, [&](On on) { return bandMatches(on, b); }, lines);
            shiftRows(b, label, lines);
            const QString bandLabel = u"band \"%1\""_s.arg(b.name);
            for (const ReportObject& o : b.objects)
                objectRows(o, bandLabel, lines);
        }
    }
    return lines;
}

} // namespace varnelo::report
