#include "report/layout/RichLayout.h"

#include "report/layout/TextLayout.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace varnelo::report::text {

namespace {

constexpr double kSlack = 0.01;

// A piece of a word, a blank, a tab or a line break, where it starts in its paragraph.
struct Token {
    enum class Kind { Text, Space, Tab, Break } kind = Kind::Text;
    QString text;
    size_t run = 0;
    qsizetype offset = 0;
};

// The paragraph's runs as tokens; consecutive Text tokens with no blank between them form a word.
std::vector<Token> tokens(const RichParagraph& para) {
    std::vector<Token> out;
    for (size_t r = 0; r < para.runs.size(); ++r) {
        const QString& s = para.runs[r].text;
        qsizetype start = 0;
        for (qsizetype i = 0; i <= s.size(); ++i) {
            const QChar c = i < s.size() ? s.at(i) : QChar();
            if (i < s.size() && c != u' ' && c != u'\t' && c != u'\n' && c != u'\r') continue;
            if (i > start) out.push_back(Token{Token::Kind::Text, s.mid(start, i - start), r, start});
            start = i + 1;
            if (i == s.size()) break;
            if (c == u' ')
                out.push_back(Token{Token::Kind::Space, u" "_s, r, i});
            else if (c == u'\t')
                out.push_back(Token{Token::Kind::Tab, QString(), r, i});
            else if (c == u'\n')
                out.push_back(Token{Token::Kind::Break, QString(), r, i});
        }
    }
    return out;
}

class ParagraphLayout {
public:
    ParagraphLayout(const RichParagraph& para, size_t index, double width, bool wordWrap, RichLayout& out)
        : m_para(para), m_index(index), m_right(std::max(0.0, width - para.rightIndent)), m_wrap(wordWrap),
          m_out(out) {}

    void run() {
        m_out.height += m_para.spaceBefore;
        startLine(true, 0, 0);
        const std::vector<Token> all = tokens(m_para);
        std::vector<const Token*> word;
        auto flushWord = [&] {
            placeWord(word);
            word.clear();
        };
        for (const Token& t : all) {
            if (t.kind == Token::Kind::Text) {
                word.push_back(&t);
                continue;
            }
            flushWord();
            const RichRun& run = m_para.runs[t.run];
            if (t.kind == Token::Kind::Space) {
                if (m_pendingStart) markStart(t);
                place(t.text, run, true);
            } else if (t.kind == Token::Kind::Tab) {
                if (m_pendingStart) markStart(t);
                const double stop = nextTab(m_x);
                m_line.fragments.push_back(
                    RichFragment{QString(), run.font, 0, m_x, stop - m_x, false, true});
                m_x = stop;
            } else {
                m_breakFont = run.font;
                finishLine(false);
                startLine(false, t.run, t.offset + 1);
            }
        }
        flushWord();
        finishLine(true);
        m_out.height += m_para.spaceAfter;
    }

private:
    double lineStart(bool first) const {
        return std::max(0.0, m_para.leftIndent + (first ? m_para.firstIndent : 0));
    }

    void startLine(bool first, size_t run, qsizetype offset) {
        m_line = RichLine{};
        m_line.paragraph = m_index;
        m_line.run = run;
        m_line.offsetInRun = offset;
        m_line.firstOfParagraph = first;
        m_x = lineStart(first);
        m_pendingStart = !first;
    }

    void markStart(const Token& t) {
        m_line.run = t.run;
        m_line.offsetInRun = t.offset;
        m_pendingStart = false;
    }

    // The first tab stop after x: the stops set, the hanging indent, then multiples of the default.
    double nextTab(double x) const {
        for (const double stop : m_para.tabStops)
            if (stop > x + kSlack) return stop;
        if (m_line.firstOfParagraph && m_para.firstIndent < 0 && m_para.leftIndent > x + kSlack)
            return m_para.leftIndent;
        const double step = m_para.defaultTab > 1 ? m_para.defaultTab : 48;
        return (std::floor((x + kSlack) / step) + 1) * step;
    }

    void place(const QString& s, const RichRun& run, bool space) {
        const double w = textWidth(s, run.font);
        m_line.fragments.push_back(RichFragment{s, run.font, run.shift, m_x, w, space, false});
        m_x += w;
    }

    bool hasInk() const {
        return std::any_of(m_line.fragments.begin(), m_line.fragments.end(),
                           [](const RichFragment& f) { return !f.space; });
    }

    void placeWord(const std::vector<const Token*>& word) {
        if (word.empty()) return;
        double width = 0;
        for (const Token* t : word)
            width += textWidth(t->text, m_para.runs[t->run].font);
        if (m_wrap && m_x + width > m_right + kSlack && hasInk()) {
            finishLine(false);
            startLine(false, word.front()->run, word.front()->offset);
        }
        if (m_pendingStart) markStart(*word.front());
        if (!m_wrap || m_x + width <= m_right + kSlack) {
            for (const Token* t : word)
                place(t->text, m_para.runs[t->run], false);
            return;
        }
        // Longer than the whole line: broken between characters.
        for (const Token* t : word) {
            const RichRun& run = m_para.runs[t->run];
            QString chunk;
            for (qsizetype i = 0; i < t->text.size(); ++i) {
                const QChar ch = t->text.at(i);
                if (!chunk.isEmpty() && m_x + textWidth(chunk + ch, run.font) > m_right + kSlack) {
                    place(chunk, run, false);
                    finishLine(false);
                    startLine(false, t->run, t->offset + i);
                    m_pendingStart = false;
                    chunk.clear();
                }
                chunk += ch;
            }
            if (!chunk.isEmpty()) place(chunk, run, false);
        }
    }

    void finishLine(bool endsParagraph) {
        while (!m_line.fragments.empty() && m_line.fragments.back().space)
            m_line.fragments.pop_back();
        // Height: the largest font on the line, or the font of the paragraph mark on an empty one.
        double ascent = 0, descent = 0;
        auto measure = [&](const Font& f, double raise) {
            const double a = text::ascent(f);
            ascent = std::max(ascent, a + raise);
            descent = std::max(descent, lineHeight(f, 0) - a - raise);
        };
        for (const RichFragment& f : m_line.fragments)
            measure(f.font, baselineShift(f));
        if (m_line.fragments.empty()) measure(endsParagraph ? m_para.markFont : m_breakFont, 0);
        const double natural = ascent + descent;
        double height = natural;
        if (m_para.lineMultiple)
            height = natural * m_para.lineSpacing;
        else if (m_para.lineSpacing > 0)
            height = std::max(natural, m_para.lineSpacing);
        else if (m_para.lineSpacing < 0)
            height = -m_para.lineSpacing;
        m_line.ascent = height < natural ? ascent * height / natural : ascent;
        m_line.height = height;
        m_line.top = m_out.height;

        const double start = lineStart(m_line.firstOfParagraph);
        const double end =
            m_line.fragments.empty() ? start : m_line.fragments.back().x + m_line.fragments.back().width;
        const double free = m_right - end;
        if (m_para.align == HAlign::Right)
            m_line.offset = free;
        else if (m_para.align == HAlign::Center)
            m_line.offset = free / 2;
        else if (m_para.align == HAlign::Block && !endsParagraph && free > 0) {
            // Only blanks after the last tab spread: what stands at a tab stop stays there.
            size_t from = 0;
            for (size_t i = 0; i < m_line.fragments.size(); ++i)
                if (m_line.fragments[i].tab) from = i + 1;
            int spaces = 0;
            for (size_t i = from; i < m_line.fragments.size(); ++i)
                spaces += m_line.fragments[i].space ? 1 : 0;
            if (spaces > 0) m_line.spaceExtra = free / spaces;
        }
        m_line.right = m_line.offset + end + (m_line.spaceExtra > 0 ? free : 0);
        m_out.height += height;
        m_out.lines.push_back(std::move(m_line));
        m_line = RichLine{};
    }

    const RichParagraph& m_para;
    size_t m_index;
    double m_right;
    bool m_wrap;
    RichLayout& m_out;
    RichLine m_line;
    double m_x = 0;
    bool m_pendingStart = false; // the line's start is its first word or blank, not yet met
    Font m_breakFont;            // the font of the line break that ended the line
};

} // namespace

RichLayout layoutRich(const RichDocument& doc, double width, bool wordWrap) {
    RichLayout out;
    for (size_t p = 0; p < doc.paragraphs.size(); ++p)
        ParagraphLayout(doc.paragraphs[p], p, width, wordWrap, out).run();
    return out;
}

double baselineShift(const RichFragment& f) {
    // The font is two thirds of the text's size: half its ascent is a third of the text's.
    return f.shift == 0 ? 0 : f.shift * ascent(f.font) * 0.5;
}

RichDocument cutRich(const RichDocument& doc, const RichLayout& layout, size_t line, bool head) {
    RichDocument out;
    out.unsupported = doc.unsupported;
    if (line >= layout.lines.size()) {
        if (head) out.paragraphs = doc.paragraphs;
        return out;
    }
    const RichLine& at = layout.lines[line];
    const auto para = doc.paragraphs.begin() + std::ptrdiff_t(at.paragraph);
    if (head) {
        out.paragraphs.assign(doc.paragraphs.begin(), para);
        if (at.firstOfParagraph) return out;
        RichParagraph part = *para;
        part.runs.resize(at.run + 1);
        part.runs.back().text.truncate(at.offsetInRun);
        // The line ended at a blank or a line break: nothing of it is drawn.
        while (!part.runs.empty()) {
            QString& t = part.runs.back().text;
            while (!t.isEmpty() && (t.endsWith(u' ') || t.endsWith(u'\n')))
                t.chop(1);
            if (!t.isEmpty()) break;
            part.runs.pop_back();
        }
        part.spaceAfter = 0;
        out.paragraphs.push_back(std::move(part));
        return out;
    }
    RichParagraph part = *para;
    if (!at.firstOfParagraph) {
        part.runs.erase(part.runs.begin(), part.runs.begin() + std::ptrdiff_t(at.run));
        part.runs.front().text.remove(0, at.offsetInRun);
        part.firstIndent = 0;
        part.spaceBefore = 0;
    }
    out.paragraphs.push_back(std::move(part));
    out.paragraphs.insert(out.paragraphs.end(), para + 1, doc.paragraphs.end());
    return out;
}

} // namespace varnelo::report::text
