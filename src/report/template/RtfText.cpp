#include "report/template/RtfText.h"

#include "report/template/PropData.h"

#include <algorithm>
#include <QHash>
#include <QStringDecoder>
#include <vector>

using namespace Qt::StringLiterals;

namespace varnelo::report {

namespace {

constexpr int kMaxDepth = 256;

// Windows code page of an RTF \fcharset.
int charsetCodePage(int charset) {
    switch (charset) {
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
        return 0; // the document's code page
    }
}

struct GroupState {
    bool skip = false; // a destination whose text is not document text
    bool fontTable = false;
    int unicodeSkip = 1; // \ucN: fallback characters after each \uN
    int codePage = 0;    // from the current font; 0: the document's
};

class RtfReader {
public:
    explicit RtfReader(QByteArrayView rtf) : m_in(rtf) {}

    QString read() {
        std::vector<GroupState> stack{GroupState{}};
        while (m_pos < m_in.size()) {
            const char c = m_in[m_pos++];
            GroupState& st = stack.back();
            if (c == '{') {
                flush();
                if (stack.size() < kMaxDepth)
                    stack.push_back(st);
                else
                    ++m_overflow;
            } else if (c == '}') {
                flush();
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
            } else if (!st.skip) {
                if (!m_bytes.isEmpty() && m_bytesCodePage != codePage(st)) flush();
                m_bytes.append(c);
                m_bytesCodePage = codePage(st);
            }
        }
        flush();
        while (m_out.endsWith(u'\n'))
            m_out.chop(1);
        return m_out;
    }

private:
    int codePage(const GroupState& st) const { return st.codePage ? st.codePage : m_docCodePage; }

    void flush() {
        if (m_bytes.isEmpty()) return;
        QStringDecoder decoder(QByteArray("windows-" + QByteArray::number(m_bytesCodePage)).constData());
        if (m_bytesCodePage == 65001)
            m_out += QString::fromUtf8(m_bytes);
        else if (decoder.isValid())
            m_out += decoder.decode(m_bytes);
        else
            m_out += decodeAnsi(m_bytes);
        m_bytes.clear();
    }

    void text(const GroupState& st, QStringView s) {
        if (st.skip) return;
        flush();
        m_out += s;
    }

    void controlWord(std::vector<GroupState>& stack) {
        GroupState& st = stack.back();
        if (m_pos >= m_in.size()) return;
        const char c = m_in[m_pos];
        if (!isLetter(c)) {
            ++m_pos;
            switch (c) {
            case '\'': {
                // An 8-bit character in the code page; also a fallback that \uN skips.
                if (m_pos + 2 > m_in.size()) {
                    m_pos = m_in.size();
                    return;
                }
                bool ok = false;
                const int byte = QByteArray(m_in.data() + m_pos, 2).toInt(&ok, 16);
                m_pos += 2;
                if (!ok) return;
                if (m_pendingSkip > 0) {
                    --m_pendingSkip;
                    return;
                }
                if (st.skip) return;
                if (!m_bytes.isEmpty() && m_bytesCodePage != codePage(st)) flush();
                m_bytes.append(char(byte));
                m_bytesCodePage = codePage(st);
                return;
            }
            case '\\':
            case '{':
            case '}':
                if (m_pendingSkip > 0) {
                    --m_pendingSkip;
                    return;
                }
                text(st, QString(QLatin1Char(c)));
                return;
            case '~':
                text(st, u"\u00A0");
                return;
            case '_':
                text(st, u"-");
                return;
            case '*':
                st.skip = true;
                return;
            case '\r':
            case '\n':
                text(st, u"\n");
                return;
            default:
                return; // \- optional hyphen, \: index entries, ...
            }
        }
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

        static const QHash<QByteArray, bool> destinations{
            {"fonttbl", true},
            {"colortbl", true},
            {"stylesheet", true},
            {"info", true},
            {"pict", true},
            {"header", true},
            {"footer", true},
            {"headerl", true},
            {"headerr", true},
            {"headerf", true},
            {"footerl", true},
            {"footerr", true},
            {"footerf", true},
            {"object", true},
            {"themedata", true},
            {"listtable", true},
            {"listoverridetable", true},
            {"rsidtbl", true},
            {"generator", true},
            {"latentstyles", true},
            {"datastore", true},
            {"xmlnstbl", true},
            {"filetbl", true},
            {"revtbl", true},
            {"colorschememapping", true},
            {"pgdsctbl", true},
            {"mmathPr", true},
            {"fldinst", true},
            {"field", false},
            {"fldrslt", false},
        };
        if (auto it = destinations.constFind(word); it != destinations.cend()) {
            if (*it) st.skip = true;
            if (word == "fonttbl") st.fontTable = true;
            return;
        }
        if (st.fontTable) {
            if (word == "f" && hasParam) m_currentFont = int(param);
            if (word == "fcharset" && hasParam)
                m_fontCodePages.insert(m_currentFont, charsetCodePage(int(param)));
            return;
        }
        if (word == "ansicpg" && hasParam && param > 0) {
            m_docCodePage = int(param);
        } else if (word == "f" && hasParam) {
            st.codePage = m_fontCodePages.value(int(param), 0);
        } else if (word == "uc" && hasParam) {
            st.unicodeSkip = int(std::clamp<long long>(param, 0, 8));
        } else if (word == "u" && hasParam) {
            if (param < 0) param += 65536;
            if (!st.skip && param > 0 && param < 65536) text(st, QString(QChar(char16_t(param))));
            m_pendingSkip = st.unicodeSkip;
        } else if (word == "par" || word == "line" || word == "sect" || word == "page") {
            text(st, u"\n");
        } else if (word == "tab") {
            text(st, u"\t");
        } else if (word == "cell") {
            text(st, u"\t");
        } else if (word == "row") {
            text(st, u"\n");
        } else if (word == "emdash") {
            text(st, u"\u2014");
        } else if (word == "endash") {
            text(st, u"\u2013");
        } else if (word == "bullet") {
            text(st, u"\u2022");
        } else if (word == "lquote") {
            text(st, u"\u2018");
        } else if (word == "rquote") {
            text(st, u"\u2019");
        } else if (word == "ldblquote") {
            text(st, u"\u201C");
        } else if (word == "rdblquote") {
            text(st, u"\u201D");
        } else if (word == "bin" && hasParam && param > 0) {
            m_pos = std::min<qsizetype>(m_in.size(), m_pos + qsizetype(param)); // binary data
        }
        if (word != "u") m_pendingSkip = 0;
    }

    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    QByteArrayView m_in;
    qsizetype m_pos = 0;
    QString m_out;
    QByteArray m_bytes;
    int m_bytesCodePage = 1252;
    int m_docCodePage = 1252;
    int m_pendingSkip = 0;
    int m_overflow = 0;
    int m_currentFont = 0;
    QHash<int, int> m_fontCodePages;
};

} // namespace

QString rtfToPlainText(QByteArrayView rtf) {
    if (!rtf.startsWith("{\\rtf")) return decodeAnsi(rtf);
    return RtfReader(rtf).read();
}

} // namespace varnelo::report
