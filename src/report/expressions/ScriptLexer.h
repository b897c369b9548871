// The lexer of template scripts, private to the script parser. It reads on demand: a '<' is a
// field reference or an operator depending on where the parser stands, so the parser asks for
// each token in its place.
#pragma once

#include <QString>
#include <QStringView>
#include <QVariant>

namespace varnelo::report::script {

using namespace Qt::StringLiterals;

struct ParseError {
    int line, column;
    QString message;
};

enum class Tok { End, Ident, Int, Float, String, Sym };

struct Token {
    Tok kind = Tok::End;
    QString text; // identifier, symbol, or string value
    QVariant value;
    qsizetype pos = 0;
    int line = 1, column = 1;
};

bool isIdentStart(QChar c) {
    return c.isLetter() || c == u'_';
}
bool isIdentChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

class Lexer {
public:
    explicit Lexer(const QString& text) : t(text) {}

    Token next() {
        skip();
        Token tok;
        tok.pos = pos;
        tok.line = line;
        tok.column = int(pos - lineStart) + 1;
        if (pos >= t.size()) return tok;
        const QChar c = t[pos];
        if (isIdentStart(c)) {
            const qsizetype start = pos;
            while (pos < t.size() && isIdentChar(t[pos]))
                ++pos;
            tok.kind = Tok::Ident;
            tok.text = t.sliced(start, pos - start).toString();
        } else if (c.isDigit()) {
            number(tok);
        } else if (c == u'$') {
            const qsizetype start = ++pos;
            while (pos < t.size() && isIdentChar(t[pos]))
                ++pos;
            bool ok = false;
            tok.value = t.sliced(start, pos - start).toLongLong(&ok, 16);
            if (!ok) fail(tok, u"geçersiz onaltılık sayı"_s);
            tok.kind = Tok::Int;
        } else if (c == u'\'' || c == u'#') {
            tok.kind = Tok::String;
            tok.value = string(tok);
        } else {
            static const QStringView two[] = {u":=", u"..", u"<=", u">=", u"<>"};
            tok.kind = Tok::Sym;
            for (QStringView s : two)
                if (t.sliced(pos).startsWith(s)) tok.text = s.toString();
            if (tok.text.isEmpty()) tok.text = QString(c);
            pos += tok.text.size();
        }
        return tok;
    }

    // The text from a '<' token to its '>' (quotes may hold '>'), the lexer moved past it.
    // References nest (<SUM(<Cell>, Band)>): a '<' right before a name or a quote opens one, a
    // comparison's '<' stands apart.
    QString reference(const Token& open) {
        pos = open.pos + 1;
        bool quoted = false;
        int depth = 0;
        const qsizetype start = pos;
        while (pos < t.size() && (quoted || depth > 0 || t[pos] != u'>')) {
            if (t[pos] == u'"') quoted = !quoted;
            if (t[pos] == u'\n') fail(open, u"'>' bekleniyordu"_s);
            if (!quoted && t[pos] == u'<' && pos + 1 < t.size() &&
                (isIdentStart(t[pos + 1]) || t[pos + 1] == u'"'))
                ++depth;
            else if (!quoted && t[pos] == u'>' && depth > 0)
                --depth;
            ++pos;
        }
        if (pos >= t.size()) fail(open, u"'>' bekleniyordu"_s);
        ++pos;
        return t.sliced(start, pos - 1 - start).toString();
    }

    // From a name's start through the parentheses after it (SUM(<ds."F">, Band) in code), strings
    // and quoted field names skipped; the lexer moved past it.
    QString call(const Token& name, const Token& open) {
        pos = open.pos;
        int depth = 0;
        QChar quote;
        while (pos < t.size()) {
            const QChar c = t[pos++];
            if (c == u'\n') {
                ++line;
                lineStart = pos;
            }
            if (!quote.isNull()) {
                if (c == quote) quote = QChar();
            } else if (c == u'\'' || c == u'"') {
                quote = c;
            } else if (c == u'(') {
                ++depth;
            } else if (c == u')' && --depth == 0) {
                return t.sliced(name.pos, pos - name.pos).toString();
            }
        }
        fail(open, u"')' bekleniyordu"_s);
    }

    [[noreturn]] static void fail(const Token& at, const QString& message) {
        throw ParseError{at.line, at.column, message};
    }

private:
    QStringView t;
    qsizetype pos = 0;
    qsizetype lineStart = 0;
    int line = 1;

    void advance(qsizetype n) {
        for (qsizetype i = 0; i < n && pos < t.size(); ++i, ++pos)
            if (t[pos] == u'\n') {
                ++line;
                lineStart = pos + 1;
            }
    }

    void skip() {
        while (pos < t.size()) {
            const QChar c = t[pos];
            if (c.isSpace() || c.unicode() < 32) {
                advance(1);
            } else if (c == u'/' && pos + 1 < t.size() && t[pos + 1] == u'/') {
                while (pos < t.size() && t[pos] != u'\n')
                    ++pos;
            } else if (c == u'{' || (c == u'(' && pos + 1 < t.size() && t[pos + 1] == u'*')) {
                const QStringView close = c == u'{' ? u"}" : u"*)";
                Token at{Tok::End, {}, {}, pos, line, int(pos - lineStart) + 1};
                const qsizetype end = t.indexOf(close, pos + (c == u'{' ? 1 : 2));
                if (end < 0) fail(at, u"kapanmamış açıklama"_s);
                advance(end + close.size() - pos);
            } else {
                return;
            }
        }
    }

    void number(Token& tok) {
        const qsizetype start = pos;
        while (pos < t.size() && t[pos].isDigit())
            ++pos;
        bool isFloat = false;
        if (pos + 1 < t.size() && t[pos] == u'.' && t[pos + 1].isDigit()) {
            isFloat = true;
            ++pos;
            while (pos < t.size() && t[pos].isDigit())
                ++pos;
        }
        if (pos < t.size() && (t[pos] == u'e' || t[pos] == u'E')) {
            qsizetype p = pos + 1;
            if (p < t.size() && (t[p] == u'+' || t[p] == u'-')) ++p;
            if (p < t.size() && t[p].isDigit()) {
                isFloat = true;
                pos = p;
                while (pos < t.size() && t[pos].isDigit())
                    ++pos;
            }
        }
        const QString text = t.sliced(start, pos - start).toString();
        bool ok = false;
        if (!isFloat) {
            const qint64 i = text.toLongLong(&ok);
            if (ok) {
                tok.kind = Tok::Int;
                tok.value = i;
                return;
            }
        }
        tok.kind = Tok::Float;
        tok.value = text.toDouble(&ok);
        if (!ok) fail(tok, u"geçersiz sayı '%1'"_s.arg(text));
    }

    // 'It''s' and #13#10 written next to each other: one text.
    QString string(const Token& tok) {
        QString out;
        for (;;) {
            if (pos < t.size() && t[pos] == u'\'') {
                ++pos;
                for (;;) {
                    if (pos >= t.size() || t[pos] == u'\n') fail(tok, u"metin kapanmamış"_s);
                    if (t[pos] == u'\'') {
                        if (pos + 1 < t.size() && t[pos + 1] == u'\'') {
                            out += u'\'';
                            pos += 2;
                            continue;
                        }
                        ++pos;
                        break;
                    }
                    out += t[pos++];
                }
            } else if (pos < t.size() && t[pos] == u'#') {
                ++pos;
                int base = 10;
                if (pos < t.size() && t[pos] == u'$') base = 16, ++pos;
                const qsizetype start = pos;
                while (pos < t.size() && (base == 16 ? isIdentChar(t[pos]) : t[pos].isDigit()))
                    ++pos;
                bool ok = false;
                const uint code = t.sliced(start, pos - start).toUInt(&ok, base);
                if (!ok || code > 0xFFFF) fail(tok, u"geçersiz karakter kodu"_s);
                out += QChar(char16_t(code));
            } else {
                return out;
            }
        }
    }
};

} // namespace varnelo::report::script
