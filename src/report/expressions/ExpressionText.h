// A memo's text with its [expressions]: every bracketed expression is replaced by its value,
// formatted by the memo's display format (or by an older inline format "[expr #n%2,2m]").
// Brackets nest: "[A[B]]" replaces [B] first and then evaluates "A" followed by B's text.
#pragma once

#include "report/expressions/Expression.h"
#include "report/template/Template.h"

#include <memory>
#include <QHash>
#include <QString>
#include <vector>

namespace varnelo::report {

class MemoText {
public:
    MemoText() = default;
    // Parses every expression once; throws varnelo::Error for one that does not parse.
    explicit MemoText(const QString& text, bool allowExpressions = true);

    QString expand(ExpressionContext& context, const DisplayFormat& format, bool hideZeros) const;

    // The aggregates of the expressions known before evaluation (not those of an expression
    // that nested brackets build at run time).
    QList<const AggregateNode*> aggregates() const;
    bool hasExpressions() const { return m_hasExpressions; }

    struct Part;

private:
    std::shared_ptr<std::vector<Part>> m_parts;
    bool m_hasExpressions = false;
    // Expressions built from nested brackets, by their text.
    std::shared_ptr<QHash<QString, Expression>> m_dynamic;
};

// Splits "expr #n%2.2f" into the expression and an inline display format; false when there is none.
bool splitInlineFormat(const QString& content, QString& expression, DisplayFormat& format);

} // namespace varnelo::report
