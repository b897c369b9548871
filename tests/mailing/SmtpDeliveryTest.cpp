// Whole sends to a real SMTP server (aiosmtpd) over plain, STARTTLS and implicit TLS, each
// delivered message read back by python's email package as an independent reader.
#include "common/Error.h"
#include "mailing/MailTestSupport.h"
#include "mailing/SendMail.h"
#include "support/TempDir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace varnelo::mailing;
using varnelo::store::DeliveryForm;
using namespace varnelo::test;

namespace {

QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QStringList strings(const QJsonValue& v) {
    QStringList out;
    for (const QJsonValue& e : v.toArray())
        out << e.toString();
    return out;
}

QJsonArray pair(const QString& a, const QString& b) {
    return QJsonArray{a, b};
}

class SmtpDeliveryTest : public CertificateSuite {
protected:
    std::unique_ptr<ServerProcess> startServer(const QString& mode, bool auth,
                                               const QString& mechanisms = u"LOGIN,PLAIN"_s) {
        QDir().mkpath(dir.file(u"out"_s));
        QStringList args{u"--mode"_s,        mode,       u"--out"_s,        dir.file(u"out"_s), u"--cert"_s,
                         s_certs->serverPem, u"--key"_s, s_certs->serverKey};
        if (auth) args << u"--auth"_s << u"kullanıcı:şifre"_s << u"--mechanisms"_s << mechanisms;
        auto server = std::make_unique<ServerProcess>(u"aiosmtpd_server.py"_s, args);
        request.smtp.host = u"localhost"_s;
        request.smtp.port = server->port();
        request.smtp.replyTimeoutMs = 10000;
        request.smtp.extraCaCertificates = s_certs->ca;
        if (auth) {
            request.smtp.userName = u"kullanıcı"_s;
            request.smtp.password = u"şifre"_s;
        }
        return server;
    }

    void useTurkishTexts() {
        request.fromAddress = u"rapor@firma.com.tr"_s;
        request.fromName = u"Satış Müdürlüğü"_s;
        request.recipients = u"Ayşe Yılmaz <ayse@x.com>; b@x.com"_s;
        request.cc = u"\"Öykü Ç.\" <oyku@x.com>"_s;
        request.bcc = u"gizli@x.com"_s;
        request.subject = u"Günlük Satış"_s;
    }

    QByteArray binaryFile(const QString& name, int size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] = char((i * 7 + i / 256) & 0xff);
        writeFile(dir.file(name), bytes);
        return bytes;
    }

    QJsonObject envelope(int n = 0) {
        return QJsonDocument::fromJson(readFile(dir.file(u"out/msg-%1.json"_s.arg(n)))).object();
    }
    QJsonObject delivered(int n = 0) { return parseMail(dir.file(u"out/msg-%1.eml"_s.arg(n))); }
    QByteArray raw(int n = 0) { return readFile(dir.file(u"out/msg-%1.eml"_s.arg(n))); }

    static void expectCleanMessage(const QJsonObject& mail) {
        EXPECT_TRUE(mail[u"defects"_s].toArray().isEmpty())
            << QJsonDocument(mail[u"defects"_s].toArray()).toJson().constData();
        EXPECT_FALSE(mail[u"bare_lf"_s].toBool());
        EXPECT_LE(mail[u"max_line"_s].toInt(), 78);
    }

    void expectTurkishHeaders(const QJsonObject& mail) {
        EXPECT_EQ(mail[u"from"_s].toArray(), QJsonArray{pair(u"Satış Müdürlüğü"_s, u"rapor@firma.com.tr"_s)});
        EXPECT_EQ(mail[u"subject"_s].toString(), u"Günlük Satış"_s);
        EXPECT_EQ(mail[u"to"_s].toArray(),
                  (QJsonArray{pair(u"Ayşe Yılmaz"_s, u"ayse@x.com"_s), pair(QString(), u"b@x.com"_s)}));
        EXPECT_EQ(mail[u"cc"_s].toArray(), QJsonArray{pair(u"Öykü Ç."_s, u"oyku@x.com"_s)});
        const QJsonObject env = envelope();
        EXPECT_EQ(env[u"mail_from"_s].toString(), u"rapor@firma.com.tr"_s);
        // The blind copy got the mail but is named in no header.
        EXPECT_EQ(strings(env[u"rcpt_tos"_s]),
                  (QStringList{u"ayse@x.com"_s, u"b@x.com"_s, u"oyku@x.com"_s, u"gizli@x.com"_s}));
        EXPECT_FALSE(raw().contains("gizli"));
    }

    TempDir dir;
    MailRequest request;
};

TEST_F(SmtpDeliveryTest, PdfAttachmentOverStartTlsWithLogin) {
    auto server = startServer(u"starttls"_s, true);
    useTurkishTexts();
    request.smtp.tls = TlsMode::Explicit;
    const QByteArray pdf = binaryFile(u"Satış Raporu.pdf"_s, 100'003);
    request.fileNames = {dir.file(u"Satış Raporu.pdf"_s) + u"=Aylik Satis.pdf"_s};
    sendMail(request);

    EXPECT_EQ(envelope()[u"logins"_s].toArray(),
              (QJsonArray{QJsonArray{u"LOGIN"_s, u"kullanıcı"_s, u"şifre"_s}}));
    const QJsonObject mail = delivered();
    expectCleanMessage(mail);
    expectTurkishHeaders(mail);
    EXPECT_EQ(
        strings(mail[u"header_names"_s]),
        (QStringList{u"From"_s, u"Subject"_s, u"To"_s, u"Cc"_s, u"MIME-Version"_s, u"Date"_s, u"Message-ID"_s,
                     u"Content-Type"_s, u"Content-Transfer-Encoding"_s, u"Content-Disposition"_s}));
    const QJsonObject root = mail[u"root"_s].toObject();
    EXPECT_EQ(root[u"type"_s].toString(), u"application/pdf"_s);
    EXPECT_EQ(root[u"disposition"_s].toString(), u"attachment"_s);
    EXPECT_EQ(root[u"filename"_s].toString(), u"Satış Raporu.pdf"_s);
    EXPECT_EQ(root[u"params"_s].toObject()[u"name"_s].toString(), u"Satış Raporu.pdf"_s);
    EXPECT_EQ(root[u"sha256"_s].toString(), sha256(pdf));
    EXPECT_FALSE(raw().contains("Aylik")) << "the engine's display name is not used";
}

TEST_F(SmtpDeliveryTest, ExcelAttachmentOverImplicitTlsWithPlainAuthentication) {
    auto server = startServer(u"implicit"_s, true, u"PLAIN"_s);
    useTurkishTexts();
    request.smtp.tls = TlsMode::Implicit;
    const QByteArray xls = binaryFile(u"Satis.xls"_s, 5000);
    request.fileNames = {dir.file(u"Satis.xls"_s) + u"=Satis.xls"_s};
    sendMail(request);

    EXPECT_EQ(envelope()[u"logins"_s].toArray(),
              (QJsonArray{QJsonArray{u"PLAIN"_s, u"kullanıcı"_s, u"şifre"_s}}));
    const QJsonObject mail = delivered();
    expectCleanMessage(mail);
    expectTurkishHeaders(mail);
    EXPECT_FALSE(mail[u"date"_s].toString().isEmpty());
    const QJsonObject root = mail[u"root"_s].toObject();
    EXPECT_EQ(root[u"type"_s].toString(), contentTypeForFile(u"Satis.xls"_s));
    EXPECT_EQ(root[u"filename"_s].toString(), u"Satis.xls"_s);
    EXPECT_EQ(root[u"sha256"_s].toString(), sha256(xls));
}

TEST_F(SmtpDeliveryTest, HtmlBodyWithInlinePicturesAndLineStartDots) {
    auto server = startServer(u"plain"_s, false);
    useTurkishTexts();
    request.form = DeliveryForm::HtmlBody;
    QByteArray pictures[2];
    for (int k = 0; k < 2; ++k) {
        QImage image(4 + k, 3, QImage::Format_RGB32);
        image.fill(k ? Qt::red : Qt::blue);
        const QString path = dir.file(u"Satis.img%1.png"_s.arg(k));
        ASSERT_TRUE(image.save(path, "PNG"));
        pictures[k] = readFile(path);
    }
    const QString html =
        u"<html>\r\n<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
        "</head>\r\n<body>\r\n<p>Günlük Satış</p>\r\n"
        "<img src=\"Satis.img0.png\" width=\"4\" height=\"3\">\r\n.satır noktayla başlar\r\n.\r\n"_s +
        QString(75, u'x') +
        u".soft break brings this dot to a line start\r\n"
        "<img src=\"Satis.img1.png\" width=\"5\" height=\"3\">\r\n</body>\r\n</html>\r\n"_s;
    writeFile(dir.file(u"Satis.html"_s), html.toUtf8());
    request.fileNames = {dir.file(u"Satis.html"_s), dir.file(u"Satis.img0.png"_s),
                         dir.file(u"Satis.img1.png"_s)};
    sendMail(request);

    const QJsonObject mail = delivered();
    expectCleanMessage(mail);
    expectTurkishHeaders(mail);
    const QJsonObject root = mail[u"root"_s].toObject();
    EXPECT_EQ(root[u"type"_s].toString(), u"multipart/alternative"_s);
    const QJsonArray parts = root[u"parts"_s].toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0][u"type"_s].toString(), u"text/plain"_s);
    EXPECT_EQ(parts[0][u"text"_s].toString(), QString());
    EXPECT_EQ(parts[0][u"params"_s][u"charset"_s].toString(), u"utf-8"_s);
    EXPECT_EQ(parts[0][u"cte"_s].toString(), u"quoted-printable"_s);
    const QJsonObject related = parts[1].toObject();
    EXPECT_EQ(related[u"type"_s].toString(), u"multipart/related"_s);
    EXPECT_EQ(related[u"params"_s][u"type"_s].toString(), u"text/html"_s);
    const QJsonArray inner = related[u"parts"_s].toArray();
    ASSERT_EQ(inner.size(), 3);
    EXPECT_EQ(inner[0][u"type"_s].toString(), u"text/html"_s);
    EXPECT_EQ(inner[0][u"cte"_s].toString(), u"quoted-printable"_s);
    EXPECT_EQ(inner[0][u"params"_s][u"charset"_s].toString(), u"utf-8"_s);
    QString expected = html;
    expected.replace(u"src=\"Satis.img"_s, u"src=\"cid:Satis.img"_s);
    EXPECT_EQ(inner[0][u"text"_s].toString().replace(u"\r\n"_s, u"\n"_s),
              expected.replace(u"\r\n"_s, u"\n"_s));
    for (int k = 0; k < 2; ++k) {
        const QJsonObject picture = inner[k + 1].toObject();
        const QString name = u"Satis.img%1.png"_s.arg(k);
        EXPECT_EQ(picture[u"type"_s].toString(), u"image/png"_s);
        EXPECT_EQ(picture[u"disposition"_s].toString(), u"inline"_s);
        EXPECT_EQ(picture[u"filename"_s].toString(), name);
        EXPECT_EQ(picture[u"cid"_s].toString(), u"<"_s + name + u">"_s);
        EXPECT_EQ(picture[u"location"_s].toString(), name);
        EXPECT_EQ(picture[u"sha256"_s].toString(), sha256(pictures[k]));
    }
}

TEST_F(SmtpDeliveryTest, EachMessageGetsItsOwnMessageIdAndTheServersAcceptance) {
    auto server = startServer(u"plain"_s, false);
    useTurkishTexts();
    binaryFile(u"Satis.pdf"_s, 10);
    request.fileNames = {dir.file(u"Satis.pdf"_s)};
    EXPECT_EQ(sendMail(request), u"250 2.0.0 Ok: queued"_s);
    request.fromAddress = u"rapor"_s;
    request.smtp.localName = u"relay.varnelo.test"_s;
    sendMail(request);

    QStringList ids;
    for (int n = 0; n < 2; ++n) {
        const QJsonObject mail = delivered(n);
        expectCleanMessage(mail);
        EXPECT_EQ(mail[u"message_id_defects"_s].toArray(), QJsonArray()) << n;
        ids << mail[u"message_id"_s].toString();
    }
    EXPECT_TRUE(ids[0].startsWith(u'<') && ids[0].endsWith(u"@firma.com.tr>"_s)) << ids[0].toStdString();
    EXPECT_TRUE(ids[1].endsWith(u"@relay.varnelo.test>"_s)) << ids[1].toStdString();
    EXPECT_NE(ids[0].section(u'@', 0, 0), ids[1].section(u'@', 0, 0));
}

TEST_F(SmtpDeliveryTest, UntrustedOrMisnamedCertificatesFailTheHandshakeWithTheReason) {
    const char* untrusted = "The issuer certificate of a locally looked up certificate could not be found";
    const char* misnamed = "The host name did not match any of the valid hosts for this certificate";
    struct {
        const char* mode;
        TlsMode tls;
        bool trustCa;
        const char* host;
        const char* message;
        const char* reason;
    } cases[] = {
        {"implicit", TlsMode::Implicit, false, "localhost", "Error connecting with SSL.\n", untrusted},
        {"implicit", TlsMode::Implicit, true, "127.0.0.1", "Error connecting with SSL.\n", misnamed},
        {"starttls", TlsMode::Explicit, false, "localhost", "SSL negotiation failed.\n", untrusted},
        {"starttls", TlsMode::Explicit, true, "127.0.0.1", "SSL negotiation failed.\n", misnamed},
    };
    for (const auto& c : cases) {
        auto server = startServer(QString::fromLatin1(c.mode), true);
        useTurkishTexts();
        request.smtp.tls = c.tls;
        request.smtp.host = QString::fromLatin1(c.host);
        if (!c.trustCa) request.smtp.extraCaCertificates.clear();
        binaryFile(u"Satis.pdf"_s, 10);
        request.fileNames = {dir.file(u"Satis.pdf"_s)};
        try {
            sendMail(request);
            ADD_FAILURE() << c.mode << " " << c.host << " delivered";
        } catch (const varnelo::Error& e) {
            EXPECT_TRUE(e.message().startsWith(QString::fromLatin1(c.message))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromLatin1(c.reason))) << e.message().toStdString();
        }
        EXPECT_FALSE(QFile::exists(dir.file(u"out/msg-0.eml"_s)));
    }
}

} // namespace
