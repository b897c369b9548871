// Parses and evaluates the input as an expression and as memo text: nothing may crash, hang or
// overflow the stack; bad input ends in varnelo::Error only.
#include "common/Error.h"
#include "report/expressions/Expression.h"
#include "report/expressions/ExpressionText.h"

#include <cstddef>
#include <cstdint>
#include <QDateTime>
#include <QString>

using namespace Qt::StringLiterals;
using namespace varnelo::report;

namespace {

// Gives fixed answers, so an input behaves the same on every run. They cover a fraction, a date,
// non-ASCII text and, for unknown fields, a null value.
class FuzzContext : public ExpressionContext {
public:
    QVariant field(const QString& alias, const QString& name) override {
        if (alias == u"ds"_s && name == u"Amount"_s) return 1234.5;
        if (alias == u"ds"_s && name == u"Day"_s) return QDate(2024, 3, 5);
        if (alias == u"ds"_s && name == u"Name"_s) return u"Ayşe"_s;
        return QVariant();
    }
    std::optional<QVariant> variable(const QString& name) override {
        if (name == u"Rate"_s) return QVariant(1.5);
        // The smallest 64-bit integer, which has no positive counterpart, so negating it is an
        // edge case. It is written as a subtraction because 9223372036854775808 does not fit a
        // long long literal.
        if (name == u"N"_s) return QVariant(qint64(-9223372036854775807LL - 1));
        return std::nullopt;
    }
    QVariant systemVariable(SystemVariable which) override {
        if (which == SystemVariable::Date) return QDate(2024, 3, 5);
        if (which == SystemVariable::Time) return QTime(14, 7, 9);
        return 1;
    }
    QVariant aggregate(const AggregateNode&) override { return 42; }
    const FormatSettings& formatSettings() const override { return settings; }
    FormatSettings settings;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    // Invalid UTF-8 becomes replacement characters, so every input within the size limit reaches
    // the parser.
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    FuzzContext ctx;
    try {
        const Expression e = Expression::parse(text);
        e.evaluate(ctx);
        // The context answers 42 for an aggregate without looking at its argument, so the
        // arguments are evaluated here.
        for (const AggregateNode* node : e.aggregates())
            e.evaluateArgument(*node, ctx);
    } catch (const varnelo::Error&) {
    }
    // A separate try, so that text which is no valid expression is still tested as a memo.
    try {
        const MemoText memo(text);
        DisplayFormat format;
        format.kind = DisplayFormat::Kind::Numeric;
        format.formatStr = u"%2.2n"_s;
        memo.expand(ctx, format, true);
        memo.expand(ctx, DisplayFormat(), false);
    } catch (const varnelo::Error&) {
    }
    return 0;
}
