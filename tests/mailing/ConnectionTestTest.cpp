// The connection test's steps against a real SMTP server (aiosmtpd) in each TLS mode, with good
// and bad sign-ins, and against a port where nothing listens.
#include "mailing/ConnectionTest.h"

#include "mailing/MailTestSupport.h"

#include <QTcpServer>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace varnelo::mailing;
using namespace varnelo::test;

namespace {

using enum StepState;

class ConnectionTestTest : public CertificateSuite {
protected:
    std::unique_ptr<ServerProcess> startServer(const QString& mode, bool auth,
                                               const QString& mechanisms = u"LOGIN,PLAIN"_s) {
        QStringList args{u"--mode"_s, mode, u"--cert"_s, s_certs->serverPem, u"--key"_s, s_certs->serverKey};
        if (auth) args << u"--auth"_s << u"kullanıcı:şifre"_s << u"--mechanisms"_s << mechanisms;
        auto server = std::make_unique<ServerProcess>(u"aiosmtpd_server.py"_s, args);
        settings.host = u"localhost"_s;
        settings.port = server->port();
        settings.replyTimeoutMs = 10000;
        settings.extraCaCertificates = s_certs->ca;
        return server;
    }

    // Runs the test and checks that the callback saw each step once, in order, as returned.
    QList<ConnectionStep> run() {
        QList<ConnectionStep> seen;
        const QList<ConnectionStep> steps =
            runConnectionTest(settings, [&](const ConnectionStep& s) { seen << s; });
        EXPECT_EQ(steps.size(), 4);
        EXPECT_EQ(seen.size(), steps.size());
        for (qsizetype i = 0; i < std::min(seen.size(), steps.size()); ++i) {
            EXPECT_EQ(steps.at(i).name, connectionStepNames().at(i));
            EXPECT_EQ(seen.at(i).name, steps.at(i).name);
            EXPECT_EQ(seen.at(i).state, steps.at(i).state);
        }
        return steps;
    }

    static QList<StepState> states(const QList<ConnectionStep>& steps) {
        QList<StepState> out;
        for (const ConnectionStep& s : steps)
            out << s.state;
        return out;
    }

    SmtpSettings settings;
};

TEST_F(ConnectionTestTest, PlainWithoutUserSkipsTlsAndLogin) {
    auto server = startServer(u"plain"_s, false);
    const QList<ConnectionStep> steps = run();
    EXPECT_EQ(states(steps), (QList<StepState>{Ok, Skipped, Skipped, Ok}));
    EXPECT_TRUE(steps[0].text.startsWith(u"220 aiosmtpd.test"_s)) << steps[0].text.toStdString();
    EXPECT_EQ(steps[1].text, u"TLS kapalı"_s);
    EXPECT_EQ(steps[2].text, u"Kullanıcı adı yok"_s);
    EXPECT_TRUE(steps[3].text.startsWith(u"221"_s)) << steps[3].text.toStdString();
    EXPECT_EQ(stepLine(steps[1]), u"TLS: atlandı — TLS kapalı"_s);
}

// A user name where the server offers no mechanism: nothing is sent and the step says so.
TEST_F(ConnectionTestTest, UserWithoutOfferedMechanismIsSkippedNotPassed) {
    auto server = startServer(u"plain"_s, false);
    settings.userName = u"kullanıcı"_s;
    settings.password = u"şifre"_s;
    const QList<ConnectionStep> steps = run();
    EXPECT_EQ(states(steps), (QList<StepState>{Ok, Skipped, Skipped, Ok}));
    EXPECT_EQ(steps[2].text, u"Sunucu oturum açma sunmuyor"_s);
}

TEST_F(ConnectionTestTest, SignInOverEachTlsMode) {
    struct Case {
        QString mode;
        TlsMode tls;
        QString mechanisms;
    };
    for (const Case& c : {Case{u"starttls"_s, TlsMode::Explicit, u"LOGIN,PLAIN"_s},
                          Case{u"starttls"_s, TlsMode::Explicit, u"PLAIN"_s},
                          Case{u"implicit"_s, TlsMode::Implicit, u"LOGIN"_s}}) {
        SCOPED_TRACE(QString(c.mode + u' ' + c.mechanisms).toStdString());
        auto server = startServer(c.mode, true, c.mechanisms);
        settings.tls = c.tls;
        settings.userName = u"kullanıcı"_s;
        settings.password = u"şifre"_s;
        const QList<ConnectionStep> steps = run();
        EXPECT_EQ(states(steps), (QList<StepState>{Ok, Ok, Ok, Ok}));
        EXPECT_TRUE(steps[1].text.startsWith(u"TLS 1."_s)) << steps[1].text.toStdString();
        EXPECT_TRUE(steps[1].text.contains(u", "_s)) << "no cipher: " << steps[1].text.toStdString();
        EXPECT_TRUE(steps[2].text.startsWith(u"235"_s)) << steps[2].text.toStdString();
    }
}

// A second AUTH in one session is refused (503), so a send after login() must not sign in again.
TEST_F(ConnectionTestTest, LoginThenSendSignsInOnce) {
    auto server = startServer(u"starttls"_s, true);
    settings.tls = TlsMode::Explicit;
    settings.userName = u"kullanıcı"_s;
    settings.password = u"şifre"_s;
    SmtpClient client(settings);
    client.connectToServer();
    client.login();
    EXPECT_EQ(client.lastReply().code, 235);
    client.login();
    const SmtpReply reply = client.sendMail(u"a@example.com"_s, {u"b@example.com"_s},
                                            [](QIODevice& out) { out.write("Subject: x\r\n\r\nbody\r\n"); });
    EXPECT_EQ(reply.code, 250);
    EXPECT_EQ(client.quit().code, 221);
}

TEST_F(ConnectionTestTest, RefusedPasswordFailsLoginWithServerTextAndSkipsQuit) {
    auto server = startServer(u"starttls"_s, true);
    settings.tls = TlsMode::Explicit;
    settings.userName = u"kullanıcı"_s;
    settings.password = u"yanlış"_s;
    const QList<ConnectionStep> steps = run();
    EXPECT_EQ(states(steps), (QList<StepState>{Ok, Ok, Failed, Skipped}));
    EXPECT_TRUE(steps[2].text.contains(u"Authentication credentials invalid"_s))
        << steps[2].text.toStdString();
    EXPECT_TRUE(stepLine(steps[2]).startsWith(u"Oturum açma: başarısız — "_s));
}

// Without the test CA the server is not trusted: TLS fails and the sign-in is not tried.
TEST_F(ConnectionTestTest, UntrustedCertificateFailsTls) {
    auto server = startServer(u"starttls"_s, true);
    settings.tls = TlsMode::Explicit;
    settings.extraCaCertificates.clear();
    settings.userName = u"kullanıcı"_s;
    settings.password = u"şifre"_s;
    const QList<ConnectionStep> steps = run();
    EXPECT_EQ(states(steps), (QList<StepState>{Ok, Failed, Skipped, Skipped}));
    EXPECT_TRUE(steps[1].text.startsWith(u"SSL negotiation failed."_s)) << steps[1].text.toStdString();
}

TEST_F(ConnectionTestTest, NothingListeningFailsConnectionAndSkipsTheRest) {
    QTcpServer probe; // a port that was free a moment ago
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    settings.host = u"127.0.0.1"_s;
    settings.port = probe.serverPort();
    settings.userName = u"kullanıcı"_s;
    settings.tls = TlsMode::Explicit;
    probe.close();
    const QList<ConnectionStep> steps = run();
    EXPECT_EQ(states(steps), (QList<StepState>{Failed, Skipped, Skipped, Skipped}));
    EXPECT_TRUE(steps[0].text.contains(u"Connection refused"_s)) << steps[0].text.toStdString();
    // The socket error's two lines make one.
    EXPECT_EQ(stepLine(steps[0]), u"Bağlantı: başarısız — Socket Error # 10061 Connection refused."_s);
}

} // namespace
