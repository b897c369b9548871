#include "cli/SigninCommand.h"

#include "app/Shell.h"
#include "cli/Options.h"
#include "cli/StreamPrompter.h"
#include "mailing/MailSend.h"
#include "mailing/OAuthDeviceCode.h"
#include "mailing/OAuthSignIn.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace varnelo::cli {

namespace {

constexpr int kRequestTimeoutMs = 60'000;

void storeRefreshToken(const app::Shell& shell, const QString& token) {
    if (token.isEmpty())
        throw Error(u"The provider gave no refresh token; the scope must hold \"offline_access\" "
                    u"(MailSettings.OAuthScope)."_s);
    shell.writeSetting(u"MailSettings"_s, u"OAuthRefreshToken"_s, token);
}

int signInWithDeviceCode(const app::Shell& shell, const mailing::OAuthConfig& config,
                         const QList<QSslCertificate>& trusted, Io io) {
    const mailing::DeviceCode code = mailing::requestDeviceCode(config, trusted, kRequestTimeoutMs);
    io.out << u"On any device with a browser, open\n  "_s << code.verificationUrl.toString()
           << u"\nand enter the code\n  "_s << code.userCode << u'\n';
    if (!code.verificationUrlComplete.isEmpty())
        io.out << u"(or open " << code.verificationUrlComplete.toString() << u" with the code filled in)\n"_s;
    io.out << u"Waiting for the sign-in (%1 minutes at most)...\n"_s.arg((code.expiresInSecs + 59) / 60)
           << Qt::flush;
    const mailing::TokenReply token = mailing::pollDeviceToken(config, code, trusted, kRequestTimeoutMs,
                                                               [](int ms) { QThread::msleep(ulong(ms)); });
    storeRefreshToken(shell, token.refreshToken);
    return 0;
}

int signInWithRedirect(app::Shell& shell, const QList<QSslCertificate>& trusted, quint16 port, Io io) {
    mailing::OAuthSignIn signIn(
        shell,
        [&](const QUrl& url) {
            io.out << u"Open this address in a browser on any machine:\n  "_s
                   << url.toString(QUrl::FullyEncoded)
                   << u"\nAfter the sign-in the browser goes to http://127.0.0.1:PORT/?code=... . On this "
                      u"machine "
                      u"(or through `ssh -L PORT:127.0.0.1:PORT`) that completes it; on another machine the "
                      u"page "
                      u"fails to load: copy its address from the address bar and paste it here.\n"_s
                   << Qt::flush;
        },
        trusted);
    signIn.setPort(port);
    bool ok = false;
    QString message;
    QEventLoop loop;
    QObject::connect(&signIn, &mailing::OAuthSignIn::finished, &loop, [&](bool success, const QString& text) {
        ok = success;
        message = text;
        loop.quit();
    });
    // The pasted address, a line at a time; a terminal and a pipe both signal here.
    QByteArray typed;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &loop, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false); // the end of the input: wait for the browser alone
            return;
        }
        typed.append(buffer, n);
        qsizetype end;
        while ((end = typed.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(typed.left(end)).trimmed();
            typed.remove(0, end + 1);
            if (line.isEmpty()) continue;
            const QUrl url(line, QUrl::StrictMode);
            if (!url.isValid() || !url.hasQuery())
                io.err << u"Not the address the browser was sent to: "_s << line << Qt::endl;
            else
                signIn.takeRedirect(url);
        }
    });
    signIn.start();
    loop.exec();
    if (!ok) throw Error(message);
    return 0;
}

} // namespace

QString SigninCommand::description() const {
    return u"[--device | --browser] [--port N]  sign in to the OAuth 2.0 provider without a display and "
           u"store the refresh token protected"_s;
}

int SigninCommand::execute(const QStringList& arguments, Io io) {
    const QCommandLineOption deviceOption(u"device"_s, u"Sign in with a code typed on another device."_s);
    const QCommandLineOption browserOption(
        u"browser"_s,
        u"Sign in through an address opened in a browser, with PKCE and a loopback redirect."_s);
    const QCommandLineOption portOption(u"port"_s, u"--browser: the loopback port to listen on."_s, u"N"_s);
    Options options(*this, {deviceOption, browserOption, portOption}, Options::Json::No);
    options.parse(arguments);
    options.positional(0);
    const bool device = options.parser().isSet(deviceOption);
    const bool browser = options.parser().isSet(browserOption) || options.parser().isSet(portOption);
    if (device && browser) throw UsageError(u"--device and --browser exclude each other"_s);
    quint16 port = 0;
    if (options.parser().isSet(portOption)) {
        bool ok = false;
        const int n = options.parser().value(portOption).toInt(&ok);
        if (!ok || n < 1 || n > 65535) throw UsageError(u"--port takes a number from 1 to 65535"_s);
        port = quint16(n);
    }

    StreamPrompter prompter(io.err);
    app::Shell shell(folders(options.dir()), prompter);
    const mailing::OAuthConfig config = mailing::readOAuthConfig(shell);
    if (config.grant != mailing::OAuthGrant::AuthorizationCode)
        throw Error(
            u"MailSettings.OAuthGrant is \"client\": the application signs in with its secret and "
            u"needs no sign-in; `varneloctl smtp-test` tries it. A user's sign-in needs OAuthGrant=code."_s);
    if (config.clientId.isEmpty()) throw Error(u"MailSettings.OAuthClientId is empty."_s);
    if (config.tokenUrl.isEmpty()) throw Error(u"MailSettings.OAuthTokenUrl is empty."_s);
    const QList<QSslCertificate> trusted = mailing::trustedCertificatesFor(shell);
    if (!mailing::usesOAuth(shell))
        io.err << u"Note: MailSettings.Auth is not 1, so sends still use the password.\n"_s << Qt::flush;

    // Google's device grant does not cover the mail scope: its users go through the browser.
    const bool useDevice = device || (!browser && !config.deviceUrl.isEmpty() &&
                                      config.provider != mailing::OAuthProvider::Google);
    if (useDevice) {
        if (config.deviceUrl.isEmpty())
            throw Error(
                u"The provider has no device sign-in; set MailSettings.OAuthDeviceUrl or use --browser."_s);
        signInWithDeviceCode(shell, config, trusted, io);
    } else {
        signInWithRedirect(shell, trusted, port, io);
    }
    io.out << u"Signed in as %1; the refresh token is stored protected in %2.\n"_s.arg(
        config.mailbox.isEmpty() ? u"the user"_s : config.mailbox, shell.iniPath());
    return 0;
}

} // namespace varnelo::cli
