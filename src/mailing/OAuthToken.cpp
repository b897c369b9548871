#include "mailing/OAuthToken.h"

#include "app/Log.h"
#include "common/Error.h"
#include "mailing/SmtpClient.h"
#include "store/DirectoryLock.h"

#include <exception>
#include <map>
#include <optional>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace varnelo::mailing {

namespace {

// One token request at a time in the process, and the cache it fills.
struct CacheEntry {
    QString credential; // the secret or the refresh token the settings hold for this token
    QString accessToken;
    QDeadlineTimer expiry;
};
QMutex g_mutex;
std::map<QString, CacheEntry> g_cache;

QString cacheKey(const OAuthConfig& config) {
    return QStringList{config.tokenUrl.toString(), config.clientId, config.scope, config.mailbox,
                       QString::number(int(config.grant))}
        .join(QChar(1));
}

QString credentialOf(const OAuthConfig& config) {
    return config.grant == OAuthGrant::ClientCredentials ? config.clientSecret : config.refreshToken;
}

void remember(const QString& key, const QString& credential, const TokenReply& reply) {
    // Without a lifetime the token is used for this send only.
    const qint64 usable = reply.expiresInSecs - OAuthTokenSource::kRenewMarginSecs;
    if (reply.expiresInSecs < 0 || usable <= 0) {
        g_cache.erase(key);
        return;
    }
    g_cache[key] = CacheEntry{credential, reply.accessToken, QDeadlineTimer(usable * 1000)};
}

// Percent-encodes everything but the unreserved set, "+" included (HTML form encoding would
// read a literal "+" as a space).
QByteArray encoded(const QString& text) {
    return QUrl::toPercentEncoding(text);
}

} // namespace

QNetworkRequest tokenRequest(const QUrl& url, const QList<QSslCertificate>& extraCa) {
    if (url.scheme() != "https"_L1)
        throw Error(u"OAuth 2.0: belirteç adresi https ile başlamalı: %1"_s.arg(url.toString()));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/x-www-form-urlencoded"_s);
    request.setRawHeader("Accept", "application/json");
    // A token endpoint does not redirect; following one could carry the secret elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!extraCa.isEmpty()) tls.setCaCertificates(QSslConfiguration::systemCaCertificates() + extraCa);
    request.setSslConfiguration(tls);
    return request;
}

QByteArray formBody(const FormFields& fields) {
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty()) body += '&';
        body += encoded(name) + '=' + encoded(value);
    }
    return body;
}

TokenReply readTokenReply(QNetworkReply& reply) {
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply.readAll();
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    const QString error = json.value(u"error"_s).toString();
    if (!error.isEmpty()) {
        // RFC 6749 5.2: the code, and the provider's words for the operator.
        const QString description = json.value(u"error_description"_s).toString().trimmed();
        throw TokenError(error, u"OAuth 2.0 belirteci alınamadı: "_s + error +
                                    (description.isEmpty() ? QString() : u": "_s + description));
    }
    if (status == 0 || reply.error() != QNetworkReply::NoError) {
        if (status != 0)
            throw Error(u"OAuth 2.0 belirteci alınamadı: HTTP %1 %2"_s.arg(status).arg(
                reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        throw Error(u"OAuth 2.0 belirteci alınamadı: %1"_s.arg(reply.errorString()));
    }
    if (status != 200) throw Error(u"OAuth 2.0 belirteci alınamadı: HTTP %1"_s.arg(status));

    TokenReply token;
    token.accessToken = json.value(u"access_token"_s).toString();
    if (token.accessToken.isEmpty())
        throw Error(u"OAuth 2.0 belirteci alınamadı: yanıtta access_token yok"_s);
    const QString type = json.value(u"token_type"_s).toString();
    if (!type.isEmpty() && type.compare("bearer"_L1, Qt::CaseInsensitive) != 0)
        throw Error(u"OAuth 2.0 belirteci alınamadı: desteklenmeyen belirteç türü %1"_s.arg(type));
    token.refreshToken = json.value(u"refresh_token"_s).toString();
    // Some providers send the lifetime as a string.
    const QJsonValue expires = json.value(u"expires_in"_s);
    bool ok = expires.isDouble();
    const qint64 secs = ok ? qint64(expires.toDouble()) : expires.toString().toLongLong(&ok);
    if (ok && secs >= 0) token.expiresInSecs = secs;
    return token;
}

TokenReply postTokenRequest(const QUrl& url, const FormFields& form, const QList<QSslCertificate>& extraCa,
                            int timeoutMs) {
    std::optional<TokenReply> token;
    postForm(url, form, extraCa, timeoutMs, [&](QNetworkReply& reply) { token = readTokenReply(reply); });
    return *token;
}

void postForm(const QUrl& url, const FormFields& form, const QList<QSslCertificate>& extraCa, int timeoutMs,
              const std::function<void(QNetworkReply&)>& read) {
    const QNetworkRequest request = tokenRequest(url, extraCa);
    const QByteArray body = formBody(form);
    // The request runs on a thread of its own while this one waits: an event loop here would
    // also run whatever else is queued to this thread, such as the mail queue's next send.
    std::exception_ptr failure;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            QNetworkAccessManager manager;
            QEventLoop loop;
            QTimer timer;
            timer.setSingleShot(true);
            std::unique_ptr<QNetworkReply> reply(manager.post(request, body));
            QStringList certificateErrors;
            QObject::connect(reply.get(), &QNetworkReply::sslErrors, [&](const QList<QSslError>& errors) {
                for (const QSslError& e : errors)
                    certificateErrors << sslErrorText(e);
            });
            QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
            QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            timer.start(timeoutMs);
            if (!reply->isFinished()) loop.exec();
            if (!reply->isFinished()) {
                reply->abort();
                throw Error(u"OAuth 2.0 belirteç sunucusu %1 %2 saniye içinde yanıt vermedi"_s.arg(url.host())
                                .arg((timeoutMs + 999) / 1000));
            }
            // Qt's own text does not say which certificate failed the check.
            if (reply->error() == QNetworkReply::SslHandshakeFailedError && !certificateErrors.isEmpty())
                throw Error(u"OAuth 2.0: %1 ile TLS kurulamadı: %2"_s.arg(url.host(),
                                                                          certificateErrors.join(u"; "_s)));
            read(*reply);
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    thread->setObjectName(u"oauth token"_s);
    thread->start();
    thread->wait();
    if (failure) std::rethrow_exception(failure);
}

FormFields clientCredentialsForm(const OAuthConfig& config) {
    FormFields form{{u"grant_type"_s, u"client_credentials"_s},
                    {u"client_id"_s, config.clientId},
                    {u"client_secret"_s, config.clientSecret}};
    if (!config.scope.isEmpty()) form.append({u"scope"_s, config.scope});
    return form;
}

namespace {

void addClient(FormFields& form, const OAuthConfig& config) {
    form.append({u"client_id"_s, config.clientId});
    if (!config.clientSecret.isEmpty()) form.append({u"client_secret"_s, config.clientSecret});
    // Microsoft wants the scope again; Google takes the one granted.
    if (config.provider != OAuthProvider::Google && !config.scope.isEmpty())
        form.append({u"scope"_s, config.scope});
}

} // namespace

FormFields refreshTokenForm(const OAuthConfig& config, const QString& refreshToken) {
    FormFields form{{u"grant_type"_s, u"refresh_token"_s}, {u"refresh_token"_s, refreshToken}};
    addClient(form, config);
    return form;
}

FormFields authorizationCodeForm(const OAuthConfig& config, const QString& code, const QString& verifier,
                                 const QUrl& redirectUri) {
    FormFields form{{u"grant_type"_s, u"authorization_code"_s},
                    {u"code"_s, code},
                    {u"redirect_uri"_s, redirectUri.toString(QUrl::FullyEncoded)},
                    {u"code_verifier"_s, verifier}};
    addClient(form, config);
    return form;
}

OAuthTokenSource::OAuthTokenSource(OAuthConfig config, QList<QSslCertificate> extraCa, int timeoutMs,
                                   RefreshTokenStore refreshTokens)
    : m_config(std::move(config)), m_extraCa(std::move(extraCa)), m_timeoutMs(timeoutMs),
      m_refreshTokens(std::move(refreshTokens)) {}

std::optional<QString> OAuthTokenSource::cached() {
    const bool refresh = m_config.grant == OAuthGrant::AuthorizationCode;
    if (refresh && m_refreshTokens.load) m_config.refreshToken = m_refreshTokens.load();
    if (refresh && m_config.refreshToken.isEmpty())
        throw Error(u"OAuth 2.0: henüz oturum açılmadı; SMTP ayarlarında \"Oturum Aç\" ile oturum açın"_s);

    const QString key = cacheKey(m_config);
    // Another credential than the token was got with means a new sign-in or a new secret.
    if (const auto found = g_cache.find(key); found != g_cache.end()) {
        if (found->second.credential == credentialOf(m_config) && !found->second.expiry.hasExpired())
            return found->second.accessToken;
        g_cache.erase(found);
    }
    return std::nullopt;
}

QString OAuthTokenSource::accessToken() {
    const bool refresh = m_config.grant == OAuthGrant::AuthorizationCode;
    {
        const QMutexLocker lock(&g_mutex);
        if (std::optional<QString> token = cached()) return *token;
    }
    // A refresh token may be good for one use only: read, spend and store it while no other
    // program on the folder can. The loser of a race then reads the winner's rotated token.
    std::optional<store::DirectoryLock> folder;
    if (refresh && !m_refreshTokens.folder.isEmpty()) folder.emplace(m_refreshTokens.folder);
    const QMutexLocker lock(&g_mutex);
    if (std::optional<QString> token = cached()) return *token;
    const QString key = cacheKey(m_config);

    TokenReply reply;
    try {
        reply = postTokenRequest(m_config.tokenUrl,
                                 refresh ? refreshTokenForm(m_config, m_config.refreshToken)
                                         : clientCredentialsForm(m_config),
                                 m_extraCa, folder ? std::min(m_timeoutMs, kLockedTimeoutMs) : m_timeoutMs);
    } catch (const Error& e) {
        // A refused refresh token does not get better by trying again.
        if (refresh && e.message().contains(u": invalid_grant"_s))
            throw Error(e.message() + u"\nSMTP ayarlarında \"Oturum Aç\" ile yeniden oturum açın."_s);
        throw;
    }
    qCInfo(app::lcSend).noquote() << u"OAuth 2.0: new access token for %1 from %2, valid %3 s"_s.arg(
        m_config.mailbox, m_config.tokenUrl.host(), QString::number(reply.expiresInSecs));

    if (refresh && !reply.refreshToken.isEmpty() && reply.refreshToken != m_config.refreshToken) {
        // The old one may already be void: the new one must reach the settings before use.
        try {
            if (m_refreshTokens.store) m_refreshTokens.store(reply.refreshToken);
        } catch (const Error& e) {
            throw Error(u"OAuth 2.0: yeni yenileme belirteci saklanamadı: "_s + e.message());
        }
        m_config.refreshToken = reply.refreshToken;
        qCInfo(app::lcSend).noquote() << u"OAuth 2.0: the provider rotated the refresh token; stored"_s;
    }
    remember(key, credentialOf(m_config), reply);
    return reply.accessToken;
}

void OAuthTokenSource::forget(const QString& token) {
    const QMutexLocker lock(&g_mutex);
    const auto found = g_cache.find(cacheKey(m_config));
    if (found != g_cache.end() && found->second.accessToken == token) g_cache.erase(found);
}

void rememberAccessToken(const OAuthConfig& config, const QString& refreshToken, const TokenReply& reply) {
    OAuthConfig signedIn = config;
    signedIn.grant = OAuthGrant::AuthorizationCode;
    const QMutexLocker lock(&g_mutex);
    remember(cacheKey(signedIn), refreshToken, reply);
}

void clearOAuthTokenCache() {
    const QMutexLocker lock(&g_mutex);
    g_cache.clear();
}

} // namespace varnelo::mailing
