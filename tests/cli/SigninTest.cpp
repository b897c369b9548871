// varneloctl signin on a machine without a display, against token_server.py and aiosmtpd over
// TLS under private CAs that only [MailSettings] CaFile makes trusted: settings set and signin
// alone make smtp-test and a send work, with no secret in clear.
#include "cli/CliFixtures.h"
#include "mailing/OAuthTestSupport.h"
#include "support/TempDir.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QSslConfiguration>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace varnelo::test;

namespace {

struct SigninRun {
    int exitCode;
    QByteArray out;
    QByteArray err;
};

class SigninTest : public CertificateSuite {
protected:
    void SetUp() override {
        QDir().mkpath(dir.file(u"out"_s));
        tokens = std::make_unique<TokenServer>(dir.file(u"token"_s), args);
        smtp = std::make_unique<ServerProcess>(
            u"aiosmtpd_server.py"_s, QStringList{u"--mode"_s, u"starttls"_s, u"--cert"_s, s_certs->serverPem,
                                                 u"--key"_s, s_certs->serverKey, u"--oauth"_s,
                                                 tokens->tokensFile(), u"--out"_s, dir.file(u"out"_s)});
        // One file for both private CAs, as an operator would keep a company's chain.
        writeFile(dir.file(u"firma-ca.pem"_s),
                  readFile(s_certs->caPem) + readFile(dir.file(u"token/ca.pem"_s)));
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_CONFIG_HOME"_s, dir.file(u"config"_s));
        // Qt's network access closes a TLS connection on its own thread; a varneloctl that ends
        // right after its token request sometimes leaves that to the exit, which LeakSanitizer
        // would count into the exit status this test reads. Leaks are the in-process tests' to find.
        env.insert(u"ASAN_OPTIONS"_s, env.value(u"ASAN_OPTIONS"_s) + u":detect_leaks=0"_s);
        return env;
    }
    SigninRun ctl(const QStringList& arguments, const QByteArray& input = {}) const {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral(VARNELOCTL), arguments + QStringList{u"--dir"_s, dir.path()});
        process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(120000);
        return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    }
    void set(const QString& key, const QString& value) {
        const SigninRun r = ctl({u"settings"_s, u"set"_s, key, value});
        ASSERT_EQ(r.exitCode, 0) << key.toStdString() << ": " << r.err.constData();
    }
    // An operator's settings for a provider of their own, all through varneloctl.
    void configure() {
        for (const auto& [key, value] : QList<std::pair<QString, QString>>{
                 {u"MailSettings.Host"_s, u"localhost"_s},
                 {u"MailSettings.Port"_s, QString::number(smtp->port())},
                 {u"MailSettings.SSL"_s, u"1"_s},
                 {u"MailSettings.TLS"_s, u"1"_s},
                 {u"MailSettings.Auth"_s, u"1"_s},
                 {u"MailSettings.OAuthProvider"_s, u"other"_s},
                 {u"MailSettings.OAuthGrant"_s, u"code"_s},
                 {u"MailSettings.OAuthClientId"_s, u"varnelo-sunucu"_s},
                 {u"MailSettings.OAuthMailbox"_s, u"rapor@firma.com.tr"_s},
                 {u"MailSettings.OAuthScope"_s, u"smtp offline_access"_s},
                 {u"MailSettings.OAuthTokenUrl"_s, tokens->url(u"/token"_s)},
                 {u"MailSettings.OAuthAuthorizeUrl"_s, tokens->url(u"/authorize"_s)},
                 {u"MailSettings.OAuthDeviceUrl"_s, tokens->url(u"/device"_s)}})
            set(key, value);
    }
    QByteArray ini() const { return dir.read(u"Varnelo.ini"_s); }

    QStringList args{u"--client-id"_s, u"varnelo-sunucu"_s};
    TempDir dir;
    std::unique_ptr<TokenServer> tokens;
    std::unique_ptr<ServerProcess> smtp;
};

TEST_F(SigninTest, DeviceCodeThenSmtpTestAndSendTrustingOnlyCaFile) {
    configure();
    // The system store knows neither CA: the token endpoint's certificate is named.
    SigninRun r = ctl({u"signin"_s});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("TLS kurulamad") && r.err.contains("issued by \"Varnelo Token Test CA\""))
        << r.err.constData();

    set(u"MailSettings.CaFile"_s, dir.file(u"firma-ca.pem"_s));
    r = ctl({u"signin"_s});
    ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    EXPECT_TRUE(r.out.contains("WDJB-MJHT") && r.out.contains(tokens->url(u"/activate"_s).toUtf8()))
        << r.out.constData();
    EXPECT_TRUE(r.out.contains("Signed in as rapor@firma.com.tr")) << r.out.constData();
    const QList<QJsonObject> requests = tokens->requests();
    ASSERT_EQ(requests.size(), 3); // the device code, a poll too early, the poll that got the tokens
    EXPECT_EQ(requests[0].value(u"path"_s).toString(), u"/device"_s);
    EXPECT_EQ(requests[0].value(u"form"_s).toObject().value(u"scope"_s).toString(), u"smtp offline_access"_s);
    EXPECT_EQ(requests[2].value(u"form"_s).toObject().value(u"grant_type"_s).toString(),
              u"urn:ietf:params:oauth:grant-type:device_code"_s);
    EXPECT_TRUE(ini().contains("\nOAuthRefreshToken=enc1:")) << ini().constData();

    r = ctl({u"smtp-test"_s});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    EXPECT_TRUE(r.out.contains("Oturum açma: tamam")) << r.out.constData();

    writeFile(dir.file(u"Bir.fr3"_s), oneLineTemplate("Günlük satış"));
    const QJsonArray jobs{QJsonObject{{u"TANIM"_s, u"Satış"_s},
                                      {u"RAPORYOLU"_s, dir.file(u"Bir.fr3"_s)},
                                      {u"SAAT1"_s, u"08:00:00.000"_s},
                                      {u"GONDEREN"_s, u"rapor@firma.com.tr"_s},
                                      {u"ALICILAR"_s, u"mudur@firma.com.tr"_s},
                                      {u"KONU"_s, u"Satış"_s}}};
    writeFile(dir.file(u"jobs.json"_s), QJsonDocument(jobs).toJson());
    ASSERT_EQ(ctl({u"jobs"_s, u"import"_s, dir.file(u"jobs.json"_s)}).exitCode, 0);
    r = ctl({u"send"_s, u"Satış"_s});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(QDir(dir.file(u"out"_s)).entryList({u"*.eml"_s}, QDir::Files).size(), 1);
    const QList<QJsonObject> auth = authAttempts(dir.file(u"out"_s));
    ASSERT_FALSE(auth.isEmpty());
    EXPECT_TRUE(auth.back().value(u"ok"_s).toBool());
    EXPECT_EQ(auth.back().value(u"user"_s).toString(), u"rapor@firma.com.tr"_s);

    // No secret in clear: the refresh token the server issued is nowhere in the folder's files.
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(dir.read(name).contains("rt-")) << name.toStdString();

    // Without CaFile the SMTP server's certificate is untrusted, and named.
    ASSERT_EQ(ctl({u"settings"_s, u"unset"_s, u"MailSettings.CaFile"_s}).exitCode, 0);
    r = ctl({u"smtp-test"_s});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.contains("TLS: başarısız") && r.out.contains("issued by \"Varnelo Test CA\""))
        << r.out.constData();
}

class DeniedSigninTest : public SigninTest {
protected:
    DeniedSigninTest() { args << u"--deny"_s; }
};

TEST_F(DeniedSigninTest, ARefusalOrAWrongGrantStoresNothing) {
    configure();
    set(u"MailSettings.CaFile"_s, dir.file(u"firma-ca.pem"_s));
    SigninRun r = ctl({u"signin"_s, u"--device"_s});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("access_denied: The user declined the sign-in.")) << r.err.constData();
    EXPECT_FALSE(ini().contains("OAuthRefreshToken"));

    set(u"MailSettings.OAuthGrant"_s, u"client"_s);
    r = ctl({u"signin"_s});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("needs no sign-in")) << r.err.constData();
    EXPECT_EQ(tokens->requests().size(), 3);

    r = ctl({u"signin"_s, u"--device"_s, u"--browser"_s});
    EXPECT_EQ(r.exitCode, 2);
}

// The browser is on another machine: the address it was sent back to is pasted into signin.
TEST_F(SigninTest, BrowserSignInTakesThePastedRedirect) {
    configure();
    set(u"MailSettings.CaFile"_s, dir.file(u"firma-ca.pem"_s));
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral(VARNELOCTL), {u"signin"_s, u"--browser"_s, u"--dir"_s, dir.path()});
    QByteArray out;
    while (!out.contains("/authorize?") || !out.contains("paste it here")) {
        ASSERT_TRUE(process.waitForReadyRead(30000))
            << out.constData() << process.readAllStandardError().constData();
        out += process.readAllStandardOutput();
    }
    const qsizetype from = out.indexOf("https://");
    const QUrl authorize(QString::fromUtf8(out.mid(from, out.indexOf('\n', from) - from)));

    // The "browser": asks the authorization endpoint, which sends it back with a code.
    QNetworkAccessManager network;
    QNetworkRequest request(authorize);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(tokens->ca);
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray location = reply->rawHeader("Location");
    ASSERT_TRUE(location.startsWith("http://127.0.0.1:")) << location.constData();

    process.write("not an address\n" + location + '\n');
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    EXPECT_TRUE(process.readAllStandardOutput().contains("Signed in as rapor@firma.com.tr"));
    const QList<QJsonObject> requests = tokens->requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].value(u"form"_s).toObject().value(u"grant_type"_s).toString(),
              u"authorization_code"_s);
    EXPECT_TRUE(ini().contains("\nOAuthRefreshToken=enc1:")) << ini().constData();
    EXPECT_EQ(ctl({u"smtp-test"_s}).exitCode, 0);
}

} // namespace
