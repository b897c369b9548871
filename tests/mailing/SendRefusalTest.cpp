// What a send's outcome says about a refusal: the server's reply as sent, and whether trying
// again can help. Also what a send refuses before any credential leaves: a password over a plain
// connection off this machine, and a server that speaks nothing newer than TLS 1.1.
#include "mailing/MailSend.h"
#include "mailing/MailTestSupport.h"
#include "support/QtPrinters.h"
#include "support/Recorder.h"
#include "support/TempDir.h"

#include <QDir>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::test;

namespace {

const char* const kTemplate = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297">
    <TfrxReportTitle Name="Title" Top="0" Height="30" Width="718">
      <TfrxMemoView Name="T" Left="0" Top="0" Width="400" Height="20" Text="Günlük Rapor"/>
    </TfrxReportTitle>
  </TfrxReportPage>
</TfrxReport>
)";

// An IPv4 address of this machine off the loopback, or none.
QString offLoopbackAddress() {
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) return a.toString();
    return {};
}

class SendRefusalTest : public CertificateSuite {
protected:
    void SetUp() override {
        QDir().mkpath(dir.file(u"tmp"_s));
        qputenv("TMPDIR", QFile::encodeName(dir.file(u"tmp"_s)));
        dir.write(u"Rapor.fr3"_s, kTemplate);
        app::Shell::Options options;
        options.keyPath = dir.file(u"secret.key"_s);
        options.clock = &clock;
        options.dateTimeText = app::DateTimeText::turkish();
        shell = std::make_unique<app::Shell>(dir.path(), prompter, options);
        shell->startUp();
        job.name = u"Günlük Rapor"_s;
        job.templatePath = dir.file(u"Rapor.fr3"_s);
        job.senderAddress = u"rapor@firma.com.tr"_s;
        job.recipients = u"ayse@x.com; b@x.com"_s;
        job.subject = u"Rapor"_s;
        job.deliveryForm = store::DeliveryForm::PdfAttachment;
    }

    mailing::SendOptions options() const {
        mailing::SendOptions o;
        o.extraCaCertificates = s_certs->ca;
        o.replyTimeoutMs = 10000;
        return o;
    }

    // One send to a scripted peer; `wire` gets every line the peer received.
    app::SendOutcome sendScripted(const QJsonObject& script, const QString& host = u"127.0.0.1"_s) {
        const QString scriptPath = dir.file(u"script.json"_s), logPath = dir.file(u"wire.log"_s);
        writeFile(scriptPath, QJsonDocument(script).toJson());
        QFile::remove(logPath);
        ServerProcess peer(u"scripted_smtp.py"_s, {scriptPath, logPath});
        shell->mailFields().host = host;
        shell->mailFields().port = QString::number(peer.port());
        const app::SendOutcome outcome = mailing::reportMailFor(*shell, job, options()).run();
        peer.waitFinished(5000);
        wire = readFile(logPath).split('\n');
        wire.removeAll(QByteArray());
        return outcome;
    }

    TempDir dir;
    FixedClock clock;
    RecordingPrompter prompter;
    std::unique_ptr<app::Shell> shell;
    store::Job job;
    QList<QByteArray> wire;
};

// A 5xx to the envelope or the message is given up; a 4xx, a refused session set-up (the
// operator mends the password) and a lost connection are tried again. Each keeps the reply.
TEST_F(SendRefusalTest, ServerRepliesAreKeptAndOnlyRefusalsOfTheMailArePermanent) {
    struct Case {
        const char* script;
        bool user;
        QString message;
        bool permanent;
    };
    const Case cases[] = {
        {R"({"RCPT": ["250 ok", "550 5.1.1 <b@x.com>: no such user"]})", false,
         u"550 5.1.1 <b@x.com>: no such user"_s, true},
        {R"({".": "554 5.7.1 rejected"})", false, u"554 5.7.1 rejected"_s, true},
        {R"({"MAIL": "553 5.7.1 Sender rejected"})", false, u"553 5.7.1 Sender rejected"_s, true},
        {R"({"DATA": "554 5.5.1 No valid recipients"})", false, u"554 5.5.1 No valid recipients"_s, true},
        {R"({"RCPT": "451 4.3.0 Try again later"})", false, u"451 4.3.0 Try again later"_s, false},
        {R"({".": "452 4.3.1 Insufficient system storage"})", false,
         u"452 4.3.1 Insufficient system storage"_s, false},
        {R"({"GREETING": "554 5.3.2 Servis kapali"})", false, u"554 5.3.2 Servis kapali"_s, false},
        {R"({"EHLO": "250-p\n250 AUTH LOGIN", "AUTH_DATA": ["334 UGFzc3dvcmQ6", "535 5.7.8 Bad pass"]})",
         true, u"535 5.7.8 Bad pass"_s, false},
        {R"({"EHLO": "502 5.5.1 no", "HELO": "501 5.5.4 HELO refused"})", false, u"501 5.5.4 HELO refused"_s,
         false},
        {R"({"RCPT": "@close"})", false, u"Socket Error # 10054\nConnection reset by peer."_s, false},
    };
    for (const Case& c : cases) {
        shell->mailFields().user = c.user ? u"rapor"_s : QString();
        shell->mailFields().pass = u"gizli"_s;
        const app::SendOutcome outcome = sendScripted(QJsonDocument::fromJson(c.script).object());
        EXPECT_FALSE(outcome.delivered) << c.script;
        EXPECT_EQ(outcome.errors, QStringList{c.message}) << c.script;
        EXPECT_EQ(outcome.permanent, c.permanent) << c.script;
    }

    // No server at all: temporary.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    shell->mailFields().port = QString::number(probe.serverPort());
    probe.close();
    const app::SendOutcome refused = mailing::reportMailFor(*shell, job, options()).run();
    EXPECT_FALSE(refused.delivered);
    EXPECT_FALSE(refused.permanent) << refused.message().toStdString();
}

// A stored job whose recipients hold something that is no address fails naming the entry, for
// good, before a session starts.
TEST_F(SendRefusalTest, StoredJobWithABadEntryFailsForGoodNamingIt) {
    struct Case {
        void (*set)(store::Job&);
        QString message;
    };
    const Case cases[] = {
        {[](store::Job& j) { j.recipients = u"ayse@x.com; a@x.example> NOTIFY=SUCCESS"_s; },
         u"Alıcılar alanında geçersiz adres: \"a@x.example> NOTIFY=SUCCESS\""_s},
        {[](store::Job& j) { j.cc = u"<a@x.example> <b@x.example>"_s; },
         u"CC alanında geçersiz adres: \"<a@x.example> <b@x.example>\""_s},
        {[](store::Job& j) { j.bcc = u"<>"_s; }, u"BCC alanında geçersiz adres: \"<>\""_s},
        {[](store::Job& j) { j.recipients = u"DATA>"_s; }, u"Alıcılar alanında geçersiz adres: \"DATA>\""_s},
        {[](store::Job& j) { j.senderAddress = u"rapor@firma.com.tr> SMTPUTF8"_s; },
         u"Gönderen Mail alanında geçersiz adres: \"rapor@firma.com.tr> SMTPUTF8\""_s},
    };
    const store::Job good = job;
    for (const Case& c : cases) {
        job = good;
        c.set(job);
        const app::SendOutcome outcome = sendScripted({{u"ACCEPT_TIMEOUT"_s, 0.5}});
        EXPECT_FALSE(outcome.delivered);
        EXPECT_EQ(outcome.errors, QStringList{c.message});
        EXPECT_TRUE(outcome.permanent) << c.message.toStdString();
        EXPECT_TRUE(wire.isEmpty()) << c.message.toStdString();
    }
}

// With SSL off the password stays home unless the server is on this machine or the operator
// allowed it; the refusal comes before AUTH.
TEST_F(SendRefusalTest, PasswordNeverCrossesAPlainConnectionUnlessAllowed) {
    const QString host = offLoopbackAddress();
    if (host.isEmpty()) GTEST_SKIP() << "this machine has no address off the loopback";
    shell->mailFields().user = u"rapor"_s;
    shell->mailFields().pass = u"gizli"_s;
    const QJsonObject script{{u"BIND"_s, u"0.0.0.0"_s}, {u"EHLO"_s, u"250-p\n250 AUTH PLAIN LOGIN"_s}};

    app::SendOutcome outcome = sendScripted(script, host);
    EXPECT_FALSE(outcome.delivered);
    EXPECT_FALSE(outcome.permanent);
    ASSERT_EQ(outcome.errors.size(), 1);
    EXPECT_TRUE(outcome.errors[0].contains(u"AllowPlainAuth=1"_s)) << outcome.message().toStdString();
    for (const QByteArray& line : wire)
        EXPECT_FALSE(line.startsWith("AUTH") || line.contains("Z2l6bGk")) << line.constData();
    EXPECT_FALSE(wire.contains("MAIL FROM:<rapor@firma.com.tr>"));

    shell->writeSetting(u"MailSettings"_s, u"AllowPlainAuth"_s, u"1"_s);
    outcome = sendScripted(script, host);
    EXPECT_TRUE(outcome.delivered) << outcome.message().toStdString();
    EXPECT_TRUE(wire.contains("AUTH LOGIN"));

    // On the loopback nothing leaves the machine.
    shell->writeSetting(u"MailSettings"_s, u"AllowPlainAuth"_s, u"0"_s);
    outcome = sendScripted(script);
    EXPECT_TRUE(outcome.delivered) << outcome.message().toStdString();
    EXPECT_TRUE(wire.contains("AUTH LOGIN"));
}

// An old server: its newest TLS is 1.0 or 1.1, which the client does not accept. The failure says
// so, for TLS from the first byte and for STARTTLS alike, and no password goes out.
TEST_F(SendRefusalTest, ServerWithOnlyOldTlsIsRefusedWithThatReason) {
    for (const char* version : {"1.0", "1.1"})
        for (const bool starttls : {false, true}) {
            QDir(dir.file(u"out"_s)).removeRecursively();
            QDir().mkpath(dir.file(u"out"_s));
            ServerProcess server(u"aiosmtpd_server.py"_s,
                                 {u"--mode"_s, starttls ? u"starttls"_s : u"implicit"_s, u"--cert"_s,
                                  s_certs->serverPem, u"--key"_s, s_certs->serverKey, u"--max-tls"_s,
                                  QString::fromLatin1(version), u"--auth"_s, u"rapor:gizli"_s, u"--out"_s,
                                  dir.file(u"out"_s)});
            app::MailFields& fields = shell->mailFields();
            fields.host = u"localhost"_s;
            fields.port = QString::number(server.port());
            fields.user = u"rapor"_s;
            fields.pass = u"gizli"_s;
            fields.ssl = 1;
            shell->writeSetting(u"MailSettings"_s, u"TLS"_s, starttls ? u"1"_s : u"0"_s);
            const app::SendOutcome outcome = mailing::reportMailFor(*shell, job, options()).run();
            EXPECT_FALSE(outcome.delivered);
            EXPECT_FALSE(outcome.permanent);
            EXPECT_TRUE(outcome.message().contains(u"en az TLS 1.2 gerekir"_s))
                << version << (starttls ? " STARTTLS: " : " implicit: ") << outcome.message().toStdString();
            EXPECT_TRUE(QDir(dir.file(u"out"_s)).isEmpty());
        }
}

} // namespace
