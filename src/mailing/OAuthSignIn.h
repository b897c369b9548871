// The interactive sign-in: the authorization-code grant with PKCE (RFC 7636, S256) through the
// user's browser and a loopback redirect (RFC 8252 7.3). The refresh token it earns is stored
// protected in the settings ("OAuthRefreshToken"); sends then refresh access tokens with it.
#pragma once

#include "app/Shell.h"

#include <functional>
#include <memory>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QTcpServer;
class QTcpSocket;

namespace varnelo::mailing {

class OAuthSignIn : public QObject {
    Q_OBJECT
public:
    // openUrl shows the authorize URL to the user (a browser); extraCa is trusted beside the
    // system's CAs for the token endpoint.
    OAuthSignIn(app::Shell& shell, std::function<void(const QUrl&)> openUrl,
                QList<QSslCertificate> extraCa = {}, QObject* parent = nullptr);
    ~OAuthSignIn() override;

    // Reads the settings, listens on 127.0.0.1 and calls openUrl with the authorize URL. A
    // setting that cannot be used ends the sign-in at once (finished, from the event loop).
    void start();
    // Ends a sign-in under way; finished tells so.
    void cancel();

    // The loopback port to listen on (0: a free one), for a tunnel set up beforehand.
    void setPort(quint16 port) { m_port = port; }
    // The address the browser was sent back to, pasted by the user when it could not reach this
    // machine; the same checks as a redirect that arrives. False once a redirect was taken.
    bool takeRedirect(const QUrl& url);

    // How long the browser may take; then the sign-in ends as failed.
    void setTimeout(int ms) { m_timeout.setInterval(ms); }
    static constexpr int kDefaultTimeoutMs = 10 * 60 * 1000;

signals:
    // Once per start(). On success the refresh token is stored.
    void finished(bool ok, const QString& message);

private:
    void onConnection();
    void onRequestBytes(QTcpSocket* socket);
    void handleRedirect(QTcpSocket* socket, const QUrl& target);
    void onTokenReply();
    void answerBrowser(bool ok, const QString& message);
    void finish(bool ok, const QString& message);
    void stop();

    app::Shell& m_shell;
    std::function<void(const QUrl&)> m_openUrl;
    QList<QSslCertificate> m_extraCa;
    std::unique_ptr<QTcpServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QPointer<QNetworkReply> m_tokenReply;
    QPointer<QTcpSocket> m_browser; // the connection that brought the code, answered at the end
    QTimer m_timeout;
    QUrl m_redirectUri;
    QString m_verifier;
    QString m_state;
    bool m_running = false;
    bool m_redirected = false;
    quint16 m_port = 0;
    struct Settings;
    std::unique_ptr<Settings> m_settings;
};

} // namespace varnelo::mailing
