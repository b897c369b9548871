// Parsing of report expressions into their tree, and the Expression class that holds one tree
// and evaluates it against a report run.
#include "report/expressions/Expression.h"

#include "report/expressions/ExpressionTree.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace varnelo::report {

using namespace expr;

namespace {

// Turns the text of a formula into an owned tree of nodes in one pass from left to right, then
// answers values from that tree. Expression::parse runs a recursive-descent Parser whose methods
// share one cursor, pos: expression, simple, term and factor each handle one level of precedence
// and call the next tighter one, down to primary, which reads an operand. On the way the parser
// collects aggregates and field aliases, which parse stores beside the root. A Syntax thrown in
// the parser ends the pass, and parse turns it into an Error that quotes the source. Evaluation
// adds the same quotation to Errors raised by the nodes.
struct Syntax {
    QString message;
};

// ---------------------------------------------------------------------------------------------
// Parser

bool isIdentStart(QChar c) {
    return c.isLetter() || c == u'_';
}
// Also decides where a word ends for keyword(), so a digit or underscore right after "mod" makes
// it part of a longer name.
bool isIdentChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

// The key is lowercased here, so callers may pass a name in any case. A trailing # belongs to the
// name: "page" and "page#" give different values.
std::optional<SystemVariable> systemVariable(const QString& name) {
    static const QHash<QString, SystemVariable> names = {
        {u"date"_s, SystemVariable::Date},
        {u"time"_s, SystemVariable::Time},
        {u"page"_s, SystemVariable::Page},
        {u"page#"_s, SystemVariable::PageHash},
        {u"totalpages"_s, SystemVariable::TotalPages},
        {u"totalpages#"_s, SystemVariable::TotalPagesHash},
        {u"line"_s, SystemVariable::Line},
        {u"line#"_s, SystemVariable::LineHash},
        {u"copyname#"_s, SystemVariable::CopyNameHash},
    };
    const auto it = names.constFind(name.toLower());
    if (it == names.constEnd()) return std::nullopt;
    return *it;
}

// Holds a view of the text, not a copy, so the string given to the constructor must outlive the
// parser. One instance parses one text: after a throw its counters and cursor are not restored.
class Parser {
public:
    explicit Parser(const QString& text) : t(text) {}

    NodePtr parseAll() {
        skipBlanks();
        // Blank text is a valid expression that evaluates to null. The Expression made from it
        // still has a tree, so isEmpty() is false for it, unlike for a default-constructed one.
        if (atEnd()) return std::make_unique<ConstNode>(QVariant());
        NodePtr n = expression();
        skipBlanks();
        // expression() stops at the first thing it cannot continue with, so leftover text has to
        // be refused here; otherwise "1 2" would pass as 1. At most ten characters of the rest are
        // quoted.
        if (!atEnd()) fail(u"beklenmeyen '%1'"_s.arg(t.sliced(pos, std::min<qsizetype>(10, t.size() - pos))));
        return n;
    }

    // Points into nodes that the tree owns, so the pointers are good for as long as the root
    // returned by parseAll lives.
    std::vector<const AggregateNode*> aggregates;
    QStringList aliases; // of the fields read

private:
    QStringView t;
    qsizetype pos = 0;
    // Counts the recursion of the parser itself, apart from NodePtr depth, which measures the
    // finished tree. A long chain of operators makes a tall tree with little recursion, so both
    // are limited.
    int nesting = 0;
    // Above zero while the argument of an aggregate is being parsed; aggregate() refuses to start
    // then.
    int aggregateNesting = 0;

    // Guards the call stack: every recursive cycle of the grammar passes through a method that
    // holds a Nest. A pair of parentheses costs two levels, one in expression() and one in
    // factor(), so 127 pairs around a number reach 256 and still pass, while 128 are refused.
    struct Nest {
        explicit Nest(Parser& p) : parser(p) {
            // If fail() throws here, the destructor does not run and the count stays raised; that
            // does no harm because the throw ends the parse.
            if (++parser.nesting > Expression::kMaxDepth) parser.fail(u"ifade çok derin iç içe"_s);
        }
        ~Nest() { --parser.nesting; }
        Parser& parser;
    };

    // Reports the cursor as a position counted from 1, so call it while pos still stands at the
    // place to be shown. Being noreturn, it lets primary() end without a return.
    [[noreturn]] void fail(const QString& what) const {
        throw Syntax{u"sözdizimi hatası, %1. karakterde: %2"_s.arg(pos + 1).arg(what)};
    }

    bool atEnd() const { return pos >= t.size(); }
    // Past the end it gives a null character, which matches none of the operators, digits or
    // letters tested for, so callers can look ahead without checking the length first.
    QChar peek(qsizetype ahead = 0) const { return pos + ahead < t.size() ? t[pos + ahead] : QChar(); }
    // Control characters below 32 count as blanks too, besides what Qt regards as space.
    void skipBlanks() {
        while (!atEnd() && (t[pos].isSpace() || t[pos].unicode() < 32))
            ++pos;
    }
    void expect(QChar c) {
        skipBlanks();
        if (peek() != c)
            fail(atEnd() ? u"'%1' bekleniyordu"_s.arg(c)
                         : u"'%1' bekleniyordu, '%2' bulundu"_s.arg(c, peek()));
        ++pos;
    }

    // A word operator (div, mod, and...) at the current place, not a prefix of a longer name.
    bool keyword(QStringView word) {
        skipBlanks();
        if (pos + word.size() > t.size()) return false;
        if (t.sliced(pos, word.size()).compare(word, Qt::CaseInsensitive) != 0) return false;
        // Keeps "order" from being read as the operator "or" followed by "der". On a mismatch pos
        // has moved over blanks only, so the caller can try the next word.
        if (pos + word.size() < t.size() && isIdentChar(t[pos + word.size()])) return false;
        pos += word.size();
        return true;
    }

    static NodePtr binary(Op op, NodePtr l, NodePtr r) {
        auto n = std::make_unique<BinaryNode>();
        n->op = op;
        // Depth is kept up to date while building, so checking the height of the tree needs no
        // walk over it. It has to be read before the children are moved away.
        n->depth = std::max(l->depth, r->depth) + 1;
        n->left = std::move(l);
        n->right = std::move(r);
        return n;
    }
    // Limits the height of the tree. In "1+1+1+..." each operator puts the tree so far under a new
    // node, one level taller, without any deeper parsing; walking or freeing such a tree recurses
    // once per level.
    NodePtr checked(NodePtr n) {
        if (n->depth > Expression::kMaxDepth) fail(u"ifade çok uzun"_s);
        return n;
    }

    // Comparisons bind loosest, as in Pascal, and chain to the left. "a = 1 and b = 2" therefore
    // reads as (a = (1 and b)) = 2, and conditions joined by "and" need parentheses: (a = 1) and
    // (b = 2).
    NodePtr expression() {
        Nest nest(*this);
        NodePtr left = simple();
        for (;;) {
            skipBlanks();
            Op op;
            // The two-character operators are tested before plain < and >, otherwise "<=" would be
            // taken as "<" with a stray "=" where an operand is expected.
            if (peek() == u'=')
                op = Op::Eq, pos += 1;
            else if (peek() == u'<' && peek(1) == u'>')
                op = Op::Ne, pos += 2;
            else if (peek() == u'<' && peek(1) == u'=')
                op = Op::Le, pos += 2;
            else if (peek() == u'>' && peek(1) == u'=')
                op = Op::Ge, pos += 2;
            else if (peek() == u'<')
                op = Op::Lt, pos += 1;
            else if (peek() == u'>')
                op = Op::Gt, pos += 1;
            else
                return left;
            left = checked(binary(op, std::move(left), simple()));
        }
    }

    // Addition level, which "or" and "xor" share with + and -. The loop makes operators group to
    // the left: "10 - 3 - 2" becomes (10 - 3) - 2, which is 5.
    NodePtr simple() {
        NodePtr left = term();
        for (;;) {
            skipBlanks();
            Op op;
            if (peek() == u'+')
                op = Op::Add, pos += 1;
            else if (peek() == u'-')
                op = Op::Sub, pos += 1;
            else if (keyword(u"or"))
                op = Op::Or;
            else if (keyword(u"xor"))
                op = Op::Xor;
            else
                return left;
            left = checked(binary(op, std::move(left), term()));
        }
    }

    // Multiplication level, shared by "and", "shl" and "shr". "1 + 2 shl 3" is thus 1 + (2 shl 3),
    // that is 17.
    NodePtr term() {
        NodePtr left = factor();
        for (;;) {
            skipBlanks();
            Op op;
            if (peek() == u'*')
                op = Op::Mul, pos += 1;
            else if (peek() == u'/')
                op = Op::Div, pos += 1;
            else if (keyword(u"div"))
                op = Op::IntDiv;
            else if (keyword(u"mod"))
                op = Op::Mod;
            else if (keyword(u"and"))
                op = Op::And;
            else if (keyword(u"shl"))
                op = Op::Shl;
            else if (keyword(u"shr"))
                op = Op::Shr;
            else
                return left;
            left = checked(binary(op, std::move(left), factor()));
        }
    }

    // A sign or "not" applies to the next factor alone, so "-a * b" is (-a) * b and "not a = b" is
    // (not a) = b. It holds its own Nest because a run such as "- - - x" recurses without any
    // parentheses.
    NodePtr factor() {
        Nest nest(*this);
        skipBlanks();
        bool negate = false;
        if (peek() == u'-')
            negate = true, ++pos;
        else if (peek() == u'+') {
            // A leading plus leaves no node in the tree.
            ++pos;
            return factor();
        } else if (!keyword(u"not")) {
            return primary();
        }
        auto n = std::make_unique<UnaryNode>();
        // One node type serves both operators: true stands for minus, false for "not".
        n->negate = negate;
        n->child = factor();
        n->depth = n->child->depth + 1;
        return checked(std::move(n));
    }

    // The first character decides the kind of operand. A "<" opens a reference here because an
    // operand is expected; the same character after a complete operand is taken as a comparison by
    // expression(), so "a < <b>" is unambiguous.
    NodePtr primary() {
        skipBlanks();
        if (atEnd()) fail(u"ifade eksik"_s);
        const QChar c = peek();
        if (c == u'(') {
            ++pos;
            NodePtr n = expression();
            expect(u')');
            return n;
        }
        if (c.isDigit() || (c == u'.' && peek(1).isDigit())) return number();
        if (c == u'$') return hexNumber();
        // Text may begin with a character code as well as a quote, so both go to stringLiteral().
        if (c == u'\'' || c == u'#') return std::make_unique<ConstNode>(stringLiteral());
        // Double quotes around a whole operand also make a text constant; after a dot or inside <>
        // they quote a name instead.
        if (c == u'"') return std::make_unique<ConstNode>(quoted(u'"'));
        if (c == u'<') return reference();
        if (c == u'[') fail(u"'[' yalnızca Format'ın bağımsız değişken listesinde kullanılır"_s);
        if (isIdentStart(c)) return identifier();
        fail(u"beklenmeyen '%1'"_s.arg(c));
    }

    // Whole numbers become 64-bit integers, anything with a fraction or an exponent a double. The
    // sign is not part of the number; factor() handles it.
    NodePtr number() {
        const qsizetype start = pos;
        while (peek().isDigit())
            ++pos;
        bool isFloat = false;
        // The dot is taken only with a digit behind it, so "1." leaves the dot unread.
        if (peek() == u'.' && peek(1).isDigit()) {
            isFloat = true;
            ++pos;
            while (peek().isDigit())
                ++pos;
        }
        // The exponent counts only if a digit follows, directly or after a sign; otherwise the "e"
        // is left unread.
        if ((peek() == u'e' || peek() == u'E') &&
            (peek(1).isDigit() || ((peek(1) == u'+' || peek(1) == u'-') && peek(2).isDigit()))) {
            isFloat = true;
            // Steps over the "e" and the sign or first digit after it; the loop takes the
            // remaining digits, if there are any.
            pos += 2;
            while (peek().isDigit())
                ++pos;
        }
        const QString text = t.sliced(start, pos - start).toString();
        bool ok = false;
        // A whole number too large for 64 bits falls through to the double conversion:
        // 9223372036854775807 stays an integer, 9223372036854775808 becomes a double.
        if (!isFloat) {
            const qint64 i = text.toLongLong(&ok);
            if (ok) return std::make_unique<ConstNode>(i);
        }
        const double d = text.toDouble(&ok);
        if (!ok) fail(u"geçersiz sayı '%1'"_s.arg(text));
        return std::make_unique<ConstNode>(d);
    }

    NodePtr hexNumber() {
        ++pos;
        const qsizetype start = pos;
        // Reads the whole word, not just hex digits, so "$1G" is refused as one bad number instead
        // of being split into $1 and G.
        while (isIdentChar(peek()))
            ++pos;
        bool ok = false;
        // More than 63 bits do not fit the signed result and are refused as well.
        const qint64 v = t.sliced(start, pos - start).toLongLong(&ok, 16);
        if (!ok) fail(u"geçersiz onaltılık sayı"_s);
        return std::make_unique<ConstNode>(v);
    }

    // 'It''s' and #13#10 character codes, written next to each other: one text.
    QString stringLiteral() {
        QString out;
        for (;;) {
            if (peek() == u'\'') {
                out += quoted(u'\'');
            } else if (peek() == u'#') {
                ++pos;
                int base = 10;
                // "#$0D" gives the code in hexadecimal and means the same as "#13".
                if (peek() == u'$') base = 16, ++pos;
                const qsizetype start = pos;
                while (base == 16 ? isIdentChar(peek()) : peek().isDigit())
                    ++pos;
                bool ok = false;
                const uint code = t.sliced(start, pos - start).toUInt(&ok, base);
                // Each code is one UTF-16 unit. A missing number, as in a bare "#", fails the
                // conversion and is refused here too.
                if (!ok || code > 0xFFFF) fail(u"geçersiz karakter kodu"_s);
                out += QChar(char16_t(code));
            } else {
                return out;
            }
        }
    }

    // Expects pos on the opening quote and leaves it just after the closing one. There are no
    // backslash escapes.
    QString quoted(QChar q) {
        ++pos;
        QString out;
        for (;;) {
            if (atEnd()) fail(u"metin kapanmamış"_s);
            const QChar c = t[pos++];
            if (c == q) {
                // A doubled quote stands for one quote character and does not end the text.
                if (peek() == q) {
                    out += q;
                    ++pos;
                    continue;
                }
                return out;
            }
            out += c;
        }
    }

    // <Alias."Field">, <Variable>, <Page#>
    NodePtr reference() {
        ++pos;
        const qsizetype start = pos;
        bool inQuotes = false;
        qsizetype dot = -1;
        // Inside quotes a ">" does not end the reference and a dot does not separate alias from
        // field. Only the first dot outside quotes is kept as the separator.
        while (!atEnd() && (inQuotes || t[pos] != u'>')) {
            if (t[pos] == u'"')
                inQuotes = !inQuotes;
            else if (t[pos] == u'.' && !inQuotes && dot < 0)
                dot = pos;
            ++pos;
        }
        if (atEnd()) fail(u"'>' bekleniyordu"_s);
        const QStringView body = t.sliced(start, pos - start);
        ++pos;
        // Removes blanks and one surrounding pair of quotes, so <Orders."Total"> and < Orders .
        // Total > name the same field.
        auto unquote = [](QStringView v) {
            v = v.trimmed();
            if (v.size() >= 2 && v.front() == u'"' && v.back() == u'"') v = v.sliced(1, v.size() - 2);
            return v.toString();
        };
        if (dot >= 0) {
            const QString alias = unquote(t.sliced(start, dot - start));
            // pos is already past the ">", so the field runs from dot + 1 to pos - 2. In
            // <Orders."Unit.Price"> dot is 7 and pos is 21, which gives 12 characters: the quoted
            // name with its inner dot.
            const QString field = unquote(t.sliced(dot + 1, pos - 1 - dot - 1));
            if (alias.isEmpty() || field.isEmpty()) fail(u"geçersiz alan adı <%1>"_s.arg(body));
            aliases.append(alias);
            return std::make_unique<FieldNode>(alias, field);
        }
        const QString name = unquote(body);
        if (name.isEmpty()) fail(u"boş <>"_s);
        // System names win over variables of the same name, so a report variable called Page
        // cannot be reached through <Page>.
        if (const auto sys = systemVariable(name)) return std::make_unique<SystemNode>(*sys);
        return std::make_unique<VariableNode>(name);
    }

    // Called with pos on the "[". The depth is not checked here; the Format call that receives the
    // array counts it in and checks.
    NodePtr array() {
        Nest nest(*this);
        ++pos;
        auto n = std::make_unique<ArrayNode>();
        list(n->items, n->depth, u']');
        return n;
    }

    // Expressions separated by commas up to the closing character, after the opening one.
    void list(std::vector<NodePtr>& out, int& depth, char16_t close) {
        skipBlanks();
        if (peek() == close) {
            ++pos;
            return;
        }
        for (;;) {
            NodePtr item = expression();
            // Raises the caller's depth to one above its tallest item; an empty list leaves it as
            // it was.
            depth = std::max(depth, item->depth + 1);
            out.push_back(std::move(item));
            skipBlanks();
            if (peek() == u',') {
                ++pos;
                continue;
            }
            expect(close);
            return;
        }
    }

    QString word() {
        const qsizetype start = pos;
        while (isIdentChar(peek()))
            ++pos;
        return t.sliced(start, pos - start).toString();
    }

    // Tells apart the meanings of a name by what follows it: constant, system variable, function
    // call, field, method, array element and, failing these, a variable. The order of the tests
    // decides which meaning wins.
    NodePtr identifier() {
        QString name = word();
        const QString lower = name.toLower();
        if (lower == u"true") return std::make_unique<ConstNode>(true);
        if (lower == u"false") return std::make_unique<ConstNode>(false);
        if (lower == u"null" || lower == u"nil") return std::make_unique<ConstNode>(QVariant());
        // The # must touch the name and the pair must be a known system variable; otherwise it is
        // left unread.
        if (peek() == u'#') {
            if (const auto sys = systemVariable(lower + u'#')) {
                ++pos;
                return std::make_unique<SystemNode>(*sys);
            }
        }
        const qsizetype afterName = pos;
        skipBlanks();
        if (peek() == u'(') return call(name, lower);
        // A dot counts only with a quote or the start of a name right behind it.
        if (peek() == u'.' && (peek(1) == u'"' || isIdentStart(peek(1)))) {
            ++pos;
            const bool quotedField = peek() == u'"';
            const QString field = quotedField ? quoted(u'"') : word();
            if (field.isEmpty()) fail(u"boş alan adı"_s);
            const qsizetype afterField = pos;
            skipBlanks();
            // A quoted name after the dot is a field even if a parenthesis follows; only a plain
            // word can be a method.
            if (!quotedField && peek() == u'(') return method(name, field);
            pos = afterField;
            aliases.append(name);
            return std::make_unique<FieldNode>(name, field);
        }
        if (peek() == u'[') {
            ++pos;
            auto n = std::make_unique<ElementNode>();
            n->name = name;
            n->index = expression();
            n->depth = n->index->depth + 1;
            expect(u']');
            return checked(std::move(n));
        }
        pos = afterName;
        // Tried before the function table, so a bare "Date" or "Time" reads the system variable,
        // while "Date()" goes through call().
        if (const auto sys = systemVariable(lower)) return std::make_unique<SystemNode>(*sys);
        // a function without arguments may be called without parentheses (Now)
        if (const auto fit = functions().constFind(lower);
            fit != functions().constEnd() && fit->minArgs == 0) {
            auto n = std::make_unique<CallNode>();
            n->fn = fit->fn;
            return n;
        }
        return std::make_unique<VariableNode>(name);
    }

    // Entered with pos on the opening parenthesis. name keeps the spelling of the template for
    // messages, lower is the key for both lookups.
    NodePtr call(const QString& name, const QString& lower) {
        Nest nest(*this);
        static const QHash<QString, AggregateKind> aggregateNames = {{u"sum"_s, AggregateKind::Sum},
                                                                     {u"min"_s, AggregateKind::Min},
                                                                     {u"max"_s, AggregateKind::Max},
                                                                     {u"avg"_s, AggregateKind::Avg},
                                                                     {u"count"_s, AggregateKind::Count}};
        ++pos; // (
        // Aggregates are looked up first, so a function added to the table as "min" or "sum" would
        // not be reached. Their arguments follow other rules, with a band name where an expression
        // would stand.
        if (const auto it = aggregateNames.constFind(lower); it != aggregateNames.constEnd())
            return aggregate(name, *it);
        const auto fit = functions().constFind(lower);
        // Thrown without fail(), so the message names the function but gives no position.
        if (fit == functions().constEnd()) throw Syntax{u"bilinmeyen fonksiyon: %1"_s.arg(name)};
        auto n = std::make_unique<CallNode>();
        n->fn = fit->fn;
        skipBlanks();
        if (peek() == u')') {
            ++pos;
        } else {
            for (;;) {
                skipBlanks();
                // the only array of the language: Format's argument list
                NodePtr arg =
                    n->fn == Fn::Format && n->args.size() == 1 && peek() == u'[' ? array() : expression();
                n->depth = std::max(n->depth, arg->depth + 1);
                n->args.push_back(std::move(arg));
                skipBlanks();
                if (peek() == u',') {
                    ++pos;
                    continue;
                }
                expect(u')');
                break;
            }
        }
        const int count = int(n->args.size());
        // Checked once all arguments are read, so CallNode::eval can index its arguments by the
        // table's counts without testing them.
        if (count < fit->minArgs || count > fit->maxArgs)
            throw Syntax{u"%1 fonksiyonu %2 bağımsız değişken alır, %3 verildi"_s.arg(name)
                             .arg(fit->minArgs)
                             .arg(count)};
        return checked(std::move(n));
    }

    // Object.Method(arguments): the report answers it when it is evaluated.
    NodePtr method(const QString& object, const QString& name) {
        Nest nest(*this);
        ++pos; // (
        auto n = std::make_unique<MethodNode>();
        n->object = object;
        n->name = name;
        list(n->args, n->depth, u')');
        return checked(std::move(n));
    }

    NodePtr aggregate(const QString& name, AggregateKind kind) {
        // An aggregate inside the argument of another is refused, as in Sum(Max(x)). Side by side,
        // as in Sum(x) / Count(Band), they are fine.
        if (aggregateNesting > 0) throw Syntax{u"%1 başka bir toplamın içinde kullanılamaz"_s.arg(name)};
        auto n = std::make_unique<AggregateExprNode>();
        n->node.kind = kind;
        skipBlanks();
        // COUNT has no argument expression, so its first item is already the band. For the others
        // this is set again after the argument, by whether a comma follows.
        bool more = peek() != u')';
        if (kind != AggregateKind::Count) {
            if (!more) fail(u"%1 için ifade bekleniyordu"_s.arg(name));
            ++aggregateNesting;
            n->argument = expression();
            --aggregateNesting;
            n->depth = n->argument->depth + 1;
            // A borrowed pointer: the expression node owns the argument, and the engine reaches it
            // through the AggregateNode.
            n->node.argument = n->argument.get();
            skipBlanks();
            more = peek() == u',';
            if (more) ++pos;
        }
        if (more) {
            skipBlanks();
            if (peek() == u'\'' || peek() == u'"')
                n->node.band = quoted(peek());
            else if (isIdentStart(peek()))
                n->node.band = word();
            else
                fail(u"%1 için bant adı bekleniyordu"_s.arg(name));
            skipBlanks();
            if (peek() == u',') {
                ++pos;
                skipBlanks();
                const qsizetype start = pos;
                while (peek().isDigit())
                    ++pos;
                bool ok = false;
                // A plain sum of AggregateNode::Flags: 3 means CountInvisible and RunningTotal
                // together. Only digits are read, so neither a sign nor an expression is accepted.
                n->node.flags = t.sliced(start, pos - start).toInt(&ok);
                if (!ok) fail(u"%1 için bayrak sayısı bekleniyordu"_s.arg(name));
            }
        }
        expect(u')');
        // The address stays valid while the owning pointer moves up the tree, because the node
        // itself stays put on the heap. Since aggregates cannot nest, adding them as they are
        // completed keeps the order in which they are written.
        aggregates.push_back(&n->node);
        return n;
    }
};

} // namespace

namespace {

QString expressionError(const QString& source, const QString& message) {
    return u"\"%1\" ifadesinde hata: %2"_s.arg(source, message);
}

} // namespace

// Builds the Impl in full before handing it over as const, so copies of the Expression can share
// it. If parsing throws, the partly built tree is freed and no Expression results.
Expression Expression::parse(const QString& source) {
    auto impl = std::make_shared<Impl>();
    impl->source = source;
    try {
        Parser parser(source);
        impl->root = parser.parseAll();
        for (const AggregateNode* a : parser.aggregates)
            impl->aggregates.append(a);
        impl->fieldAliases = std::move(parser.aliases);
        // Keeps the first occurrence of each alias. The comparison is case-sensitive, so "Orders"
        // and "orders" both remain.
        impl->fieldAliases.removeDuplicates();
    } catch (const Syntax& e) {
        throw Error(expressionError(source, e.message));
    }
    Expression e;
    e.m_impl = std::move(impl);
    return e;
}

// Reads the tree without changing it, so one Expression can be evaluated for row after row.
QVariant Expression::evaluate(ExpressionContext& context) const {
    if (!m_impl) return QVariant();
    try {
        return m_impl->root->eval(context);
    } catch (const Error& e) {
        throw Error(expressionError(m_impl->source, e.message()));
    }
}

// node should come from aggregates() of this expression or of a copy, because an error is reported
// with this expression's source.
QVariant Expression::evaluateArgument(const AggregateNode& node, ExpressionContext& context) const {
    if (!m_impl || !node.argument) return QVariant();
    try {
        return node.argument->eval(context);
    } catch (const Error& e) {
        throw Error(expressionError(m_impl->source, e.message()));
    }
}

QList<const AggregateNode*> Expression::aggregates() const {
    return m_impl ? m_impl->aggregates : QList<const AggregateNode*>();
}

QStringList Expression::fieldAliases() const {
    return m_impl ? m_impl->fieldAliases : QStringList();
}

const QString& Expression::source() const {
    // Gives an empty Expression something lasting to return a reference to.
    static const QString empty;
    return m_impl ? m_impl->source : empty;
}

} // namespace varnelo::report
