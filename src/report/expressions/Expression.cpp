#include "report/expressions/Expression.h"

#include "common/Error.h"
#include "report/expressions/ExpressionValue.h"
#include "report/expressions/Format.h"

#include <cmath>
#include <limits>
#include <QHash>
#include <vector>

using namespace Qt::StringLiterals;

namespace varnelo::report {

using namespace value;

namespace {

struct Syntax {
    QString message;
};

[[noreturn]] void typeMismatch(const char* op) {
    throw Error(u"'%1' işleci için tür uyuşmazlığı"_s.arg(QLatin1StringView(op)));
}

[[noreturn]] void divisionByZero() {
    throw Error(u"Sıfıra bölme"_s);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Tree

class ExpressionNode {
public:
    virtual ~ExpressionNode() = default;
    virtual QVariant eval(ExpressionContext& ctx) const = 0;
    int depth = 1;
};

namespace {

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
        if (op == Op::Add && !(isDate(ka) && isDate(kb))) return fromDelphiDate(x + y);
        if (op == Op::Sub && isDate(ka) && !isDate(kb)) return fromDelphiDate(x - y);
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
            if (const auto dt = parseDateTime(text.toString(), s)) d = toDelphiDate(*dt);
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

class BinaryNode : public ExpressionNode {
public:
    QVariant eval(ExpressionContext& ctx) const override {
        const FormatSettings& s = ctx.formatSettings();
        const QVariant a = left->eval(ctx);
        // Pascal's short-circuit evaluation for booleans
        if (op == Op::And || op == Op::Or) {
            if (kindOf(a) == Kind::Bool && a.toBool() == (op == Op::Or)) return a;
        }
        const QVariant b = right->eval(ctx);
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
    Op op = Op::Add;
    NodePtr left, right;
};

class UnaryNode : public ExpressionNode {
public:
    QVariant eval(ExpressionContext& ctx) const override {
        const FormatSettings& s = ctx.formatSettings();
        const QVariant v = child->eval(ctx);
        const Kind k = kindOf(v);
        if (negate) {
            if (isDate(k)) return -toDelphiDate(toDateTime(v, s));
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
    StringOfChar
};

struct FnInfo {
    Fn fn;
    int minArgs, maxArgs;
};

const QHash<QString, FnInfo>& functions() {
    static const QHash<QString, FnInfo> table = {
        {u"iif"_s, {Fn::IIf, 3, 3}},
        {u"inttostr"_s, {Fn::IntToStr, 1, 1}},
        {u"floattostr"_s, {Fn::FloatToStr, 1, 1}},
        {u"formatfloat"_s, {Fn::FormatFloat, 2, 2}},
        {u"formatdatetime"_s, {Fn::FormatDateTime, 2, 2}},
        {u"datetostr"_s, {Fn::DateToStr, 1, 1}},
        {u"timetostr"_s, {Fn::TimeToStr, 1, 1}},
        {u"datetimetostr"_s, {Fn::DateTimeToStr, 1, 1}},
        {u"copy"_s, {Fn::Copy, 3, 3}},
        {u"length"_s, {Fn::Length, 1, 1}},
        {u"pos"_s, {Fn::Pos, 2, 2}},
        {u"uppercase"_s, {Fn::UpperCase, 1, 1}},
        {u"ansiuppercase"_s, {Fn::UpperCase, 1, 1}},
        {u"lowercase"_s, {Fn::LowerCase, 1, 1}},
        {u"ansilowercase"_s, {Fn::LowerCase, 1, 1}},
        {u"trim"_s, {Fn::Trim, 1, 1}},
        {u"trimleft"_s, {Fn::TrimLeft, 1, 1}},
        {u"trimright"_s, {Fn::TrimRight, 1, 1}},
        {u"round"_s, {Fn::Round, 1, 1}},
        {u"trunc"_s, {Fn::Trunc, 1, 1}},
        {u"int"_s, {Fn::Int, 1, 1}},
        {u"frac"_s, {Fn::Frac, 1, 1}},
        {u"abs"_s, {Fn::Abs, 1, 1}},
        {u"sqrt"_s, {Fn::Sqrt, 1, 1}},
        {u"power"_s, {Fn::Power, 2, 2}},
        {u"strtoint"_s, {Fn::StrToInt, 1, 1}},
        {u"strtofloat"_s, {Fn::StrToFloat, 1, 1}},
        {u"strtodate"_s, {Fn::StrToDate, 1, 1}},
        {u"strtodatetime"_s, {Fn::StrToDateTime, 1, 1}},
        {u"strtotime"_s, {Fn::StrToTime, 1, 1}},
        {u"format"_s, {Fn::Format, 2, 2}},
        {u"date"_s, {Fn::Date, 0, 0}},
        {u"time"_s, {Fn::Time, 0, 0}},
        {u"now"_s, {Fn::Now, 0, 0}},
        {u"inttohex"_s, {Fn::IntToHex, 2, 2}},
        {u"chr"_s, {Fn::Chr, 1, 1}},
        {u"ord"_s, {Fn::Ord, 1, 1}},
        {u"yearof"_s, {Fn::YearOf, 1, 1}},
        {u"monthof"_s, {Fn::MonthOf, 1, 1}},
        {u"dayof"_s, {Fn::DayOf, 1, 1}},
        {u"hourof"_s, {Fn::HourOf, 1, 1}},
        {u"minuteof"_s, {Fn::MinuteOf, 1, 1}},
        {u"secondof"_s, {Fn::SecondOf, 1, 1}},
        {u"dayofweek"_s, {Fn::DayOfWeek, 1, 1}},
        {u"incday"_s, {Fn::IncDay, 2, 2}},
        {u"incmonth"_s, {Fn::IncMonth, 2, 2}},
        {u"vartostr"_s, {Fn::VarToStr, 1, 1}},
        {u"validint"_s, {Fn::ValidInt, 1, 1}},
        {u"validfloat"_s, {Fn::ValidFloat, 1, 1}},
        {u"validdate"_s, {Fn::ValidDate, 1, 1}},
        {u"stringofchar"_s, {Fn::StringOfChar, 2, 2}},
    };
    return table;
}

QString trimmed(const QString& t, bool left, bool right) {
    // Delphi's Trim takes off blanks and control characters
    qsizetype b = 0, e = t.size();
    if (left)
        while (b < e && t[b].unicode() <= 32)
            ++b;
    if (right)
        while (e > b && t[e - 1].unicode() <= 32)
            --e;
    return t.sliced(b, e - b);
}

constexpr qint64 kMaxText = 1 << 20; // StringOfChar and IntToHex widths

class CallNode : public ExpressionNode {
public:
    QVariant eval(ExpressionContext& ctx) const override {
        const FormatSettings& s = ctx.formatSettings();
        if (fn == Fn::IIf) return toBool(args[0]->eval(ctx), s) ? args[1]->eval(ctx) : args[2]->eval(ctx);
        QVariant a[3];
        for (size_t i = 0; i < args.size() && i < 3; ++i)
            a[i] = args[i]->eval(ctx);
        auto str = [&](int i) { return toString(a[i], s); };
        auto num = [&](int i) { return toDouble(a[i], s); };
        auto integer = [&](int i) { return toInt(a[i], s); };
        auto date = [&](int i) { return toDateTime(a[i], s); };
        switch (fn) {
        case Fn::IIf:
            break;
        case Fn::IntToStr:
            return QString::number(integer(0));
        case Fn::FloatToStr:
            return floatToStr(num(0), s);
        case Fn::FormatFloat:
            return formatFloat(str(0), num(1), s);
        case Fn::FormatDateTime:
            return formatDateTime(str(0), date(1), s);
        case Fn::DateToStr:
            return formatDateTime(s.shortDateFormat, date(0), s);
        case Fn::TimeToStr:
            return formatDateTime(s.longTimeFormat, date(0), s);
        case Fn::DateTimeToStr:
            return formatDateTime(u"c"_s, date(0), s);
        case Fn::Copy: {
            const QString t = str(0);
            qint64 from = std::max<qint64>(integer(1), 1) - 1;
            const qint64 count = integer(2);
            if (from >= t.size() || count <= 0) return QString();
            return t.mid(qsizetype(from), qsizetype(std::min<qint64>(count, t.size() - from)));
        }
        case Fn::Length:
            return qint64(str(0).size());
        case Fn::Pos:
            return qint64(str(1).indexOf(str(0)) + 1);
        case Fn::UpperCase:
            return str(0).toUpper();
        case Fn::LowerCase:
            return str(0).toLower();
        case Fn::Trim:
            return trimmed(str(0), true, true);
        case Fn::TrimLeft:
            return trimmed(str(0), true, false);
        case Fn::TrimRight:
            return trimmed(str(0), false, true);
        case Fn::Round:
            if (kindOf(a[0]) == Kind::Int) return integer(0);
            return roundToInt(num(0));
        case Fn::Trunc:
            if (kindOf(a[0]) == Kind::Int) return integer(0);
            return truncToInt(num(0));
        case Fn::Int:
            return std::trunc(num(0));
        case Fn::Frac: {
            const double d = num(0);
            return d - std::trunc(d);
        }
        case Fn::Abs:
            if (kindOf(a[0]) == Kind::Int) {
                const qint64 i = integer(0);
                if (i == std::numeric_limits<qint64>::min()) return -double(i);
                return i < 0 ? -i : i;
            }
            return std::fabs(num(0));
        case Fn::Sqrt: {
            const double d = num(0);
            if (d < 0) throw Error(u"Geçersiz kayan nokta işlemi"_s);
            return std::sqrt(d);
        }
        case Fn::Power:
            return std::pow(num(0), num(1));
        case Fn::StrToInt: {
            if (const auto i = parseInt(str(0))) return *i;
            throw Error(u"'%1' geçerli bir tamsayı değil"_s.arg(str(0)));
        }
        case Fn::StrToFloat: {
            if (const auto d = parseFloat(str(0), s)) return *d;
            throw Error(u"'%1' geçerli bir ondalık sayı değil"_s.arg(str(0)));
        }
        case Fn::StrToDate:
        case Fn::StrToDateTime:
        case Fn::StrToTime: {
            if (const auto dt = parseDateTime(str(0), s)) {
                if (fn == Fn::StrToDate) return dt->date();
                if (fn == Fn::StrToTime) return dt->time();
                return *dt;
            }
            throw Error(u"'%1' geçerli bir tarih değil"_s.arg(str(0)));
        }
        case Fn::Format: {
            const QVariantList list = kindOf(a[1]) == Kind::Other && a[1].typeId() == QMetaType::QVariantList
                                          ? a[1].toList()
                                          : QVariantList{a[1]};
            return delphiFormat(str(0), list, s);
        }
        case Fn::Date:
            return toDateTime(ctx.systemVariable(SystemVariable::Date), s).date();
        case Fn::Time:
            return toDateTime(ctx.systemVariable(SystemVariable::Time), s).time();
        case Fn::Now:
            return QDateTime(toDateTime(ctx.systemVariable(SystemVariable::Date), s).date(),
                             toDateTime(ctx.systemVariable(SystemVariable::Time), s).time());
        case Fn::IntToHex: {
            const qint64 width = std::clamp<qint64>(integer(1), 0, kMaxText);
            return QString::number(integer(0), 16).toUpper().rightJustified(qsizetype(width), u'0');
        }
        case Fn::Chr: {
            const qint64 c = integer(0);
            if (c < 0 || c > 0xFFFF) throw Error(u"Geçersiz karakter kodu: %1"_s.arg(c));
            return QString(QChar(char16_t(c)));
        }
        case Fn::Ord: {
            const Kind k = kindOf(a[0]);
            if (k == Kind::String) {
                const QString t = str(0);
                if (t.isEmpty()) throw Error(u"Ord: boş metin"_s);
                return qint64(t[0].unicode());
            }
            return integer(0);
        }
        case Fn::YearOf:
            return qint64(date(0).date().year());
        case Fn::MonthOf:
            return qint64(date(0).date().month());
        case Fn::DayOf:
            return qint64(date(0).date().day());
        case Fn::HourOf:
            return qint64(date(0).time().hour());
        case Fn::MinuteOf:
            return qint64(date(0).time().minute());
        case Fn::SecondOf:
            return qint64(date(0).time().second());
        case Fn::DayOfWeek:
            return qint64(date(0).date().dayOfWeek() % 7 + 1);
        case Fn::IncDay:
            return fromDelphiDate(toDelphiDate(date(0)) + double(integer(1)));
        case Fn::IncMonth: {
            const QDateTime d = date(0);
            const qint64 months = integer(1);
            if (std::abs(months) > 120000) throw Error(u"Geçersiz ay sayısı: %1"_s.arg(months));
            const QDateTime r(d.date().addMonths(int(months)), d.time());
            if (!r.isValid()) throw Error(u"Geçersiz tarih değeri"_s);
            return r;
        }
        case Fn::VarToStr:
            return str(0);
        case Fn::ValidInt:
            return parseInt(str(0)).has_value();
        case Fn::ValidFloat:
            return parseFloat(str(0), s).has_value();
        case Fn::ValidDate:
            return parseDateTime(str(0), s).has_value();
        case Fn::StringOfChar: {
            const QString c = str(0);
            const qint64 n = std::clamp<qint64>(integer(1), 0, kMaxText);
            return c.isEmpty() ? QString() : QString(qsizetype(n), c[0]);
        }
        }
        return QVariant();
    }
    Fn fn = Fn::IIf;
    std::vector<NodePtr> args;
};

// ---------------------------------------------------------------------------------------------
// Parser

bool isIdentStart(QChar c) {
    return c.isLetter() || c == u'_';
}
bool isIdentChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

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
    };
    const auto it = names.constFind(name.toLower());
    if (it == names.constEnd()) return std::nullopt;
    return *it;
}

class Parser {
public:
    explicit Parser(const QString& text) : t(text) {}

    NodePtr parseAll() {
        skipBlanks();
        if (atEnd()) return std::make_unique<ConstNode>(QVariant());
        NodePtr n = expression();
        skipBlanks();
        if (!atEnd()) fail(u"beklenmeyen '%1'"_s.arg(t.sliced(pos, std::min<qsizetype>(10, t.size() - pos))));
        return n;
    }

    std::vector<const AggregateNode*> aggregates;

private:
    QStringView t;
    qsizetype pos = 0;
    int nesting = 0;
    int aggregateNesting = 0;

    struct Nest {
        explicit Nest(Parser& p) : parser(p) {
            if (++parser.nesting > Expression::kMaxDepth) parser.fail(u"ifade çok derin iç içe"_s);
        }
        ~Nest() { --parser.nesting; }
        Parser& parser;
    };

    [[noreturn]] void fail(const QString& what) const {
        throw Syntax{u"sözdizimi hatası, %1. karakterde: %2"_s.arg(pos + 1).arg(what)};
    }

    bool atEnd() const { return pos >= t.size(); }
    QChar peek(qsizetype ahead = 0) const { return pos + ahead < t.size() ? t[pos + ahead] : QChar(); }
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
        if (pos + word.size() < t.size() && isIdentChar(t[pos + word.size()])) return false;
        pos += word.size();
        return true;
    }

    static NodePtr binary(Op op, NodePtr l, NodePtr r) {
        auto n = std::make_unique<BinaryNode>();
        n->op = op;
        n->depth = std::max(l->depth, r->depth) + 1;
        n->left = std::move(l);
        n->right = std::move(r);
        return n;
    }
    NodePtr checked(NodePtr n) {
        if (n->depth > Expression::kMaxDepth) fail(u"ifade çok uzun"_s);
        return n;
    }

    NodePtr expression() {
        Nest nest(*this);
        NodePtr left = simple();
        for (;;) {
            skipBlanks();
            Op op;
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

    NodePtr factor() {
        Nest nest(*this);
        skipBlanks();
        bool negate = false;
        if (peek() == u'-')
            negate = true, ++pos;
        else if (peek() == u'+') {
            ++pos;
            return factor();
        } else if (!keyword(u"not")) {
            return primary();
        }
        auto n = std::make_unique<UnaryNode>();
        n->negate = negate;
        n->child = factor();
        n->depth = n->child->depth + 1;
        return checked(std::move(n));
    }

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
        if (c == u'\'' || c == u'#') return std::make_unique<ConstNode>(pascalString());
        if (c == u'"') return std::make_unique<ConstNode>(quoted(u'"'));
        if (c == u'<') return reference();
        if (c == u'[') fail(u"'[' yalnızca Format'ın bağımsız değişken listesinde kullanılır"_s);
        if (isIdentStart(c)) return identifier();
        fail(u"beklenmeyen '%1'"_s.arg(c));
    }

    NodePtr number() {
        const qsizetype start = pos;
        while (peek().isDigit())
            ++pos;
        bool isFloat = false;
        if (peek() == u'.' && peek(1).isDigit()) {
            isFloat = true;
            ++pos;
            while (peek().isDigit())
                ++pos;
        }
        if ((peek() == u'e' || peek() == u'E') &&
            (peek(1).isDigit() || ((peek(1) == u'+' || peek(1) == u'-') && peek(2).isDigit()))) {
            isFloat = true;
            pos += 2;
            while (peek().isDigit())
                ++pos;
        }
        const QString text = t.sliced(start, pos - start).toString();
        bool ok = false;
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
        while (isIdentChar(peek()))
            ++pos;
        bool ok = false;
        const qint64 v = t.sliced(start, pos - start).toLongLong(&ok, 16);
        if (!ok) fail(u"geçersiz onaltılık sayı"_s);
        return std::make_unique<ConstNode>(v);
    }

    // 'It''s' and #13#10 character codes, joined as Pascal joins them.
    QString pascalString() {
        QString out;
        for (;;) {
            if (peek() == u'\'') {
                out += quoted(u'\'');
            } else if (peek() == u'#') {
                ++pos;
                int base = 10;
                if (peek() == u'$') base = 16, ++pos;
                const qsizetype start = pos;
                while (base == 16 ? isIdentChar(peek()) : peek().isDigit())
                    ++pos;
                bool ok = false;
                const uint code = t.sliced(start, pos - start).toUInt(&ok, base);
                if (!ok || code > 0xFFFF) fail(u"geçersiz karakter kodu"_s);
                out += QChar(char16_t(code));
            } else {
                return out;
            }
        }
    }

    QString quoted(QChar q) {
        ++pos;
        QString out;
        for (;;) {
            if (atEnd()) fail(u"metin kapanmamış"_s);
            const QChar c = t[pos++];
            if (c == q) {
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
        auto unquote = [](QStringView v) {
            v = v.trimmed();
            if (v.size() >= 2 && v.front() == u'"' && v.back() == u'"') v = v.sliced(1, v.size() - 2);
            return v.toString();
        };
        if (dot >= 0) {
            const QString alias = unquote(t.sliced(start, dot - start));
            const QString field = unquote(t.sliced(dot + 1, pos - 1 - dot - 1));
            if (alias.isEmpty() || field.isEmpty()) fail(u"geçersiz alan adı <%1>"_s.arg(body));
            return std::make_unique<FieldNode>(alias, field);
        }
        const QString name = unquote(body);
        if (name.isEmpty()) fail(u"boş <>"_s);
        if (const auto sys = systemVariable(name)) return std::make_unique<SystemNode>(*sys);
        return std::make_unique<VariableNode>(name);
    }

    NodePtr array() {
        Nest nest(*this);
        ++pos;
        auto n = std::make_unique<ArrayNode>();
        skipBlanks();
        if (peek() == u']') {
            ++pos;
            return n;
        }
        for (;;) {
            NodePtr item = expression();
            n->depth = std::max(n->depth, item->depth + 1);
            n->items.push_back(std::move(item));
            skipBlanks();
            if (peek() == u',') {
                ++pos;
                continue;
            }
            expect(u']');
            return n;
        }
    }

    QString word() {
        const qsizetype start = pos;
        while (isIdentChar(peek()))
            ++pos;
        return t.sliced(start, pos - start).toString();
    }

    NodePtr identifier() {
        QString name = word();
        const QString lower = name.toLower();
        if (lower == u"true") return std::make_unique<ConstNode>(true);
        if (lower == u"false") return std::make_unique<ConstNode>(false);
        if (lower == u"null" || lower == u"nil") return std::make_unique<ConstNode>(QVariant());
        if (peek() == u'#' && (lower == u"page" || lower == u"line" || lower == u"totalpages")) {
            ++pos;
            return std::make_unique<SystemNode>(*systemVariable(lower + u'#'));
        }
        const qsizetype afterName = pos;
        skipBlanks();
        if (peek() == u'(') return call(name, lower);
        if (peek() == u'.' && (peek(1) == u'"' || isIdentStart(peek(1)))) {
            ++pos;
            const QString field = peek() == u'"' ? quoted(u'"') : word();
            if (field.isEmpty()) fail(u"boş alan adı"_s);
            return std::make_unique<FieldNode>(name, field);
        }
        pos = afterName;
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

    NodePtr call(const QString& name, const QString& lower) {
        Nest nest(*this);
        static const QHash<QString, AggregateKind> aggregateNames = {{u"sum"_s, AggregateKind::Sum},
                                                                     {u"min"_s, AggregateKind::Min},
                                                                     {u"max"_s, AggregateKind::Max},
                                                                     {u"avg"_s, AggregateKind::Avg},
                                                                     {u"count"_s, AggregateKind::Count}};
        ++pos; // (
        if (const auto it = aggregateNames.constFind(lower); it != aggregateNames.constEnd())
            return aggregate(name, *it);
        const auto fit = functions().constFind(lower);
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
        if (count < fit->minArgs || count > fit->maxArgs)
            throw Syntax{u"%1 fonksiyonu %2 bağımsız değişken alır, %3 verildi"_s.arg(name)
                             .arg(fit->minArgs)
                             .arg(count)};
        return checked(std::move(n));
    }

    NodePtr aggregate(const QString& name, AggregateKind kind) {
        if (aggregateNesting > 0) throw Syntax{u"%1 başka bir toplamın içinde kullanılamaz"_s.arg(name)};
        auto n = std::make_unique<AggregateExprNode>();
        n->node.kind = kind;
        skipBlanks();
        bool more = peek() != u')';
        if (kind != AggregateKind::Count) {
            if (!more) fail(u"%1 için ifade bekleniyordu"_s.arg(name));
            ++aggregateNesting;
            n->argument = expression();
            --aggregateNesting;
            n->depth = n->argument->depth + 1;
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
                n->node.flags = t.sliced(start, pos - start).toInt(&ok);
                if (!ok) fail(u"%1 için bayrak sayısı bekleniyordu"_s.arg(name));
            }
        }
        expect(u')');
        aggregates.push_back(&n->node);
        return n;
    }
};

} // namespace

struct Expression::Impl {
    QString source;
    NodePtr root;
    QList<const AggregateNode*> aggregates;
};

namespace {

QString expressionError(const QString& source, const QString& message) {
    return u"\"%1\" ifadesinde hata: %2"_s.arg(source, message);
}

} // namespace

Expression Expression::parse(const QString& source) {
    auto impl = std::make_shared<Impl>();
    impl->source = source;
    try {
        Parser parser(source);
        impl->root = parser.parseAll();
        for (const AggregateNode* a : parser.aggregates)
            impl->aggregates.append(a);
    } catch (const Syntax& e) {
        throw Error(expressionError(source, e.message));
    }
    Expression e;
    e.m_impl = std::move(impl);
    return e;
}

QVariant Expression::evaluate(ExpressionContext& context) const {
    if (!m_impl) return QVariant();
    try {
        return m_impl->root->eval(context);
    } catch (const Error& e) {
        throw Error(expressionError(m_impl->source, e.message()));
    }
}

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

const QString& Expression::source() const {
    static const QString empty;
    return m_impl ? m_impl->source : empty;
}

} // namespace varnelo::report
