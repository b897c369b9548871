// Reading SMTP replies (RFC 5321 4.2) out of the bytes a server sends, whatever pieces they arrive
// in. No socket here: the client feeds what it reads, and so does the fuzzer.
#pragma once

#include <optional>
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace varnelo::mailing {

struct SmtpReply {
    int code = 0;      // 0 when a line does not start with a three-digit code
    QStringList lines; // texts after "250-" / "250 "
    QString lastLine;  // the final line as received, code included, without its line end
    QStringList wire;  // every line as received, code included, without its line end
    // The operator's message: code and any leading enhanced status code removed.
    QString text() const;
    // The reply as the server sent it, one line each ("550 5.1.1 no such user"): what a failure
    // says, so the history keeps the codes.
    QString wireText() const { return wire.join(u'\n'); }
};

class SmtpReplyReader {
public:
    // RFC 5321 4.5.3.1.5 allows 512 bytes a line; be lenient, but not without bound.
    static constexpr qsizetype kMaxLine = 64 * 1024;
    static constexpr qsizetype kMaxReply = 1024 * 1024; // all lines of one multi-line reply

    // Smaller caps let the fuzzer reach them with short inputs.
    explicit SmtpReplyReader(qsizetype maxLine = kMaxLine, qsizetype maxReply = kMaxReply)
        : m_maxLine(maxLine), m_maxReply(maxReply) {}

    void feed(const QByteArray& bytes) { m_buffer += bytes; }
    // The next complete reply, or nothing while more bytes are needed. Throws varnelo::Error when
    // a line or a reply runs past its cap; the reader is then of no further use.
    std::optional<SmtpReply> next();
    // Drops everything buffered and any reply begun (RFC 3207 6: nothing read before the
    // handshake may pass for a protected reply).
    void clear();

private:
    qsizetype m_maxLine;
    qsizetype m_maxReply;
    QByteArray m_buffer;
    qsizetype m_pos = 0;  // start of the first unread line in m_buffer
    qsizetype m_scan = 0; // bytes from m_pos on already known to hold no line feed
    SmtpReply m_reply;    // the lines of a multi-line reply read so far
    qsizetype m_replySize = 0;
};

} // namespace varnelo::mailing
