#include "mailing/SaslOAuth.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace varnelo::mailing {

QByteArray xoauth2Response(const QString& user, const QString& token) {
    return "user=" + user.toUtf8() + "\x01" + "auth=Bearer " + token.toUtf8() + "\x01\x01";
}

QByteArray oauthBearerResponse(const QString& user, const QString& host, int port, const QString& token) {
    // RFC 5801 4 saslname: "," and "=" are written =2C and =3D.
    QByteArray name = user.toUtf8();
    name.replace("=", "=3D").replace(",", "=2C");
    return "n,a=" + name + ",\x01" + "host=" + host.toUtf8() + "\x01" + "port=" + QByteArray::number(port) +
           "\x01" + "auth=Bearer " + token.toUtf8() + "\x01\x01";
}

QString oauthChallengeError(const QString& challenge) {
    const auto decoded = QByteArray::fromBase64Encoding(challenge.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) return {};
    const QJsonDocument json = QJsonDocument::fromJson(decoded.decoded);
    // Only a JSON object is shown: anything else may not be meant for the operator.
    if (!json.isObject()) return {};
    return QString::fromUtf8(json.toJson(QJsonDocument::Compact));
}

} // namespace varnelo::mailing
