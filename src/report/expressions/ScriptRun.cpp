// Running template scripts: statements and the expression nodes only scripts have, walked with a
// Runner that holds the frames of the routines being called. Every statement counts against a step
// limit, so a loop that never ends stops with an error naming its line.
#include "report/expressions/ExpressionValue.h"
#include "report/expressions/ScriptTree.h"

#include <QDate>

namespace varnelo::report {

using namespace script;
using namespace expr;

QVariant ScriptHost::index(const ScriptRef&, const QVariantList&) {
    throw Error(u"Bu nesne dizinlenemez"_s);
}

void ScriptHost::setIndex(const ScriptRef&, const QVariantList&, const QVariant&) {
    throw Error(u"Bu nesne dizinlenemez"_s);
}

namespace script {

namespace {

constexpr int kMaxCallDepth = 200;

ScriptRef refOf(const QVariant& v, const QString& member) {
    if (v.metaType() == QMetaType::fromType<ScriptRef>()) return v.value<ScriptRef>();
    if (v.isNull()) throw Error(u"Boş nesnenin %1 üyesi okunamaz"_s.arg(member));
    throw Error(u"Bir nesne değil; %1 üyesi yok"_s.arg(member));
}

const Assignable& assignable(const NodePtr& n) {
    return *dynamic_cast<const Assignable*>(n.get());
}

int arrayPosition(Runner& r, const Slot& s, const QVariant& index, const QString& name) {
    const qint64 i = value::toInt(index, r.formatSettings());
    if (i < s.type.low || i > s.type.high)
        throw Error(
            u"Dizi sınırı aşıldı: %1[%2] (%3..%4)"_s.arg(name).arg(i).arg(s.type.low).arg(s.type.high));
    return int(i - s.type.low);
}

} // namespace

Runner& runnerOf(ExpressionContext& ctx) {
    return static_cast<Runner&>(ctx);
}

void initSlot(Slot& s, const TypeSpec& t) {
    s.type = t;
    if (t.dynamic) s.type.high = t.low - 1; // empty again
    QVariant zero;
    switch (t.type) {
    case Type::Int:
        zero = qint64(0);
        break;
    case Type::Float:
        zero = 0.0;
        break;
    case Type::String:
        zero = QString();
        break;
    case Type::Bool:
        zero = false;
        break;
    case Type::Variant:
        break;
    }
    if (t.isArray) {
        s.items = QVariantList(qsizetype(s.type.high - s.type.low + 1), zero);
        s.value = QVariant();
    } else {
        s.items.clear();
        s.value = zero;
    }
}

QVariant Runner::convert(const QVariant& v, Type t) {
    const FormatSettings& s = formatSettings();
    switch (t) {
    case Type::Int:
        return value::kindOf(v) == value::Kind::Int ? v : QVariant(value::toInt(v, s));
    case Type::Float: {
        const value::Kind k = value::kindOf(v);
        if (value::isDate(k)) return value::toDayNumber(value::toDateTime(v, s));
        return value::toDouble(v, s);
    }
    case Type::String:
        return value::toString(v, s);
    case Type::Bool:
        return value::toBool(v, s);
    case Type::Variant:
        break;
    }
    return v;
}

std::optional<QVariant> Runner::variable(const QString& name) {
    const QString lower = name.toLower();
    if (auto it = script.globalIndex.constFind(lower); it != script.globalIndex.cend()) {
        const Slot& s = script.globals[size_t(*it)];
        return s.type.isArray ? QVariant(s.items) : s.value;
    }
    return host.context().variable(name);
}

void Runner::step(int line) {
    if (++steps > script.stepLimit)
        throw LineError{line, u"Betik %1 adımda bitmedi (sonsuz döngü?)"_s.arg(script.stepLimit)};
}

QVariant Runner::callRoutine(int index, const QVariantList& args) {
    const Routine& routine = script.routines[size_t(index)];
    if (++depth > kMaxCallDepth) {
        --depth;
        throw Error(u"Çok derin özyineleme: %1"_s.arg(routine.name));
    }
    std::vector<Slot> locals(routine.frameTypes.size());
    for (size_t i = 0; i < routine.frameTypes.size(); ++i)
        initSlot(locals[i], routine.frameTypes[i]);
    for (size_t i = 0; i < routine.params.size() && i < size_t(args.size()); ++i) {
        Slot& s = locals[i + 1];
        s.value = s.type.isArray ? QVariant() : convert(args[qsizetype(i)], s.type.type);
        if (s.type.isArray && args[qsizetype(i)].typeId() == QMetaType::QVariantList) {
            s.items = args[qsizetype(i)].toList();
            s.type.high = s.type.low + int(s.items.size()) - 1;
        }
    }
    std::vector<Slot>* saved = frame;
    frame = &locals;
    struct Restore {
        Runner& r;
        std::vector<Slot>* saved;
        ~Restore() {
            r.frame = saved;
            --r.depth;
        }
    } restore{*this, saved};
    routine.body.exec(*this);
    // var parameters are copied back by the caller from the frame: keep it in args' place
    lastFrame = std::move(locals);
    return lastFrame.empty() ? QVariant() : lastFrame[0].value;
}

QVariant Runner::callRoutine(int index, const std::vector<NodePtr>& argNodes) {
    const Routine& routine = script.routines[size_t(index)];
    QVariantList args;
    args.reserve(qsizetype(argNodes.size()));
    for (const NodePtr& a : argNodes)
        args.append(a->eval(*this));
    if (argNodes.size() != routine.params.size())
        throw Error(u"%1 %2 bağımsız değişken alır, %3 verildi"_s.arg(routine.name)
                        .arg(routine.params.size())
                        .arg(argNodes.size()));
    QVariant result = callRoutine(index, args);
    // var parameters: copied back into the caller's places
    std::vector<Slot> frameAfter = std::move(lastFrame);
    for (size_t i = 0; i < routine.params.size(); ++i) {
        if (!routine.params[i].byRef) continue;
        const auto* target = dynamic_cast<const Assignable*>(argNodes[i].get());
        if (!target) throw Error(u"%1: var parametresine değişken verilmeli"_s.arg(routine.name));
        const Slot& s = frameAfter[i + 1];
        target->assign(*this, s.type.isArray ? QVariant(s.items) : s.value);
    }
    return result;
}

// --- expression nodes --------------------------------------------------------------------------

QVariant SlotNode::eval(ExpressionContext& ctx) const {
    const Slot& s = runnerOf(ctx).slot(global, index);
    return s.type.isArray ? QVariant(s.items) : s.value;
}

void SlotNode::assign(Runner& r, const QVariant& v) const {
    Slot& s = r.slot(global, index);
    if (s.type.isArray) {
        if (v.typeId() != QMetaType::QVariantList || (!s.type.dynamic && v.toList().size() != s.items.size()))
            throw Error(u"%1 dizisine bu değer atanamaz"_s.arg(name));
        s.items = v.toList();
        if (s.type.dynamic) s.type.high = int(s.items.size()) - 1;
        return;
    }
    s.value = r.convert(v, s.type.type);
}

QVariant IndexNode::eval(ExpressionContext& ctx) const {
    Runner& r = runnerOf(ctx);
    if (index.empty()) throw Error(u"Dizin eksik"_s);
    if (const auto* s = dynamic_cast<const SlotNode*>(base.get())) {
        const Slot& slot = r.slot(s->global, s->index);
        if (slot.type.isArray) return slot.items[arrayPosition(r, slot, index[0]->eval(ctx), s->name)];
    }
    QVariant b;
    if (const auto* m = dynamic_cast<const MemberNode*>(base.get())) {
        // SL.Strings[i]: a list's indexed property; else the member as usual
        const QVariant owner = m->base->eval(ctx);
        if (isList(owner)) return listIndex(r, owner, m->name, index[0]->eval(ctx));
        b = r.host.member(refOf(owner, m->name), m->name);
    } else {
        b = base->eval(ctx);
    }
    if (isList(b)) return listIndex(r, b, {}, index[0]->eval(ctx));
    QVariantList args;
    for (const NodePtr& n : index)
        args.append(n->eval(ctx));
    if (b.metaType() == QMetaType::fromType<ScriptRef>()) return r.host.index(b.value<ScriptRef>(), args);
    if (b.typeId() == QMetaType::QVariantList) {
        const QVariantList list = b.toList();
        const qint64 i = value::toInt(args[0], r.formatSettings());
        if (i < 0 || i >= list.size()) throw Error(u"Dizi sınırı aşıldı: %1"_s.arg(i));
        return list[i];
    }
    const QString text = value::toString(b, r.formatSettings());
    const qint64 i = value::toInt(args[0], r.formatSettings());
    if (i < 1 || i > text.size()) throw Error(u"Metin sınırı aşıldı: %1 (1..%2)"_s.arg(i).arg(text.size()));
    return QString(text[i - 1]);
}

void IndexNode::assign(Runner& r, const QVariant& v) const {
    if (index.empty()) throw Error(u"Dizin eksik"_s);
    if (const auto* s = dynamic_cast<const SlotNode*>(base.get())) {
        Slot& slot = r.slot(s->global, s->index);
        if (slot.type.isArray) {
            const int at = arrayPosition(r, slot, index[0]->eval(r), s->name);
            r.slot(s->global, s->index).items[at] = r.convert(v, slot.type.type);
            return;
        }
        if (slot.type.type == Type::String) {
            QString text = slot.value.toString();
            const qint64 i = value::toInt(index[0]->eval(r), r.formatSettings());
            if (i < 1 || i > text.size())
                throw Error(u"Metin sınırı aşıldı: %1 (1..%2)"_s.arg(i).arg(text.size()));
            const QString c = value::toString(v, r.formatSettings());
            text[i - 1] = c.isEmpty() ? QChar() : c[0];
            r.slot(s->global, s->index).value = text;
            return;
        }
    }
    QVariant b;
    if (const auto* m = dynamic_cast<const MemberNode*>(base.get())) {
        const QVariant owner = m->base->eval(r);
        if (isList(owner)) return setListIndex(r, owner, m->name, index[0]->eval(r), v);
        b = r.host.member(refOf(owner, m->name), m->name);
    } else {
        b = base->eval(r);
    }
    if (isList(b)) return setListIndex(r, b, {}, index[0]->eval(r), v);
    QVariantList args;
    for (const NodePtr& n : index)
        args.append(n->eval(r));
    if (b.metaType() != QMetaType::fromType<ScriptRef>()) throw Error(u"Dizinli atama yapılamaz"_s);
    r.host.setIndex(b.value<ScriptRef>(), args, v);
}

QVariant MemberNode::eval(ExpressionContext& ctx) const {
    Runner& r = runnerOf(ctx);
    const QVariant b = base->eval(ctx);
    if (isList(b)) return listMember(r, b, name);
    return r.host.member(refOf(b, name), name);
}

void MemberNode::assign(Runner& r, const QVariant& v) const {
    const QVariant b = base->eval(r);
    if (isList(b)) return setListMember(r, b, name, v);
    r.host.setMember(refOf(b, name), name, v);
}

namespace {

// The innermost `with` object (a report object or a list); null when there is none.
const QVariant* withObject(Runner& r) {
    for (auto it = r.withObjects.rbegin(); it != r.withObjects.rend(); ++it)
        if (it->metaType() == QMetaType::fromType<ScriptRef>() || isList(*it)) return &*it;
    return nullptr;
}

} // namespace

QVariant HostNameNode::eval(ExpressionContext& ctx) const {
    Runner& r = runnerOf(ctx);
    if (const QVariant* object = inWith ? withObject(r) : nullptr) {
        if (isList(*object)) {
            if (isListMember(name) || !fallback) return listMember(r, *object, name);
        } else {
            try {
                return r.host.member(object->value<ScriptRef>(), name);
            } catch (const Error&) {
                if (!fallback) throw;
            }
        }
        return fallback->eval(ctx);
    }
    if (auto v = r.host.name(name)) return *v;
    throw Error(u"Bilinmeyen tanımlayıcı: %1"_s.arg(name));
}

void HostNameNode::assign(Runner& r, const QVariant& v) const {
    if (const QVariant* object = inWith ? withObject(r) : nullptr) {
        if (isList(*object)) {
            if (isListMember(name) || !fallback) return setListMember(r, *object, name, v);
        } else {
            try {
                return r.host.setMember(object->value<ScriptRef>(), name, v);
            } catch (const Error&) {
                if (!fallback) throw;
            }
        }
        return assignable(fallback).assign(r, v);
    }
    throw Error(u"Bilinmeyen değişken: %1"_s.arg(name));
}

QVariant UserCallNode::eval(ExpressionContext& ctx) const {
    return runnerOf(ctx).callRoutine(routine, args);
}

QVariant MethodCallNode::eval(ExpressionContext& ctx) const {
    Runner& r = runnerOf(ctx);
    QVariantList values;
    for (const NodePtr& a : args)
        values.append(a->eval(ctx));
    std::optional<QVariant> result;
    if (base) {
        const QVariant b = base->eval(ctx);
        if (isList(b)) {
            result = listCall(r, b, name, values);
        } else {
            const ScriptRef self = refOf(b, name);
            result = r.host.call(&self, name, values);
        }
    } else {
        // inside `with X do`: X's method first (AddValue of a cross-tab), then the report's routine
        if (const QVariant* object = inWith ? withObject(r) : nullptr) {
            if (isList(*object)) {
                result = listCall(r, *object, name, values);
            } else {
                const ScriptRef self = object->value<ScriptRef>();
                result = r.host.call(&self, name, values);
            }
        }
        if (!result) result = r.host.call(nullptr, name, values);
    }
    if (!result) throw Error(u"Bilinmeyen yordam: %1"_s.arg(name));
    return *result;
}

QVariant BuiltinNode::eval(ExpressionContext& ctx) const {
    Runner& r = runnerOf(ctx);
    const FormatSettings& s = r.formatSettings();
    auto arg = [&](size_t i) { return i < args.size() ? args[i]->eval(ctx) : QVariant(); };
    auto target = [&](size_t i) -> const Assignable& {
        const auto* a = dynamic_cast<const Assignable*>(args[i].get());
        if (!a) throw Error(u"Değişken bekleniyordu"_s);
        return *a;
    };
    switch (fn) {
    case Builtin::Inc:
    case Builtin::Dec: {
        const QVariant by = args.size() > 1 ? arg(1) : QVariant(qint64(1));
        target(0).assign(r, applyOperator(fn == Builtin::Inc ? Op::Add : Op::Sub, arg(0), by, s));
        return {};
    }
    case Builtin::Delete: {
        QString text = value::toString(arg(0), s);
        const qint64 from = value::toInt(arg(1), s), count = value::toInt(arg(2), s);
        if (from >= 1 && from <= text.size() && count > 0) text.remove(from - 1, count);
        target(0).assign(r, text);
        return {};
    }
    case Builtin::Insert: {
        QString text = value::toString(arg(1), s);
        const qint64 at = std::clamp<qint64>(value::toInt(arg(2), s), 1, text.size() + 1);
        text.insert(at - 1, value::toString(arg(0), s));
        target(1).assign(r, text);
        return {};
    }
    case Builtin::SetLength: {
        if (const auto* slot = dynamic_cast<const SlotNode*>(args[0].get());
            slot && r.slot(slot->global, slot->index).type.isArray) {
            Slot& array = r.slot(slot->global, slot->index);
            const qint64 n = value::toInt(arg(1), s);
            if (!array.type.dynamic) throw Error(u"%1 sabit boyutlu bir dizi"_s.arg(slot->name));
            if (n < 0 || n > 1'000'000) throw Error(u"Geçersiz dizi uzunluğu: %1"_s.arg(n));
            Slot zero;
            initSlot(zero, TypeSpec{array.type.type, false, false, 0, -1});
            array.items.resize(qsizetype(n), zero.value);
            array.type.high = int(n) - 1;
            return {};
        }
        QString text = value::toString(arg(0), s);
        const qint64 n = value::toInt(arg(1), s);
        if (n < 0 || n > 100'000'000) throw Error(u"Geçersiz uzunluk: %1"_s.arg(n));
        text.resize(n, u' ');
        target(0).assign(r, text);
        return {};
    }
    case Builtin::Length:
    case Builtin::High:
    case Builtin::Low: {
        const QVariant v = arg(0);
        if (const auto* slot = dynamic_cast<const SlotNode*>(args[0].get());
            slot && r.slot(slot->global, slot->index).type.isArray) {
            const TypeSpec& t = r.slot(slot->global, slot->index).type;
            return qint64(fn == Builtin::Length ? t.high - t.low + 1 : fn == Builtin::High ? t.high : t.low);
        }
        const qint64 n =
            v.typeId() == QMetaType::QVariantList ? v.toList().size() : value::toString(v, s).size();
        return fn == Builtin::Length ? n : fn == Builtin::High ? n : qint64(fn == Builtin::Low ? 1 : 0);
    }
    case Builtin::DaysInMonth: {
        if (args.size() >= 2)
            return qint64(QDate(int(value::toInt(arg(0), s)), int(value::toInt(arg(1), s)), 1).daysInMonth());
        return qint64(value::toDateTime(arg(0), s).date().daysInMonth());
    }
    case Builtin::DaysInAMonth: {
        const QDate d(int(value::toInt(arg(0), s)), int(value::toInt(arg(1), s)), 1);
        if (!d.isValid()) throw Error(u"Geçersiz ay"_s);
        return qint64(d.daysInMonth());
    }
    case Builtin::ShowMessage:
        arg(0); // nobody watches a scheduled run
        return {};
    case Builtin::InputBox:
        return value::toString(arg(2), s);
    case Builtin::Odd:
        return (value::toInt(arg(0), s) & 1) != 0;
    case Builtin::Sqr:
        return applyOperator(Op::Mul, arg(0), arg(0), s);
    case Builtin::Assigned:
        return !arg(0).isNull();
    case Builtin::Cast:
        return arg(0);
    }
    return {};
}

// --- statements --------------------------------------------------------------------------------

namespace {

// Runs one statement; an error of its own (not of a statement inside it) gets its line.
inline Flow run(const Stmt& s, Runner& r) {
    r.step(s.line);
    try {
        return s.exec(r);
    } catch (const Error& e) {
        throw LineError{s.line, e.message()};
    }
}

bool truth(Runner& r, const NodePtr& n) {
    return value::toBool(n->eval(r), r.formatSettings());
}

} // namespace

Flow Block::exec(Runner& r) const {
    for (const StmtPtr& s : body) {
        const Flow f = run(*s, r);
        if (f != Flow::Normal) return f;
    }
    return Flow::Normal;
}

Flow AssignStmt::exec(Runner& r) const {
    assignable(target).assign(r, value->eval(r));
    return Flow::Normal;
}

Flow ExprStmt::exec(Runner& r) const {
    call->eval(r);
    return Flow::Normal;
}

Flow IfStmt::exec(Runner& r) const {
    if (truth(r, condition)) return run(*then, r);
    if (otherwise) return run(*otherwise, r);
    return Flow::Normal;
}

Flow CaseStmt::exec(Runner& r) const {
    const FormatSettings& s = r.formatSettings();
    const QVariant v = selector->eval(r);
    for (const Branch& b : branches) {
        for (const Label& l : b.labels) {
            const bool hit = l.to ? applyOperator(Op::Ge, v, l.from->eval(r), s).toBool() &&
                                        applyOperator(Op::Le, v, l.to->eval(r), s).toBool()
                                  : applyOperator(Op::Eq, v, l.from->eval(r), s).toBool();
            if (hit) return run(*b.body, r);
        }
    }
    if (otherwise) return run(*otherwise, r);
    return Flow::Normal;
}

Flow ForStmt::exec(Runner& r) const {
    const FormatSettings& s = r.formatSettings();
    const qint64 first = value::toInt(from->eval(r), s), last = value::toInt(to->eval(r), s);
    const Assignable& var = assignable(variable);
    for (qint64 i = first; down ? i >= last : i <= last; down ? --i : ++i) {
        var.assign(r, i);
        r.step(line);
        const Flow f = run(*body, r);
        if (f == Flow::Break) break;
        if (f == Flow::Exit) return f;
    }
    return Flow::Normal;
}

Flow WhileStmt::exec(Runner& r) const {
    while (truth(r, condition)) {
        r.step(line);
        const Flow f = run(*body, r);
        if (f == Flow::Break) break;
        if (f == Flow::Exit) return f;
    }
    return Flow::Normal;
}

Flow RepeatStmt::exec(Runner& r) const {
    do {
        r.step(line);
        const Flow f = body.exec(r);
        if (f == Flow::Break) break;
        if (f == Flow::Exit) return f;
    } while (!truth(r, condition));
    return Flow::Normal;
}

Flow WithStmt::exec(Runner& r) const {
    r.withObjects.push_back(object->eval(r));
    struct Pop {
        Runner& r;
        ~Pop() { r.withObjects.pop_back(); }
    } pop{r};
    return run(*body, r);
}

Flow JumpStmt::exec(Runner&) const {
    return flow;
}

Flow TryStmt::exec(Runner& r) const {
    if (isFinally) {
        Flow f;
        try {
            f = body.exec(r);
        } catch (...) {
            handler.exec(r);
            throw;
        }
        const Flow after = handler.exec(r);
        return after != Flow::Normal ? after : f;
    }
    try {
        return body.exec(r);
    } catch (const LineError&) {
        if (r.steps > r.script.stepLimit) throw; // a cut-off loop is not the script's to catch
        return handler.exec(r);
    }
}

} // namespace script

// --- Script ------------------------------------------------------------------------------------

Script::Script() : m_impl(std::make_unique<Impl>()) {}
Script::~Script() = default;
Script::Script(Script&&) noexcept = default;
Script& Script::operator=(Script&&) noexcept = default;

namespace {

template <typename F> auto entry(Script::Impl& impl, ScriptHost& host, F&& body) {
    Runner runner(impl, host);
    try {
        return body(runner);
    } catch (const LineError& e) {
        throw Error(u"Betik satır %1: %2"_s.arg(e.line).arg(e.message));
    }
}

} // namespace

bool Script::isEmpty() const {
    return m_impl->empty;
}

void Script::runMain(ScriptHost& host) {
    entry(*m_impl, host, [&](Runner& r) {
        for (Slot& s : m_impl->globals)
            initSlot(s, s.type);
        for (const Initializer& i : m_impl->initializers) {
            try {
                Slot& s = m_impl->globals[size_t(i.global)];
                s.value = r.convert(i.value->eval(r), s.type.type);
            } catch (const Error& e) {
                throw LineError{0, e.message()};
            }
        }
        m_impl->main.exec(r);
        return 0;
    });
}

bool Script::hasRoutine(const QString& name) const {
    return m_impl->routineIndex.contains(name.toLower());
}

QVariant Script::call(ScriptHost& host, const QString& routine, const QVariantList& args) {
    const auto it = m_impl->routineIndex.constFind(routine.toLower());
    if (it == m_impl->routineIndex.cend()) throw Error(u"Betikte %1 yordamı yok"_s.arg(routine));
    return entry(*m_impl, host, [&](Runner& r) {
        try {
            return r.callRoutine(*it, args);
        } catch (const Error& e) {
            throw LineError{m_impl->routines[size_t(*it)].line, e.message()};
        }
    });
}

std::optional<QVariant> Script::global(const QString& name) const {
    const auto it = m_impl->globalIndex.constFind(name.toLower());
    if (it == m_impl->globalIndex.cend()) return std::nullopt;
    const Slot& s = m_impl->globals[size_t(*it)];
    return s.type.isArray ? QVariant(s.items) : s.value;
}

std::optional<QVariant> Script::globalElement(const QString& name, const QVariant& index) const {
    const auto it = m_impl->globalIndex.constFind(name.toLower());
    if (it == m_impl->globalIndex.cend()) return std::nullopt;
    const Slot& s = m_impl->globals[size_t(*it)];
    if (!s.type.isArray) return std::nullopt;
    bool ok = false;
    const qint64 i = index.toLongLong(&ok);
    if (!ok || i < s.type.low || i > s.type.high) return std::nullopt;
    return s.items[qsizetype(i - s.type.low)];
}

void Script::setStepLimit(qint64 steps) {
    m_impl->stepLimit = steps;
}

QList<const AggregateNode*> Script::aggregates(const QString& routine) const {
    const auto it = m_impl->routineIndex.constFind(routine.toLower());
    if (it == m_impl->routineIndex.cend()) return {};
    const auto& nodes = m_impl->routines[size_t(*it)].aggregates;
    return QList<const AggregateNode*>(nodes.begin(), nodes.end());
}

bool Script::hasAggregate(const AggregateNode* node) const {
    for (const Routine& r : m_impl->routines)
        if (std::find(r.aggregates.begin(), r.aggregates.end(), node) != r.aggregates.end()) return true;
    return false;
}

QList<Script::Use> Script::uses() const {
    return m_impl->uses;
}

} // namespace varnelo::report
