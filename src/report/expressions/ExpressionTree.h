// The parsed form of a report expression, shared by the expression files and by nothing else:
// one node class per kind of term, each evaluating itself. The parser builds the tree
// (Expression.cpp), the operators and the built-in functions evaluate their nodes in files of their
// own (ExpressionOperators.cpp, ExpressionFunctions.cpp).
#pragma once

#include "common/Error.h"
#include "report/expressions/Expression.h"

#include <QHash>
#include <vector>

namespace varnelo::report {

class ExpressionNode {
public:
    virtual ~ExpressionNode() = default;
    virtual QVariant eval(ExpressionContext& ctx) const = 0;
    int depth = 1;
};

} // namespace varnelo::report

namespace varnelo::report::expr {

using namespace Qt::StringLiterals;

using NodePtr = std::unique_ptr<ExpressionNode>;

class ConstNode : public ExpressionNode {
public:
    explicit ConstNode(QVariant v) : value(std::move(v)) {}
    QVariant eval(ExpressionContext&) const override { return value; }
    QVariant value;
};

class FieldNode : public ExpressionNode {
public:
    FieldNode(QString a, QString f) : alias(std::move(a)), field(std::move(f)) {}
    QVariant eval(ExpressionContext& ctx) const override { return ctx.field(alias, field); }
    QString alias, field;
};

class VariableNode : public ExpressionNode {
public:
    explicit VariableNode(QString n) : name(std::move(n)) {}
    QVariant eval(ExpressionContext& ctx) const override {
        if (auto v = ctx.variable(name)) return *v;
        throw Error(u"Bilinmeyen tanımlayıcı: %1"_s.arg(name));
    }
    QString name;
};

// Names[I]: a script array's element; for a name that is no array, the variable the name and the
// index's text spell together, as nested brackets in memo text build names.
class ElementNode : public ExpressionNode {
public:
    QVariant eval(ExpressionContext& ctx) const override {
        const QVariant i = index->eval(ctx);
        if (auto v = ctx.element(name, i)) return *v;
        const QString joined = name + i.toString();
        if (auto v = ctx.variable(joined)) return *v;
        throw Error(u"Bilinmeyen tanımlayıcı: %1"_s.arg(joined));
    }
    QString name;
    NodePtr index;
};

class MethodNode : public ExpressionNode {
public:
    QVariant eval(ExpressionContext& ctx) const override {
        QVariantList values;
        values.reserve(qsizetype(args.size()));
        for (const NodePtr& n : args)
            values.append(n->eval(ctx));
        if (auto v = ctx.method(object, name, values)) return *v;
        throw Error(u"Bilinmeyen fonksiyon: %1.%2"_s.arg(object, name));
    }
    QString object, name;
    std::vector<NodePtr> args;
};

class SystemNode : public ExpressionNode {
public:
    explicit SystemNode(SystemVariable w) : which(w) {}
    QVariant eval(ExpressionContext& ctx) const override { return ctx.systemVariable(which); }
    SystemVariable which;
};

class ArrayNode : public ExpressionNode {
public:
    QVariant eval(ExpressionContext& ctx) const override {
        QVariantList list;
        list.reserve(qsizetype(items.size()));
        for (const NodePtr& n : items)
            list.append(n->eval(ctx));
        return list;
    }
    std::vector<NodePtr> items;
};

class AggregateExprNode : public ExpressionNode {
public:
    QVariant eval(ExpressionContext& ctx) const override { return ctx.aggregate(node); }
    AggregateNode node;
    NodePtr argument;
};

// --- operators -------------------------------------------------------------------------------

enum class Op { Add, Sub, Mul, Div, IntDiv, Mod, And, Or, Xor, Shl, Shr, Eq, Ne, Lt, Gt, Le, Ge };

const char* opName(Op op);
// Both operands evaluated: what BinaryNode does, for the script's statements (Inc, case labels).
QVariant applyOperator(Op op, const QVariant& a, const QVariant& b, const FormatSettings& s);

class BinaryNode : public ExpressionNode {
public:
    QVariant eval(ExpressionContext& ctx) const override;
    Op op = Op::Add;
    NodePtr left, right;
};

class UnaryNode : public ExpressionNode {
public:
    QVariant eval(ExpressionContext& ctx) const override;
    bool negate = true;
    NodePtr child;
};

// --- functions -------------------------------------------------------------------------------

enum class Fn {
    IIf,
    IntToStr,
    FloatToStr,
    FormatFloat,
    FormatDateTime,
    DateToStr,
    TimeToStr,
    DateTimeToStr,
    Copy,
    Length,
    Pos,
    UpperCase,
    LowerCase,
    Trim,
    TrimLeft,
    TrimRight,
    Round,
    Trunc,
    Int,
    Frac,
    Abs,
    Sqrt,
    Power,
    StrToInt,
    StrToFloat,
    StrToDate,
    StrToDateTime,
    StrToTime,
    Format,
    Date,
    Time,
    Now,
    IntToHex,
    Chr,
    Ord,
    YearOf,
    MonthOf,
    DayOf,
    HourOf,
    MinuteOf,
    SecondOf,
    DayOfWeek,
    IncDay,
    IncMonth,
    VarToStr,
    ValidInt,
    ValidFloat,
    ValidDate,
    StringOfChar,
    EncodeDate,
    EncodeTime,
    IsLeapYear,
    NameCase,
    CompareText,
    Sin,
    Cos,
    Tan,
    ArcTan,
    Exp,
    Ln,
    Pi,
};

struct FnInfo {
    Fn fn;
    int minArgs, maxArgs;
};

// The built-in functions by lower-case name.
const QHash<QString, FnInfo>& functions();

class CallNode : public ExpressionNode {
public:
    QVariant eval(ExpressionContext& ctx) const override;
    Fn fn = Fn::IIf;
    std::vector<NodePtr> args;
};

} // namespace varnelo::report::expr

namespace varnelo::report {

// What an Expression shares among its copies.
struct Expression::Impl {
    QString source;
    expr::NodePtr root;
    QList<const AggregateNode*> aggregates;
    QStringList fieldAliases;
};

} // namespace varnelo::report
