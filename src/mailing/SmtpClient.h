// A blocking SMTP client (RFC 5321) on QSslSocket. It needs no event loop and no particular
// thread: every step waits with its own time-out on the thread that runs the send.
#pragma once

#include "common/Error.h"
#include "mailing/SmtpReplyReader.h"

#include <functional>
#include <memory>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QStringList>

class QIODevice;
class QSslSocket;

namespace varnelo::mailing {

// Values as the settings store them.
enum class TlsMode { None = 0, Implicit = 1, Explicit = 3 };

struct SmtpSettings {
    QString host;
    int port = 25;
    QString userName;
    QString password;
    TlsMode tls = TlsMode::None;
    int connectTimeoutMs = 30'000;
    int replyTimeoutMs = 60'000;
    // Trusted beside the system's CA certificates; tests hand in their own CA here. Chain and
    // host name are verified either way: there is no switch to turn verification off.
    QList<QSslCertificate> extraCaCertificates;
    QString localName; // EHLO name; empty: this machine's host name
    // Called on the sending thread with the message bytes gone out so far (after transparency,
    // without the end-of-data mark): at most once every 64 KiB, and once when all are out, before
    // the end mark. What it throws ends the send with the message unfinished.
    std::function<void(qint64 bytesSent)> progress;
    // OAuth 2.0: when set, AUTH uses XOAUTH2/OAUTHBEARER for userName with the token it returns
    // (called on the sending thread; raises Error with the provider's text).
    std::function<QString()> accessToken;
    // Told of a token the server refused with 535, so the next accessToken() fetches a new one.
    std::function<void(const QString& token)> refusedToken;
    // A password may go over a plain connection to a server off this machine ([MailSettings]
    // AllowPlainAuth=1); otherwise only with TLS or on the loopback.
    bool allowPlainAuth = false;
};

// The server's refusal of the envelope or the message (MAIL FROM, RCPT TO, DATA, the end of
// the data), its reply as sent. A 5xx says the same mail will be refused again.
class SmtpRefusal : public Error {
public:
    explicit SmtpRefusal(const SmtpReply& reply) : Error(reply.wireText()), m_code(reply.code) {}
    int code() const { return m_code; }
    bool permanent() const { return m_code >= 500 && m_code <= 599; }

private:
    int m_code;
};

// The server refused an OAuth access token with 535: a revoked or stale token, which the token
// source drops; the send may be tried once more with a new one.
class TokenRefused : public Error {
public:
    TokenRefused(QString message, QString token) : Error(std::move(message)), m_token(std::move(token)) {}
    const QString& token() const { return m_token; }

private:
    QString m_token;
};

// The name EHLO gives: localName, else this machine's host name, else "localhost".
QString ehloName(const QString& localName);

// A certificate check that failed, naming the certificate and its issuer.
QString sslErrorText(const QSslError& error);

class SmtpClient {
public:
    explicit SmtpClient(SmtpSettings settings);
    ~SmtpClient();
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    // Connect (TLS at once in implicit mode), greeting, EHLO or HELO. Leaves nothing open on failure.
    void connectToServer();
    // STARTTLS in explicit mode unless the session is already encrypted.
    void secure();
    // STARTTLS in explicit mode, then AUTH: XOAUTH2/OAUTHBEARER with an access token, else LOGIN
    // (or PLAIN where LOGIN is not offered); once per connection. Nothing is sent for an empty
    // user name.
    void login();
    // login() unless done, MAIL FROM, RCPT TO for each recipient, DATA with the message that
    // writeMessage streams (dot transparency is applied here), end of data. Returns the server's
    // reply to the end of data.
    SmtpReply sendMail(const QString& sender, const QStringList& recipients,
                       const std::function<void(QIODevice&)>& writeMessage);
    // QUIT, whose failure is ignored, then close. Safe to call at any time.
    void disconnectFromServer();
    // QUIT and close; raises when the server does not answer it with 221.
    SmtpReply quit();

    const QStringList& capabilities() const { return m_capabilities; }
    const SmtpReply& greeting() const { return m_greeting; }
    // The reply read last, e.g. the one that accepted AUTH.
    const SmtpReply& lastReply() const { return m_lastReply; }
    // Protocol and cipher of the encrypted session ("TLS 1.3, TLS_AES_256_GCM_SHA384"); empty
    // while the session is plain.
    QString tlsDescription() const;

private:
    [[noreturn]] void fail(const QString& message);
    [[noreturn]] void refused(const SmtpReply& reply);
    [[noreturn]] void handshakeFailed(const QString& headline);
    [[noreturn]] void socketFailure();
    [[noreturn]] void timeout(const QString& what, int ms);
    void requireOpen(); // raises unless connected and usable for commands
    void sendLine(const QByteArray& line);
    SmtpReply readReply(const QString& what, int timeoutMs);
    SmtpReply command(const QByteArray& line, std::initializer_list<int> accepted, const QString& what = {});
    void hello();
    void startTls();
    bool authOffered(QLatin1StringView mechanism) const;
    void authenticate();
    void authenticateOAuth();
    void reset();

    SmtpSettings m_settings;
    QHostAddress m_address; // the server's, as connected to; a closed socket forgets it
    std::unique_ptr<QSslSocket> m_socket;
    SmtpReplyReader m_reader;
    QStringList m_capabilities;
    SmtpReply m_greeting;
    SmtpReply m_lastReply;
    bool m_loggedIn = false;
    bool m_broken = false;     // no more commands: the peer is gone or mid-message
    QDeadlineTimer m_deadline; // of the reply being read
};

} // namespace varnelo::mailing
