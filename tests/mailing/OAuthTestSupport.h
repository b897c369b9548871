// The OAuth 2.0 peers of the mailing tests: token_server.py (HTTPS under its own CA) and what it
// recorded.
#pragma once

#include "mailing/MailTestSupport.h"

#include <memory>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>

namespace varnelo::test {

class TokenServer {
public:
    // dir: a folder of its own (CA, requests, issued tokens).
    TokenServer(const QString& dir, const QStringList& args) : m_dir(dir) {
        QDir().mkpath(dir);
        m_process =
            std::make_unique<ServerProcess>(u"token_server.py"_s, QStringList{u"--dir"_s, dir} + args);
        ca = QSslCertificate::fromPath(dir + u"/ca.pem"_s);
        if (ca.isEmpty()) ADD_FAILURE() << "token server wrote no CA";
    }
    int port() const { return m_process->port(); }
    QString url(const QString& path) const { return u"https://127.0.0.1:%1%2"_s.arg(port()).arg(path); }
    QString tokensFile() const { return m_dir + u"/tokens.json"_s; }

    // Every token request so far: {"path", "content_type", "form": {...}}.
    QList<QJsonObject> requests() const {
        QList<QJsonObject> list;
        for (const QByteArray& line : readFile(m_dir + u"/requests.jsonl"_s).split('\n'))
            if (!line.isEmpty()) list << QJsonDocument::fromJson(line).object();
        return list;
    }
    // The access tokens issued so far.
    QStringList accessTokens() const {
        return QJsonDocument::fromJson(readFile(tokensFile())).object().keys();
    }

    QList<QSslCertificate> ca;

private:
    QString m_dir;
    std::unique_ptr<ServerProcess> m_process;
};

// The AUTH attempts aiosmtpd_server.py --oauth recorded: {"mechanism", "user", "token", "ok", "tls"}.
inline QList<QJsonObject> authAttempts(const QString& outDir) {
    QList<QJsonObject> list;
    for (const QByteArray& line : readFile(outDir + u"/auth.jsonl"_s).split('\n'))
        if (!line.isEmpty()) list << QJsonDocument::fromJson(line).object();
    return list;
}

} // namespace varnelo::test
