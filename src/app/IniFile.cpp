// The profile-file reader and writer, by hand: a write must keep every line it does not touch byte
// for byte (hand-written comments, spacing, line ends, the old code page), which no library does.
// The file is handled as lines of bytes; only the lines being looked at are decoded.
#include "app/IniFile.h"

#include "common/AtomicFile.h"
#include "common/Error.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>
#include <vector>

using namespace Qt::StringLiterals;

namespace varnelo::app {

namespace {

constexpr char kCodePage[] = "windows-1254";

struct Line {
    qsizetype textBegin = 0; // first byte of its text (after a byte-order mark)
    qsizetype textEnd = 0;   // first byte of the line end
    qsizetype end = 0;       // first byte of the next line
    enum Kind { Blank, Comment, Section, Entry, Other } kind = Blank;
    QString name;  // section or key name, trimmed
    QString value; // entry value, trimmed
};

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f';
}

QStringView trim(QStringView s) {
    qsizetype from = 0, to = s.size();
    while (from < to && isBlank(s[from]))
        ++from;
    while (to > from && isBlank(s[to - 1]))
        --to;
    return s.sliced(from, to - from);
}

// A file as read: its bytes, its lines and the encoding of its text.
struct Document {
    QByteArray bytes;
    std::vector<Line> lines;
    bool utf8 = true;
    QByteArray lineEnd = "\n"_ba;

    // Made once per file: opening the code page's converter is not cheap.
    QStringDecoder decoder;
    QStringEncoder encoder;

    void setEncoding(bool isUtf8) {
        utf8 = isUtf8;
        constexpr auto flags = QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;
        if (utf8) {
            decoder = QStringDecoder(QStringConverter::Utf8, flags);
        } else {
            decoder = QStringDecoder(kCodePage, flags);
            encoder = QStringEncoder(kCodePage, QStringConverter::Flag::Stateless);
        }
    }
    QString decode(QByteArrayView raw) { return decoder.decode(raw); }
    // Characters the code page lacks come out as '?': the file stays in one encoding.
    QByteArray encode(const QString& text) { return utf8 ? text.toUtf8() : QByteArray(encoder.encode(text)); }
};

bool isValidUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    [[maybe_unused]] const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

Document parse(QByteArray bytes) {
    Document doc;
    doc.bytes = std::move(bytes);
    doc.setEncoding(isValidUtf8(doc.bytes));
    const QByteArray& b = doc.bytes;
    // A byte-order mark stays in the file but is no part of the first line's text.
    const qsizetype markEnd = doc.utf8 && b.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    bool lineEndSeen = false;
    qsizetype pos = 0;
    while (pos < b.size()) {
        Line line;
        pos = std::max(pos, markEnd);
        line.textBegin = pos;
        while (pos < b.size() && b[pos] != '\n' && b[pos] != '\r')
            ++pos;
        line.textEnd = pos;
        if (pos < b.size()) {
            pos += b[pos] == '\r' && pos + 1 < b.size() && b[pos + 1] == '\n' ? 2 : 1;
            if (!lineEndSeen) {
                doc.lineEnd = b.sliced(line.textEnd, pos - line.textEnd);
                lineEndSeen = true;
            }
        }
        line.end = pos;
        const QString text =
            doc.decode(QByteArrayView(b).sliced(line.textBegin, line.textEnd - line.textBegin));
        const QStringView t = trim(text);
        if (t.isEmpty()) {
            line.kind = Line::Blank;
        } else if (t.startsWith(u';')) {
            line.kind = Line::Comment;
        } else if (t.startsWith(u'[')) {
            line.kind = Line::Section;
            const qsizetype close = t.indexOf(u']');
            line.name = trim(t.sliced(1, (close < 0 ? t.size() : close) - 1)).toString();
        } else if (const qsizetype eq = t.indexOf(u'='); eq >= 0) {
            line.kind = Line::Entry;
            line.name = trim(t.first(eq)).toString();
            line.value = trim(t.sliced(eq + 1)).toString();
        } else {
            line.kind = Line::Other;
        }
        doc.lines.push_back(std::move(line));
    }
    return doc;
}

struct Place {
    std::optional<std::size_t> section; // header line of the first matching section
    std::optional<std::size_t> entry;   // first matching key line in it
    std::size_t lastInSection = 0;      // last entry or other line of it, else the header
};

Place find(const Document& doc, QStringView section, QStringView key) {
    Place place;
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        const Line& line = doc.lines[i];
        if (line.kind == Line::Section) {
            if (place.section) break; // a later section of the same name is not looked at
            if (line.name.compare(section, Qt::CaseInsensitive) == 0) {
                place.section = i;
                place.lastInSection = i;
            }
            continue;
        }
        if (!place.section) continue;
        if (line.kind == Line::Entry || line.kind == Line::Other) place.lastInSection = i;
        if (line.kind == Line::Entry && !place.entry && line.name.compare(key, Qt::CaseInsensitive) == 0)
            place.entry = i;
    }
    return place;
}

bool isQuoted(QStringView s) {
    return s.size() >= 2 && (s.front() == u'"' || s.front() == u'\'') && s.back() == s.front();
}

// A profile line holds one line of text: each line break becomes a blank.
QString oneLine(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        out.append(text[i] == u'\r' || text[i] == u'\n' ? QChar(u' ') : text[i]);
    }
    return out;
}

[[noreturn]] void failWrite(const QString& path, const QString& reason) {
    throw Error(u"Unable to write to %1: %2"_s.arg(path, reason));
}

} // namespace

namespace {

QString valueOf(const Line& line, bool uncapped) {
    QString value = line.value;
    // Profile files may quote a value; the quotes are not part of it.
    if (isQuoted(value)) value = value.sliced(1, value.size() - 2);
    if (!uncapped && value.size() > IniFile::kMaxValueLength) {
        qsizetype cut = IniFile::kMaxValueLength;
        if (value[cut - 1].isHighSurrogate()) --cut; // never leave half a character
        value.truncate(cut);
    }
    return value;
}

} // namespace

QString IniFile::readString(QStringView section, QStringView key, bool uncapped) const {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const Document doc = parse(file.readAll());
    file.close();
    const Place place = find(doc, section, key);
    if (!place.entry) return {};
    return valueOf(doc.lines[*place.entry], uncapped);
}

QList<std::pair<QString, QString>> IniFile::readSection(QStringView section) const {
    QList<std::pair<QString, QString>> entries;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) return entries;
    const Document doc = parse(file.readAll());
    file.close();
    // The same lines readString would find: the first section of the name, each key's first line.
    bool inSection = false;
    QSet<QString> seen;
    for (const Line& line : doc.lines) {
        if (line.kind == Line::Section) {
            if (inSection) break;
            inSection = line.name.compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection || line.kind != Line::Entry) continue;
        const QString folded = line.name.toCaseFolded();
        if (seen.contains(folded)) continue;
        seen.insert(folded);
        entries.append({line.name, valueOf(line, false)});
    }
    return entries;
}

void IniFile::writeString(QStringView section, QStringView key, const QString& value) const {
    const QString fullPath = QFileInfo(m_path).absoluteFilePath();
    const QFileInfo info(m_path);
    if (info.isDir()) failWrite(fullPath, qt_error_string(EISDIR));

    Document doc;
    if (info.exists()) {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly)) failWrite(fullPath, file.errorString());
        doc = parse(file.readAll());
        if (file.error() != QFileDevice::NoError) failWrite(fullPath, file.errorString());
    }

    const QString sectionName = oneLine(section);
    const QString keyName = oneLine(key);
    QString text = oneLine(value);
    // A value that looks quoted is quoted once more, so that it reads back as written.
    if (isQuoted(trim(text))) text = u'"' + text + u'"';
    const QByteArray entryLine = doc.encode(keyName + u'=' + text);

    const Place place = find(doc, sectionName, keyName);
    const QByteArray& old = doc.bytes;
    QByteArray out;
    out.reserve(old.size() + entryLine.size() + sectionName.size() + 8);
    if (place.entry) {
        const Line& line = doc.lines[*place.entry];
        out.append(old.first(line.textBegin));
        out.append(entryLine);
        out.append(old.sliced(line.textEnd));
    } else if (place.section) {
        const Line& after = doc.lines[place.lastInSection];
        out.append(old.first(after.end));
        if (after.end == after.textEnd) out.append(doc.lineEnd); // it was the last line and had no line end
        out.append(entryLine);
        // A lone CR before an LF that follows would join them into one line end.
        const bool lfFollows = after.end < old.size() && old[after.end] == '\n';
        out.append(lfFollows && doc.lineEnd == "\r" ? "\r\n"_ba : doc.lineEnd);
        out.append(old.sliced(after.end));
    } else {
        out.append(old);
        if (!old.isEmpty() && !old.endsWith('\n') && !old.endsWith('\r')) out.append(doc.lineEnd);
        out.append(doc.encode(u'[' + sectionName + u']'));
        out.append(doc.lineEnd);
        out.append(entryLine);
        out.append(doc.lineEnd);
    }

    try {
        AtomicFile::replace(m_path, out);
    } catch (const Error& e) {
        failWrite(fullPath, e.message());
    }
}

bool IniFile::removeString(QStringView section, QStringView key) const {
    const QString fullPath = QFileInfo(m_path).absoluteFilePath();
    QFile file(m_path);
    if (!file.exists()) return false;
    if (!file.open(QIODevice::ReadOnly)) failWrite(fullPath, file.errorString());
    const Document doc = parse(file.readAll());
    file.close();

    // Every line of the key in the first section of the name: a later duplicate would
    // otherwise come to light and be read instead.
    const Place place = find(doc, section, key);
    if (!place.entry) return false;
    QByteArray out;
    out.reserve(doc.bytes.size());
    qsizetype kept = 0;
    for (std::size_t i = *place.entry; i < doc.lines.size(); ++i) {
        const Line& line = doc.lines[i];
        if (line.kind == Line::Section) break;
        if (line.kind != Line::Entry || line.name.compare(key, Qt::CaseInsensitive) != 0) continue;
        out.append(QByteArrayView(doc.bytes).sliced(kept, line.textBegin - kept));
        kept = line.end;
    }
    out.append(QByteArrayView(doc.bytes).sliced(kept));
    try {
        AtomicFile::replace(m_path, out);
    } catch (const Error& e) {
        failWrite(fullPath, e.message());
    }
    return true;
}

} // namespace varnelo::app
