// The client messages of the two SASL mechanisms that carry an OAuth 2.0 bearer token, and the
// error a server hands back in a challenge.
#pragma once

#include <QByteArray>
#include <QString>

namespace varnelo::mailing {

// XOAUTH2: "user=" user ^A "auth=Bearer " token ^A ^A (before base64).
QByteArray xoauth2Response(const QString& user, const QString& token);
// OAUTHBEARER (RFC 7628 3.1): gs2 header "n,a=user," then host, port and auth key-value pairs.
QByteArray oauthBearerResponse(const QString& user, const QString& host, int port, const QString& token);
// The JSON error of a 334 challenge (RFC 7628 3.2.2; XOAUTH2 sends the same), decoded from
// base64; empty when the challenge holds none.
QString oauthChallengeError(const QString& challenge);

} // namespace varnelo::mailing
