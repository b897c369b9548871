// The operators of report expressions: arithmetic on numbers and dates, logic on booleans and bits,
// and comparison across value kinds, with the conversions between them that templates rely on.
#include "report/expressions/ExpressionTree.h"
#include "report/expressions/ExpressionValue.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace varnelo::report::expr {

using namespace value;

namespace {

[[noreturn]] void typeMismatch(const char* op) {
    throw Error(u"'%1' işleci için tür uyuşmazlığı"_s.arg(QLatin1StringView(op)));
}

[[noreturn]] void divisionByZero() {
    throw Error(u"Sıfıra bölme"_s);
}

} // namespace

const char* opName(Op op) {
    switch (op) {
    case Op::Add:
        return "+";
    case Op::Sub:
        return "-";
    case Op::Mul:
        return "*";
    case Op::Div:
        return "/";
    case Op::IntDiv:
        return "div";
    case Op::Mod:
        return "mod";
    case Op::And:
        return "and";
    case Op::Or:
        return "or";
    case Op::Xor:
        return "xor";
    case Op::Shl:
        return "shl";
    case Op::Shr:
        return "shr";
    case Op::Eq:
        return "=";
    case Op::Ne:
        return "<>";
    case Op::Lt:
        return "<";
    case Op::Gt:
        return ">";
    case Op::Le:
        return "<=";
    case Op::Ge:
        return ">=";
    }
    return "?";
}

namespace {

// A number operand: null is 0, text that reads as a number is that number.
QVariant numeric(const QVariant& v, Op op, const FormatSettings& s) {
    const Kind k = kindOf(v);
    if (k == Kind::Int || k == Kind::Float) return v;
    if (k == Kind::Null) return qint64(0);
    if (k == Kind::String) {
        const QString t = v.toString();
        if (const auto i = parseInt(t)) return *i;
        if (const auto d = parseFloat(t, s)) return *d;
    }
    typeMismatch(opName(op));
}

QVariant arithmetic(Op op, const QVariant& a, const QVariant& b, const FormatSettings& s) {
    const Kind ka = kindOf(a), kb = kindOf(b);
    if (op == Op::Add && (ka == Kind::String || kb == Kind::String))
        return QString(toString(a, s) + toString(b, s));
    // Dates are day counts: date +/- days is a date, date - date is days.
    if (isDate(ka) || isDate(kb)) {
        if ((op == Op::Add || op == Op::Sub) && (ka == Kind::Bool || kb == Kind::Bool))
            typeMismatch(opName(op));
        const double x = toDouble(isDate(ka) ? a : numeric(a, op, s), s);
        const double y = toDouble(isDate(kb) ? b : numeric(b, op, s), s);
        if (op == Op::Add && !(isDate(ka) && isDate(kb))) return fromDayNumber(x + y);
        if (op == Op::Sub && isDate(ka) && !isDate(kb)) return fromDayNumber(x - y);
        if (op == Op::Sub) return x - y;
        typeMismatch(opName(op));
    }
    if (ka == Kind::Bool || kb == Kind::Bool) typeMismatch(opName(op));
    const QVariant x = numeric(a, op, s), y = numeric(b, op, s);
    const bool ints = kindOf(x) == Kind::Int && kindOf(y) == Kind::Int;
    switch (op) {
    case Op::Add:
    case Op::Sub:
    case Op::Mul:
        if (ints) {
            const qint64 i = x.toLongLong(), j = y.toLongLong();
            qint64 r = 0;
            const bool overflow = op == Op::Add   ? __builtin_add_overflow(i, j, &r)
                                  : op == Op::Sub ? __builtin_sub_overflow(i, j, &r)
                                                  : __builtin_mul_overflow(i, j, &r);
            if (!overflow) return r;
        }
        {
            const double i = toDouble(x, s), j = toDouble(y, s);
            return op == Op::Add ? i + j : op == Op::Sub ? i - j : i * j;
        }
    case Op::Div: {
        const double j = toDouble(y, s);
        if (j == 0) divisionByZero();
        return toDouble(x, s) / j;
    }
    case Op::IntDiv:
    case Op::Mod: {
        const qint64 i = toInt(x, s), j = toInt(y, s);
        if (j == 0) divisionByZero();
        if (j == -1)
            return op == Op::Mod
                       ? qint64(0)
                       : (i == std::numeric_limits<qint64>::min() ? QVariant(-double(i)) : QVariant(-i));
        return op == Op::Mod ? i % j : i / j;
    }
    default:
        break;
    }
    typeMismatch(opName(op));
}

QVariant logical(Op op, const QVariant& a, const QVariant& b, const FormatSettings& s) {
    Kind ka = kindOf(a), kb = kindOf(b);
    if (ka == Kind::Null) ka = kb == Kind::Bool ? Kind::Bool : Kind::Int;
    if (kb == Kind::Null) kb = ka == Kind::Bool ? Kind::Bool : Kind::Int;
    if (ka == Kind::Bool && kb == Kind::Bool) {
        const bool x = toBool(a, s), y = toBool(b, s);
        switch (op) {
        case Op::And:
            return x && y;
        case Op::Or:
            return x || y;
        case Op::Xor:
            return x != y;
        default:
            typeMismatch(opName(op));
        }
    }
    if (ka != Kind::Int || kb != Kind::Int) typeMismatch(opName(op));
    const qint64 x = toInt(a, s), y = toInt(b, s);
    switch (op) {
    case Op::And:
        return x & y;
    case Op::Or:
        return x | y;
    case Op::Xor:
        return x ^ y;
    case Op::Shl:
        return qint64(quint64(x) << (y & 63));
    case Op::Shr:
        return qint64(quint64(x) >> (y & 63));
    default:
        typeMismatch(opName(op));
    }
}

// -1, 0, 1
template <typename T> int order(const T& x, const T& y) {
    return x < y ? -1 : (y < x ? 1 : 0);
}

int compareValues(Op op, const QVariant& a, const QVariant& b, const FormatSettings& s) {
    Kind ka = kindOf(a), kb = kindOf(b);
    if (ka == Kind::Null && kb == Kind::Null) return 0;
    if (ka == Kind::Null) return -compareValues(op, b, a, s);
    if (kb == Kind::Null) {
        if (ka == Kind::String) return a.toString().isEmpty() ? 0 : 1;
        if (ka == Kind::Bool) return a.toBool() ? 1 : 0;
        if (isDate(ka) || isNumber(ka)) return order(toDouble(a, s), 0.0);
        typeMismatch(opName(op));
    }
    if (ka == Kind::String && kb == Kind::String) return order(a.toString().compare(b.toString()), 0);
    if (ka == Kind::Bool || kb == Kind::Bool) {
        if (ka == Kind::Bool && kb == Kind::Bool) return order(a.toBool(), b.toBool());
        typeMismatch(opName(op));
    }
    if (ka == Kind::String || kb == Kind::String) {
        // text against a number or date: as that, when the text reads as one; else as texts
        const QVariant& text = ka == Kind::String ? a : b;
        const QVariant& other = ka == Kind::String ? b : a;
        std::optional<double> d;
        if (isDate(kindOf(other))) {
            if (const auto dt = parseDateTime(text.toString(), s)) d = toDayNumber(*dt);
        } else {
            d = parseFloat(text.toString(), s);
        }
        if (!d) return order(toString(a, s).compare(toString(b, s)), 0);
        const int r = order(*d, toDouble(other, s));
        return ka == Kind::String ? r : -r;
    }
    if (ka == Kind::Int && kb == Kind::Int) return order(a.toLongLong(), b.toLongLong());
    return order(toDouble(a, s), toDouble(b, s));
}

} // namespace

QVariant BinaryNode::eval(ExpressionContext& ctx) const {
    const QVariant a = left->eval(ctx);
    // and/or on booleans stop at the first operand that decides, as templates expect
    if (op == Op::And || op == Op::Or) {
        if (kindOf(a) == Kind::Bool && a.toBool() == (op == Op::Or)) return a;
    }
    return applyOperator(op, a, right->eval(ctx), ctx.formatSettings());
}

QVariant applyOperator(Op op, const QVariant& a, const QVariant& b, const FormatSettings& s) {
    switch (op) {
    case Op::And:
    case Op::Or:
    case Op::Xor:
    case Op::Shl:
    case Op::Shr:
        return logical(op, a, b, s);
    case Op::Eq:
        return compareValues(op, a, b, s) == 0;
    case Op::Ne:
        return compareValues(op, a, b, s) != 0;
    case Op::Lt:
        return compareValues(op, a, b, s) < 0;
    case Op::Gt:
        return compareValues(op, a, b, s) > 0;
    case Op::Le:
        return compareValues(op, a, b, s) <= 0;
    case Op::Ge:
        return compareValues(op, a, b, s) >= 0;
    default:
        return arithmetic(op, a, b, s);
    }
}

QVariant UnaryNode::eval(ExpressionContext& ctx) const {
    const FormatSettings& s = ctx.formatSettings();
    const QVariant v = child->eval(ctx);
    const Kind k = kindOf(v);
    if (negate) {
        if (isDate(k)) return -toDayNumber(toDateTime(v, s));
        if (k == Kind::Bool) typeMismatch("-");
        const QVariant n = numeric(v, Op::Sub, s);
        if (kindOf(n) == Kind::Int) {
            const qint64 i = n.toLongLong();
            if (i == std::numeric_limits<qint64>::min()) return -double(i);
            return -i;
        }
        return -n.toDouble();
    }
    // not
    if (k == Kind::Null) return true;
    if (k == Kind::Bool) return !v.toBool();
    if (k == Kind::Int) return ~v.toLongLong();
    typeMismatch("not");
}

} // namespace varnelo::report::expr
