// Report expressions and memo text expansion against a small in-memory report context.
#include "report/expressions/Expression.h"

#include "common/Error.h"
#include "report/expressions/ExpressionText.h"
#include "report/expressions/ExpressionValue.h"

#include <gtest/gtest.h>
#include <QHash>

using namespace Qt::StringLiterals;
using namespace varnelo::report;

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in QString's own global
// namespace. Moved into the anonymous namespace below, it would not be found and a failed
// EXPECT_EQ would no longer show the text in quotes.
static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Answers the lookups of an expression from fixed tables, so the tests can expect literal text.
// The members are public because aggregateValues can only be filled after parsing, when the nodes
// used as keys exist.
class TestContext : public ExpressionContext {
public:
    TestContext() {
        // Qt's notation, where MM is the month. Answers such as 05.03.2024 and 14:07:09 follow
        // from these two patterns.
        settings.setQtPatterns(u"dd.MM.yyyy"_s, u"HH:mm:ss"_s);
        fields[{u"Orders"_s, u"Order No"_s}] = 1042;
        fields[{u"Orders"_s, u"Amount"_s}] = 1234.5;
        fields[{u"Orders"_s, u"Customer Name"_s}] = u"Ayşe"_s;
        fields[{u"Orders"_s, u"Day"_s}] = QDate(2024, 3, 5);
        // Present but without a value: it reads as null, so <Orders."Empty"> < 1 is True. Without
        // this entry field() would throw instead.
        fields[{u"Orders"_s, u"Empty"_s}] = QVariant();
        fields[{u"Orders"_s, u"Zero"_s}] = 0;
        variables[u"Rate"_s] = 1.5;
        variables[u"My Var"_s] = u"x"_s;
        // Completes a name in the memo tests: <Ra[<Suffix>]> becomes <Rate>.
        variables[u"Suffix"_s] = u"te"_s;
        // Reached through Rate[1 + 1], where the computed index 2 is joined to the name.
        variables[u"Rate2"_s] = 7;
    }
    QVariant field(const QString& alias, const QString& name) override {
        // Counted before the lookup, so a read that throws counts too.
        ++fieldReads;
        const auto it = fields.constFind({alias, name});
        // Carries only the fault. The error tests expect the text of the expression in front of
        // it, so that has to be added on the way out of evaluation.
        if (it == fields.constEnd()) throw varnelo::Error(u"Bilinmeyen alan: %1.\"%2\""_s.arg(alias, name));
        return *it;
    }
    // An unknown name is reported as nullopt, not thrown, which keeps it apart from a variable
    // that exists and holds null. The names are matched with their case.
    std::optional<QVariant> variable(const QString& name) override {
        const auto it = variables.constFind(name);
        if (it == variables.constEnd()) return std::nullopt;
        return *it;
    }
    // The counters all differ, so a mix-up shows: <Page#> * 10 + Page is 3 * 10 + 2 = 32, and
    // swapped it would be 23.
    QVariant systemVariable(SystemVariable which) override {
        switch (which) {
        case SystemVariable::Date:
            return QDate(2024, 3, 5);
        case SystemVariable::Time:
            return QTime(14, 7, 9);
        case SystemVariable::Page:
            return 2;
        case SystemVariable::PageHash:
            return 3;
        case SystemVariable::TotalPages:
            return 4;
        case SystemVariable::TotalPagesHash:
            return 5;
        case SystemVariable::Line:
            return 6;
        case SystemVariable::CopyNameHash:
            return u"Copy"_s;
        case SystemVariable::LineHash:
            return 7;
        }
        return {};
    }
    // Looked up by the node's address. A node the test has not fed yields an invalid QVariant.
    QVariant aggregate(const AggregateNode& node) override { return aggregateValues.value(&node); }
    const FormatSettings& formatSettings() const override { return settings; }

    FormatSettings settings; // "." and ",", dd.mm.yyyy
    QHash<std::pair<QString, QString>, QVariant> fields;
    QHash<QString, QVariant> variables;
    QHash<const AggregateNode*, QVariant> aggregateValues;
    int fieldReads = 0;
};

// Compares by display text, which hides the type: the float result of 6 / 4 * 2 reads "3" just
// like an integer. ValueTypes checks the kinds for that reason.
QString eval(const char* source, TestContext& ctx) {
    return value::toString(Expression::parse(QString::fromUtf8(source)).evaluate(ctx), ctx.settings);
}

QString errorOf(const char* source) {
    TestContext ctx;
    try {
        eval(source, ctx);
    } catch (const varnelo::Error& e) {
        return e.message();
    }
    // Text that no expected message starts with, so an expression that wrongly succeeds fails the
    // test's comparison.
    return u"(no error)"_s;
}

TEST(Expression, KnownAnswers) {
    // Some results worth tracing: div cuts towards zero and mod keeps the dividend's sign, so -7
    // gives -3 and -1, and -3 * 2 - 1 is -7 again. The largest 64-bit integer plus 1 goes on as a
    // float instead of wrapping. "+" joins as soon as one side is text, so 1 + '2' is "12". Round
    // takes halves to the even neighbour, 2.5 to 2 and 3.5 to 4. Copy counts from 1 and treats a
    // start of 0 as 1. DayOfWeek has Sunday as 1, so Tuesday is 3.
    const std::pair<const char*, const char*> cases[] = {
        // operators and precedence
        {"1 + 2 * 3", "7"},
        {"(1 + 2) * 3", "9"},
        {"10 - 2 - 3", "5"},
        {"7 / 2", "3.5"},
        {"6 / 4 * 2", "3"},
        {"7 div 2", "3"},
        {"-7 div 2", "-3"},
        {"7 mod 3", "1"},
        {"-7 mod 3", "-1"},
        {"2 - -3", "5"},
        {"-(2 + 3) * 2", "-10"},
        {"9223372036854775807 + 1", "9.22337203685478E18"},
        {"1.5e3 + $10", "1516"},
        // strings
        {"'It''s'", "It's"},
        {"'a' + 'b'", "ab"},
        {"'n=' + 5", "n=5"},
        {"1 + '2'", "12"},
        {"'x' + 1.5", "x1.5"},
        {"'a'#13#10'b'", "a\r\nb"},
        {"#65#66", "AB"},
        // comparisons; null reads as '' or 0
        {"1 < 2", "True"},
        {"'abc' < 'abd'", "True"},
        {"2 = 2.0", "True"},
        {"'10' = 10", "True"},
        {"Null = ''", "True"},
        {"Null = 0", "True"},
        {"<Orders.\"Empty\"> < 1", "True"},
        {"<Orders.\"Day\"> > <Orders.\"Day\"> - 1", "True"},
        {"(1 < 2) and (2 < 3)", "True"},
        {"(1 > 2) or not (2 > 3)", "True"},
        {"True xor True", "False"},
        {"5 and 3", "1"},
        {"5 or 3", "7"},
        {"not 0", "-1"},
        // references; field names with blanks
        {"<Orders.\"Order No\">", "1042"},
        {"Orders.\"Customer Name\"", "Ayşe"},
        {"<Orders.\"Amount\"> * 2", "2469"},
        {"<Rate> * 2", "3"},
        {"Rate + 1", "2.5"},
        {"<My Var>", "x"},
        {"<Page#> * 10 + Page", "32"},
        {"TotalPages# + <TotalPages> + Line + Line#", "22"},
        {"<CopyName#> + '/' + CopyName#", "Copy/Copy"},
        {"<Date>", "05.03.2024"},
        {"Time", "14:07:09"},
        // dates are day counts
        {"<Orders.\"Day\"> + 1", "06.03.2024"},
        {"StrToDate('10.03.2024') - <Orders.\"Day\">", "5"},
        // functions
        {"IIF(<Orders.\"Amount\"> > 1000, 'big', 'small')", "big"},
        {"IIF(True, 1, 1 div 0)", "1"}, // lazy: the other branch never runs
        {"Round(2.5)", "2"},
        {"Round(3.5)", "4"},
        {"Round(-2.5)", "-2"},
        {"Round(2.51)", "3"},
        {"Trunc(-2.7)", "-2"},
        {"Abs(-3) + Abs(-1.5)", "4.5"},
        {"Int(2.7) + Frac(0.25)", "2.25"},
        {"Copy('Hello', 2, 3)", "ell"},
        {"Copy('Hello', 0, 2)", "He"},
        {"Copy('Hello', 4, 10)", "lo"},
        {"Copy('Hello', 9, 1)", ""},
        {"Length('Şeker')", "5"},
        {"Pos('l', 'Hello')", "3"},
        {"Pos('z', 'Hello')", "0"},
        {"UpperCase('abc') + LowerCase('DEF')", "ABCdef"},
        {"'[' + Trim('  a ') + ']'", "[a]"},
        {"IntToStr(42) + FloatToStr(0.5)", "420.5"},
        {"FloatToStr(1/3)", "0.333333333333333"},
        {"StrToInt('42') + 1", "43"},
        {"StrToFloat('1.5') * 2", "3"},
        {"Format('%d items, %.2f', [3, <Orders.\"Amount\">])", "3 items, 1234.50"},
        {"Format('%s', 'one')", "one"},
        {"FormatFloat('#,##0.00', <Orders.\"Amount\">)", "1,234.50"},
        {"FormatDateTime('dd mmmm yyyy hh:mm', Now)", "05 March 2024 14:07"},
        {"DateToStr(<Orders.\"Day\">) + ' ' + TimeToStr(Time)", "05.03.2024 14:07:09"},
        {"IntToHex(255, 4) + Chr(65) + IntToStr(Ord('a'))", "00FFA97"},
        {"YearOf(Date) * 10000 + MonthOf(Date) * 100 + DayOf(Date)", "20240305"},
        {"DayOfWeek(<Orders.\"Day\">)", "3"},
        {"iif(validint('12'), 'yes', 'no')", "yes"}, // names ignore case
        {"EncodeDate(2024, 2, 29)", "29.02.2024"},
        {"EncodeTime(14, 7, 9, 0)", "14:07:09"},
        {"IIF(IsLeapYear(2000), 1, 0) + IIF(IsLeapYear(1900), 10, 0) + IIF(IsLeapYear(2024), 100, 0)", "101"},
        {"NameCase('aYŞE fatma-nur')", "Ayşe Fatma-Nur"},
        {"CompareText('abc', 'ABD')", "-1"},
        {"CompareText('Abc', 'aBC')", "0"},
        {"CompareText('ab', 'a')", "1"},
        {"Round(Sin(Pi / 2) + Cos(0) + Exp(0) + Ln(1) + ArcTan(0) + Tan(0))", "3"},
    };
    for (const auto& [source, expected] : cases) {
        TestContext ctx;
        try {
            EXPECT_EQ(eval(source, ctx), QString::fromUtf8(expected)) << source;
        } catch (const varnelo::Error& e) {
            // Caught per row, so one throwing expression does not keep the later rows from
            // running.
            ADD_FAILURE() << source << ": " << e.what();
        }
    }
}

TEST(Expression, ValueTypes) {
    TestContext ctx;
    auto kind = [&](const char* s) {
        return value::kindOf(Expression::parse(QString::fromUtf8(s)).evaluate(ctx));
    };
    EXPECT_EQ(kind("7 div 2"), value::Kind::Int);
    EXPECT_EQ(kind("6 / 2"), value::Kind::Float); // "/" always gives a float
    EXPECT_EQ(kind("Round(2.5)"), value::Kind::Int);
    // Text wins whichever side it is on; the number is converted, not the string.
    EXPECT_EQ(kind("1 + '1'"), value::Kind::String);
    EXPECT_EQ(kind("Null"), value::Kind::Null);
    // An empty source is a valid expression with the value null, not a syntax error.
    EXPECT_EQ(kind(""), value::Kind::Null);
    EXPECT_EQ(kind("<Orders.\"Day\"> + 1"), value::Kind::DateTime);
}

TEST(Expression, ErrorsNameTheExpressionAndTheFault) {
    // Mixes faults found while parsing, such as "1 +", with faults that need evaluation, such as
    // "1 / 0". Both kinds have to arrive with the same prefix.
    const std::pair<const char*, const char*> cases[] = {
        {"1 +", "ifade eksik"},
        {"(1 + 2", "')' bekleniyordu"},
        {"'abc", "metin kapanmamış"},
        {"1 2", "beklenmeyen '2'"},
        {"Foo(1)", "bilinmeyen fonksiyon: Foo"},
        {"IntToStr(1, 2)", "IntToStr fonksiyonu 1 bağımsız değişken alır, 2 verildi"},
        {"Unknown + 1", "Bilinmeyen tanımlayıcı: Unknown"},
        {"<Orders.\"Nope\">", "Bilinmeyen alan: Orders.\"Nope\""},
        {"1 / 0", "Sıfıra bölme"},
        {"5 mod 0", "Sıfıra bölme"},
        {"True + 1", "'+' işleci için tür uyuşmazlığı"},
        {"'a' * 2", "'*' işleci için tür uyuşmazlığı"},
        {"StrToInt('x1')", "'x1' geçerli bir tamsayı değil"},
        {"StrToFloat('abc')", "'abc' geçerli bir ondalık sayı değil"},
        {"Format('%d', ['a'])", "\"%d\" biçimi hatalı"},
        {"SUM(SUM(1, B), B)", "başka bir toplamın içinde"},
        {"1 + [2]", "'['"},
        {"EncodeDate(2023, 2, 29)", "Geçersiz tarih değeri"},
        {"EncodeTime(24, 0, 0, 0)", "Geçersiz saat değeri"},
        {"Ln(0)", "Geçersiz kayan nokta işlemi"},
    };
    for (const auto& [source, fault] : cases) {
        const QString message = errorOf(source);
        EXPECT_TRUE(message.startsWith(u"\"%1\" ifadesinde hata: "_s.arg(QString::fromUtf8(source))))
            << message.toStdString();
        // Only a part of the message is compared, so wording around the fault may change freely.
        EXPECT_TRUE(message.contains(QString::fromUtf8(fault))) << message.toStdString();
    }
}

TEST(Expression, DeepNestingIsRefusedNotOverflowed) {
    // Three ways to build depth: brackets, repeated signs, and a long sum, which needs no bracket
    // but can still grow a deep tree to the left. Each has to end in an error, since recursion
    // that deep could exhaust the stack and end the whole test program.
    const QString parens = QString(100000, u'(') + u'1' + QString(100000, u')');
    const QString minus = QString(100000, u'-') + u'1';
    QString chain = u"1"_s;
    for (int i = 0; i < 20000; ++i)
        chain += u"+1"_s;
    for (const QString& source : {parens, minus, chain}) {
        try {
            // Parsing alone must refuse the source; nothing here evaluates it.
            Expression::parse(source);
            ADD_FAILURE() << "accepted";
        } catch (const varnelo::Error& e) {
            EXPECT_TRUE(e.message().contains(u"çok"_s)) << e.what();
        }
    }
    TestContext ctx;
    // The limit must not hit ordinary input: 100 levels still have to parse and evaluate.
    QString fine = QString(100, u'(') + u'1' + QString(100, u')');
    EXPECT_EQ(value::toString(Expression::parse(fine).evaluate(ctx), ctx.settings), u"1"_s);
}

TEST(Expression, AggregatesAreNodesTheEngineFeeds) {
    const Expression e = Expression::parse(
        u"SUM(<Orders.\"Amount\"> * 2, MasterData1) + COUNT(MasterData1, 2) + AVG(<Orders.\"Amount\">)"_s);
    const QList<const AggregateNode*> nodes = e.aggregates();
    // ASSERT rather than EXPECT, because the lines below index the list up to 2. The nodes come in
    // the order they are written.
    ASSERT_EQ(nodes.size(), 3);
    EXPECT_EQ(nodes[0]->kind, AggregateKind::Sum);
    EXPECT_EQ(nodes[0]->band, u"MasterData1"_s);
    EXPECT_EQ(nodes[0]->flags, 0);
    EXPECT_EQ(nodes[1]->kind, AggregateKind::Count);
    // COUNT takes the band first and has no expression to evaluate per row, so its argument is
    // null. The 2 after the band ends up in flags.
    EXPECT_EQ(nodes[1]->argument, nullptr);
    EXPECT_EQ(nodes[1]->flags, AggregateNode::RunningTotal);
    EXPECT_EQ(nodes[2]->kind, AggregateKind::Avg);
    // AVG was written without a band, which is left empty rather than guessed or refused.
    EXPECT_TRUE(nodes[2]->band.isEmpty());

    TestContext ctx;
    // per row: the argument alone
    EXPECT_EQ(e.evaluateArgument(*nodes[0], ctx).toDouble(), 2469.0);
    // Asking for the argument of a node that has none gives an invalid value instead of
    // dereferencing the null pointer.
    EXPECT_FALSE(e.evaluateArgument(*nodes[1], ctx).isValid());
    // the value: what the engine has accumulated, by node
    ctx.aggregateValues[nodes[0]] = 100;
    ctx.aggregateValues[nodes[1]] = 3;
    ctx.aggregateValues[nodes[2]] = 0.5;
    // 100 + 3 + 0.5: evaluate() takes the stored values and does not work out the arguments
    // itself.
    EXPECT_EQ(e.evaluate(ctx).toDouble(), 103.5);
    // copies share the nodes
    const Expression copy = e;
    // Equal addresses mean that values stored for the nodes of one copy are also found when
    // another copy is evaluated.
    EXPECT_EQ(copy.aggregates()[0], nodes[0]);
}

// The defaults let a row give just its text and the expected result.
struct MemoCase {
    const char* text;
    const char* expected;
    DisplayFormat format = {};
    bool hideZeros = false;
};

TEST(MemoText, Expansion) {
    DisplayFormat money;
    money.kind = DisplayFormat::Kind::Numeric;
    money.formatStr = u"%2.2n"_s;
    // Inner brackets are expanded first and their text is put into the outer source: in
    // [<Ra[<Suffix>]> * 2] the inner value "te" makes <Rate> * 2, which is 1.5 * 2 = 3. A bracket
    // inside quotes neither opens nor closes anything, and a "[" that is never closed stays as
    // text. With hideZeros the zero field vanishes while the "|" next to it stays. In #bHayır,Evet
    // the second word is the one for true.
    const MemoCase cases[] = {
        {"Sipariş [<Orders.\"Order No\">]: [<Orders.\"Amount\">] TL", "Sipariş 1042: 1234.5 TL"},
        {"It's [1+1] 'quoted' text", "It's 2 'quoted' text"},
        {"[Orders.\"Customer Name\"]", "Ayşe"},
        {"[Page#] / [TotalPages#]", "3 / 5"},
        {"no brackets, a ] and a [ left open", "no brackets, a ] and a [ left open"},
        {"[IIF(True, 'a]b', 'c')]", "a]b"},
        {"[]", ""},
        // nested brackets: the inner value becomes part of the outer expression's text
        {"[1 + [2 * 3]]", "7"},
        {"[<Ra[<Suffix>]> * 2]", "3"},
        {"[[1] + 1]", "2"},
        {"[Format('%d-%d', [1, 2])]", "1-2"}, // an array argument is no nested expression
        {"[Rate[1 + 1]]", "7"},               // no array: the name and the index spell a variable
        // the memo's display format applies to each value, never to the text around
        {"Total: [<Orders.\"Amount\">] (0)", "Total: 1,234.50 (0)", money},
        {"[<Orders.\"Zero\">]|[<Orders.\"Amount\">]", "|1234.5", {}, true},
        {"[<Orders.\"Empty\">]", ""},
        // inline formats of older files
        {"[<Orders.\"Amount\"> #n%2,2f]", "1234.50"},
        {"[<Orders.\"Amount\"> #n#,##0.00]", "1,234.50"},
        {"[<Orders.\"Day\"> #ddd.mm.yyyy]", "05.03.2024"},
        {"[<Orders.\"Day\"> #dmmmm yyyy]", "March 2024"},
        {"[1 < 2 #bHayır,Evet]", "Evet"},
        {"[' #n' + 'x']", " #nx"}, // " #" inside a string is text
    };
    for (const MemoCase& c : cases) {
        TestContext ctx;
        try {
            // Built inside the try because the constructor already parses and can throw.
            const MemoText memo(QString::fromUtf8(c.text));
            EXPECT_EQ(memo.expand(ctx, c.format, c.hideZeros), QString::fromUtf8(c.expected)) << c.text;
        } catch (const varnelo::Error& e) {
            ADD_FAILURE() << c.text << ": " << e.what();
        }
    }
}

TEST(MemoText, WithoutExpressionsNothingIsExpanded) {
    TestContext ctx;
    // The false switches expressions off, so even the well-formed [1 + 1] is kept as plain text.
    const MemoText memo(u"[1 + 1] and [broken +"_s, false);
    EXPECT_FALSE(memo.hasExpressions());
    EXPECT_EQ(memo.expand(ctx, {}, false), u"[1 + 1] and [broken +"_s);
}

TEST(MemoText, ParsesOnceAndReportsBadExpressions) {
    TestContext ctx;
    const MemoText memo(u"[<Orders.\"Amount\">] [SUM(<Orders.\"Amount\">, MasterData1)]"_s);
    ASSERT_EQ(memo.aggregates().size(), 1);
    ctx.aggregateValues[memo.aggregates()[0]] = 10;
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(memo.expand(ctx, {}, false), u"1234.5 10"_s);
    // One read per expansion: the first bracket reads Amount, while the Amount inside SUM is not
    // read, as that value comes from aggregateValues.
    EXPECT_EQ(ctx.fieldReads, 3);

    try {
        // The fault has to surface on construction, before any row is expanded.
        MemoText bad(u"Total: [1 +]"_s);
        ADD_FAILURE() << "accepted";
    } catch (const varnelo::Error& e) {
        // The message quotes what stands between the brackets, not the whole memo text.
        EXPECT_TRUE(e.message().startsWith(u"\"1 +\" ifadesinde hata"_s)) << e.what();
    }
    // a nested expression's fault shows the expression its brackets built
    const MemoText nested(u"[Unknown[[0] + 1]]"_s);
    try {
        // This one can only fail here, as the final source depends on inner values: [0] gives 0, 0
        // + 1 gives 1, and joined to the name that makes Unknown1, which the context does not
        // know.
        nested.expand(ctx, {}, false);
        ADD_FAILURE() << "no error";
    } catch (const varnelo::Error& e) {
        EXPECT_TRUE(e.message().startsWith(u"\"Unknown1\" ifadesinde hata"_s)) << e.what();
    }
}

} // namespace
