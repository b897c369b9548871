#include "mailing/MimeMessage.h"

#include "common/Error.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QSysInfo>
#include <QUrl>

namespace varnelo::mailing {

using namespace Qt::StringLiterals;

namespace {

const QByteArray kCrlf = QByteArrayLiteral("\r\n");

// RFC 2047 2: a line that holds encoded words stays within 76 characters. 39 bytes of UTF-8 make
// 52 base64 characters, a 64-character word, which leaves room for "Subject: " or a parameter.
constexpr qsizetype kWordBytes = 39;
constexpr qsizetype kFoldAt = 76;

// RFC 2045 6.8: base64 lines of 76 characters, 57 input bytes each; files go in 1024-line chunks.
constexpr qsizetype kBase64LineBytes = 57;
constexpr qsizetype kBase64ChunkBytes = kBase64LineBytes * 1024;

varnelo::Error openError(const QString& path, const QString& reason) {
    return varnelo::Error(u"Cannot open file \"%1\". %2"_s.arg(path, reason));
}

bool isPrintableAscii(const QString& text) {
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) return false;
    return true;
}

QByteArray quotedString(const QString& text) {
    QByteArray out = "\"";
    for (QChar c : text) {
        if (c == u'\\' || c == u'"') out += '\\';
        out += char(c.unicode());
    }
    return out + '"';
}

// Display names and file names: a quoted string when plain ASCII, encoded words otherwise.
QByteArray phrase(const QString& text) {
    return isPrintableAscii(text) ? quotedString(text) : encodedWords(text);
}

// File names sit in quotes; readers take encoded words there (RFC 2231 would be the standard
// form, but the quoted encoded word is what every reader of these mails has always been sent).
QByteArray fileNameValue(const QString& name) {
    if (isPrintableAscii(name)) return quotedString(name);
    return '"' + encodedWords(name).replace("\r\n ", " ") + '"';
}

QByteArray mailbox(const QString& name, const QString& address) {
    if (name.isEmpty()) return address.toUtf8();
    return phrase(name) + " <" + address.toUtf8() + '>';
}

// "Name: a, b, c" folded before an entry that would run the line past kFoldAt.
QByteArray addressHeader(const char* name, const QList<MailAddress>& list) {
    QByteArray line = QByteArray(name) + ": ";
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QByteArray entry =
            mailbox(list[i].displayName, list[i].address) + (i + 1 < list.size() ? "," : "");
        const qsizetype firstLine = entry.contains('\r') ? entry.indexOf('\r') : entry.size();
        if (i > 0) {
            const qsizetype column = line.size() - (line.lastIndexOf('\n') + 1);
            if (column + 1 + firstLine > kFoldAt) line += kCrlf;
            line += ' ';
        }
        line += entry;
    }
    return line + kCrlf;
}

// Plain ASCII header text folded at blanks (unfolding gives the text back unchanged).
QByteArray foldedText(const char* name, const QString& text) {
    QByteArray line = QByteArray(name) + ": ";
    if (!isPrintableAscii(text) || text.contains(u"=?"_s)) return line + encodedWords(text) + kCrlf;
    QByteArray rest = text.toLatin1();
    while (line.size() - (line.lastIndexOf('\n') + 1) + rest.size() > kFoldAt) {
        const qsizetype room = kFoldAt - (line.size() - (line.lastIndexOf('\n') + 1));
        qsizetype cut = rest.lastIndexOf(' ', room);
        if (cut <= 0) cut = rest.indexOf(' ', 1);
        if (cut <= 0) break;
        line += rest.left(cut) + kCrlf;
        rest = rest.mid(cut);
    }
    return line + rest + kCrlf;
}

QByteArray randomBoundary(const char* kind) {
    // "=_" cannot occur in base64 or quoted-printable output, so the boundary never collides.
    QByteArray token(24, Qt::Uninitialized);
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (char& c : token)
        c = digits[QRandomGenerator::global()->bounded(36)];
    return QByteArray("=_") + kind + '_' + token;
}

class Writer {
public:
    explicit Writer(QIODevice& out) : m_out(out) {}
    void put(const QByteArray& bytes) {
        if (bytes.isEmpty()) return;
        if (m_out.write(bytes) != bytes.size()) {
            const QString reason = m_out.errorString();
            throw varnelo::Error(reason.isEmpty() ? u"The message could not be written"_s : reason);
        }
    }

    void base64File(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) throw openError(path, file.errorString());
        QByteArray in(kBase64ChunkBytes, Qt::Uninitialized);
        QByteArray lines;
        lines.reserve(kBase64ChunkBytes / kBase64LineBytes * 78);
        for (;;) {
            // Fill the chunk completely: a short read would break the 57-byte line rhythm.
            qsizetype got = 0;
            while (got < in.size()) {
                const qint64 n = file.read(in.data() + got, in.size() - got);
                if (n < 0) throw openError(path, file.errorString());
                if (n == 0) break;
                got += n;
            }
            if (got == 0) break;
            const QByteArray encoded = QByteArray::fromRawData(in.constData(), got).toBase64();
            lines.resize(0);
            for (qsizetype at = 0; at < encoded.size(); at += 76) {
                lines.append(encoded.constData() + at, std::min<qsizetype>(76, encoded.size() - at));
                lines.append("\r\n", 2);
            }
            put(lines);
            if (got < in.size()) break;
        }
    }

private:
    QIODevice& m_out;
};

QByteArray attachmentHeaders(const QString& path, const QString& type, const char* disposition) {
    const QString name = QFileInfo(path).fileName();
    return "Content-Type: " + type.toLatin1() + ";\r\n\tname=" + fileNameValue(name) +
           "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: " + disposition +
           ";\r\n\tfilename=" + fileNameValue(name) + kCrlf;
}

QByteArray textPart(const char* type, const QString& text) {
    return QByteArray("Content-Type: ") + type +
           "; charset=\"utf-8\"\r\nContent-Transfer-Encoding: quoted-printable\r\n"
           "Content-Disposition: inline\r\n\r\n" +
           quotedPrintable(text.toUtf8());
}

bool isContentIdText(const QString& name) {
    // Safe both inside <...> and, unescaped, after "cid:" in a URL.
    static const QRegularExpression atext(u"^[A-Za-z0-9._-]+$"_s);
    return atext.match(name).hasMatch();
}

void checkLine(const QString& what, const QString& text) {
    if (text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0)))
        throw varnelo::Error(u"The %1 holds a line break or a NUL character and cannot be sent: \"%2\""_s.arg(
            what,
            QString(text).replace(u'\r', u"\\r"_s).replace(u'\n', u"\\n"_s).replace(QChar(0), u"\\0"_s)));
}

} // namespace

QString contentTypeForFile(const QString& fileName) {
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == u"pdf") return u"application/pdf"_s;
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    if (type.isValid() && !type.isDefault()) return type.name();
    if (suffix == u"xls") return u"application/x-msexcel"_s;
    return u"application/octet-stream"_s;
}

QByteArray headerDate(const QDateTime& moment) {
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Written in the moment's own zone (local time for the current moment) with its offset.
    const QDate d = moment.date();
    const QTime t = moment.time();
    const int offset = moment.offsetFromUtc() / 60;
    const int absOffset = std::abs(offset);
    return QString::asprintf("%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", days[d.dayOfWeek() - 1], d.day(),
                             months[d.month() - 1], d.year(), t.hour(), t.minute(), t.second(),
                             offset < 0 ? '-' : '+', absOffset / 60, absOffset % 60)
        .toLatin1();
}

QByteArray newMessageId(const QString& senderAddress, const QString& fallbackDomain) {
    // RFC 5322 3.6.4: id-right is a dot-atom-text or a domain literal without folding.
    static const QRegularExpression idRight(
        u"^(?:[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*|\\[[!-Z^-~]*\\])$"_s);
    QStringList candidates;
    const QString sender = senderAddress.trimmed();
    if (sender.contains(u'@')) candidates << sender.section(u'@', -1);
    candidates << fallbackDomain << u"localhost"_s;
    QByteArray domain;
    for (const QString& candidate : candidates) {
        // A name in another script travels in its ASCII form (RFC 5890).
        const QByteArray ascii = isPrintableAscii(candidate) ? candidate.toLatin1() : QUrl::toAce(candidate);
        if (idRight.match(QString::fromLatin1(ascii)).hasMatch()) {
            domain = ascii;
            break;
        }
    }
    quint32 random[4];
    QRandomGenerator::system()->fillRange(random);
    const QByteArray left =
        QByteArray::fromRawData(reinterpret_cast<const char*>(random), sizeof random).toHex() + '.' +
        QByteArray::number(QDateTime::currentMSecsSinceEpoch(), 16);
    return '<' + left + '@' + domain + '>';
}

QByteArray encodedWords(const QString& text) {
    QByteArray out;
    QByteArray chunk;
    auto flush = [&] {
        if (chunk.isEmpty()) return;
        if (!out.isEmpty()) out += "\r\n ";
        out += "=?utf-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    // Words end on character boundaries (RFC 2047 5): a surrogate pair stays in one word.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype len = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray bytes = text.mid(i, len).toUtf8();
        if (chunk.size() + bytes.size() > kWordBytes) flush();
        chunk += bytes;
        i += len - 1;
    }
    flush();
    return out;
}

QByteArray quotedPrintable(const QByteArray& bytes) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3 / 2);
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QByteArray line = lines[n];
        const bool hard = n + 1 < lines.size();
        if (hard && line.endsWith('\r')) line.chop(1);
        qsizetype width = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const uchar c = uchar(line[i]);
            const bool last = i + 1 == line.size();
            QByteArray piece;
            // Blanks at a line's end would be stripped on the way; CR alone is no line break.
            if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last))
                piece = QByteArray(1, char(c));
            else
                piece = QByteArray("=") + hex[c >> 4] + hex[c & 15];
            // A soft break "=" keeps every encoded line within 76 characters.
            if (width + piece.size() > (last ? 76 : 75)) {
                out += "=\r\n";
                width = 0;
            }
            out += piece;
            width += piece.size();
        }
        if (hard) out += kCrlf;
    }
    return out;
}

QString readHtmlDocument(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw openError(path, file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) throw openError(path, file.errorString());
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (text.startsWith(QChar(0xfeff))) text.remove(0, 1);
    // Lines as a text list reads them: CRLF, LF or CR end a line; each line then gets CRLF.
    text.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    if (text.isEmpty()) return text;
    if (!text.endsWith(u'\n')) text += u'\n';
    return text.replace(u'\n', u"\r\n"_s);
}

QByteArray pictureContentId(const QString& fileName, int index) {
    if (isContentIdText(fileName)) return fileName.toLatin1();
    return "img" + QByteArray::number(index) + "@varnelo";
}

QString htmlWithContentIds(QString html, const QStringList& pictures) {
    QList<QByteArray> ids;
    for (int k = 0; k < pictures.size(); ++k)
        ids << pictureContentId(QFileInfo(pictures[k]).fileName(), k);
    return htmlWithContentIds(std::move(html), pictures, ids);
}

QString htmlWithContentIds(QString html, const QStringList& pictures, const QList<QByteArray>& ids) {
    for (int k = 0; k < pictures.size() && k < ids.size(); ++k) {
        const QString name = QFileInfo(pictures[k]).fileName();
        const QString cid = u"cid:"_s + QString::fromLatin1(ids[k]);
        for (const QString& form : {name, name.toHtmlEscaped()}) {
            const QString n = QRegularExpression::escape(form);
            const QRegularExpression attribute(u"(=\\s*)(\"|')"_s + n + u"\\2"_s);
            html.replace(attribute, u"\\1\\2"_s + cid + u"\\2"_s);
            const QRegularExpression bare(u"(=)"_s + n + u"(?=[\\s>])"_s);
            html.replace(bare, u"\\1"_s + cid);
        }
    }
    return html;
}

QString joinedHtml(const QStringList& documents) {
    if (documents.size() == 1) return documents.first();
    static const QRegularExpression bodyStart(u"<body\\b[^>]*>"_s, QRegularExpression::CaseInsensitiveOption);
    auto bodyEnd = [](const QString& text) { return text.lastIndexOf(u"</body"_s, -1, Qt::CaseInsensitive); };
    QString joined;
    QString tail;
    for (qsizetype i = 0; i < documents.size(); ++i) {
        const QString& text = documents[i];
        const qsizetype end = bodyEnd(text);
        if (i == 0) {
            // The first document keeps its head and, at the very end, its closing tags.
            joined = end < 0 ? text : text.left(end);
            tail = end < 0 ? QString() : text.mid(end);
            continue;
        }
        const QRegularExpressionMatch start = bodyStart.match(text);
        const qsizetype from = start.hasMatch() ? start.capturedEnd() : 0;
        joined += text.mid(from, (end >= from ? end : text.size()) - from);
    }
    return joined + tail;
}

void MimeMessage::checkHeaderTexts() const {
    checkLine(u"sender address"_s, fromAddress);
    checkLine(u"sender name"_s, fromName);
    checkLine(u"subject"_s, subject);
    for (const auto* list : {&to, &cc, &bcc})
        for (const MailAddress& a : *list) {
            checkLine(u"recipient address"_s, a.address);
            checkLine(u"recipient name"_s, a.displayName);
        }
    for (const QString& path : allFiles())
        checkLine(u"file name"_s, QFileInfo(path).fileName());
}

void MimeMessage::checkFiles() const {
    for (const QString& path : allFiles()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) throw openError(path, file.errorString());
    }
}

QStringList MimeMessage::allFiles() const {
    QStringList files = attachments;
    for (const HtmlDocument& document : htmlDocuments)
        files += document.pictures;
    return files;
}

void MimeMessage::writeTo(QIODevice& out) const {
    Writer w(out);
    QByteArray head;
    // The sender's address stands in for a missing name, so From always carries a phrase.
    if (!fromAddress.isEmpty() || !fromName.isEmpty())
        head += "From: " + mailbox(fromName.isEmpty() ? fromAddress : fromName, fromAddress) + kCrlf;
    if (!subject.isEmpty()) head += foldedText("Subject", subject);
    if (!to.isEmpty()) head += addressHeader("To", to);
    if (!cc.isEmpty()) head += addressHeader("Cc", cc);

    const bool multipart = html || attachments.size() != 1;
    QByteArray outer, inner;
    if (html) {
        outer = randomBoundary("alt");
        inner = randomBoundary("rel");
        head +=
            "Content-Type: multipart/alternative; type=\"text/html\";\r\n\tboundary=\"" + outer + "\"\r\n";
    } else if (multipart && !attachments.isEmpty()) {
        outer = randomBoundary("mix");
        head += "Content-Type: multipart/mixed;\r\n\tboundary=\"" + outer + "\"\r\n";
    }
    head += "MIME-Version: 1.0\r\n";
    head += "Date: " + headerDate(date.isValid() ? date : QDateTime::currentDateTime()) + kCrlf;
    // Last in the block, so every header before it stays as it was.
    head += "Message-ID: " +
            (messageId.isEmpty() ? newMessageId(fromAddress, QSysInfo::machineHostName()) : messageId) +
            kCrlf;

    if (!multipart) {
        // One attachment: its part headers follow the header block directly (no wrapper).
        const QString& path = attachments.first();
        w.put(head + attachmentHeaders(path, contentTypeForFile(path), "attachment") + kCrlf);
        w.base64File(path);
        return;
    }
    if (outer.isEmpty()) {
        w.put(head + kCrlf);
        return;
    }
    w.put(head + "\r\nThis is a multi-part message in MIME format.\r\n");
    if (!html) {
        for (const QString& path : attachments) {
            w.put("\r\n--" + outer + kCrlf + attachmentHeaders(path, contentTypeForFile(path), "attachment") +
                  kCrlf);
            w.base64File(path);
        }
        w.put("\r\n--" + outer + "--\r\n");
        return;
    }
    // RFC 2046/2387: alternative { empty text/plain, related { text/html, inline pictures } }.
    w.put("\r\n--" + outer + kCrlf + textPart("text/plain", QString()));
    w.put("\r\n--" + outer +
          "\r\nContent-Type: multipart/related;\r\n\ttype=\"text/html\";\r\n\tboundary=\"" + inner +
          "\"\r\n\r\n");
    // Content ids unique across the reports: two of them may name their pictures alike.
    QStringList texts;
    QStringList pictures;
    QList<QByteArray> ids;
    for (const HtmlDocument& document : htmlDocuments) {
        QList<QByteArray> own;
        for (const QString& path : document.pictures) {
            const int k = static_cast<int>(pictures.size());
            QByteArray id = pictureContentId(QFileInfo(path).fileName(), k);
            if (ids.contains(id)) id = "img" + QByteArray::number(k) + "@varnelo";
            pictures << path;
            ids << id;
            own << id;
        }
        texts << htmlWithContentIds(document.text, document.pictures, own);
    }
    w.put("--" + inner + kCrlf + textPart("text/html", joinedHtml(texts)));
    for (int k = 0; k < pictures.size(); ++k) {
        const QString& path = pictures[k];
        const QString name = QFileInfo(path).fileName();
        w.put("\r\n--" + inner + kCrlf + attachmentHeaders(path, contentTypeForFile(path), "inline") +
              "Content-ID: <" + ids[k] + ">\r\nContent-Location: " + QUrl::toPercentEncoding(name) +
              "\r\n\r\n");
        w.base64File(path);
    }
    w.put("\r\n--" + inner + "--\r\n\r\n--" + outer + "--\r\n");
}

QByteArray MimeMessage::toBytes() const {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    writeTo(buffer);
    return bytes;
}

} // namespace varnelo::mailing
