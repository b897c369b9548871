#include "report/template/RtfText.h"

#include "report/template/PropData.h"

#include <algorithm>
#include <QColor>
#include <QHash>
#include <QStringDecoder>
#include <vector>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

constexpr int kMaxDepth = 256;
constexpr double kTwipsPerPx = 15; // 1440 twips an inch, 96 px

// Windows code page of an RTF \fcharset; 0: the document's, -1: a symbol font's own glyphs.
int charsetCodePage(int charset) {
    switch (charset) {
    case 2:
        return -1;
    case 128:
        return 932;
    case 129:
        return 949;
    case 134:
        return 936;
    case 136:
        return 950;
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 163:
        return 1258;
    case 177:
        return 1255;
    case 178:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 222:
        return 874;
    case 238:
        return 1250;
    default:
        return 0;
    }
}

// The bullets lists draw from symbol fonts, as the characters they show. Symbol fonts are seldom
// installed here, and the byte itself would be a different letter in any other font.
char16_t symbolCharacter(const QString& font, uchar byte) {
    if (font.startsWith(u"Wingdings"_s, Qt::CaseInsensitive)) {
        switch (byte) {
        case 0x6C:
            return 0x25CF; // ●
        case 0x6E:
            return 0x25A0; // ■
        case 0x71:
            return 0x274F; // ❏
        case 0x76:
            return 0x2756; // ❖
        case 0xA7:
            return 0x25AA; // ▪
        case 0xD8:
            return 0x27A2; // ➢
        case 0xFC:
            return 0x2714; // ✔
        default:
            return 0;
        }
    }
    switch (byte) {
    case 0xB7:
        return 0x2022; // •
    case 0xA8:
        return 0x2666; // ♦
    case 0x2D:
        return 0x2212; // −
    case 0xD8:
        return 0x00AC; // ¬
    default:
        return 0;
    }
}

struct RtfFont {
    QString name;
    int codePage = 0;
};

struct CharFormat {
    int font = -1; // -1: \deff
    int halfPoints = 24;
    int style = 0;
    int color = 0;
    int shift = 0;
    bool hidden = false;
};

struct ParaFormat {
    HAlign align = HAlign::Left;
    int spaceBefore = 0, spaceAfter = 0, lineSpacing = 0; // twips
    bool lineMultiple = false;
    int leftIndent = 0, rightIndent = 0, firstIndent = 0;
    std::vector<int> tabs;
};

enum class Dest { Text, Skip, FontTable, ColorTable };

struct GroupState {
    Dest dest = Dest::Text;
    int unicodeSkip = 1; // \ucN: fallback characters after each \uN
    CharFormat chr;
    ParaFormat para;
};

class RtfReader {
public:
    RtfReader(QByteArrayView rtf, const Font& base) : m_in(rtf), m_base(base) {}

    RichDocument read() {
        std::vector<GroupState> stack{GroupState{}};
        while (m_pos < m_in.size()) {
            const char c = m_in[m_pos++];
            if (c == '{') {
                flush(stack.back());
                if (stack.size() < kMaxDepth)
                    stack.push_back(stack.back());
                else
                    ++m_overflow;
            } else if (c == '}') {
                flush(stack.back());
                if (stack.back().dest == Dest::FontTable) commitFontName();
                if (m_overflow > 0)
                    --m_overflow;
                else if (stack.size() > 1)
                    stack.pop_back();
            } else if (c == '\\') {
                controlWord(stack);
            } else if (c == '\r' || c == '\n') {
                // line breaks of the RTF source are not text
            } else if (m_pendingSkip > 0) {
                --m_pendingSkip;
            } else {
                byte(stack.back(), uchar(c));
            }
        }
        flush(stack.back());
        if (!m_para.runs.empty()) endParagraph(stack.back());
        return std::move(m_doc);
    }

private:
    void note(const QString& feature) {
        if (!m_doc.unsupported.contains(feature)) m_doc.unsupported << feature;
    }

    const RtfFont* font(int index) const {
        auto it = m_fonts.constFind(index < 0 ? m_defaultFont : index);
        return it == m_fonts.cend() ? nullptr : &*it;
    }

    int codePage(const GroupState& st) const {
        const RtfFont* f = font(st.chr.font);
        return f && f->codePage ? f->codePage : m_docCodePage;
    }

    Font fontOf(const CharFormat& chr) const {
        Font f = m_base;
        const RtfFont* rf = font(chr.font);
        if (rf && !rf->name.isEmpty()) f.name = rf->name;
        if (rf && rf->codePage < 0) { // symbol characters are drawn as Unicode in the text's font
            const RtfFont* text = font(-1);
            f.name = text && text->codePage >= 0 && !text->name.isEmpty() ? text->name : m_base.name;
        }
        f.sizePt = chr.halfPoints / 2.0;
        if (chr.shift != 0) f.sizePt = f.sizePt * 2 / 3;
        f.style = chr.style;
        f.color = chr.color > 0 && size_t(chr.color) < m_colors.size() && m_colors[chr.color].isValid()
                      ? m_colors[chr.color]
                      : m_base.color;
        return f;
    }

    void byte(const GroupState& st, uchar b) {
        if (st.dest == Dest::FontTable) {
            if (b == ';')
                commitFontName();
            else
                m_fontNameBytes.append(char(b));
            return;
        }
        if (st.dest == Dest::ColorTable) {
            if (b == ';') {
                m_colors.push_back(m_colorSet ? QColor(m_red, m_green, m_blue) : QColor());
                m_colorSet = false;
                m_red = m_green = m_blue = 0;
            }
            return;
        }
        if (st.dest != Dest::Text || st.chr.hidden) return;
        if (!m_bytes.isEmpty() && m_bytesCodePage != codePage(st)) flush(st);
        m_bytes.append(char(b));
        m_bytesCodePage = codePage(st);
    }

    QString decode(const QByteArray& bytes, int page) const {
        if (page == 65001) return QString::fromUtf8(bytes);
        QStringDecoder decoder(QByteArray("windows-" + QByteArray::number(page)).constData());
        return decoder.isValid() ? decoder.decode(bytes) : decodeAnsi(bytes);
    }

    void flush(const GroupState& st) {
        if (m_bytes.isEmpty()) return;
        QString s;
        if (m_bytesCodePage < 0) {
            const RtfFont* f = font(st.chr.font);
            for (const char b : std::as_const(m_bytes)) {
                const char16_t u = symbolCharacter(f ? f->name : QString(), uchar(b));
                if (u == 0) note(u"characters of symbol fonts"_s);
                s += u ? QChar(u) : QChar(QLatin1Char(b));
            }
        } else {
            s = decode(m_bytes, m_bytesCodePage);
        }
        m_bytes.clear();
        append(st, s);
    }

    void append(const GroupState& st, const QString& s) {
        if (st.dest != Dest::Text || st.chr.hidden || s.isEmpty()) return;
        RichRun run{s, fontOf(st.chr), st.chr.shift};
        if (!m_para.runs.empty() && m_para.runs.back().font == run.font &&
            m_para.runs.back().shift == run.shift)
            m_para.runs.back().text += s;
        else
            m_para.runs.push_back(std::move(run));
    }

    void text(const GroupState& st, const QString& s) {
        flush(st);
        append(st, s);
    }

    void endParagraph(const GroupState& st) {
        flush(st);
        const ParaFormat& p = st.para;
        m_para.align = p.align;
        m_para.spaceBefore = p.spaceBefore / kTwipsPerPx;
        m_para.spaceAfter = p.spaceAfter / kTwipsPerPx;
        m_para.lineMultiple = p.lineMultiple && p.lineSpacing > 0;
        m_para.lineSpacing = m_para.lineMultiple ? p.lineSpacing / 240.0 : p.lineSpacing / kTwipsPerPx;
        m_para.leftIndent = p.leftIndent / kTwipsPerPx;
        m_para.rightIndent = p.rightIndent / kTwipsPerPx;
        m_para.firstIndent = p.firstIndent / kTwipsPerPx;
        std::vector<int> tabs = p.tabs;
        std::sort(tabs.begin(), tabs.end());
        for (const int t : tabs)
            m_para.tabStops.push_back(t / kTwipsPerPx);
        m_para.defaultTab = m_defaultTab / kTwipsPerPx;
        m_para.markFont = fontOf(st.chr);
        m_doc.paragraphs.push_back(std::move(m_para));
        m_para = RichParagraph{};
    }

    void commitFontName() {
        QString name = decode(m_fontNameBytes, m_docCodePage).trimmed();
        m_fontNameBytes.clear();
        if (!name.isEmpty()) m_fonts[m_fontEntry].name = name;
    }

    void controlSymbol(GroupState& st, char c) {
        switch (c) {
        case '\'': {
            // An 8-bit character in the code page; also a fallback that \uN skips.
            if (m_pos + 2 > m_in.size()) {
                m_pos = m_in.size();
                return;
            }
            bool ok = false;
            const int value = QByteArray(m_in.data() + m_pos, 2).toInt(&ok, 16);
            m_pos += 2;
            if (!ok) return;
            if (m_pendingSkip > 0) {
                --m_pendingSkip;
                return;
            }
            byte(st, uchar(value));
            return;
        }
        case '\\':
        case '{':
        case '}':
            if (m_pendingSkip > 0) {
                --m_pendingSkip;
                return;
            }
            byte(st, uchar(c));
            return;
        case '~':
            text(st, u"\u00A0"_s);
            return;
        case '_':
            text(st, u"-"_s);
            return;
        case '*':
            st.dest = Dest::Skip;
            return;
        case '\r':
        case '\n':
            endParagraph(st);
            return;
        default:
            return; // \- optional hyphen, \: index entries, ...
        }
    }

    void controlWord(std::vector<GroupState>& stack) {
        GroupState& st = stack.back();
        if (m_pos >= m_in.size()) return;
        // Escaped bytes stay together: a double-byte code page needs both.
        if (!isLetter(m_in[m_pos])) {
            controlSymbol(st, m_in[m_pos++]);
            return;
        }
        flush(st);
        const qsizetype start = m_pos;
        while (m_pos < m_in.size() && isLetter(m_in[m_pos]))
            ++m_pos;
        const QByteArray word(m_in.data() + start, m_pos - start);
        bool hasParam = false;
        long long param = 0;
        bool negative = false;
        if (m_pos < m_in.size() && m_in[m_pos] == '-') {
            negative = true;
            ++m_pos;
        }
        while (m_pos < m_in.size() && m_in[m_pos] >= '0' && m_in[m_pos] <= '9') {
            if (param < 100000000) param = param * 10 + (m_in[m_pos] - '0');
            hasParam = true;
            ++m_pos;
        }
        if (negative) param = -param;
        if (m_pos < m_in.size() && m_in[m_pos] == ' ') ++m_pos; // the delimiter belongs to the word
        const int n = int(std::clamp<long long>(param, -1000000, 1000000));
        if (!destination(st, word)) formatting(st, word, hasParam, n);
        if (word != "u") m_pendingSkip = 0;
    }

    // Groups whose text is not the document's; true when the word opened one.
    bool destination(GroupState& st, const QByteArray& word) {
        static const QHash<QByteArray, Dest> destinations{
            {"fonttbl", Dest::FontTable},
            {"colortbl", Dest::ColorTable},
            {"stylesheet", Dest::Skip},
            {"info", Dest::Skip},
            {"pict", Dest::Skip},
            {"header", Dest::Skip},
            {"footer", Dest::Skip},
            {"headerl", Dest::Skip},
            {"headerr", Dest::Skip},
            {"headerf", Dest::Skip},
            {"footerl", Dest::Skip},
            {"footerr", Dest::Skip},
            {"footerf", Dest::Skip},
            {"object", Dest::Skip},
            {"themedata", Dest::Skip},
            {"listtable", Dest::Skip},
            {"listoverridetable", Dest::Skip},
            {"rsidtbl", Dest::Skip},
            {"generator", Dest::Skip},
            {"latentstyles", Dest::Skip},
            {"datastore", Dest::Skip},
            {"xmlnstbl", Dest::Skip},
            {"filetbl", Dest::Skip},
            {"revtbl", Dest::Skip},
            {"colorschememapping", Dest::Skip},
            {"pgdsctbl", Dest::Skip},
            {"mmathPr", Dest::Skip},
            {"fldinst", Dest::Skip},
            {"pn", Dest::Skip},
            {"footnote", Dest::Skip},
            {"shp", Dest::Skip},
            {"nonshppict", Dest::Skip},
            {"do", Dest::Skip},
        };
        auto it = destinations.constFind(word);
        if (it == destinations.cend()) return false;
        if (st.dest != Dest::Skip) {
            if (word == "pict" || word == "shp" || word == "do") note(u"pictures and drawings"_s);
            if (word == "object") note(u"embedded objects"_s);
            if (word == "footnote") note(u"footnotes"_s);
        }
        if (st.dest != Dest::Skip) st.dest = *it;
        return true;
    }

    void formatting(GroupState& st, const QByteArray& word, bool hasParam, int n) {
        CharFormat& chr = st.chr;
        ParaFormat& para = st.para;
        const bool on = !hasParam || n != 0;
        auto setStyle = [&chr, on](int bit) { chr.style = on ? chr.style | bit : chr.style & ~bit; };
        if (st.dest == Dest::FontTable) {
            if (word == "f" && hasParam) {
                commitFontName();
                m_fontEntry = n;
                m_fonts[n];
            } else if (word == "fcharset" && hasParam) {
                m_fonts[m_fontEntry].codePage = charsetCodePage(n);
            }
            return;
        }
        if (st.dest == Dest::ColorTable) {
            const int v = std::clamp(n, 0, 255);
            if (word == "red") m_red = v;
            if (word == "green") m_green = v;
            if (word == "blue") m_blue = v;
            m_colorSet = m_colorSet || word == "red" || word == "green" || word == "blue";
            return;
        }
        // Character formats
        if (word == "b") {
            setStyle(Font::Bold);
        } else if (word == "i") {
            setStyle(Font::Italic);
        } else if (word == "ul" || word == "uld" || word == "uldb" || word == "ulw" || word == "uldash" ||
                   word == "ulth" || word == "ulwave") {
            setStyle(Font::Underline);
        } else if (word == "ulnone") {
            chr.style &= ~Font::Underline;
        } else if (word == "strike" || word == "striked") {
            setStyle(Font::StrikeOut);
        } else if (word == "f" && hasParam) {
            chr.font = n;
        } else if (word == "fs" && hasParam) {
            chr.halfPoints = std::clamp(n, 2, 3276);
        } else if (word == "cf" && hasParam) {
            chr.color = n;
        } else if (word == "super" || word == "up") {
            chr.shift = on ? 1 : 0;
        } else if (word == "sub" || word == "dn") {
            chr.shift = on ? -1 : 0;
        } else if (word == "nosupersub") {
            chr.shift = 0;
        } else if (word == "v") {
            chr.hidden = on;
        } else if (word == "plain") {
            chr = CharFormat{};
        } else if ((word == "highlight" || word == "cb" || word == "chcbpat") && n > 0) {
            note(u"text background colours"_s);
        } else if ((word == "caps" || word == "scaps" || word == "outl" || word == "shad" || word == "embo" ||
                    word == "impr") &&
                   on) {
            note(u"capitals, outlined, shadowed or embossed text"_s);
        } else if ((word == "expnd" || word == "expndtw" || word == "charscalex") && hasParam &&
                   n != (word == "charscalex" ? 100 : 0)) {
            note(u"character spacing and scaling"_s);
        }
        // Paragraph formats
        else if (word == "pard") {
            para = ParaFormat{};
        } else if (word == "ql") {
            para.align = HAlign::Left;
        } else if (word == "qc") {
            para.align = HAlign::Center;
        } else if (word == "qr") {
            para.align = HAlign::Right;
        } else if (word == "qj" || word == "qd") {
            para.align = HAlign::Block;
        } else if (word == "sb" && hasParam) {
            para.spaceBefore = std::max(0, n);
        } else if (word == "sa" && hasParam) {
            para.spaceAfter = std::max(0, n);
        } else if (word == "sl" && hasParam) {
            para.lineSpacing = n;
        } else if (word == "slmult" && hasParam) {
            para.lineMultiple = n == 1;
        } else if (word == "li" && hasParam) {
            para.leftIndent = n;
        } else if (word == "ri" && hasParam) {
            para.rightIndent = n;
        } else if (word == "fi" && hasParam) {
            para.firstIndent = n;
        } else if ((word == "tx" || word == "tb") && hasParam && n > 0 && para.tabs.size() < 64) {
            para.tabs.push_back(n);
        } else if (word == "rtlpar") {
            note(u"right-to-left paragraphs"_s);
        } else if (word == "box" || word == "brdrt" || word == "brdrb" || word == "brdrl" ||
                   word == "brdrr" || (word == "cbpat" && n > 0) || (word == "shading" && n > 0)) {
            note(u"paragraph borders and shading"_s);
        }
        // Document
        else if (word == "ansicpg" && hasParam && n > 0) {
            m_docCodePage = n;
        } else if (word == "deff" && hasParam) {
            m_defaultFont = n;
        } else if (word == "deftab" && hasParam && n > 0) {
            m_defaultTab = n;
        } else if (word == "uc" && hasParam) {
            st.unicodeSkip = std::clamp(n, 0, 8);
        } else if (word == "u" && hasParam) {
            unicode(st, n < 0 ? n + 65536 : n);
        }
        // Text
        else if (word == "par" || word == "sect" || word == "page" || word == "row") {
            if (st.dest == Dest::Text) endParagraph(st);
        } else if (word == "line") {
            text(st, u"\n"_s);
        } else if (word == "tab") {
            text(st, u"\t"_s);
        } else if (word == "cell" || word == "nestcell") {
            note(u"tables"_s);
            text(st, u"\t"_s);
        } else if (word == "trowd") {
            note(u"tables"_s);
        } else if (word == "emdash") {
            text(st, u"\u2014"_s);
        } else if (word == "endash") {
            text(st, u"\u2013"_s);
        } else if (word == "bullet") {
            text(st, u"\u2022"_s);
        } else if (word == "lquote") {
            text(st, u"\u2018"_s);
        } else if (word == "rquote") {
            text(st, u"\u2019"_s);
        } else if (word == "ldblquote") {
            text(st, u"\u201C"_s);
        } else if (word == "rdblquote") {
            text(st, u"\u201D"_s);
        } else if (word == "emspace" || word == "enspace" || word == "qmspace") {
            text(st, u" "_s);
        } else if (word == "bin" && hasParam && n > 0) {
            m_pos = std::min<qsizetype>(m_in.size(), m_pos + qsizetype(n)); // binary data
        }
    }

    void unicode(const GroupState& st, int code) {
        m_pendingSkip = st.unicodeSkip;
        if (code <= 0 || code >= 65536) return;
        const RtfFont* f = font(st.chr.font);
        // Symbol fonts' glyphs sit in the private use area at U+F000 + their byte.
        if (f && f->codePage < 0 && code >= 0xF020 && code <= 0xF0FF) {
            if (const char16_t u = symbolCharacter(f->name, uchar(code - 0xF000))) {
                text(st, QString(QChar(u)));
                return;
            }
            note(u"characters of symbol fonts"_s);
        }
        text(st, QString(QChar(char16_t(code))));
    }

    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    QByteArrayView m_in;
    Font m_base;
    qsizetype m_pos = 0;
    RichDocument m_doc;
    RichParagraph m_para;
    QByteArray m_bytes;
    int m_bytesCodePage = 1252;
    int m_docCodePage = 1252;
    int m_pendingSkip = 0;
    int m_overflow = 0;
    int m_defaultFont = 0;
    int m_defaultTab = 720;
    QHash<int, RtfFont> m_fonts;
    int m_fontEntry = 0;
    QByteArray m_fontNameBytes;
    std::vector<QColor> m_colors;
    bool m_colorSet = false;
    int m_red = 0, m_green = 0, m_blue = 0;
};

} // namespace

RichDocument readRtf(QByteArrayView rtf, const Font& base) {
    if (!rtf.startsWith("{\\rtf")) {
        RichDocument doc;
        const QStringList lines = decodeAnsi(rtf).split(u'\n');
        for (const QString& line : lines) {
            RichParagraph& p = doc.paragraphs.emplace_back();
            p.markFont = base;
            QString text = line;
            if (text.endsWith(u'\r')) text.chop(1);
            if (!text.isEmpty()) p.runs.push_back(RichRun{text, base, 0});
        }
        return doc;
    }
    return RtfReader(rtf, base).read();
}

QString rtfToPlainText(QByteArrayView rtf) {
    return readRtf(rtf, Font{}).plainText();
}

} // namespace varnelo::report
