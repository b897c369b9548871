// The script's view of a report run: its objects and bands by name with the members scripts set
// (text, visibility, colours, font, frame, geometry), Report.Variables, and the Engine's position
// and page numbers. A change to an object reaches the items made after it.
#include "report/layout/EngineScript.h"

#include "report/layout/EngineState.h"
#include "report/template/TemplateReader.h"

using namespace Qt::StringLiterals;

namespace varnelo::report::engine {

namespace {

constexpr int Self = SelfPart;

// Colours travel in scripts as the designer's numbers: $00BBGGRR, clNone = $1FFFFFFF.
qint64 colorNumber(const QColor& c) {
    if (!c.isValid() || c.alpha() == 0) return 0x1FFFFFFF;
    return qint64(c.red()) | (qint64(c.green()) << 8) | (qint64(c.blue()) << 16);
}

QColor toQColor(const QVariant& v, attr::ColorRole role, const FormatSettings& s) {
    return attr::toColor(QString::number(value::toInt(v, s)), role, QColor(Qt::transparent));
}

// A set: [fsBold, fsItalic] or fsBold + fsItalic.
int bits(const QVariant& v, const FormatSettings& s) {
    if (v.typeId() != QMetaType::QVariantList) return int(value::toInt(v, s));
    int out = 0;
    for (const QVariant& item : v.toList())
        out |= int(value::toInt(item, s));
    return out;
}

[[noreturn]] void unknownMember(const QString& name) {
    throw Error(u"Bilinmeyen üye: %1"_s.arg(name));
}

} // namespace

ScriptBridge::ScriptBridge(Engine& engine, Template& t, Script s)
    : script(std::move(s)), m_engine(engine), m_template(t) {
    auto add = [&](const QString& name, Target target, const void* address) {
        const int index = int(m_targets.size());
        m_targets.push_back(target);
        if (!name.isEmpty() && !m_byName.contains(name.toLower())) m_byName.insert(name.toLower(), index);
        if (address) m_byAddress.insert(address, index);
    };
    add(u"Report"_s, {Target::Kind::Report}, nullptr);
    add(u"Engine"_s, {Target::Kind::Engine}, nullptr);
    // Non-const access detaches every list now: the addresses the engine compiles stay put.
    // A cross-tab's memos and the shapes in its cells answer to their names too: their handlers
    // change them for the cells printed next. Each cross-tab gets its own copy to change.
    const auto addObject = [&](ReportObject& o) {
        add(o.name, {Target::Kind::Object, &o, nullptr}, &o);
        if (!o.crossTab) return;
        auto own = std::make_shared<CrossTabData>(*o.crossTab);
        for (QList<ReportObject>* memos :
             {&own->cellMemos, &own->cellHeaderMemos, &own->columnMemos, &own->columnTotalMemos,
              &own->cornerMemos, &own->rowMemos, &own->rowTotalMemos})
            for (ReportObject& m : *memos)
                add(m.name, {Target::Kind::Object, &m, nullptr}, &m);
        for (QList<ReportObject>& inside : own->cellChildren)
            for (ReportObject& shape : inside)
                add(shape.name, {Target::Kind::Object, &shape, nullptr}, &shape);
        o.crossTab = std::move(own);
    };
    for (ReportPage& p : t.pages) {
        for (ReportObject& o : p.objects)
            addObject(o);
        for (Band& b : p.bands) {
            add(b.name, {Target::Kind::Band, nullptr, &b}, &b);
            for (ReportObject& o : b.objects)
                addObject(o);
        }
    }
    for (DialogPage& d : t.dialogs) {
        add(d.name, {Target::Kind::Dialog, nullptr, nullptr, nullptr, &d}, &d);
        for (DialogControl& c : d.controls)
            add(c.name, {Target::Kind::Control, nullptr, nullptr, &c, &d}, &c);
    }
}

ExpressionContext& ScriptBridge::context() {
    return m_engine;
}

const ScriptBridge::Target& ScriptBridge::target(const ScriptRef& r) const {
    if (r.object < 0 || size_t(r.object) >= m_targets.size()) throw Error(u"Geçersiz nesne"_s);
    return m_targets[size_t(r.object)];
}

std::optional<QVariant> ScriptBridge::name(const QString& name) {
    if (auto it = m_byName.constFind(name.toLower()); it != m_byName.cend())
        return QVariant::fromValue(ScriptRef{*it, Self});
    const QString key = name.toLower();
    if (m_engine.m_crossCell && key == u"value"_s) return m_engine.m_crossCell->value; // the cell's
    if (key == u"frxglobalvariables") return QVariant::fromValue(ScriptRef{0, GlobalsPart});
    if (values.contains(key)) return m_engine.variable(name);
    if (m_engine.m_variables.contains(key)) return m_engine.variable(name);
    return std::nullopt;
}

QString ScriptBridge::handler(const AttributeMap& attributes, const QString& event) const {
    const QString routine = attributes.value(event).trimmed();
    return !routine.isEmpty() && script.hasRoutine(routine) ? routine : QString();
}

void ScriptBridge::fire(const QString& routine, const void* sender) {
    QVariantList args;
    if (auto it = m_byAddress.constFind(sender); it != m_byAddress.cend())
        args.append(QVariant::fromValue(ScriptRef{*it, Self}));
    try {
        script.call(*this, routine, args);
    } catch (const Error& e) {
        m_engine.addError(e.message());
    }
}

void ScriptBridge::compiled(CompiledObject& co) {
    m_compiled[co.object].push_back(&co);
}

void ScriptBridge::changed(ReportObject& o, bool recompile) {
    auto it = m_compiled.find(&o);
    if (it == m_compiled.end()) return; // compiled later, as it is now
    for (CompiledObject* co : *it) {
        if (recompile) {
            *co = m_engine.compile(o);
        } else {
            co->prototype.fill = o.fill;
            co->prototype.font = o.font;
            co->prototype.frame = o.frame;
            co->prototype.rect = o.rect;
        }
    }
}

CompiledBand* ScriptBridge::compiledBand(const Band* b) const {
    for (PageTree& tree : m_engine.m_trees)
        for (CompiledBand& cb : tree.bands)
            if (cb.band == b) return &cb;
    return nullptr;
}

QVariant ScriptBridge::member(const ScriptRef& self, const QString& name) {
    const Target& t = target(self);
    const QString m = name.toLower();
    switch (t.kind) {
    case Target::Kind::Report:
        if (self.part == Self && m == u"variables")
            return QVariant::fromValue(ScriptRef{self.object, VariablesPart});
        unknownMember(name);
    case Target::Kind::Engine:
        return engineMember(m);
    case Target::Kind::Control:
    case Target::Kind::Dialog:
        return controlMember(t, self, m);
    case Target::Kind::Band: {
        const Band& b = *t.band;
        if (self.part == FillPart && m == u"backcolor") return colorNumber(b.fill);
        if (self.part != Self) unknownMember(name);
        if (m == u"visible") return b.visible;
        if (m == u"height") return b.rect.height();
        if (m == u"width") return b.rect.width();
        if (m == u"top") return b.rect.top();
        if (m == u"left") return b.rect.left();
        if (m == u"name") return b.name;
        if (m == u"color") return colorNumber(b.fill);
        if (m == u"fill") return QVariant::fromValue(ScriptRef{self.object, FillPart});
        unknownMember(name);
    }
    case Target::Kind::Object:
        break;
    }
    if (t.object->chart()) return chartMember(*t.object, self, m);
    const ReportObject& o = *t.object;
    switch (self.part) {
    case FontPart:
        if (m == u"color") return colorNumber(o.font.color);
        if (m == u"size") return o.font.sizePt;
        if (m == u"style") return o.font.style;
        if (m == u"name") return o.font.name;
        unknownMember(name);
    case FramePart:
        if (m == u"typ") return o.frame.sides;
        if (m == u"color") return colorNumber(o.frame.left.color);
        if (m == u"width") return o.frame.left.width;
        unknownMember(name);
    case FillPart:
        if (m == u"backcolor") return colorNumber(o.fill);
        unknownMember(name);
    case MemoPart:
        if (m == u"text" && o.memo()) return o.memo()->text;
        unknownMember(name);
    default:
        break;
    }
    if (m == u"visible") return o.visible;
    if (m == u"name") return o.name;
    if (m == u"height") return o.rect.height();
    if (m == u"width") return o.rect.width();
    if (m == u"top") return o.rect.top();
    if (m == u"left") return o.rect.left();
    if (m == u"color") return colorNumber(o.fill);
    if (m == u"font") return QVariant::fromValue(ScriptRef{self.object, FontPart});
    if (m == u"frame") return QVariant::fromValue(ScriptRef{self.object, FramePart});
    if (m == u"fill") return QVariant::fromValue(ScriptRef{self.object, FillPart});
    if ((m == u"memo" || m == u"lines") && o.memo())
        return QVariant::fromValue(ScriptRef{self.object, MemoPart});
    if (m == u"text") {
        if (o.memo()) return o.memo()->text;
        if (o.barcode()) return o.barcode()->text;
    }
    if (m == u"filelink" && o.picture()) return o.picture()->fileLink;
    if (m == u"value") {
        // the memo's value as it prints now
        auto it = m_compiled.constFind(&o);
        if (it == m_compiled.cend() || it->empty()) return QVariant();
        const CompiledObject& co = *it->front();
        if (!o.dataField.isEmpty())
            return m_engine.field(o.dataSetName.isEmpty() ? o.dataSet : o.dataSetName, o.dataField);
        if (co.isSingle) return co.single.evaluate(m_engine);
        if (o.memo())
            return co.memoText.hasExpressions() ? co.memoText.expand(m_engine, {}, false) : o.memo()->text;
        return QVariant();
    }
    unknownMember(name);
}

void ScriptBridge::setMember(const ScriptRef& self, const QString& name, const QVariant& v) {
    const Target& t = target(self);
    const QString m = name.toLower();
    const FormatSettings& s = m_engine.formatSettings();
    if (t.kind == Target::Kind::Engine && m == u"cury") {
        m_engine.m_y = m_engine.m_bodyTop + value::toDouble(v, s);
        return;
    }
    if (t.kind == Target::Kind::Control || t.kind == Target::Kind::Dialog)
        return setControlMember(t, self, m, v);
    if (t.kind == Target::Kind::Object && t.object->chart() && self.part != Self)
        return setChartMember(*t.object, self, m, v);
    if (t.kind == Target::Kind::Band) {
        Band& b = *t.band;
        if (m == u"visible" && self.part == Self)
            b.visible = value::toBool(v, s);
        else if (m == u"height" && self.part == Self)
            b.rect.setHeight(value::toDouble(v, s));
        else if ((m == u"color" && self.part == Self) || (m == u"backcolor" && self.part == FillPart))
            b.fill = toQColor(v, attr::ColorRole::Fill, s);
        else
            unknownMember(name);
        return;
    }
    if (t.kind != Target::Kind::Object) unknownMember(name);
    ReportObject& o = *t.object;
    bool recompile = false;
    switch (self.part) {
    case FontPart:
        if (m == u"color")
            o.font.color = toQColor(v, attr::ColorRole::Text, s);
        else if (m == u"size")
            o.font.sizePt = value::toDouble(v, s);
        else if (m == u"style")
            o.font.style = bits(v, s);
        else if (m == u"name")
            o.font.name = value::toString(v, s);
        else
            unknownMember(name);
        break;
    case FramePart: {
        if (m == u"typ") {
            o.frame.sides = bits(v, s) & 15;
        } else if (m == u"color" || m == u"width") {
            for (FrameLine* line : {&o.frame.left, &o.frame.right, &o.frame.top, &o.frame.bottom}) {
                if (m == u"color")
                    line->color = toQColor(v, attr::ColorRole::Text, s);
                else
                    line->width = value::toDouble(v, s);
            }
        } else {
            unknownMember(name);
        }
        break;
    }
    case FillPart:
        if (m != u"backcolor") unknownMember(name);
        o.fill = toQColor(v, attr::ColorRole::Fill, s);
        break;
    case MemoPart:
        if (m != u"text" || !o.memo()) unknownMember(name);
        std::get<MemoData>(o.data).text = value::toString(v, s);
        recompile = true;
        break;
    default:
        if (m == u"visible") {
            o.visible = value::toBool(v, s);
        } else if (m == u"color") {
            o.fill = toQColor(v, attr::ColorRole::Fill, s);
        } else if (m == u"height" || m == u"width" || m == u"top" || m == u"left") {
            const double d = value::toDouble(v, s);
            if (m == u"height")
                o.rect.setHeight(d);
            else if (m == u"width")
                o.rect.setWidth(d);
            else if (m == u"top")
                o.rect.moveTop(d);
            else
                o.rect.moveLeft(d);
        } else if (m == u"text" && o.memo()) {
            const QString text = value::toString(v, s);
            if (o.memo()->text == text) return;
            std::get<MemoData>(o.data).text = text;
            recompile = true;
        } else if (m == u"text" && o.barcode()) {
            std::get<BarcodeData>(o.data).text = value::toString(v, s);
            recompile = true;
        } else if (m == u"filelink" && o.picture()) {
            std::get<PictureData>(o.data).fileLink = value::toString(v, s);
            recompile = true;
        } else {
            unknownMember(name);
        }
    }
    changed(o, recompile);
}

std::optional<QVariant> ScriptBridge::call(const ScriptRef* self, const QString& name,
                                           const QVariantList& args) {
    const QString m = name.toLower();
    if (!self) {
        if (m == u"set" && args.size() == 2) {
            setIndex(ScriptRef{0, VariablesPart}, {args[0]}, args[1]);
            return QVariant();
        }
        if (m == u"get" && args.size() == 1) return index(ScriptRef{0, VariablesPart}, {args[0]});
        return std::nullopt;
    }
    const Target& t = target(*self);
    if (t.kind == Target::Kind::Control || t.kind == Target::Kind::Dialog)
        return controlCall(t, *self, m, args);
    if (t.kind == Target::Kind::Object && t.object->chart()) return chartCall(*t.object, *self, m, args);
    if (t.kind == Target::Kind::Object && t.object->kind == ObjectKind::CrossTab && t.object->crossTab &&
        m == u"addvalue") {
        if (args.size() != 3) throw Error(u"AddValue üç liste bekler: satırlar, sütunlar, hücreler"_s);
        const auto list = [](const QVariant& v) {
            return v.typeId() == QMetaType::QVariantList ? v.toList() : QVariantList{v};
        };
        m_engine.m_crossTabAdds[t.object].push_back({list(args[0]), list(args[1]), list(args[2])});
        return QVariant();
    }
    if (t.kind != Target::Kind::Engine) return std::nullopt;
    if (m == u"showband" && args.size() == 1 && args[0].metaType() == QMetaType::fromType<ScriptRef>()) {
        const Target& bt = target(args[0].value<ScriptRef>());
        if (bt.kind != Target::Kind::Band) throw Error(u"ShowBand bir bant bekler"_s);
        if (CompiledBand* cb = compiledBand(bt.band)) m_engine.printBand(cb);
        return QVariant();
    }
    return engineCall(*self, m, args);
}

QVariant ScriptBridge::index(const ScriptRef& self, const QVariantList& index) {
    if (self.part == SeriesListPart && index.size() == 1) {
        const ReportObject& o = *target(self).object;
        ChartRun& run = m_engine.chartRun(o);
        const qint64 count = qint64(run.current(*o.chart()).size());
        const qint64 i = value::toInt(index[0], m_engine.formatSettings());
        if (i < 0 || i >= count)
            throw Error(u"Seri dizini sınır dışında: %1 (0..%2)"_s.arg(i).arg(count - 1));
        return QVariant::fromValue(ScriptRef{self.object, SeriesPart + int(i)});
    }
    if ((self.part != VariablesPart && self.part != GlobalsPart) || index.size() != 1)
        throw Error(u"Bu nesne dizinlenemez"_s);
    const QString n = value::toString(index[0], m_engine.formatSettings());
    return m_engine.variable(n).value_or(QVariant());
}

void ScriptBridge::setIndex(const ScriptRef& self, const QVariantList& index, const QVariant& value) {
    if ((self.part != VariablesPart && self.part != GlobalsPart) || index.size() != 1)
        throw Error(u"Bu nesne dizinlenemez"_s);
    const QString key = value::toString(index[0], m_engine.formatSettings()).toLower();
    // The variable list holds expressions: a text set there is one ('''Text''' prints Text).
    // frxGlobalVariables holds values as they are.
    if (self.part == VariablesPart && value::kindOf(value) == value::Kind::String) {
        try {
            values.insert(key, QVariant::fromValue(
                                   std::make_shared<const Expression>(Expression::parse(value.toString()))));
        } catch (const Error& e) {
            throw Error(u"Report.Variables['%1'] bir ifade bekler (metin ''tırnaklı'' yazılır): %2"_s.arg(
                index[0].toString(), e.message()));
        }
        return;
    }
    values.insert(key, value);
}

} // namespace varnelo::report::engine
