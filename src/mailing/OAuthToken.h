// Access tokens from an OAuth 2.0 token endpoint (RFC 6749): the request, the answer, and a
// source that caches a token in memory until shortly before it expires.
#pragma once

#include "common/Error.h"
#include "mailing/OAuthSettings.h"

#include <functional>
#include <optional>
#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QString>
#include <utility>

class QNetworkReply;

namespace varnelo::mailing {

using FormFields = QList<std::pair<QString, QString>>;

struct TokenReply {
    QString accessToken;
    QString refreshToken;      // empty when the endpoint gave none
    qint64 expiresInSecs = -1; // -1: not given
};

// A POST of the form (RFC 6749 4.4.2, 6; application/x-www-form-urlencoded) to an https URL,
// certificate verification on, extraCa trusted beside the system's CAs, no redirects followed.
// Raises Error for a URL that is not https.
QNetworkRequest tokenRequest(const QUrl& url, const QList<QSslCertificate>& extraCa);
QByteArray formBody(const FormFields& fields);

// An error answer of an endpoint (RFC 6749 5.2), with its code for callers that wait on some.
class TokenError : public Error {
public:
    TokenError(QString code, QString message) : Error(std::move(message)), m_code(std::move(code)) {}
    const QString& code() const { return m_code; }

private:
    QString m_code;
};

// The endpoint's answer; raises TokenError with the provider's error and error_description (RFC 6749
// 5.2), else the HTTP or network failure. The reply must have finished.
TokenReply readTokenReply(QNetworkReply& reply);

// Posts and waits at most timeoutMs. The calling thread only blocks: the request runs with its
// own network manager and event loop on a short-lived thread, so nothing queued to the caller
// runs meanwhile.
// The same for any form: read gets the finished reply on the request's thread.
void postForm(const QUrl& url, const FormFields& form, const QList<QSslCertificate>& extraCa, int timeoutMs,
              const std::function<void(QNetworkReply&)>& read);
TokenReply postTokenRequest(const QUrl& url, const FormFields& form, const QList<QSslCertificate>& extraCa,
                            int timeoutMs);

// The form of a grant for the configured client: client id, the secret when there is one, and the
// scope where the provider takes it.
FormFields clientCredentialsForm(const OAuthConfig& config);
FormFields refreshTokenForm(const OAuthConfig& config, const QString& refreshToken);
FormFields authorizationCodeForm(const OAuthConfig& config, const QString& code, const QString& verifier,
                                 const QUrl& redirectUri);

// Tokens of one configured client. Safe to call from any thread; one token request at a time in
// the process, and a refresh under the folder's lock, so no two sends of any program on the
// folder spend one refresh token twice.
class OAuthTokenSource {
public:
    // Where the refresh token lives (the settings): read when a token is needed, since a send
    // queued earlier may have rotated it meanwhile; written when the endpoint rotates it. Both
    // are called on the thread that asks for the token. Unset: the config's token, not stored.
    struct RefreshTokenStore {
        std::function<QString()> load;
        std::function<void(const QString&)> store;
        // The data folder: its store::DirectoryLock is held from the read through the refresh to
        // the store, so another program waits and then reads the rotated token. Empty: no lock.
        QString folder;
    };

    OAuthTokenSource(OAuthConfig config, QList<QSslCertificate> extraCa, int timeoutMs,
                     RefreshTokenStore refreshTokens = {});

    // A cached token with at least kRenewMarginSecs left, else a new one from the endpoint.
    QString accessToken();
    // Drops `token` from the cache (the SMTP server refused it), unless a newer one replaced it.
    void forget(const QString& token);

    static constexpr qint64 kRenewMarginSecs = 300;
    // A refresh holds the folder's lock, which other programs wait for at most
    // store::DirectoryLock::kDefaultTimeout: its request must end well before that.
    static constexpr int kLockedTimeoutMs = 20'000;

private:
    std::optional<QString> cached(); // under g_mutex
    OAuthConfig m_config;
    QList<QSslCertificate> m_extraCa;
    int m_timeoutMs;
    RefreshTokenStore m_refreshTokens;
};

// Keeps a token a sign-in obtained, so the first send after it needs no refresh.
void rememberAccessToken(const OAuthConfig& config, const QString& refreshToken, const TokenReply& reply);
// Forgets every cached access token.
void clearOAuthTokenCache();

} // namespace varnelo::mailing
