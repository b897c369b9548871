// Parsing of template scripts: a recursive-descent parser over the lexer (ScriptLexer.h) that
// resolves every name to a slot, a routine or the host while it builds the tree.
#include "report/expressions/ScriptLexer.h"
#include "report/expressions/ScriptNames.h"
#include "report/expressions/ScriptTree.h"

#include <QSet>

namespace varnelo::report {

using namespace script;
using namespace expr;

namespace {

class Parser {
public:
    explicit Parser(const QString& source, Script::Impl& s) : lex(source), impl(s) { advance(); }

    void program() {
        if (isWord(u"program")) {
            advance();
            identifier();
            expect(u";");
        }
        for (;;) {
            if (isWord(u"var")) {
                advance();
                variables(nullptr);
            } else if (isWord(u"const")) {
                advance();
                constants();
            } else if (isWord(u"procedure") || isWord(u"function")) {
                routine();
            } else if (isWord(u"uses")) {
                while (tok.kind != Tok::End && !isSym(u";"))
                    advance();
                expect(u";");
            } else {
                break;
            }
        }
        if (tok.kind == Tok::End) return;
        expectWord(u"begin");
        statements(impl.main.body, u"end");
        expectWord(u"end");
        if (!isSym(u".")) fail(u"'end' sonrasında '.' bekleniyordu"_s);
        advance();
        if (!impl.main.body.empty()) impl.empty = false;
        for (const Routine& r : impl.routines)
            if (!r.defined) throw ParseError{r.line, 1, u"%1 tanımlanmadı"_s.arg(r.name)};
    }

private:
    Lexer lex;
    Script::Impl& impl;
    Token tok;
    Routine* current = nullptr; // the routine being parsed
    QHash<QString, int> locals; // its names, lower-case
    QHash<QString, QVariant> localConsts;
    int withDepth = 0;
    int nesting = 0;

    struct Nest {
        explicit Nest(Parser& p) : parser(p) {
            if (++parser.nesting > 200) parser.fail(u"çok derin iç içe"_s);
        }
        ~Nest() { --parser.nesting; }
        Parser& parser;
    };

    void advance() { tok = lex.next(); }
    [[noreturn]] void fail(const QString& message) const { Lexer::fail(tok, message); }
    bool isSym(QStringView s) const { return tok.kind == Tok::Sym && tok.text == s; }
    bool isWord(QStringView w) const {
        return tok.kind == Tok::Ident && tok.text.compare(w, Qt::CaseInsensitive) == 0;
    }
    QString shown() const {
        if (tok.kind == Tok::End) return u"betiğin sonu"_s;
        if (tok.kind == Tok::String) return u"'%1'"_s.arg(tok.value.toString());
        if (tok.kind == Tok::Int || tok.kind == Tok::Float) return tok.value.toString();
        return u"'%1'"_s.arg(tok.text);
    }
    void expect(QStringView s) {
        if (!isSym(s)) fail(u"'%1' bekleniyordu, %2 bulundu"_s.arg(s, shown()));
        advance();
    }
    void expectWord(QStringView w) {
        if (!isWord(w)) fail(u"'%1' bekleniyordu, %2 bulundu"_s.arg(w, shown()));
        advance();
    }
    QString identifier() {
        if (tok.kind != Tok::Ident) fail(u"ad bekleniyordu, %1 bulundu"_s.arg(shown()));
        QString name = tok.text;
        advance();
        return name;
    }
    void use(Script::Use::Kind kind, const QString& receiver, const QString& name, int line) {
        for (const Script::Use& u : impl.uses)
            if (u.kind == kind && u.name.compare(name, Qt::CaseInsensitive) == 0 &&
                u.receiver.compare(receiver, Qt::CaseInsensitive) == 0)
                return;
        impl.uses.append({kind, receiver, name, line});
    }

    static bool reserved(const QString& lower) {
        static const QSet<QString> words = {
            u"begin"_s,    u"end"_s,   u"if"_s,   u"then"_s,   u"else"_s,   u"case"_s,
            u"of"_s,       u"for"_s,   u"to"_s,   u"downto"_s, u"do"_s,     u"while"_s,
            u"repeat"_s,   u"until"_s, u"with"_s, u"var"_s,    u"const"_s,  u"procedure"_s,
            u"function"_s, u"and"_s,   u"or"_s,   u"not"_s,    u"div"_s,    u"mod"_s,
            u"xor"_s,      u"shl"_s,   u"shr"_s,  u"try"_s,    u"except"_s, u"finally"_s,
        };
        return words.contains(lower);
    }

    TypeSpec type() {
        TypeSpec t;
        if (isWord(u"array")) {
            advance();
            t.isArray = true;
            if (isWord(u"of")) {
                advance();
                const TypeSpec element = type();
                if (element.isArray) fail(u"iç içe diziler desteklenmiyor"_s);
                t.type = element.type;
                t.dynamic = true;
                return t;
            }
            expect(u"[");
            t.low = int(constInt());
            expect(u"..");
            t.high = int(constInt());
            if (t.high < t.low || t.high - t.low > 1'000'000) fail(u"geçersiz dizi sınırları"_s);
            expect(u"]");
            expectWord(u"of");
            const TypeSpec element = type();
            if (element.isArray) fail(u"iç içe diziler desteklenmiyor"_s);
            t.type = element.type;
            return t;
        }
        const int line = tok.line;
        const QString name = identifier();
        const auto it = typeNames().constFind(name.toLower());
        if (it != typeNames().cend()) {
            t.type = *it;
        } else {
            use(Script::Use::Kind::Type, {}, name, line); // an object class: holds a reference
        }
        return t;
    }

    qint64 constInt() {
        bool negative = false;
        if (isSym(u"-")) negative = true, advance();
        if (tok.kind != Tok::Int) fail(u"tamsayı bekleniyordu, %1 bulundu"_s.arg(shown()));
        const qint64 v = tok.value.toLongLong();
        advance();
        return negative ? -v : v;
    }

    // var a, b: T [= value]; ... until the next keyword
    void variables(Routine* routine) {
        while (tok.kind == Tok::Ident && !reserved(tok.text.toLower())) {
            QStringList names{identifier()};
            while (isSym(u",")) {
                advance();
                names << identifier();
            }
            expect(u":");
            const TypeSpec t = type();
            NodePtr init;
            if (isSym(u"=")) {
                advance();
                init = expression();
            }
            expect(u";");
            for (const QString& n : names)
                declare(routine, n, t, init ? std::move(init) : nullptr);
        }
    }

    void declare(Routine* routine, const QString& name, const TypeSpec& t, NodePtr init) {
        const QString lower = name.toLower();
        if (routine) {
            if (locals.contains(lower)) fail(u"%1 iki kez tanımlandı"_s.arg(name));
            locals.insert(lower, int(routine->frameTypes.size()));
            routine->frameTypes.push_back(t);
            if (init) fail(u"yerel değişkenin ilk değeri desteklenmiyor"_s);
            return;
        }
        if (impl.globalIndex.contains(lower)) fail(u"%1 iki kez tanımlandı"_s.arg(name));
        const int index = int(impl.globals.size());
        Slot& s = impl.globals.emplace_back();
        initSlot(s, t);
        impl.globalIndex.insert(lower, index);
        if (init) impl.initializers.push_back({index, std::move(init)});
        impl.empty = false;
    }

    void constants() {
        while (tok.kind == Tok::Ident && !reserved(tok.text.toLower())) {
            const QString name = identifier();
            TypeSpec t;
            if (isSym(u":")) {
                advance();
                t = type();
            }
            expect(u"=");
            NodePtr value = expression();
            expect(u";");
            if (current) {
                auto* c = dynamic_cast<ConstNode*>(value.get());
                if (!c) fail(u"yerel sabit bir değer olmalı"_s);
                localConsts.insert(name.toLower(), c->value);
            } else {
                declare(nullptr, name, t, std::move(value));
            }
        }
    }

    void routine() {
        const bool isFunction = isWord(u"function");
        const int line = tok.line;
        advance();
        const QString name = identifier();
        const QString lower = name.toLower();
        int index;
        if (auto it = impl.routineIndex.constFind(lower); it != impl.routineIndex.cend()) {
            index = *it;
            if (impl.routines[size_t(index)].defined) fail(u"%1 iki kez tanımlandı"_s.arg(name));
            impl.routines[size_t(index)] = Routine{};
        } else {
            index = int(impl.routines.size());
            impl.routines.emplace_back();
            impl.routineIndex.insert(lower, index);
        }
        Routine* r = &impl.routines[size_t(index)];
        r->name = name;
        r->isFunction = isFunction;
        r->line = line;
        current = r;
        locals.clear();
        localConsts.clear();
        TypeSpec resultType;
        std::vector<TypeSpec> paramTypes;
        if (isSym(u"(")) {
            advance();
            while (!isSym(u")")) {
                bool byRef = false;
                if (isWord(u"var") || isWord(u"out"))
                    byRef = true, advance();
                else if (isWord(u"const"))
                    advance();
                QStringList names{identifier()};
                while (isSym(u",")) {
                    advance();
                    names << identifier();
                }
                TypeSpec t;
                if (isSym(u":")) {
                    advance();
                    t = type();
                }
                for (const QString& n : names) {
                    r->params.push_back({n, byRef});
                    paramTypes.push_back(t);
                }
                if (!isSym(u";")) break;
                advance();
            }
            expect(u")");
        }
        if (isFunction) {
            expect(u":");
            resultType = type();
        }
        expect(u";");
        r->frameTypes.push_back(resultType);
        for (size_t i = 0; i < r->params.size(); ++i) {
            locals.insert(r->params[i].name.toLower(), int(r->frameTypes.size()));
            r->frameTypes.push_back(paramTypes[i]);
        }
        if (isWord(u"forward")) {
            advance();
            expect(u";");
            current = nullptr;
            return;
        }
        for (;;) {
            if (isWord(u"var")) {
                advance();
                variables(r);
            } else if (isWord(u"const")) {
                advance();
                constants();
            } else {
                break;
            }
        }
        expectWord(u"begin");
        r->body.line = line;
        statements(r->body.body, u"end");
        expectWord(u"end");
        expect(u";");
        r->defined = true;
        impl.empty = false;
        current = nullptr;
        locals.clear();
    }

    // Statements separated by ';' up to the closing word (not taken).
    void statements(std::vector<StmtPtr>& out, QStringView closing, QStringView closing2 = {}) {
        for (;;) {
            if (isWord(closing) || (!closing2.isEmpty() && isWord(closing2))) return;
            if (isSym(u";")) {
                advance();
                continue;
            }
            if (tok.kind == Tok::End) fail(u"'%1' bekleniyordu"_s.arg(closing));
            out.push_back(statement());
            if (isWord(closing) || (!closing2.isEmpty() && isWord(closing2))) return;
            if (!isSym(u";")) fail(u"';' bekleniyordu, %1 bulundu"_s.arg(shown()));
        }
    }

    StmtPtr statement() {
        Nest nest(*this);
        const int line = tok.line;
        StmtPtr s = statementBody(line);
        s->line = line;
        return s;
    }

    StmtPtr statementBody(int line) {
        if (isSym(u";") || isWord(u"end") || isWord(u"else") || isWord(u"until"))
            return std::make_unique<Block>();
        if (isWord(u"begin")) {
            advance();
            auto b = std::make_unique<Block>();
            statements(b->body, u"end");
            advance();
            return b;
        }
        if (isWord(u"if")) {
            advance();
            auto s = std::make_unique<IfStmt>();
            s->condition = expression();
            expectWord(u"then");
            s->then = statement();
            if (isWord(u"else")) {
                advance();
                s->otherwise = statement();
            }
            return s;
        }
        if (isWord(u"case")) return caseStatement();
        if (isWord(u"for")) {
            advance();
            auto s = std::make_unique<ForStmt>();
            s->variable = designator();
            if (!dynamic_cast<SlotNode*>(s->variable.get())) fail(u"for için bir değişken bekleniyordu"_s);
            expect(u":=");
            s->from = expression();
            if (isWord(u"downto"))
                s->down = true;
            else if (!isWord(u"to"))
                fail(u"'to' bekleniyordu, %1 bulundu"_s.arg(shown()));
            advance();
            s->to = expression();
            expectWord(u"do");
            s->body = statement();
            return s;
        }
        if (isWord(u"while")) {
            advance();
            auto s = std::make_unique<WhileStmt>();
            s->condition = expression();
            expectWord(u"do");
            s->body = statement();
            return s;
        }
        if (isWord(u"repeat")) {
            advance();
            auto s = std::make_unique<RepeatStmt>();
            statements(s->body.body, u"until");
            advance();
            s->condition = expression();
            return s;
        }
        if (isWord(u"with")) {
            // with A, B do S: as with A do with B do S
            advance();
            std::vector<NodePtr> objects;
            objects.push_back(expression());
            while (isSym(u",")) {
                advance();
                objects.push_back(expression());
            }
            expectWord(u"do");
            withDepth += int(objects.size());
            StmtPtr body = statement();
            withDepth -= int(objects.size());
            for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
                auto s = std::make_unique<WithStmt>();
                s->object = std::move(*it);
                s->line = line;
                s->body = std::move(body);
                body = std::move(s);
            }
            return body;
        }
        if (isWord(u"try")) {
            advance();
            auto s = std::make_unique<TryStmt>();
            statements(s->body.body, u"except", u"finally");
            s->isFinally = isWord(u"finally");
            advance();
            statements(s->handler.body, u"end");
            advance();
            return s;
        }
        for (const auto& [word, flow] :
             {std::pair{u"break", Flow::Break}, std::pair{u"continue", Flow::Continue},
              std::pair{u"exit", Flow::Exit}}) {
            if (isWord(word)) {
                advance();
                auto s = std::make_unique<JumpStmt>();
                s->flow = flow;
                return s;
            }
        }
        NodePtr target = designator();
        if (isSym(u":=")) {
            if (!dynamic_cast<Assignable*>(target.get())) fail(u"atanamayan bir ifadeye atama"_s);
            advance();
            auto s = std::make_unique<AssignStmt>();
            s->target = std::move(target);
            s->value = expression();
            return s;
        }
        auto s = std::make_unique<ExprStmt>();
        s->call = std::move(target);
        return s;
    }

    StmtPtr caseStatement() {
        advance();
        auto s = std::make_unique<CaseStmt>();
        s->selector = expression();
        expectWord(u"of");
        while (!isWord(u"end") && !isWord(u"else")) {
            CaseStmt::Branch branch;
            for (;;) {
                CaseStmt::Label label;
                label.from = expression();
                if (isSym(u"..")) {
                    advance();
                    label.to = expression();
                }
                branch.labels.push_back(std::move(label));
                if (!isSym(u",")) break;
                advance();
            }
            expect(u":");
            branch.body = statement();
            s->branches.push_back(std::move(branch));
            if (isSym(u";"))
                advance();
            else if (!isWord(u"end") && !isWord(u"else"))
                fail(u"';' bekleniyordu, %1 bulundu"_s.arg(shown()));
        }
        if (isWord(u"else")) {
            advance();
            auto b = std::make_unique<Block>();
            statements(b->body, u"end");
            s->otherwise = std::move(b);
        }
        expectWord(u"end");
        return s;
    }

    // --- expressions ---------------------------------------------------------------------------

    // Operands chain without nesting (1 + 1 + ... ): the depth is counted here, since running and
    // freeing the tree recurse as deep as it goes.
    NodePtr binary(Op op, NodePtr l, NodePtr r) {
        auto n = std::make_unique<BinaryNode>();
        n->depth = std::max(l->depth, r->depth) + 1;
        if (n->depth > Expression::kMaxDepth) fail(u"ifade çok uzun"_s);
        n->op = op;
        n->left = std::move(l);
        n->right = std::move(r);
        return n;
    }

    NodePtr expression() {
        Nest nest(*this);
        NodePtr left = simple();
        for (;;) {
            static const std::pair<QStringView, Op> ops[] = {{u"=", Op::Eq},  {u"<>", Op::Ne},
                                                             {u"<=", Op::Le}, {u">=", Op::Ge},
                                                             {u"<", Op::Lt},  {u">", Op::Gt}};
            const auto* found =
                std::find_if(std::begin(ops), std::end(ops), [&](const auto& o) { return isSym(o.first); });
            if (found == std::end(ops)) return left;
            advance();
            left = binary(found->second, std::move(left), simple());
        }
    }

    NodePtr simple() {
        NodePtr left = term();
        for (;;) {
            Op op;
            if (isSym(u"+"))
                op = Op::Add;
            else if (isSym(u"-"))
                op = Op::Sub;
            else if (isWord(u"or"))
                op = Op::Or;
            else if (isWord(u"xor"))
                op = Op::Xor;
            else
                return left;
            advance();
            left = binary(op, std::move(left), term());
        }
    }

    NodePtr term() {
        NodePtr left = factor();
        for (;;) {
            Op op;
            if (isSym(u"*"))
                op = Op::Mul;
            else if (isSym(u"/"))
                op = Op::Div;
            else if (isWord(u"div"))
                op = Op::IntDiv;
            else if (isWord(u"mod"))
                op = Op::Mod;
            else if (isWord(u"and"))
                op = Op::And;
            else if (isWord(u"shl"))
                op = Op::Shl;
            else if (isWord(u"shr"))
                op = Op::Shr;
            else
                return left;
            advance();
            left = binary(op, std::move(left), factor());
        }
    }

    NodePtr factor() {
        Nest nest(*this);
        if (isSym(u"+")) {
            advance();
            return factor();
        }
        if (isSym(u"-") || isWord(u"not")) {
            auto n = std::make_unique<UnaryNode>();
            n->negate = isSym(u"-");
            advance();
            n->child = factor();
            n->depth = n->child->depth + 1;
            return n;
        }
        if (isSym(u"@")) advance(); // an address: the thing itself
        return designator();
    }

    NodePtr designator() {
        NodePtr n = primary();
        for (int links = 0; isSym(u".") || isSym(u"[") || isSym(u"^"); ++links) {
            if (links > Expression::kMaxDepth) fail(u"ifade çok uzun"_s);
            if (isSym(u"^")) {
                advance();
                continue;
            }
            if (isSym(u"[")) {
                advance();
                auto idx = std::make_unique<IndexNode>();
                idx->depth = n->depth + 1;
                idx->base = std::move(n);
                idx->index = arguments(u"]");
                n = std::move(idx);
                continue;
            }
            advance();
            const int line = tok.line;
            const QString name = identifier();
            recordMember(n.get(), name, line);
            if (isSym(u"(")) {
                advance();
                auto call = std::make_unique<MethodCallNode>();
                call->depth = n->depth + 1;
                call->base = std::move(n);
                call->name = name;
                call->args = arguments(u")");
                n = std::move(call);
            } else {
                auto m = std::make_unique<MemberNode>();
                m->depth = n->depth + 1;
                m->base = std::move(n);
                m->name = name;
                n = std::move(m);
            }
        }
        return n;
    }

    // Notes "Memo1.Font.Color" (receiver Memo1) for the check: the chain's root and its path.
    void recordMember(const ExpressionNode* base, const QString& name, int line) {
        QStringList path{name};
        const ExpressionNode* n = base;
        while (const auto* m = dynamic_cast<const MemberNode*>(n)) {
            path.prepend(m->name);
            n = m->base.get();
        }
        QString receiver;
        if (const auto* h = dynamic_cast<const HostNameNode*>(n))
            receiver = h->name;
        else if (const auto* s = dynamic_cast<const SlotNode*>(n))
            receiver = s->name;
        else if (const auto* b = dynamic_cast<const BuiltinNode*>(n); b && b->fn == Builtin::Cast) {
            if (const auto* inner = dynamic_cast<const SlotNode*>(b->args[0].get()))
                receiver = inner->name;
            else if (const auto* h2 = dynamic_cast<const HostNameNode*>(b->args[0].get()))
                receiver = h2->name;
        }
        if (name.compare(u"Create"_s, Qt::CaseInsensitive) == 0) {
            use(Script::Use::Kind::Create, {}, receiver, line);
            return;
        }
        // the longest chain wins: "Font" alone is not noted once "Font.Color" is
        const QString joined = path.join(u'.');
        for (Script::Use& u : impl.uses)
            if (u.kind == Script::Use::Kind::Member &&
                u.receiver.compare(receiver, Qt::CaseInsensitive) == 0 &&
                joined.startsWith(u.name + u'.', Qt::CaseInsensitive)) {
                u.name = joined;
                return;
            }
        use(Script::Use::Kind::Member, receiver, joined, line);
    }

    std::vector<NodePtr> arguments(QStringView close) {
        std::vector<NodePtr> args;
        if (isSym(close)) {
            advance();
            return args;
        }
        for (;;) {
            args.push_back(isSym(u"[") ? setLiteral() : expression());
            if (isSym(u",")) {
                advance();
                continue;
            }
            expect(close);
            return args;
        }
    }

    // [a, b]: a set or an open array argument (Format's list): a list of values.
    NodePtr setLiteral() {
        advance();
        auto n = std::make_unique<ArrayNode>();
        n->items = arguments(u"]");
        return n;
    }

    NodePtr primary() {
        const Token at = tok;
        switch (tok.kind) {
        case Tok::Int:
        case Tok::Float:
        case Tok::String:
            advance();
            return std::make_unique<ConstNode>(at.value);
        case Tok::End:
            fail(u"ifade eksik"_s);
        case Tok::Sym:
            if (isSym(u"(")) {
                advance();
                NodePtr n = expression();
                expect(u")");
                return n;
            }
            if (isSym(u"[")) return setLiteral();
            if (isSym(u"<")) {
                const QString body = lex.reference(at);
                // <SUM(<Cell>, Band)>: the brackets hold an expression of their own
                NodePtr n = reference(at, body.contains(u'(') ? body : u'<' + body + u'>');
                advance();
                return n;
            }
            fail(u"beklenmeyen %1"_s.arg(shown()));
        case Tok::Ident:
            break;
        }
        const QString name = tok.text;
        const QString lower = name.toLower();
        if (reserved(lower)) fail(u"beklenmeyen %1"_s.arg(shown()));
        advance();
        if (lower == u"true" || lower == u"false") return std::make_unique<ConstNode>(lower == u"true");
        if (lower == u"nil" || lower == u"null") return std::make_unique<ConstNode>(QVariant());
        if (current) {
            if (lower == u"result" || (lower == current->name.toLower() && !isSym(u"(")))
                return slot(false, 0, name);
            if (auto it = locals.constFind(lower); it != locals.cend()) return slot(false, *it, name);
            if (auto it = localConsts.constFind(lower); it != localConsts.cend())
                return std::make_unique<ConstNode>(*it);
        }
        if (withDepth > 0 && isObjectMember(lower)) {
            auto n = std::make_unique<HostNameNode>();
            n->name = name;
            n->inWith = true;
            if (auto it = impl.globalIndex.constFind(lower); it != impl.globalIndex.cend())
                n->fallback = slot(true, *it, name);
            return n;
        }
        if (auto it = impl.globalIndex.constFind(lower); it != impl.globalIndex.cend())
            return slot(true, *it, name);
        if (auto it = impl.routineIndex.constFind(lower); it != impl.routineIndex.cend()) {
            auto n = std::make_unique<UserCallNode>();
            n->routine = *it;
            if (isSym(u"(")) {
                advance();
                n->args = arguments(u")");
            }
            return n;
        }
        // SUM(<ds."F">, Band) written without brackets: a report expression all the same
        static const QSet<QString> aggregateNames = {u"sum"_s, u"avg"_s, u"min"_s, u"max"_s, u"count"_s};
        if (aggregateNames.contains(lower) && isSym(u"(")) {
            NodePtr n = reference(at, lex.call(at, tok));
            advance();
            return n;
        }
        if ((lower == u"tstringlist" || lower == u"tlist") && isSym(u".")) {
            advance();
            if (!isWord(u"create")) fail(u"%1 için yalnız Create desteklenir"_s.arg(name));
            advance();
            if (isSym(u"(")) {
                advance();
                expect(u")");
            }
            auto n = std::make_unique<CreateListNode>();
            n->strings = lower == u"tstringlist";
            return n;
        }
        if (auto it = builtins().constFind(lower); it != builtins().cend()) {
            auto n = std::make_unique<BuiltinNode>();
            n->fn = it->first;
            if (isSym(u"(")) {
                advance();
                n->args = arguments(u")");
            }
            if (int(n->args.size()) < it->second && withDepth > 0) {
                // Delete(0) inside `with List do`: the object's method
                auto call = std::make_unique<MethodCallNode>();
                call->name = name;
                call->args = std::move(n->args);
                call->inWith = true;
                return call;
            }
            if (int(n->args.size()) < it->second)
                Lexer::fail(at, u"%1 en az %2 bağımsız değişken alır"_s.arg(name).arg(it->second));
            return n;
        }
        if (auto it = functions().constFind(lower); it != functions().cend()) {
            auto n = std::make_unique<CallNode>();
            n->fn = it->fn;
            if (isSym(u"(")) {
                advance();
                n->args = arguments(u")");
            }
            const int count = int(n->args.size());
            if (count < it->minArgs || count > it->maxArgs)
                Lexer::fail(at, u"%1 fonksiyonu %2 bağımsız değişken alır, %3 verildi"_s.arg(name)
                                    .arg(it->minArgs)
                                    .arg(count));
            return n;
        }
        if (auto it = namedConstants().constFind(lower); it != namedConstants().cend())
            return std::make_unique<ConstNode>(*it);
        // TfrxMemoView(Sender): a cast changes nothing
        if (lower.startsWith(u't') && isSym(u"(")) {
            advance();
            auto n = std::make_unique<BuiltinNode>();
            n->fn = Builtin::Cast;
            n->args = arguments(u")");
            if (n->args.size() != 1) Lexer::fail(at, u"%1 dönüşümü bir değer alır"_s.arg(name));
            return n;
        }
        if (isSym(u"(")) {
            advance();
            auto n = std::make_unique<MethodCallNode>();
            n->name = name;
            n->args = arguments(u")");
            n->inWith = withDepth > 0;
            // inside a with: most likely the object's method, checked as its member
            if (n->inWith)
                use(Script::Use::Kind::Member, {}, name, at.line);
            else
                use(Script::Use::Kind::Call, {}, name, at.line);
            return n;
        }
        if (lower == u"tstringlist") use(Script::Use::Kind::Type, {}, name, at.line);
        auto n = std::make_unique<HostNameNode>();
        n->name = name;
        return n;
    }

    // A report expression inside the code; its aggregates belong to the routine's band.
    NodePtr reference(const Token& at, const QString& source) {
        auto n = std::make_unique<ReferenceNode>();
        try {
            n->expression = Expression::parse(source);
        } catch (const Error& e) {
            Lexer::fail(at, e.message());
        }
        const QList<const AggregateNode*> aggregates = n->expression.aggregates();
        if (!aggregates.isEmpty()) {
            if (!current) Lexer::fail(at, u"toplam işlevleri yalnız bir olay yordamında kullanılabilir"_s);
            current->aggregates.insert(current->aggregates.end(), aggregates.begin(), aggregates.end());
        }
        return n;
    }

    static NodePtr slot(bool global, int index, const QString& name) {
        auto n = std::make_unique<SlotNode>();
        n->global = global;
        n->index = index;
        n->name = name;
        return n;
    }
};

} // namespace

Script Script::parse(const QString& source) {
    Script s;
    try {
        Parser parser(source, *s.m_impl);
        parser.program();
    } catch (const ParseError& e) {
        throw Error(
            u"Betik sözdizimi hatası, satır %1, sütun %2: %3"_s.arg(e.line).arg(e.column).arg(e.message));
    }
    return s;
}

} // namespace varnelo::report
