// Report expressions: the template language's formulas inside a memo's [brackets], group conditions,
// filters and variable values. An expression is parsed once into a tree and evaluated many
// times (once per data row) against an ExpressionContext that the layout engine implements.
#pragma once

#include "report/expressions/FormatSettings.h"

#include <memory>
#include <optional>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace varnelo::report {

// CopyNameHash: the name of the printed copy ([CopyName#]); a report run makes one copy.
enum class SystemVariable {
    Date,
    Time,
    Page,
    PageHash,
    TotalPages,
    TotalPagesHash,
    Line,
    LineHash,
    CopyNameHash
};

enum class AggregateKind { Sum, Min, Max, Avg, Count };

class ExpressionNode;

// SUM/MIN/MAX/AVG(argument, Band[, flags]) or COUNT(Band[, flags]) as it stands in a parsed
// expression. Its address is its identity for the engine while the Expression lives (copies of
// an Expression share their nodes).
struct AggregateNode {
    enum Flags { CountInvisible = 1, RunningTotal = 2 };
    AggregateKind kind = AggregateKind::Sum;
    QString band; // as written; empty: the band the expression prints in
    int flags = 0;
    const ExpressionNode* argument = nullptr; // none for COUNT
};

// What an expression reads from the report run. Errors are thrown as varnelo::Error; the
// expression adds its own text to the message.
class ExpressionContext {
public:
    virtual ~ExpressionContext() = default;
    // <Alias."Field"> or Alias."Field": the current row's value (null when the field is empty).
    virtual QVariant field(const QString& dataSetAlias, const QString& fieldName) = 0;
    // <Name> or Name; nullopt for a name the report does not know.
    virtual std::optional<QVariant> variable(const QString& name) = 0;
    // Name[index]: an element of a script's array; nullopt when Name is no array.
    virtual std::optional<QVariant> element(const QString& name, const QVariant& index) {
        (void)name;
        (void)index;
        return std::nullopt;
    }
    // Object.Method(arguments) of the report's objects (Engine.GetAnchorPage('x')); nullopt for
    // a method the report does not know.
    virtual std::optional<QVariant> method(const QString& object, const QString& name,
                                           const QVariantList& args) {
        (void)object;
        (void)name;
        (void)args;
        return std::nullopt;
    }
    virtual QVariant systemVariable(SystemVariable which) = 0;
    // The aggregate's value so far (the engine accumulates it with Expression::evaluateArgument).
    virtual QVariant aggregate(const AggregateNode& node) = 0;
    virtual const FormatSettings& formatSettings() const = 0;
};

class Expression {
public:
    Expression() = default; // empty: evaluates to null

    // Throws varnelo::Error for a syntax error or an unknown function, naming the expression.
    static Expression parse(const QString& source);

    QVariant evaluate(ExpressionContext& context) const;
    // One row's value of an aggregate's argument; null for COUNT.
    QVariant evaluateArgument(const AggregateNode& node, ExpressionContext& context) const;
    // The aggregates in the expression, in the order they are written.
    QList<const AggregateNode*> aggregates() const;
    // The data set aliases of the fields it reads, each once, in the order they are written.
    QStringList fieldAliases() const;

    const QString& source() const;
    bool isEmpty() const { return !m_impl; }

    // The nesting depth beyond which an expression is refused.
    static constexpr int kMaxDepth = 256;

private:
    struct Impl;
    std::shared_ptr<const Impl> m_impl;
};

} // namespace varnelo::report
