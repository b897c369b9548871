// Sends that sign in with OAuth 2.0: tokens from a local HTTPS token endpoint, AUTH XOAUTH2 or
// OAUTHBEARER at a real SMTP server (aiosmtpd) that checks the bearer token against the tokens the
// endpoint issued; token caching, refresh and rotation, refusals, and no secret in clear on disk.
#include "app/Log.h"
#include "common/Error.h"
#include "mailing/ConnectionTest.h"
#include "mailing/MailSend.h"
#include "mailing/MailSendQueue.h"
#include "mailing/OAuthSettings.h"
#include "mailing/OAuthSignIn.h"
#include "mailing/OAuthTestSupport.h"
#include "mailing/OAuthToken.h"
#include "support/Recorder.h"
#include "support/TempDir.h"

#include <optional>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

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

const QString kMailbox = u"rapor@firma.com.tr"_s;
const QString kSecret = u"gizli+anahtar/=1"_s; // form encoding must keep "+", "/" and "="

class OAuthSendTest : public CertificateSuite {
protected:
    void SetUp() override {
        mailing::clearOAuthTokenCache();
        QDir().mkpath(dir.file(u"tmp"_s));
        qputenv("TMPDIR", QFile::encodeName(dir.file(u"tmp"_s)));
        dir.write(u"Rapor.fr3"_s, kTemplate);
        ASSERT_TRUE(app::installLogFile(dir.file(u"varnelo.log"_s)));

        app::Shell::Options options;
        options.keyPath = dir.file(u"secret.key"_s);
        options.clock = &clock;
        options.dateTimeText = app::DateTimeText::turkish();
        shell = std::make_unique<app::Shell>(dir.path(), prompter, options);
        shell->startUp();

        store::MemTable& jobs = shell->jobs();
        jobs.append();
        jobs.field(u"TANIM").setString(u"Günlük Rapor"_s);
        jobs.field(u"RAPORYOLU").setString(dir.file(u"Rapor.fr3"_s));
        jobs.field(u"GONDEREN").setString(kMailbox);
        jobs.field(u"ALICILAR").setString(u"ayse@x.com"_s);
        jobs.field(u"KONU").setString(u"Rapor"_s);
        jobs.field(u"DOSYAFORMATI").setInteger(0);
        jobs.post();
    }

    void setting(const QString& key, const QString& value) {
        shell->writeSetting(u"MailSettings"_s, key, value);
    }

    // The token endpoint and the sign-in settings for it ("other" points at it).
    void startTokenServer(const QStringList& args, const QString& grant = u"client"_s) {
        tokens = std::make_unique<TokenServer>(dir.file(u"tokens"_s),
                                               QStringList{u"--client-id"_s, u"varnelo-app"_s} + args);
        setting(u"Auth"_s, u"1"_s);
        setting(u"OAuthProvider"_s, u"other"_s);
        setting(u"OAuthGrant"_s, grant);
        setting(u"OAuthTokenUrl"_s, tokens->url(u"/token"_s));
        setting(u"OAuthClientId"_s, u"varnelo-app"_s);
        setting(u"OAuthClientSecret"_s, kSecret);
        setting(u"OAuthMailbox"_s, kMailbox);
        setting(u"OAuthScope"_s, u"https://mail.example/.default"_s);
    }

    // mode: plain, starttls or implicit.
    void startSmtpServer(const QString& mode, const QString& mechanisms = u"XOAUTH2,OAUTHBEARER"_s,
                         const QString& tokensFile = {}) {
        QDir().mkpath(dir.file(u"out"_s));
        smtp = std::make_unique<ServerProcess>(
            u"aiosmtpd_server.py"_s,
            QStringList{u"--mode"_s, mode, u"--out"_s, dir.file(u"out"_s), u"--cert"_s, s_certs->serverPem,
                        u"--key"_s, s_certs->serverKey, u"--oauth"_s,
                        tokensFile.isEmpty() ? tokens->tokensFile() : tokensFile, u"--oauth-mechanisms"_s,
                        mechanisms});
        app::MailFields& fields = shell->mailFields();
        fields.host = u"localhost"_s;
        fields.port = QString::number(smtp->port());
        fields.user = u"eski-kullanici"_s; // the password sign-in's, unused with OAuth
        fields.pass = u"eski-parola"_s;
        fields.ssl = mode == u"plain"_s ? 0 : 1;
        setting(u"TLS"_s, mode == u"starttls"_s ? u"1"_s : u"0"_s);
    }

    mailing::SendOptions sendOptions() const {
        mailing::SendOptions options;
        options.extraCaCertificates = s_certs->ca + tokens->ca;
        options.replyTimeoutMs = 10000;
        return options;
    }

    // One send on this thread, recorded as the program records it (history and log line).
    app::SendOutcome send() {
        const store::Job job = store::readJob(shell->jobs());
        const app::SendOutcome outcome = mailing::reportMailFor(*shell, job, sendOptions()).run();
        shell->recordAttempt(app::Shell::jobRef(job), app::SendKind::SendNow, outcome);
        return outcome;
    }

    QList<QJsonObject> auths() const { return authAttempts(dir.file(u"out"_s)); }
    int deliveredCount() const {
        return QDir(dir.file(u"out"_s)).entryList({u"*.eml"_s}, QDir::Files).size();
    }

    // Neither the settings file nor the log holds any of the values in clear.
    void expectNotOnDisk(const QStringList& values) const {
        const QByteArray ini = dir.read(u"Varnelo.ini"_s);
        const QByteArray log = dir.read(u"varnelo.log"_s);
        EXPECT_FALSE(log.isEmpty());
        for (const QString& value : values) {
            ASSERT_FALSE(value.isEmpty());
            EXPECT_FALSE(ini.contains(value.toUtf8()))
                << "settings file holds " << value.left(20).toStdString();
            EXPECT_FALSE(log.contains(value.toUtf8())) << "log holds " << value.left(20).toStdString();
        }
    }

    TempDir dir;
    FixedClock clock;
    RecordingPrompter prompter;
    std::unique_ptr<app::Shell> shell;
    std::unique_ptr<TokenServer> tokens;
    std::unique_ptr<ServerProcess> smtp;
};

// Client credentials over STARTTLS with XOAUTH2; the token is fetched once and serves both sends.
TEST_F(OAuthSendTest, ClientCredentialsTokenSignsInWithXoauth2AndIsCached) {
    startTokenServer({u"--client-secret"_s, kSecret, u"--expires-in"_s, u"3600"_s});
    startSmtpServer(u"starttls"_s, u"XOAUTH2"_s);
    for (int i = 0; i < 2; ++i) {
        const app::SendOutcome outcome = send();
        EXPECT_TRUE(outcome.delivered) << outcome.message().toStdString();
    }
    EXPECT_EQ(deliveredCount(), 2);

    const QList<QJsonObject> requests = tokens->requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0][u"content_type"_s].toString(), u"application/x-www-form-urlencoded"_s);
    EXPECT_EQ(requests[0][u"form"_s].toObject(),
              (QJsonObject{{u"grant_type"_s, u"client_credentials"_s},
                           {u"client_id"_s, u"varnelo-app"_s},
                           {u"client_secret"_s, kSecret},
                           {u"scope"_s, u"https://mail.example/.default"_s}}));

    const QList<QJsonObject> attempts = auths();
    ASSERT_EQ(attempts.size(), 2);
    const QStringList issued = tokens->accessTokens();
    ASSERT_EQ(issued.size(), 1);
    for (const QJsonObject& a : attempts) {
        EXPECT_EQ(a[u"mechanism"_s].toString(), u"XOAUTH2"_s);
        EXPECT_EQ(a[u"user"_s].toString(), kMailbox);
        EXPECT_EQ(a[u"token"_s].toString(), issued[0]);
        EXPECT_TRUE(a[u"tls"_s].toBool());
    }
    EXPECT_TRUE(dir.read(u"Varnelo.ini"_s).contains("OAuthClientSecret=enc1:"));
    expectNotOnDisk({kSecret, issued[0]});
}

// "Bağlantıyı Sına" and smtp-test sign in as a send would: the token from the endpoint, the sign-in
// step's outcome the server's; a secret the endpoint refuses fails that step with its reason.
TEST_F(OAuthSendTest, ConnectionTestSignsInWithTheToken) {
    startTokenServer({u"--client-secret"_s, kSecret, u"--expires-in"_s, u"3600"_s});
    startSmtpServer(u"starttls"_s, u"XOAUTH2"_s);
    QList<mailing::ConnectionStep> steps =
        mailing::runConnectionTest(mailing::smtpSettingsFor(*shell, sendOptions()));
    ASSERT_EQ(steps.size(), 4);
    for (const mailing::ConnectionStep& step : steps)
        EXPECT_EQ(step.state, mailing::StepState::Ok) << mailing::stepLine(step).toStdString();
    ASSERT_EQ(auths().size(), 1);
    EXPECT_EQ(auths()[0][u"token"_s].toString(), tokens->accessTokens().value(0));
    EXPECT_EQ(deliveredCount(), 0);

    mailing::clearOAuthTokenCache();
    setting(u"OAuthClientSecret"_s, u"yanlis"_s);
    steps = mailing::runConnectionTest(mailing::smtpSettingsFor(*shell, sendOptions()));
    ASSERT_EQ(steps.size(), 4);
    EXPECT_EQ(steps[2].name, mailing::kLoginStep);
    EXPECT_EQ(steps[2].state, mailing::StepState::Failed);
    EXPECT_TRUE(steps[2].text.contains(u"invalid_client"_s)) << steps[2].text.toStdString();
    EXPECT_EQ(auths().size(), 1); // no AUTH with a token that was never issued
}

// The interactive grant's refresh token on the desktop program's worker thread: a token that
// expires within the renewal margin is fetched again for each send, the endpoint rotates the
// refresh token every time (voiding the old one), and OAUTHBEARER is preferred where offered.
TEST_F(OAuthSendTest, RefreshTokenIsRotatedAndStoredFromTheSendingThread) {
    const QString first = u"rt-ilk-"_s + QString(u'x').repeated(40);
    startTokenServer({u"--refresh-token"_s, first, u"--rotate"_s, u"--expires-in"_s, u"60"_s}, u"code"_s);
    setting(u"OAuthClientSecret"_s, QString());
    setting(u"OAuthRefreshToken"_s, first);
    startSmtpServer(u"implicit"_s);

    mailing::MailSendQueue queue(*shell, sendOptions());
    queue.install();
    QList<app::SendOutcome> outcomes;
    for (int i = 0; i < 2; ++i)
        shell->sendJob(store::readJob(shell->jobs()), [&](const app::SendOutcome& o) { outcomes << o; });
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 2, 60000);
    for (const app::SendOutcome& o : outcomes)
        EXPECT_TRUE(o.delivered) << o.message().toStdString();

    const QList<QJsonObject> requests = tokens->requests();
    ASSERT_EQ(requests.size(), 2);
    QStringList used;
    for (const QJsonObject& r : requests) {
        const QJsonObject form = r[u"form"_s].toObject();
        EXPECT_EQ(form[u"grant_type"_s].toString(), u"refresh_token"_s);
        EXPECT_FALSE(form.contains(u"client_secret"_s)); // a public client sends none
        used << form[u"refresh_token"_s].toString();
    }
    EXPECT_EQ(used[0], first);
    // The second send could only refresh with the token the first one stored: the old is void.
    EXPECT_NE(used[1], first);
    const QString stored = shell->readSetting(u"MailSettings"_s, u"OAuthRefreshToken"_s);
    EXPECT_GT(stored.size(), 2047); // not cut to the length of an ordinary setting
    EXPECT_FALSE(used.contains(stored));

    const QList<QJsonObject> attempts = auths();
    ASSERT_EQ(attempts.size(), 2);
    EXPECT_EQ(attempts[0][u"mechanism"_s].toString(), u"OAUTHBEARER"_s);
    EXPECT_EQ(attempts[1][u"user"_s].toString(), kMailbox);
    EXPECT_NE(attempts[0][u"token"_s], attempts[1][u"token"_s]);
    expectNotOnDisk(QStringList{stored} + used + tokens->accessTokens());
}

// Whatever keeps the sign-in from getting a token is the send's failed outcome with the reason;
// nothing reaches the SMTP server's AUTH.
TEST_F(OAuthSendTest, TokenFailuresAreFailedOutcomesWithTheReason) {
    struct Case {
        QStringList serverArgs;
        QString grant;
        std::function<void()> settings;
        QStringList expected; // parts of the message
    };
    const QString refused = u"invalid_client:AADSTS7000215: Invalid client secret provided."_s;
    const Case cases[] = {
        {{u"--refuse"_s, refused},
         u"client"_s,
         {},
         {u"invalid_client: AADSTS7000215: Invalid client secret provided."_s}},
        {{u"--client-secret"_s, u"başka"_s}, u"client"_s, {}, {u"invalid_client"_s}},
        {{},
         u"code"_s,
         [&] { setting(u"OAuthRefreshToken"_s, u"iptal-edilmis"_s); },
         {u"invalid_grant: AADSTS70000"_s, u"Oturum Aç"_s}},
        {{}, u"code"_s, [&] { setting(u"OAuthRefreshToken"_s, QString()); }, {u"Oturum Aç"_s}},
        {{}, u"client"_s, [&] { setting(u"OAuthClientId"_s, QString()); }, {u"OAuthClientId"_s}},
        {{},
         u"client"_s,
         [&] { setting(u"OAuthTokenUrl"_s, tokens->url(u"/token"_s).replace(u"https:"_s, u"http:"_s)); },
         {u"OAuthTokenUrl https ile başlamalı"_s}},
        {{}, u"client"_s, [&] { setting(u"OAuthProvider"_s, u"yahoo"_s); }, {u"yahoo"_s}},
    };
    for (const Case& c : cases) {
        mailing::clearOAuthTokenCache();
        smtp.reset();
        tokens.reset();
        QDir(dir.file(u"tokens"_s)).removeRecursively();
        QDir(dir.file(u"out"_s)).removeRecursively();
        startTokenServer(c.serverArgs, c.grant);
        if (c.settings) c.settings();
        startSmtpServer(u"starttls"_s);
        const app::SendOutcome outcome = send();
        EXPECT_FALSE(outcome.delivered);
        for (const QString& part : c.expected)
            EXPECT_TRUE(outcome.message().contains(part)) << outcome.message().toStdString();
        EXPECT_TRUE(auths().isEmpty());
        EXPECT_FALSE(outcome.message().contains(kSecret));
    }
    EXPECT_EQ(deliveredCount(), 0);
    expectNotOnDisk({kSecret});
}

// A token the SMTP server does not take: it answers with an error challenge, the client ends the
// exchange as each mechanism wants, and the outcome carries the server's reply and its JSON. The
// token is fetched again once and the send tried once more, then it fails as a temporary refusal.
TEST_F(OAuthSendTest, TokenRefusedBySmtpServerEndsTheExchangeCleanly) {
    dir.write(u"none.json"_s, "{}");
    for (const QString& mechanism : {u"XOAUTH2"_s, u"OAUTHBEARER"_s}) {
        mailing::clearOAuthTokenCache();
        smtp.reset();
        tokens.reset();
        QDir(dir.file(u"tokens"_s)).removeRecursively();
        startTokenServer({});
        startSmtpServer(u"starttls"_s, mechanism, dir.file(u"none.json"_s));
        const app::SendOutcome outcome = send();
        EXPECT_FALSE(outcome.delivered);
        EXPECT_TRUE(outcome.message().contains(u"Username and Password not accepted"_s))
            << mechanism.toStdString() << ": " << outcome.message().toStdString();
        EXPECT_TRUE(outcome.message().contains(u"\"status\":\"401\""_s)) << outcome.message().toStdString();
        EXPECT_TRUE(outcome.message().startsWith(u"535 5.7.8 "_s)) << outcome.message().toStdString();
        EXPECT_FALSE(outcome.permanent);
        EXPECT_EQ(tokens->requests().size(), 2) << mechanism.toStdString();
        const QList<QJsonObject> attempts = auths();
        ASSERT_EQ(attempts.size(), 2) << mechanism.toStdString();
        EXPECT_NE(attempts[0][u"token"_s], attempts[1][u"token"_s]);
        QDir(dir.file(u"out"_s)).removeRecursively();
    }
    expectNotOnDisk(tokens->accessTokens());
}

// A cached token the provider has revoked since: the server's 535 drops it, a new one is fetched
// and the send goes through on the second try.
TEST_F(OAuthSendTest, RevokedCachedTokenIsFetchedAgainOnce) {
    startTokenServer({u"--client-secret"_s, kSecret, u"--expires-in"_s, u"3600"_s});
    startSmtpServer(u"starttls"_s, u"XOAUTH2"_s);
    app::SendOutcome outcome = send();
    ASSERT_TRUE(outcome.delivered) << outcome.message().toStdString();
    const QString first = tokens->accessTokens().value(0);

    QJsonObject issued = QJsonDocument::fromJson(readFile(tokens->tokensFile())).object();
    issued[first] = 0; // expired at the epoch: revoked
    writeFile(tokens->tokensFile(), QJsonDocument(issued).toJson());
    outcome = send();
    EXPECT_TRUE(outcome.delivered) << outcome.message().toStdString();
    EXPECT_EQ(deliveredCount(), 2);
    EXPECT_EQ(tokens->requests().size(), 2);
    const QList<QJsonObject> attempts = auths();
    ASSERT_EQ(attempts.size(), 3);
    EXPECT_EQ(attempts[1][u"token"_s].toString(), first);
    EXPECT_FALSE(attempts[1][u"ok"_s].toBool());
    EXPECT_NE(attempts[2][u"token"_s].toString(), first);
    EXPECT_TRUE(attempts[2][u"ok"_s].toBool());
}

// Two programs on one folder (the window and varneloctl) refresh at once while the endpoint
// rotates the refresh token and voids the old one: the second waits for the first, then reads and
// spends the token the first stored. Each is a child process running OAuthRefreshChild below.
TEST_F(OAuthSendTest, TwoProgramsOnOneFolderNeverSpendOneRefreshTokenTwice) {
    const QString first = u"rt-ilk-"_s + QString(u'x').repeated(40);
    startTokenServer({u"--refresh-token"_s, first, u"--rotate"_s, u"--delay"_s, u"2"_s}, u"code"_s);
    setting(u"OAuthClientSecret"_s, QString());
    setting(u"OAuthRefreshToken"_s, first);
    setting(u"Port"_s, u"587"_s);
    QByteArray ca;
    for (const QSslCertificate& c : tokens->ca)
        ca += c.toPem();
    writeFile(dir.file(u"token-ca.pem"_s), ca);

    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < 2; ++i) {
        auto child = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"VARNELO_OAUTH_CHILD_DIR"_s, dir.path());
        env.insert(u"VARNELO_OAUTH_CHILD_OUT"_s, dir.file(u"child-%1.txt"_s.arg(i)));
        child->setProcessEnvironment(env);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(QCoreApplication::applicationFilePath(), {u"--gtest_filter=OAuthRefreshChild.*"_s});
        children.push_back(std::move(child));
    }
    for (auto& child : children) {
        ASSERT_TRUE(child->waitForFinished(120'000));
        EXPECT_EQ(child->exitCode(), 0);
    }
    for (int i = 0; i < 2; ++i) {
        const QString answer = QString::fromUtf8(dir.read(u"child-%1.txt"_s.arg(i)));
        EXPECT_TRUE(answer.startsWith(u"eyJ"_s)) << "child " << i << ": " << answer.toStdString();
    }
    const QList<QJsonObject> requests = tokens->requests();
    ASSERT_EQ(requests.size(), 2);
    const QString used0 = requests[0][u"form"_s].toObject()[u"refresh_token"_s].toString();
    const QString used1 = requests[1][u"form"_s].toObject()[u"refresh_token"_s].toString();
    EXPECT_EQ(used0, first);
    EXPECT_NE(used1, first);
    const QString stored = shell->readSetting(u"MailSettings"_s, u"OAuthRefreshToken"_s);
    EXPECT_NE(stored, used0);
    EXPECT_NE(stored, used1);
}

// One program of the race above; runs only as its child.
TEST(OAuthRefreshChild, FetchesOneToken) {
    const QString folder = qEnvironmentVariable("VARNELO_OAUTH_CHILD_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "runs as a child of TwoProgramsOnOneFolderNeverSpendOneRefreshTokenTwice";
    RecordingPrompter prompter;
    FixedClock clock;
    app::Shell::Options options;
    options.keyPath = folder + u"/secret.key"_s;
    options.clock = &clock;
    app::Shell shell(folder, prompter, options);
    shell.startUp();
    mailing::SendOptions sendOptions;
    sendOptions.extraCaCertificates = QSslCertificate::fromPath(folder + u"/token-ca.pem"_s);
    sendOptions.replyTimeoutMs = 30000;
    QString answer;
    try {
        answer = mailing::smtpSettingsFor(shell, sendOptions).accessToken();
    } catch (const Error& e) {
        answer = e.message();
    }
    writeFile(qEnvironmentVariable("VARNELO_OAUTH_CHILD_OUT"), answer.toUtf8());
}

// Without TLS the token is neither fetched nor sent, even where the server offers XOAUTH2.
TEST_F(OAuthSendTest, PlainConnectionIsRefusedBeforeAnyToken) {
    startTokenServer({});
    startSmtpServer(u"plain"_s);
    const app::SendOutcome outcome = send();
    EXPECT_FALSE(outcome.delivered);
    EXPECT_EQ(outcome.message(), u"OAuth 2.0 yalnız TLS üzerinden kullanılır."_s);
    EXPECT_TRUE(tokens->requests().isEmpty());
    EXPECT_TRUE(auths().isEmpty());
}

// The providers' endpoints and default scopes, as the settings derive them.
TEST_F(OAuthSendTest, ProviderEndpointsAndScopes) {
    struct Case {
        QString provider, grant, tenant;
        QString tokenUrl, authorizeUrl, scope;
    };
    const Case cases[] = {
        {u"microsoft"_s, u"client"_s, u"contoso.onmicrosoft.com"_s,
         u"https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token"_s,
         u"https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/authorize"_s,
         u"https://outlook.office365.com/.default"_s},
        {u"Microsoft"_s, u"code"_s, QString(),
         u"https://login.microsoftonline.com/organizations/oauth2/v2.0/token"_s,
         u"https://login.microsoftonline.com/organizations/oauth2/v2.0/authorize"_s,
         u"https://outlook.office.com/SMTP.Send offline_access"_s},
        {u"google"_s, QString(), QString(), u"https://oauth2.googleapis.com/token"_s,
         u"https://accounts.google.com/o/oauth2/v2/auth"_s, u"https://mail.google.com/"_s},
    };
    for (const Case& c : cases) {
        setting(u"OAuthProvider"_s, c.provider);
        setting(u"OAuthGrant"_s, c.grant);
        setting(u"OAuthTenant"_s, c.tenant);
        const mailing::OAuthConfig config = mailing::readOAuthConfig(*shell);
        EXPECT_EQ(config.tokenUrl.toString(), c.tokenUrl);
        EXPECT_EQ(config.authorizeUrl.toString(), c.authorizeUrl);
        EXPECT_EQ(config.scope, c.scope);
    }
    setting(u"OAuthProvider"_s, u"microsoft"_s);
    setting(u"OAuthTenant"_s, u"../evil"_s);
    EXPECT_THROW(mailing::readOAuthConfig(*shell), Error);
}

// Plays the user's browser: follows the authorize URL to the endpoint, takes its redirect (which
// a test may alter) to the loopback address, and keeps the page shown there.
class Browser {
public:
    explicit Browser(QList<QSslCertificate> ca) : m_ca(std::move(ca)) {}

    void open(const QUrl& url) {
        opened = url;
        QNetworkRequest request(alterAuthorize ? alterAuthorize(url) : url);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(tls.caCertificates() + m_ca);
        request.setSslConfiguration(tls);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = m_network.get(request);
        QObject::connect(reply, &QNetworkReply::finished, [this, reply] {
            reply->deleteLater();
            QUrl location = reply->header(QNetworkRequest::LocationHeader).toUrl();
            if (alterRedirect) location = alterRedirect(location);
            QNetworkReply* back = m_network.get(QNetworkRequest(location));
            QObject::connect(back, &QNetworkReply::finished, [this, back] {
                back->deleteLater();
                status = back->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                page = QString::fromUtf8(back->readAll());
            });
        });
    }

    std::function<QUrl(QUrl)> alterAuthorize;
    std::function<QUrl(QUrl)> alterRedirect;
    QUrl opened;
    int status = 0;
    QString page;

private:
    QList<QSslCertificate> m_ca;
    QNetworkAccessManager m_network;
};

class OAuthSignInTest : public OAuthSendTest {
protected:
    void startCodeServer(const QStringList& args) {
        startTokenServer(args, u"code"_s);
        setting(u"OAuthAuthorizeUrl"_s, tokens->url(u"/authorize"_s));
        setting(u"OAuthClientSecret"_s, u"masaustu-gizli"_s);
        browser = std::make_unique<Browser>(tokens->ca);
    }

    // Runs a sign-in to its end; returns its finished() arguments.
    std::pair<bool, QString> signIn(const std::function<void(mailing::OAuthSignIn&)>& whileWaiting = {}) {
        mailing::OAuthSignIn signIn(
            *shell, [this](const QUrl& url) { browser->open(url); }, tokens->ca);
        QSignalSpy finished(&signIn, &mailing::OAuthSignIn::finished);
        signIn.start();
        if (whileWaiting) whileWaiting(signIn);
        if (!finished.wait(30000) && finished.isEmpty()) return {false, u"no finished signal"_s};
        // The page is written before the signal; it must reach the browser before the sign-in goes.
        for (QDeadlineTimer wait(10000); browser->status == 0 && !wait.hasExpired();)
            QTest::qWait(20);
        EXPECT_EQ(finished.size(), 1);
        return {finished.at(0).at(0).toBool(), finished.at(0).at(1).toString()};
    }

    std::unique_ptr<Browser> browser;
};

// The whole interactive grant headlessly, then a send with what it stored: the access token the
// code brought serves the send, so the endpoint sees no refresh.
TEST_F(OAuthSignInTest, CodeGrantWithPkceStoresTheRefreshTokenForSends) {
    startCodeServer({u"--client-secret"_s, u"masaustu-gizli"_s});
    const auto [ok, message] = signIn();
    ASSERT_TRUE(ok) << message.toStdString();
    QTRY_COMPARE_WITH_TIMEOUT(browser->status, 200, 10000);
    EXPECT_TRUE(browser->page.contains(u"Oturum açıldı, bu pencereyi kapatabilirsiniz."_s))
        << browser->page.toStdString();

    const QUrlQuery asked(browser->opened);
    EXPECT_EQ(asked.queryItemValue(u"code_challenge_method"_s), u"S256"_s);
    EXPECT_EQ(asked.queryItemValue(u"scope"_s, QUrl::FullyDecoded), u"https://mail.example/.default"_s);
    EXPECT_EQ(asked.queryItemValue(u"login_hint"_s, QUrl::FullyDecoded), kMailbox);
    EXPECT_GE(asked.queryItemValue(u"state"_s).size(), 22);
    const QString redirect = asked.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded);
    EXPECT_TRUE(QRegularExpression(u"^http://127\\.0\\.0\\.1:\\d+/$"_s).match(redirect).hasMatch())
        << redirect.toStdString();

    const QList<QJsonObject> requests = tokens->requests();
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject form = requests[0][u"form"_s].toObject();
    EXPECT_EQ(form[u"grant_type"_s].toString(), u"authorization_code"_s);
    EXPECT_EQ(form[u"redirect_uri"_s].toString(), redirect);
    EXPECT_EQ(form[u"client_secret"_s].toString(), u"masaustu-gizli"_s);
    EXPECT_TRUE(
        QRegularExpression(u"^[A-Za-z0-9_-]{43}$"_s).match(form[u"code_verifier"_s].toString()).hasMatch());

    const QString stored = shell->readSetting(u"MailSettings"_s, u"OAuthRefreshToken"_s);
    EXPECT_TRUE(stored.startsWith(u"rt-"_s));
    EXPECT_TRUE(dir.read(u"Varnelo.ini"_s).contains("OAuthRefreshToken=enc1:"));

    startSmtpServer(u"starttls"_s, u"XOAUTH2"_s);
    const app::SendOutcome outcome = send();
    EXPECT_TRUE(outcome.delivered) << outcome.message().toStdString();
    EXPECT_EQ(tokens->requests().size(), 1);
    ASSERT_EQ(auths().size(), 1);
    EXPECT_EQ(auths()[0][u"token"_s].toString(), tokens->accessTokens().value(0));
    expectNotOnDisk({stored, tokens->accessTokens().value(0), u"masaustu-gizli"_s});
}

// A sign-in that does not end with a token stores nothing and says why, to the program and in
// the browser.
TEST_F(OAuthSignInTest, FailedSignInsStoreNothing) {
    // Puts `value` in place of the query item `key`.
    auto replacing = [](const QString& key, const QString& value) {
        return [key, value](QUrl url) {
            QUrlQuery q(url);
            q.removeQueryItem(key);
            q.addQueryItem(key, value);
            url.setQuery(q);
            return url;
        };
    };
    struct Case {
        QString name;
        QStringList serverArgs;
        std::function<QUrl(QUrl)> alterAuthorize, alterRedirect;
        QString expected; // a part of the message and the page
    };
    const Case cases[] = {
        {u"denied"_s, {u"--deny"_s}, {}, {}, u"access_denied: The user declined the consent"_s},
        {u"foreign state"_s, {}, {}, replacing(u"state"_s, u"baska"_s), u"state"_s},
        {u"secret refused"_s, {u"--client-secret"_s, u"baska-gizli"_s}, {}, {}, u"invalid_client"_s},
        // The endpoint holds another challenge than ours, so our verifier does not match it.
        {u"challenge of another verifier"_s,
         {},
         replacing(u"code_challenge"_s, QString(u'A').repeated(43)),
         {},
         u"PKCE verification failed"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        tokens.reset();
        QDir(dir.file(u"tokens"_s)).removeRecursively();
        startCodeServer(c.serverArgs);
        browser->alterAuthorize = c.alterAuthorize;
        browser->alterRedirect = c.alterRedirect;
        const auto [ok, message] = signIn();
        EXPECT_FALSE(ok);
        EXPECT_TRUE(message.contains(c.expected)) << message.toStdString();
        QTRY_COMPARE_WITH_TIMEOUT(browser->status, 400, 10000);
        EXPECT_TRUE(browser->page.contains(c.expected)) << browser->page.toStdString();
        EXPECT_TRUE(shell->readSetting(u"MailSettings"_s, u"OAuthRefreshToken"_s).isEmpty());
    }

    // No answer from the browser: cancelled, or given up after the time-out.
    tokens.reset();
    QDir(dir.file(u"tokens"_s)).removeRecursively();
    startTokenServer({}, u"code"_s);
    setting(u"OAuthAuthorizeUrl"_s, tokens->url(u"/authorize"_s));
    mailing::OAuthSignIn idle(*shell, [](const QUrl&) {});
    QSignalSpy finished(&idle, &mailing::OAuthSignIn::finished);
    idle.start();
    idle.cancel();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished.at(0).at(1).toString().contains(u"iptal"_s));
    idle.setTimeout(200);
    idle.start();
    EXPECT_TRUE(finished.wait(5000));
    ASSERT_EQ(finished.size(), 2);
    EXPECT_TRUE(finished.at(1).at(1).toString().contains(u"zaman aşımı"_s));
}

} // namespace
