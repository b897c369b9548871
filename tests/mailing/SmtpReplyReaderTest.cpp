// Replies out of bytes that arrive in any pieces, and the caps on a server's lines.
#include "mailing/SmtpReplyReader.h"

#include "common/Error.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace varnelo::mailing;

namespace {

// Feeds the pieces one by one and collects every reply that completes; "!" plus the error's
// message when the reader refuses.
QStringList readAll(const QList<QByteArray>& pieces) {
    SmtpReplyReader reader;
    QStringList out;
    try {
        for (const QByteArray& piece : pieces) {
            reader.feed(piece);
            while (std::optional<SmtpReply> r = reader.next())
                out << u"%1|%2|%3"_s.arg(r->code).arg(r->lines.join(u'/'), r->lastLine);
        }
    } catch (const varnelo::Error& e) {
        out << u"!"_s + e.message();
    }
    return out;
}

TEST(SmtpReplyReader, RepliesCompleteOnTheirFinalLineWhateverThePieces) {
    struct {
        const char* name;
        QList<QByteArray> pieces;
        QStringList replies;
    } cases[] = {
        {"multi-line in pieces",
         {"250-a\r", "\n250-b\r\n25", "0 2.0.0 c\r\n"},
         {u"250|a/b/2.0.0 c|250 2.0.0 c"_s}},
        {"two replies in one piece", {"220 x\r\n250 y\r\n"}, {u"220|x|220 x"_s, u"250|y|250 y"_s}},
        {"bare line feed, bare code", {"250 ok\n550\r\n"}, {u"250|ok|250 ok"_s, u"550||550"_s}},
        {"no code: handed on whole", {"hello\r\n"}, {u"0|hello|hello"_s}},
        {"code not followed by a blank or a hyphen", {"250x\r\n"}, {u"0|250x|250x"_s}},
        {"unfinished", {"250-a\r\n250 b"}, {}},
        {"utf-8 text", {"550 5.1.1 Alıcı yok\r\n"}, {u"550|5.1.1 Alıcı yok|550 5.1.1 Alıcı yok"_s}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readAll(c.pieces), c.replies) << c.name;
}

TEST(SmtpReplyReader, LineAndReplyCapsHoldInOnePieceAndInMany) {
    const qsizetype max = SmtpReplyReader::kMaxLine;
    const QString lineError = u"!The SMTP server sent a reply line longer than 65536 bytes."_s;
    const QByteArray atCap = "250 " + QByteArray(max - 4, 'x');
    const QByteArray overCap = atCap + 'x';
    QList<QByteArray> bytewise;
    for (char c : overCap)
        bytewise << QByteArray(1, c);
    QList<QByteArray> manyLines;
    for (int i = 0; i < 20; ++i)
        manyLines << "250-" + QByteArray(60'000, 'y') + "\r\n";
    struct {
        const char* name;
        QList<QByteArray> pieces;
        QString last; // the last entry readAll gives
    } cases[] = {
        {"at the cap",
         {atCap + "\r\n"},
         u"250|"_s + QString(max - 4, u'x') + u"|"_s + QString::fromLatin1(atCap)},
        {"over the cap in one piece", {overCap + "\r\n"}, lineError},
        {"over the cap byte by byte, before its end arrives", bytewise, lineError},
        {"at the cap with its CR, waiting for the LF", {atCap + "\r"}, QString()},
        {"a multi-line reply over its cap", manyLines,
         u"!The SMTP server sent a reply longer than 1048576 bytes."_s},
    };
    for (const auto& c : cases) {
        const QStringList out = readAll(c.pieces);
        EXPECT_EQ(out.value(out.size() - 1), c.last) << c.name;
    }
}

TEST(SmtpReplyReader, ClearDropsWhatWasReadBeforeTheHandshake) {
    SmtpReplyReader reader;
    reader.feed("220 ready\r\n250-injected\r\n");
    ASSERT_TRUE(reader.next());
    EXPECT_FALSE(reader.next());
    reader.clear();
    reader.feed("250 protected\r\n");
    const std::optional<SmtpReply> r = reader.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->lines, QStringList{u"protected"_s});
}

} // namespace
