// The script's view of the Engine, of charts (series added and filled at run time) and of dialog
// controls, which a scheduled run never shows: a control holds what the script sets, and its events
// run as the form would run them when the report starts.
#include "report/layout/EngineScript.h"
#include "report/layout/EngineState.h"
#include "report/template/Chart.h"
#include "report/template/TemplateReader.h"

using namespace Qt::StringLiterals;

namespace varnelo::report::engine {

namespace {

[[noreturn]] void unknownMember(const QString& name) {
    throw Error(u"Bilinmeyen üye: %1"_s.arg(name));
}

// The chart series kinds in the format's order (csLine = 0 ...); csFastLine draws as a line.
std::optional<ChartSeries::Kind> seriesKind(qint64 n) {
    using K = ChartSeries::Kind;
    static const std::optional<K> kinds[] = {K::Line,     K::Area, K::Point, K::Bar,
                                             K::HorizBar, K::Pie,  {},       K::Line};
    if (n < 0 || n >= qint64(std::size(kinds))) return std::nullopt;
    return kinds[n];
}

// clTeeColor: the series' own colour; a point of another colour is not drawn that way.
constexpr qint64 kSeriesColour = 0x20000000;

} // namespace

// ---------------------------------------------------------------------------------------------
// Engine

QVariant ScriptBridge::engineMember(const QString& m) {
    if (std::optional<QVariant> v = m_engine.engineMember(m)) return *v;
    if (m == u"newpage" || m == u"newcolumn") return *engineCall(ScriptRef{1, SelfPart}, m, {});
    unknownMember(m);
}

std::optional<QVariant> ScriptBridge::engineCall(const ScriptRef&, const QString& m,
                                                 const QVariantList& args) {
    if (m == u"newpage" && args.isEmpty()) {
        m_engine.newPage();
        return QVariant();
    }
    if (m == u"newcolumn" && args.isEmpty()) {
        if (m_engine.m_pageOpen) m_engine.breakColumnOrPage();
        return QVariant();
    }
    return m_engine.method(u"Engine"_s, m, args);
}

// ---------------------------------------------------------------------------------------------
// Charts

// What the script does to a chart goes into the run's record of it (ChartRun), never into the
// template: charts printed so far keep what they printed with.
QVariant ScriptBridge::chartMember(ReportObject& o, const ScriptRef& self, const QString& m) {
    ChartRun& run = m_engine.chartRun(o);
    const std::vector<ChartSeries>& series = run.current(*o.chart());
    if (self.part == SelfPart) {
        if (m == u"series") return QVariant::fromValue(ScriptRef{self.object, SeriesListPart});
        if (m == u"seriescount") return qint64(series.size());
        if (m == u"visible") return o.visible;
        if (m == u"name") return o.name;
        unknownMember(m);
    }
    if (self.part == SeriesListPart && m == u"count") return qint64(series.size());
    const size_t i = size_t(self.part - SeriesPart);
    if (self.part < SeriesPart || i >= series.size()) unknownMember(m);
    if (m == u"count") {
        const std::vector<ChartPoint>* given = run.givenPoints(i);
        return qint64(given ? given->size() : 0);
    }
    if (m == u"title") return series[i].title;
    if (m == u"coloreachpoint") return series[i].colorEachPoint;
    unknownMember(m);
}

void ScriptBridge::setChartMember(ReportObject& o, const ScriptRef& self, const QString& m,
                                  const QVariant& v) {
    ChartRun& run = m_engine.chartRun(o);
    std::vector<ChartSeries>& series = run.series(*o.chart());
    const size_t i = size_t(self.part - SeriesPart);
    if (self.part < SeriesPart || i >= series.size()) unknownMember(m);
    const FormatSettings& fs = m_engine.formatSettings();
    if (m == u"title") {
        series[i].title = value::toString(v, fs);
    } else if (m == u"coloreachpoint") {
        series[i].colorEachPoint = value::toBool(v, fs);
    } else {
        unknownMember(m);
    }
}

std::optional<QVariant> ScriptBridge::chartCall(ReportObject& o, const ScriptRef& self, const QString& m,
                                                const QVariantList& args) {
    const FormatSettings& fs = m_engine.formatSettings();
    ChartRun& run = m_engine.chartRun(o);
    if (self.part == SelfPart) {
        if (m == u"addseries") {
            if (args.size() != 1) throw Error(u"AddSeries bir seri türü bekler (csBar...)"_s);
            const std::optional<ChartSeries::Kind> kind = seriesKind(value::toInt(args[0], fs));
            if (!kind) throw Error(u"Bu seri türü çizilemiyor: %1"_s.arg(value::toString(args[0], fs)));
            const size_t added = run.addSeries(*o.chart(), *kind);
            return QVariant::fromValue(ScriptRef{self.object, SeriesPart + int(added)});
        }
        if (m == u"clearseries" && args.isEmpty()) {
            run.series(*o.chart()).clear();
            return QVariant();
        }
        return std::nullopt;
    }
    const size_t i = size_t(self.part - SeriesPart);
    const size_t count = run.current(*o.chart()).size();
    if (self.part < SeriesPart || i >= count) return std::nullopt;
    const auto colour = [&](const QVariantList& a, qsizetype at) {
        if (a.size() > at && value::toInt(a[at], fs) != kSeriesColour)
            throw Error(u"Noktaya kendi rengi verilemiyor; seri rengi kullanılır"_s);
    };
    // The script's points come after those the series' data gives.
    const auto added = [&] { return qint64(run.givenPoints(i)->size() - 1); };
    if (m == u"add" && args.size() >= 1 && args.size() <= 3) {
        // Add(Value, Label, Colour)
        colour(args, 2);
        run.addPoint(
            i, {args.size() > 1 ? value::toString(args[1], fs) : QString(), value::toDouble(args[0], fs)});
        return added();
    }
    if (m == u"addxy" && args.size() >= 2 && args.size() <= 4) {
        // AddXY(X, Y, Label, Colour): the label names the point, else X does
        colour(args, 3);
        const QString label = args.size() > 2 && !value::toString(args[2], fs).isEmpty()
                                  ? value::toString(args[2], fs)
                                  : value::toString(args[0], fs);
        run.addPoint(i, {label, value::toDouble(args[1], fs)});
        return added();
    }
    if (m == u"clear" && args.isEmpty()) {
        run.clear(i);
        return QVariant();
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Dialog controls

QVariant ScriptBridge::controlMember(const Target& t, const ScriptRef& self, const QString& m) {
    if (t.kind == Target::Kind::Dialog) {
        if (m == u"name") return t.dialog->name;
        if (m == u"caption") return t.dialog->caption;
        unknownMember(m);
    }
    const DialogControl& c = *t.control;
    if (self.part == ItemsPart) {
        const QStringList items = c.property(u"Items").value_or(QString()).toString().split(u'\n');
        if (m == u"count") return qint64(items.size() == 1 && items[0].isEmpty() ? 0 : items.size());
        if (m == u"text") return items.join(u"\r\n"_s);
        unknownMember(m);
    }
    if (m == u"items") return QVariant::fromValue(ScriptRef{self.object, ItemsPart});
    if (std::optional<QVariant> v = c.property(m, m_engine.m_settings.now)) return *v;
    unknownMember(m);
}

void ScriptBridge::setControlMember(const Target& t, const ScriptRef& self, const QString& m,
                                    const QVariant& v) {
    if (t.kind != Target::Kind::Control || self.part != SelfPart) unknownMember(m);
    DialogControl& c = *t.control;
    const FormatSettings& fs = m_engine.formatSettings();
    static const QHash<QString, QString> names = {
        {u"checked"_s, u"Checked"_s},     {u"enabled"_s, u"Enabled"_s}, {u"visible"_s, u"Visible"_s},
        {u"itemindex"_s, u"ItemIndex"_s}, {u"text"_s, u"Text"_s},       {u"caption"_s, u"Caption"_s},
    };
    const auto it = names.constFind(m);
    if (it == names.cend()) unknownMember(m);
    QString stored;
    if (m == u"checked" || m == u"enabled" || m == u"visible")
        stored = value::toBool(v, fs) ? u"True"_s : u"False"_s;
    else if (m == u"itemindex")
        stored = QString::number(value::toInt(v, fs));
    else
        stored = value::toString(v, fs);
    const bool changed = c.attributes.value(*it) != stored;
    c.attributes.insert(*it, stored);
    if (m == u"checked") c.attributes.remove(u"State"_s);
    // A check box or radio button set to another state runs its OnClick, as on the form.
    if (m == u"checked" && changed)
        if (QString h = handler(c.attributes, u"OnClick"_s); !h.isEmpty()) fire(h, &c);
}

std::optional<QVariant> ScriptBridge::controlCall(const Target& t, const ScriptRef& self, const QString& m,
                                                  const QVariantList& args) {
    if (t.kind != Target::Kind::Control || self.part != ItemsPart) return std::nullopt;
    DialogControl& c = *t.control;
    QString items = attr::toText(c.attributes.value(u"Items.Text"_s));
    if (m == u"add" && args.size() == 1) {
        if (!items.isEmpty() && !items.endsWith(u'\n')) items += u"\r\n"_s;
        items += value::toString(args[0], m_engine.formatSettings()) + u"\r\n"_s;
        c.attributes.insert(u"Items.Text"_s, items);
        return QVariant();
    }
    if (m == u"clear" && args.isEmpty()) {
        c.attributes.insert(u"Items.Text"_s, QString());
        return QVariant();
    }
    return std::nullopt;
}

void ScriptBridge::runDialogs() {
    for (DialogPage& d : m_template.dialogs) {
        if (QString h = handler(d.attributes, u"OnActivate"_s); !h.isEmpty()) fire(h, &d);
        // The form closes with its OK button (ModalResult mrOk).
        for (DialogControl& c : d.controls) {
            const QString result = c.attributes.value(u"ModalResult"_s).trimmed();
            if (result != u"1"_s && result.compare(u"mrOk"_s, Qt::CaseInsensitive) != 0) continue;
            if (QString h = handler(c.attributes, u"OnClick"_s); !h.isEmpty()) fire(h, &c);
            break;
        }
    }
}

} // namespace varnelo::report::engine
