// Fuzzes the SMTP reply reader: the same bytes read whole and in pieces give the same replies and
// the same refusal, and no reply breaks the reader's promises. Caps are small so inputs reach them.
#include "common/Error.h"
#include "mailing/SmtpReplyReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using varnelo::mailing::SmtpReply;
using varnelo::mailing::SmtpReplyReader;

namespace {

// Replies taken before a refusal stay beside its message, so the two runs are compared on those as
// well; error stays empty when nothing was thrown.
struct Outcome {
    QList<SmtpReply> replies;
    QString error;
};

void check(bool condition) {
    if (!condition) std::abort();
}

void drain(SmtpReplyReader& reader, Outcome& out) {
    while (std::optional<SmtpReply> r = reader.next())
        out.replies << *r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first three bytes are settings: line cap, reply cap factor and split seed.
    if (size < 3) return 0;
    // Gives 1 to 128 per line and one to eight times that per reply: bytes 130 and 9 make caps of
    // 3 and 6.
    const qsizetype maxLine = 1 + data[0] % 128;
    const qsizetype maxReply = maxLine * (1 + data[1] % 8);
    uint32_t seed = data[2];
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 3, qsizetype(size - 3));

    Outcome whole, pieces;
    try {
        SmtpReplyReader reader(maxLine, maxReply);
        reader.feed(bytes);
        drain(reader, whole);
    } catch (const varnelo::Error& e) {
        whole.error = e.message();
    }
    try {
        SmtpReplyReader reader(maxLine, maxReply);
        for (qsizetype at = 0; at < bytes.size();) {
            // The seed comes from the input, so a failing split repeats exactly. Pieces of 1 to 16
            // bytes are drawn from the upper bits, as the low bits of such a generator cycle
            // quickly; n is at least 1, so the loop ends.
            seed = seed * 1103515245u + 12345u;
            const qsizetype n = std::min<qsizetype>(1 + (seed >> 16) % 16, bytes.size() - at);
            reader.feed(bytes.mid(at, n));
            at += n;
            drain(reader, pieces);
        }
    } catch (const varnelo::Error& e) {
        pieces.error = e.message();
    }

    check(whole.error == pieces.error);
    check(whole.replies.size() == pieces.replies.size());
    for (qsizetype i = 0; i < whole.replies.size(); ++i) {
        const SmtpReply& a = whole.replies[i];
        const SmtpReply& b = pieces.replies[i];
        check(a.code == b.code && a.lines == b.lines && a.lastLine == b.lastLine);
        check(a.code >= 0 && a.code <= 999 && !a.lines.isEmpty());
        qsizetype total = 0;
        for (const QString& line : a.lines) {
            check(!line.contains(u'\n'));
            total += line.size();
        }
        check(total <= maxReply && a.lastLine.size() <= maxLine && !a.lastLine.contains(u'\n'));
        // Code 25 must open the last line as "025"; code 0 is exempt.
        if (a.code != 0) check(a.lastLine.startsWith(QString::number(a.code).rightJustified(3, u'0')));
        (void)a.text();
    }
    return 0;
}
