#include "mailing/SmtpReplyReader.h"

#include "common/Error.h"

#include <QRegularExpression>

namespace varnelo::mailing {

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void tooLong(const char* what, qsizetype limit) {
    throw varnelo::Error(
        u"The SMTP server sent a %1 longer than %2 bytes."_s.arg(QLatin1StringView(what)).arg(limit));
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

QString SmtpReply::text() const {
    static const QRegularExpression enhanced(u"^[245]\\.\\d{1,3}\\.\\d{1,3}(\\s+|$)"_s);
    QStringList texts;
    for (QString line : lines)
        texts << line.remove(enhanced);
    const QString joined = texts.join(u'\n').trimmed();
    return joined.isEmpty() ? QString::number(code) : joined;
}

std::optional<SmtpReply> SmtpReplyReader::next() {
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n', m_pos + m_scan);
        if (end < 0) {
            m_scan = m_buffer.size() - m_pos;
            // A CR at the end may yet be followed by its LF: it does not count toward the line.
            const qsizetype pending = m_scan - (m_buffer.endsWith('\r') ? 1 : 0);
            if (pending > m_maxLine) tooLong("reply line", m_maxLine);
            // Consumed bytes go once they are the larger part, so the copying stays linear.
            if (m_pos > 0 && m_pos >= m_buffer.size() - m_pos) {
                m_buffer.remove(0, m_pos);
                m_pos = 0;
            }
            return std::nullopt;
        }
        qsizetype size = end - m_pos;
        if (size > 0 && m_buffer.at(end - 1) == '\r') --size;
        // The whole line may have come in one read: its length counts, not only the buffer's.
        if (size > m_maxLine) tooLong("reply line", m_maxLine);
        const QByteArray line = QByteArray::fromRawData(m_buffer.constData() + m_pos, size);
        m_pos = end + 1;
        m_scan = 0;
        m_replySize += size;
        if (m_replySize > m_maxReply) tooLong("reply", m_maxReply);

        m_reply.lastLine = QString::fromUtf8(line);
        m_reply.wire << m_reply.lastLine;
        const bool coded = size >= 3 && isDigit(line[0]) && isDigit(line[1]) && isDigit(line[2]) &&
                           (size == 3 || line[3] == ' ' || line[3] == '-');
        if (!coded) {
            // Not a reply line: handed on whole, the caller fails with it.
            m_reply.code = 0;
            m_reply.lines << m_reply.lastLine;
        } else {
            m_reply.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
            m_reply.lines << QString::fromUtf8(line.mid(4));
            // A multi-line reply goes on while the code is followed by "-".
            if (size > 3 && line[3] == '-') continue;
        }
        SmtpReply reply = std::move(m_reply);
        m_reply = {};
        m_replySize = 0;
        return reply;
    }
}

void SmtpReplyReader::clear() {
    m_buffer.clear();
    m_pos = m_scan = 0;
    m_reply = {};
    m_replySize = 0;
}

} // namespace varnelo::mailing
