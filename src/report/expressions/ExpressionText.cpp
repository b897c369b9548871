#include "report/expressions/ExpressionText.h"

#include "common/Error.h"
#include "report/expressions/ExpressionValue.h"
#include "report/expressions/Format.h"
#include "report/template/Brackets.h"

using namespace Qt::StringLiterals;

namespace varnelo::report {

struct MemoText::Part {
    QString literal;
    bool isExpression = false;
    // An expression part: its text as parts of its own when it holds brackets, else parsed once.
    std::vector<Part> inner;
    bool dynamic = false;
    Expression expression;
    bool hasInlineFormat = false;
    DisplayFormat inlineFormat;
};

namespace {

constexpr qsizetype kDynamicCacheSize = 256;

using Parts = std::vector<MemoText::Part>;

void split(QStringView text, Parts& out, int depth);

MemoText::Part expressionPart(QStringView content, int depth) {
    if (depth > Expression::kMaxDepth)
        throw Error(u"\"%1\" ifadesinde hata: köşeli ayraçlar çok derin iç içe"_s.arg(content.left(80)));
    MemoText::Part part;
    part.isExpression = true;
    const QString source = content.toString();
    // Brackets inside an expression are nested expressions, unless they are an array argument
    // such as Format('%d', [x]) and the whole text parses as it stands.
    if (const qsizetype open = content.indexOf(u'['); open >= 0 && closingBracket(content, open) >= 0) {
        bool parses = !content.trimmed().startsWith(u'[');
        if (parses) {
            try {
                QString expr;
                DisplayFormat fmt;
                part.hasInlineFormat = splitInlineFormat(source, expr, fmt);
                part.inlineFormat = fmt;
                part.expression = Expression::parse(part.hasInlineFormat ? expr : source);
            } catch (const Error&) {
                parses = false;
            }
        }
        if (!parses) {
            part.dynamic = true;
            part.hasInlineFormat = false;
            split(content, part.inner, depth + 1);
        }
        return part;
    }
    QString expr;
    part.hasInlineFormat = splitInlineFormat(source, expr, part.inlineFormat);
    part.expression = Expression::parse(part.hasInlineFormat ? expr : source);
    return part;
}

void split(QStringView text, Parts& out, int depth) {
    qsizetype i = 0;
    QString literal;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(u'[', i);
        const qsizetype close = open < 0 ? -1 : closingBracket(text, open);
        if (close < 0) {
            literal += text.sliced(i);
            break;
        }
        literal += text.sliced(i, open - i);
        if (!literal.isEmpty()) {
            MemoText::Part lit;
            lit.literal = literal;
            out.push_back(std::move(lit));
            literal.clear();
        }
        out.push_back(expressionPart(text.sliced(open + 1, close - open - 1), depth));
        i = close + 1;
    }
    if (!literal.isEmpty()) {
        MemoText::Part lit;
        lit.literal = literal;
        out.push_back(std::move(lit));
    }
}

void collectAggregates(const Parts& parts, QList<const AggregateNode*>& out) {
    for (const MemoText::Part& p : parts) {
        if (!p.isExpression) continue;
        if (p.dynamic)
            collectAggregates(p.inner, out);
        else
            out.append(p.expression.aggregates());
    }
}

struct Expander {
    ExpressionContext& context;
    QHash<QString, Expression>& cache;

    QVariant value(const MemoText::Part& p, bool& hasInline, DisplayFormat& inlineFormat) {
        if (!p.dynamic) {
            hasInline = p.hasInlineFormat;
            inlineFormat = p.inlineFormat;
            return p.expression.evaluate(context);
        }
        QString source;
        for (const MemoText::Part& q : p.inner)
            source += q.isExpression ? plain(q) : q.literal;
        QString exprText;
        hasInline = splitInlineFormat(source, exprText, inlineFormat);
        if (!hasInline) exprText = source;
        auto it = cache.constFind(exprText);
        if (it == cache.constEnd()) {
            if (cache.size() >= kDynamicCacheSize) cache.clear();
            it = cache.insert(exprText, Expression::parse(exprText));
        }
        return it->evaluate(context);
    }

    // A nested expression's text inside its outer one: its inline format, no display format.
    QString plain(const MemoText::Part& p) {
        bool hasInline = false;
        DisplayFormat inlineFormat;
        const QVariant v = value(p, hasInline, inlineFormat);
        if (hasInline) return displayText(v, inlineFormat, false, context.formatSettings());
        return value::toString(v, context.formatSettings());
    }
};

} // namespace

bool splitInlineFormat(const QString& content, QString& expression, DisplayFormat& format) {
    for (qsizetype i = 0; i + 2 < content.size(); ++i) {
        const QChar c = content[i];
        if (c == u'\'' || c == u'"') {
            const qsizetype end = content.indexOf(c, i + 1);
            if (end < 0) return false;
            i = end;
            continue;
        }
        if (c != u' ' || content[i + 1] != u'#') continue;
        DisplayFormat f;
        switch (content[i + 2].toLower().unicode()) {
        case 'n':
            f.kind = DisplayFormat::Kind::Numeric;
            break;
        case 'd':
        case 't':
            f.kind = DisplayFormat::Kind::DateTime;
            break;
        case 'b':
            f.kind = DisplayFormat::Kind::Boolean;
            break;
        default:
            continue;
        }
        f.formatStr = content.mid(i + 3);
        // Older numeric specs write the point of "%2.2f" as a comma: "%2,2f".
        if (f.kind == DisplayFormat::Kind::Numeric && f.formatStr.contains(u'%'))
            f.formatStr.replace(u',', u'.');
        expression = content.left(i);
        format = f;
        return true;
    }
    return false;
}

MemoText::MemoText(const QString& text, bool allowExpressions)
    : m_parts(std::make_shared<std::vector<Part>>()),
      m_dynamic(std::make_shared<QHash<QString, Expression>>()) {
    if (!allowExpressions) {
        Part lit;
        lit.literal = text;
        m_parts->push_back(std::move(lit));
        return;
    }
    split(text, *m_parts, 0);
    for (const Part& p : *m_parts)
        m_hasExpressions = m_hasExpressions || p.isExpression;
}

QString MemoText::expand(ExpressionContext& context, const DisplayFormat& format, bool hideZeros) const {
    if (!m_parts) return QString();
    QString out;
    Expander expander{context, *m_dynamic};
    for (const Part& p : *m_parts) {
        if (!p.isExpression) {
            out += p.literal;
            continue;
        }
        bool hasInline = false;
        DisplayFormat inlineFormat;
        const QVariant v = expander.value(p, hasInline, inlineFormat);
        out += displayText(v, hasInline ? inlineFormat : format, hideZeros, context.formatSettings());
    }
    return out;
}

QList<const AggregateNode*> MemoText::aggregates() const {
    QList<const AggregateNode*> out;
    if (m_parts) collectAggregates(*m_parts, out);
    return out;
}

} // namespace varnelo::report
