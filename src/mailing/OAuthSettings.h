// The OAuth 2.0 sign-in settings of [MailSettings] ("Auth", "OAuth*"), their endpoints and scopes
// per provider, and how a send signs in with them.
#pragma once

#include "mailing/MailSend.h"
#include "mailing/SmtpClient.h"

#include <QString>
#include <QUrl>

namespace varnelo::mailing {

enum class OAuthProvider { Microsoft, Google, Other };
enum class OAuthGrant { ClientCredentials, AuthorizationCode };

struct OAuthConfig {
    OAuthProvider provider = OAuthProvider::Microsoft;
    OAuthGrant grant = OAuthGrant::ClientCredentials;
    QString tenant; // Microsoft only; "organizations" when empty for an interactive sign-in
    QString clientId;
    QString clientSecret;
    QString mailbox; // the address mail goes out as, and the SASL user
    QString scope;   // as stored, else the provider's default
    QUrl tokenUrl;
    QUrl authorizeUrl; // empty for a client-credentials setup of "other"
    QUrl deviceUrl;    // the device authorization endpoint (RFC 8628); empty when there is none
    QString refreshToken;
};

// "Auth" is 1: sends sign in with OAuth 2.0 instead of the password.
bool usesOAuth(const app::Shell& shell);

QString defaultOAuthScope(OAuthProvider provider, OAuthGrant grant);

// The provider and the grant as the settings spell them ("microsoft", "google", "other"; "client",
// "code"). Empty text is Microsoft, and the provider's usual grant; other text raises Error.
OAuthProvider oauthProviderOf(const QString& text);
OAuthGrant oauthGrantOf(const QString& text, OAuthProvider provider);

struct OAuthEndpoints {
    QUrl token;
    QUrl authorize;
    QUrl device;
};
// Microsoft's addresses for the tenant ("organizations" for an interactive sign-in without one)
// and Google's; none for Other, whose addresses the operator types.
OAuthEndpoints providerEndpoints(OAuthProvider provider, OAuthGrant grant, const QString& tenant);

// Reads the OAuth keys, fills in the provider's endpoints and scope. Raises Error naming the
// setting that is unusable: an unknown provider or grant, a bad tenant, a token or authorize
// URL (token, authorize, device) that is not https (the client secret and the code must never travel in
// clear).
OAuthConfig readOAuthConfig(const app::Shell& shell);

// For Auth=1 (after smtp.extraCaCertificates is set, which the token endpoint is trusted with too):
// userName becomes the mailbox and accessToken a source of tokens for it (cached,
// fetched or refreshed at send time; a rotated refresh token is written back through the shell).
// A setting that cannot be used raises when the token is asked for, so the send fails with it.
// Reads the settings file: call it on the shell's thread.
void applySignIn(SmtpSettings& smtp, const app::Shell& shell, const SendOptions& options);

} // namespace varnelo::mailing
