/*
 * Checks how a mail is put together and written in wire form: header encoding and folding, body
 * encoding, content types, inline image references, and the refusal of input that must not be
 * sent. Several tests fill a MimeMessage, take its toBytes() and either compare the bytes directly
 * or cut one field out with fieldLines and turn it back into text with decodeWords. Others call
 * the free helper functions with tables of inputs and results. The refusal tests go one level
 * higher, handing a MailRequest to composeMessage and expecting a varnelo::Error with a given
 * text. Each test builds its own message and folder, so they can run in any order.
 */
#include "mailing/MimeMessage.h"

#include "common/Error.h"
#include "mailing/MailTestSupport.h"
#include "mailing/SendMail.h"
#include "support/TempDir.h"

#include <QRegularExpression>
#include <QStringDecoder>

using namespace Qt::StringLiterals;
using namespace varnelo::mailing;
using varnelo::store::DeliveryForm;
using varnelo::test::TempDir;

namespace {

// The UTC offset is given outright as 3 * 3600 seconds, so the Date header reads "+0300" whatever
// the time zone of the machine.
QDateTime fixedDate() {
    return QDateTime(QDate(2026, 12, 13), QTime(8, 32, 5), Qt::OffsetFromUTC, 3 * 3600);
}

// The header lines of one field, unfolded back into one text.
QList<QByteArray> fieldLines(const QByteArray& message, const QByteArray& name) {
    QList<QByteArray> lines;
    const QList<QByteArray> all = message.left(message.indexOf("\r\n\r\n")).split('\n');
    bool in = false;
    for (QByteArray line : all) {
        line.chop(1);
        // The colon and blank belong to the match, so a longer field name that merely begins with
        // `name` is not taken. Lines starting with a blank or tab match neither branch and keep
        // the state of the line before, which is how continuations are collected.
        if (line.startsWith(QByteArray(name + ": ")))
            in = true;
        else if (!line.startsWith(' ') && !line.startsWith('\t'))
            in = false;
        if (in) lines << line;
    }
    return lines;
}

// Decodes a run of RFC 2047 words, checking each one stands alone as whole UTF-8 characters.
QString decodeWords(const QByteArray& text) {
    // Whatever stands between words, such as fold blanks or an address in angle brackets, is
    // skipped. Two names of one To field therefore come out run together.
    static const QRegularExpression word(u"=\\?utf-8\\?B\\?([A-Za-z0-9+/=]*)\\?="_s);
    QString out;
    auto it = word.globalMatch(QString::fromLatin1(text));
    while (it.hasNext()) {
        const auto m = it.next();
        // RFC 2047 allows 75 characters for one encoded word, delimiters included.
        EXPECT_LE(m.capturedLength(), 75);
        // A fresh decoder for each word carries no bytes over, so the second part of a split
        // character is met as stray continuation bytes and sets the error.
        QStringDecoder utf8(QStringDecoder::Utf8);
        out += utf8(QByteArray::fromBase64(m.captured(1).toLatin1()));
        EXPECT_FALSE(utf8.hasError()) << "a character split across encoded words";
    }
    return out;
}

TEST(MimeMessage, SinglePartAttachmentIsExactOnTheWire) {
    TempDir dir;
    dir.write(u"Satis.pdf"_s, "%PDF-1.4\n");
    MimeMessage m;
    m.fromAddress = u"rapor@firma.com.tr"_s;
    m.subject = u"Daily Sales"_s;
    m.to = parseAddressList(u"a@x.com; Ali Veli <ali@x.com>"_s);
    m.cc = parseAddressList(u"b@x.com"_s);
    // The expected bytes below hold no trace of this address: blind recipients must not show in
    // the headers.
    m.bcc = parseAddressList(u"gizli@x.com"_s);
    m.date = fixedDate();
    m.messageId = "<5f0c.19b@firma.com.tr>";
    m.attachments << dir.file(u"Satis.pdf"_s);
    // Header order and folding are compared too. With no sender name the address doubles as the
    // quoted name, and the only attachment becomes the message body itself, without a multipart
    // wrapper. Its 9 bytes give 12 base64 digits with no padding.
    EXPECT_EQ(m.toBytes(), QByteArray("From: \"rapor@firma.com.tr\" <rapor@firma.com.tr>\r\n"
                                      "Subject: Daily Sales\r\n"
                                      "To: a@x.com, \"Ali Veli\" <ali@x.com>\r\n"
                                      "Cc: b@x.com\r\n"
                                      "MIME-Version: 1.0\r\n"
                                      "Date: Sun, 13 Dec 2026 08:32:05 +0300\r\n"
                                      "Message-ID: <5f0c.19b@firma.com.tr>\r\n"
                                      "Content-Type: application/pdf;\r\n"
                                      "\tname=\"Satis.pdf\"\r\n"
                                      "Content-Transfer-Encoding: base64\r\n"
                                      "Content-Disposition: attachment;\r\n"
                                      "\tfilename=\"Satis.pdf\"\r\n"
                                      "\r\n"
                                      "JVBERi0xLjQK\r\n"));
}

TEST(MimeMessage, EmptyHeadersAreLeftOutAndNamesAreQuoted) {
    MimeMessage m;
    m.fromName = u"Rapor \"Merkez\" \\ A"_s;
    m.date = fixedDate();
    const QByteArray bytes = m.toBytes();
    // Each quote and backslash in the name gains a backslash. A name alone is enough for a From
    // line, with empty angle brackets; the empty Subject, To and Cc leave none, so MIME-Version
    // follows at once.
    EXPECT_TRUE(bytes.startsWith("From: \"Rapor \\\"Merkez\\\" \\\\ A\" <>\r\nMIME-Version: 1.0\r\nDate: "))
        << bytes.constData();
    m.fromName.clear();
    EXPECT_TRUE(m.toBytes().startsWith("MIME-Version: 1.0\r\n")) << "no sender: no From line";
}

TEST(MimeMessage, MessageIdsAreNewEachTimeAtTheSendersDomain) {
    struct {
        const char* sender;
        const char* fallback;
        const char* right;
    } cases[] = {
        {" rapor@Firma.com.tr ", "relay.test", "Firma.com.tr"},
        {"rapor", "relay.test", "relay.test"},
        {"rapor@", "relay.test", "relay.test"},
        {"a@b@c.com", "relay.test", "c.com"},
        {"a@[192.0.2.1]", "relay.test", "[192.0.2.1]"},
        {"rapor@şirket.com.tr", "relay.test", "xn--irket-idb.com.tr"},
        {"a@x y.com", "bad host", "localhost"},
    };
    for (const auto& c : cases) {
        const QString sender = QString::fromUtf8(c.sender), fallback = QString::fromUtf8(c.fallback);
        const QByteArray id = newMessageId(sender, fallback);
        // The domain is escaped because its dots and brackets would otherwise act as pattern
        // characters.
        const QRegularExpression form(u"^<[0-9a-f]{32}\\.[0-9a-f]+@"_s +
                                      QRegularExpression::escape(QString::fromUtf8(c.right)) + u">$"_s);
        EXPECT_TRUE(form.match(QString::fromLatin1(id)).hasMatch()) << id.constData();
        EXPECT_NE(newMessageId(sender, fallback), id);
    }
    // Without a fixed id, each writing of the message gets its own.
    MimeMessage m;
    m.fromAddress = u"rapor@firma.com.tr"_s;
    EXPECT_NE(fieldLines(m.toBytes(), "Message-ID"), fieldLines(m.toBytes(), "Message-ID"));
    EXPECT_EQ(fieldLines(m.toBytes(), "Message-ID").size(), 1);
}

TEST(MimeMessage, NonAsciiTextsBecomeShortWholeCharacterEncodedWords) {
    TempDir dir;
    const QString fileName = u"Günlük Satış Raporu Şubat Ayı İstanbul Bölgesi Özet Çizelge.pdf"_s;
    dir.write(fileName, "x");
    MimeMessage m;
    m.fromAddress = u"rapor@firma.com.tr"_s;
    m.fromName = u"Satış Müdürlüğü"_s;
    // The emoji is a surrogate pair in UTF-16 and four bytes in UTF-8, so a cut at a wrong place
    // would show in decodeWords.
    m.subject = u"Günlük Satış "_s.repeated(8) + u"😀 son"_s;
    m.to = {{u"Ayşe Yılmaz"_s, u"ayse@x.com"_s}, {u"Öykü Çelik"_s, u"oyku@x.com"_s}};
    m.attachments << dir.file(fileName);
    const QByteArray bytes = m.toBytes();

    const QList<QByteArray> subject = fieldLines(bytes, "Subject");
    ASSERT_GT(subject.size(), 2);
    for (const QByteArray& line : subject)
        EXPECT_LE(line.size(), 76) << line.constData();
    // decodeWords drops the blanks between words, so this holds only if the subject's own blanks
    // are encoded inside them.
    EXPECT_EQ(decodeWords(subject.join()), m.subject);
    EXPECT_EQ(decodeWords(fieldLines(bytes, "From").join()), m.fromName);
    const QByteArray from = fieldLines(bytes, "From").join();
    EXPECT_TRUE(from.endsWith("?= <rapor@firma.com.tr>")) << from.constData();
    EXPECT_EQ(decodeWords(fieldLines(bytes, "To").join()), u"Ayşe YılmazÖykü Çelik"_s);

    const QList<QByteArray> type = fieldLines(bytes, "Content-Type");
    // One line for the type and one for the name. The name is over 60 bytes, while a word holds at
    // most 45 (75 characters less 12 of delimiters, in whole groups of 4 digits), so several words
    // share that second line.
    ASSERT_EQ(type.size(), 2);
    EXPECT_TRUE(type[1].startsWith("\tname=\"=?utf-8?B?")) << type[1].constData();
    EXPECT_EQ(decodeWords(type[1]), fileName);
}

TEST(MimeMessage, LongAddressListsFoldBetweenEntries) {
    MimeMessage m;
    for (int i = 0; i < 12; ++i)
        m.to << MailAddress{u"Alıcı %1"_s.arg(i), u"alici%1@firma.com.tr"_s.arg(i)};
    const QList<QByteArray> to = fieldLines(m.toBytes(), "To");
    // An entry takes about 46 characters with its encoded name and address, so two do not fit in
    // 76 and the list must fold many times.
    ASSERT_GT(to.size(), 3);
    for (const QByteArray& line : to)
        EXPECT_LE(line.size(), 76) << line.constData();
    // mid(4) drops "To: ". Getting all 12 entries back shows that folding lost no separator.
    EXPECT_EQ(parseAddressList(QString::fromLatin1(to.join().mid(4))).size(), 12);
}

TEST(MimeMessage, QuotedPrintableKeepsLinesShortAndBlanksSafe) {
    // A line holds at most 76 characters including the "=" of a soft break, so 80 letters split
    // after 75. After 74 letters "=C3=BC" no longer fits and moves down whole. Blanks and tabs are
    // escaped only at the end of a line or of the text, and a CR without LF is data, not a line
    // end.
    struct {
        QByteArray in, out;
    } cases[] = {
        {"a=b\r\n", "a=3Db\r\n"},
        {"trailing blank \r\nand tab\t", "trailing blank=20\r\nand tab=09"},
        {"Satış\r\n", "Sat=C4=B1=C5=9F\r\n"},
        {".dot stays\r\n", ".dot stays\r\n"},
        {"lone\rcr", "lone=0Dcr"},
        {QByteArray(80, 'x'), QByteArray(75, 'x') + "=\r\n" + QByteArray(5, 'x')},
        {QByteArray(74, 'x') + "ü", QByteArray(74, 'x') + "=\r\n=C3=BC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quotedPrintable(c.in), c.out) << c.in.constData();
}

TEST(MimeMessage, ContentTypesComeFromTheSystemTable) {
    EXPECT_EQ(contentTypeForFile(u"/tmp/Satis.pdf"_s), u"application/pdf"_s);
    EXPECT_EQ(contentTypeForFile(u"/tmp/SATIS.PDF"_s), u"application/pdf"_s);
    const QString xls = contentTypeForFile(u"/tmp/Satis.xls"_s);
    // Systems differ in the name they register for .xls, so either is accepted.
    EXPECT_TRUE(xls == u"application/vnd.ms-excel"_s || xls == u"application/x-msexcel"_s)
        << xls.toStdString();
    EXPECT_EQ(contentTypeForFile(u"/tmp/Satis.img0.png"_s), u"image/png"_s);
    EXPECT_EQ(contentTypeForFile(u"/tmp/veri.zzqq"_s), u"application/octet-stream"_s);
}

TEST(MimeMessage, HtmlReferencesTurnIntoContentIds) {
    const QString html = u"<img src=\"Satis.img0.png\" width=\"4\"><img src='Satis.img1.png'>"
                         "<p>Satis.img0.png</p><img src=\"Günlük.img0.png\">"_s;
    // Only src values change, in either quote style; the same name in the paragraph text stays. A
    // non-ASCII file name gets a made-up id from its zero-based place in the list, here 2 for the
    // third file.
    EXPECT_EQ(
        htmlWithContentIds(html, {u"/t/Satis.img0.png"_s, u"/t/Satis.img1.png"_s, u"/t/Günlük.img0.png"_s}),
        u"<img src=\"cid:Satis.img0.png\" width=\"4\"><img src='cid:Satis.img1.png'>"
        "<p>Satis.img0.png</p><img src=\"cid:img2@varnelo\">"_s);
}

TEST(MimeMessage, HtmlDocumentLinesEndInCrlf) {
    TempDir dir;
    // The byte order mark is dropped, LF, CRLF and lone CR each end a line, and the last line gets
    // an ending it did not have.
    dir.write(u"r.html"_s, "\xEF\xBB\xBF<html>\nSatış\r\nend\rlast");
    EXPECT_EQ(readHtmlDocument(dir.file(u"r.html"_s)), u"<html>\r\nSatış\r\nend\r\nlast\r\n"_s);
}

TEST(MimeMessage, MissingFilesFailWithTheFileOpenMessage) {
    TempDir dir;
    const QString path = dir.file(u"Yok.pdf"_s);
    for (DeliveryForm form : {DeliveryForm::PdfAttachment, DeliveryForm::HtmlBody}) {
        MailRequest r;
        r.form = form;
        // An attachment entry is the path, "=" and the name shown in the mail; the error must
        // quote the path alone.
        r.fileNames = {form == DeliveryForm::PdfAttachment ? path + u"=Aylik Satis.pdf"_s : path};
        try {
            composeMessage(r);
            ADD_FAILURE() << "no failure for form " << int(form);
        } catch (const varnelo::Error& e) {
            EXPECT_EQ(e.message(), u"Cannot open file \"%1\". No such file or directory"_s.arg(path));
        }
    }
    // A template name holding "=": the path is cut there and names no file.
    MailRequest r;
    r.fileNames = {dir.path() + u"/A=B.pdf=A=B.pdf"_s};
    // The file does exist under its full name, so the failure can only come from the cut, which
    // leaves ".../A" as the path.
    dir.write(u"A=B.pdf"_s, "x");
    EXPECT_THROW(composeMessage(r), varnelo::Error);
}

TEST(MimeMessage, LineBreaksInHeaderTextsAreRefused) {
    // `what` also forms the start of the expected message, as in "The subject holds a line break".
    // A NUL character is refused with the same words as CR and LF.
    struct {
        const char* what;
        void (*set)(MailRequest&);
    } cases[] = {
        {"subject", [](MailRequest& r) { r.subject = u"Rapor\r\nBcc: x@evil.com"_s; }},
        {"sender address", [](MailRequest& r) { r.fromAddress = u"a@x.com\nRCPT TO:<x@evil.com>"_s; }},
        {"sender name", [](MailRequest& r) { r.fromName = u"Ali\rVeli"_s; }},
        {"recipient address", [](MailRequest& r) { r.recipients = u"a@x.com"_s + QChar(0) + u"b"_s; }},
        {"recipient name", [](MailRequest& r) { r.bcc = u"\"Ali"_s + QChar(0) + u"\" <a@x.com>"_s; }},
    };
    for (const auto& c : cases) {
        MailRequest r;
        r.form = DeliveryForm::HtmlBody;
        c.set(r);
        try {
            composeMessage(r);
            ADD_FAILURE() << c.what << " accepted";
        } catch (const varnelo::Error& e) {
            EXPECT_TRUE(
                e.message().startsWith(u"The "_s + QLatin1StringView(c.what) + u" holds a line break"_s))
                << e.message().toStdString();
        }
    }
}

// Writes into nothing, remembering the largest single write.
class MeasuringDevice final : public QIODevice {
public:
    // QIODevice::write() refuses a device that is not open and would never reach writeData().
    MeasuringDevice() { open(QIODevice::WriteOnly); }
    qint64 total = 0, largest = 0;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 len) override {
        total += len;
        largest = std::max(largest, len);
        // Claiming the full length tells the writer that nothing is left over to send again.
        return len;
    }
};

TEST(MimeMessage, AttachmentsStreamInBoundedChunks) {
    TempDir dir;
    // The odd 5 bytes make the size no multiple of 3 (8388613 = 3 * 2796204 + 1), so the stream
    // ends in a padded group.
    const qint64 size = 8 * 1024 * 1024 + 5;
    dir.write(u"big.xls"_s, QByteArray(size, '\x7f'));
    MimeMessage m;
    m.attachments << dir.file(u"big.xls"_s);
    MeasuringDevice out;
    m.writeTo(out);
    // The encoded file is about 11 MB, so a writer that built it in memory and wrote it at once
    // would exceed this bound.
    EXPECT_LE(out.largest, 128 * 1024);
    // Rounded up to whole groups: 2796205 * 4 = 11184820 digits. The next line adds a CRLF for
    // each of the 147168 full lines of 76; the headers make the real total larger still.
    const qint64 base64 = (size + 2) / 3 * 4;
    EXPECT_GT(out.total, base64 + (base64 / 76) * 2);
}

} // namespace
