#include "mailing/OAuthSignIn.h"

#include "app/Log.h"
#include "common/Error.h"
#include "mailing/OAuthSettings.h"
#include "mailing/OAuthToken.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace varnelo::mailing {

namespace {

constexpr qsizetype kMaxRequest = 16 * 1024; // a redirect is one short GET
const char* const kBuffer = "varneloRequest";

// Base64url without padding of random bytes: RFC 7636 4.1 asks 32 octets for the verifier, which
// give 43 characters of the unreserved set.
QString randomText(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), bytes / 4);
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString challengeOf(const QString& verifier) {
    const QByteArray hash = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(hash.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray page(const QString& message) {
    return "<!DOCTYPE html>\n<html lang=\"tr\"><head><meta charset=\"utf-8\"><title>Varnelo</title></head>"
           "<body><p>" +
           message.toHtmlEscaped().replace(u'\n', u"<br>"_s).toUtf8() + "</p></body></html>\n";
}

void answer(QTcpSocket* socket, QByteArray status, const QByteArray& body) {
    socket->write(
        "HTTP/1.1 " + status +
        "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: " +
        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

} // namespace

struct OAuthSignIn::Settings {
    OAuthConfig config;
};

OAuthSignIn::OAuthSignIn(app::Shell& shell, std::function<void(const QUrl&)> openUrl,
                         QList<QSslCertificate> extraCa, QObject* parent)
    : QObject(parent), m_shell(shell), m_openUrl(std::move(openUrl)), m_extraCa(std::move(extraCa)) {
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(kDefaultTimeoutMs);
    connect(&m_timeout, &QTimer::timeout, this,
            [this] { finish(false, u"Oturum açma zaman aşımına uğradı: tarayıcıdan yanıt gelmedi."_s); });
}

OAuthSignIn::~OAuthSignIn() {
    m_running = false;
    stop();
}

void OAuthSignIn::start() {
    if (m_running) return;
    m_running = true;
    m_redirected = false;
    try {
        m_settings = std::make_unique<Settings>(Settings{readOAuthConfig(m_shell)});
        const OAuthConfig& config = m_settings->config;
        if (config.clientId.isEmpty()) throw Error(u"OAuth 2.0: istemci kimliği (OAuthClientId) boş"_s);
        if (config.authorizeUrl.isEmpty())
            throw Error(u"OAuth 2.0: yetkilendirme adresi (OAuthAuthorizeUrl) boş"_s);
        if (config.tokenUrl.isEmpty()) throw Error(u"OAuth 2.0: belirteç adresi (OAuthTokenUrl) boş"_s);

        m_server = std::make_unique<QTcpServer>();
        connect(m_server.get(), &QTcpServer::newConnection, this, &OAuthSignIn::onConnection);
        // The loopback address itself, not "localhost", which may name another address (RFC 8252 8.3).
        if (!m_server->listen(QHostAddress::LocalHost, m_port))
            throw Error(u"Oturum açma için yerel bağlantı noktası açılamadı: "_s + m_server->errorString());
        m_redirectUri = QUrl(u"http://127.0.0.1:%1/"_s.arg(m_server->serverPort()));
        m_verifier = randomText(32);
        m_state = randomText(16);

        FormFields query{{u"client_id"_s, config.clientId},
                         {u"response_type"_s, u"code"_s},
                         {u"redirect_uri"_s, m_redirectUri.toString()},
                         {u"scope"_s, config.scope},
                         {u"state"_s, m_state},
                         {u"code_challenge"_s, challengeOf(m_verifier)},
                         {u"code_challenge_method"_s, u"S256"_s}};
        if (!config.mailbox.isEmpty()) query.append({u"login_hint"_s, config.mailbox});
        // Google gives a refresh token only when asked for offline access.
        if (config.provider == OAuthProvider::Google)
            query.append({{u"access_type"_s, u"offline"_s}, {u"prompt"_s, u"consent"_s}});
        QUrl url = config.authorizeUrl;
        const QString existing = url.query(QUrl::FullyEncoded);
        url.setQuery((existing.isEmpty() ? QString() : existing + u'&') +
                         QString::fromLatin1(formBody(query)),
                     QUrl::StrictMode);

        m_network = std::make_unique<QNetworkAccessManager>();
        m_timeout.start();
        qCInfo(app::lcSend).noquote() << u"OAuth 2.0: sign-in started at %1, waiting on %2"_s.arg(
            config.authorizeUrl.host(), m_redirectUri.toString());
        m_openUrl(url);
    } catch (const Error& e) {
        const QString message = e.message();
        QMetaObject::invokeMethod(
            this, [this, message] { finish(false, message); }, Qt::QueuedConnection);
    }
}

void OAuthSignIn::cancel() {
    finish(false, u"Oturum açma iptal edildi."_s);
}

void OAuthSignIn::onConnection() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // Ours, not the server's: an answer still being written outlives a closed server.
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRequestBytes(socket); });
    }
}

void OAuthSignIn::onRequestBytes(QTcpSocket* socket) {
    QByteArray request = socket->property(kBuffer).toByteArray() + socket->readAll();
    if (request.size() > kMaxRequest) {
        socket->abort();
        return;
    }
    socket->setProperty(kBuffer, request);
    // The whole head is read before the answer: closing on unread bytes would reset the
    // connection and the browser would show that instead of the page.
    if (!request.contains("\r\n\r\n")) return;
    const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
    if (requestLine.size() != 3 || requestLine.at(0) != "GET") {
        answer(socket, "405 Method Not Allowed", page(u"Beklenmeyen istek."_s));
        return;
    }
    const QUrl target = QUrl(QString::fromLatin1(requestLine.at(1)), QUrl::StrictMode);
    // Browsers also ask for an icon; only the redirect is ours.
    if (!m_running || target.path() != u"/"_s || m_redirected) {
        answer(socket, "404 Not Found", page(u"Bulunamadı."_s));
        return;
    }
    handleRedirect(socket, target);
}

bool OAuthSignIn::takeRedirect(const QUrl& url) {
    if (!m_running || m_redirected) return false;
    handleRedirect(nullptr, url);
    return true;
}

void OAuthSignIn::handleRedirect(QTcpSocket* socket, const QUrl& target) {
    m_redirected = true;
    // The query is form encoded (RFC 6749 B): "+" is a space, a plus sign comes as %2B.
    const QUrlQuery query(target.query(QUrl::FullyEncoded).replace(u'+', u"%20"_s));
    auto item = [&](const QString& key) { return query.queryItemValue(key, QUrl::FullyDecoded); };
    m_browser = socket;
    // The answer must be to the request this sign-in made (RFC 6749 10.12).
    if (item(u"state"_s) != m_state) {
        finish(false, u"Oturum açılamadı: yanıt bu oturum açma isteğine ait değil (state uyuşmuyor)."_s);
        return;
    }
    if (const QString error = item(u"error"_s); !error.isEmpty()) {
        const QString description = item(u"error_description"_s).trimmed();
        finish(false,
               u"Oturum açılamadı: "_s + error + (description.isEmpty() ? QString() : u": "_s + description));
        return;
    }
    const QString code = item(u"code"_s);
    if (code.isEmpty()) {
        finish(false, u"Oturum açılamadı: yanıtta yetki kodu yok."_s);
        return;
    }
    m_server->close(); // one sign-in, one redirect
    try {
        const OAuthConfig& config = m_settings->config;
        const QNetworkRequest request = tokenRequest(config.tokenUrl, m_extraCa);
        m_tokenReply = m_network->post(
            request, formBody(authorizationCodeForm(config, code, m_verifier, m_redirectUri)));
        connect(m_tokenReply.data(), &QNetworkReply::finished, this, &OAuthSignIn::onTokenReply);
    } catch (const Error& e) {
        finish(false, e.message());
    }
}

void OAuthSignIn::onTokenReply() {
    QNetworkReply* reply = m_tokenReply.data();
    if (!reply) return;
    m_tokenReply.clear();
    reply->deleteLater();
    try {
        const TokenReply token = readTokenReply(*reply);
        if (token.refreshToken.isEmpty())
            throw Error(u"Oturum açılamadı: sağlayıcı yenileme belirteci (refresh token) vermedi; kapsamda "
                        "\"offline_access\" olmalı."_s);
        m_shell.writeSetting(u"MailSettings"_s, u"OAuthRefreshToken"_s, token.refreshToken);
        rememberAccessToken(m_settings->config, token.refreshToken, token);
        qCInfo(app::lcSend).noquote()
            << u"OAuth 2.0: signed in as %1; refresh token stored"_s.arg(m_settings->config.mailbox);
        finish(true, u"Oturum açıldı, bu pencereyi kapatabilirsiniz."_s);
    } catch (const Error& e) {
        finish(false, e.message());
    }
}

void OAuthSignIn::answerBrowser(bool ok, const QString& message) {
    if (!m_browser) return;
    answer(m_browser.data(), ok ? "200 OK" : "400 Bad Request", page(message));
    m_browser.clear();
}

void OAuthSignIn::finish(bool ok, const QString& message) {
    if (!m_running) return;
    m_running = false;
    answerBrowser(ok, message);
    stop();
    if (!ok) qCWarning(app::lcSend).noquote() << u"OAuth 2.0: sign-in failed:"_s << message;
    emit finished(ok, message);
}

void OAuthSignIn::stop() {
    m_timeout.stop();
    if (QNetworkReply* reply = m_tokenReply.data()) {
        m_tokenReply.clear();
        reply->abort();
        reply->deleteLater();
    }
    if (m_server) m_server->close();
    m_verifier.clear();
}

} // namespace varnelo::mailing
