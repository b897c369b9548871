#include "mailing/OAuthSettings.h"

#include "common/Error.h"
#include "mailing/OAuthToken.h"

#include <memory>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace varnelo::mailing {

namespace {

const QString kSection = u"MailSettings"_s;

bool same(const QString& a, QLatin1StringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QUrl httpsUrl(const QString& text, const QString& key) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw Error(u"OAuth 2.0: %1 geçerli bir adres değil: %2"_s.arg(key, text));
    // The secret and the code go to these addresses: never in clear.
    if (url.scheme() != "https"_L1)
        throw Error(u"OAuth 2.0: %1 https ile başlamalı: %2"_s.arg(key, url.toString()));
    return url;
}

} // namespace

bool usesOAuth(const app::Shell& shell) {
    return shell.readSetting(kSection, u"Auth"_s).trimmed() == u"1"_s;
}

QString defaultOAuthScope(OAuthProvider provider, OAuthGrant grant) {
    switch (provider) {
    case OAuthProvider::Microsoft:
        return grant == OAuthGrant::ClientCredentials
                   ? u"https://outlook.office365.com/.default"_s
                   : u"https://outlook.office.com/SMTP.Send offline_access"_s;
    case OAuthProvider::Google:
        return u"https://mail.google.com/"_s;
    case OAuthProvider::Other:
        break;
    }
    return {};
}

OAuthProvider oauthProviderOf(const QString& text) {
    if (text.isEmpty() || same(text, "microsoft"_L1)) return OAuthProvider::Microsoft;
    if (same(text, "google"_L1)) return OAuthProvider::Google;
    if (same(text, "other"_L1)) return OAuthProvider::Other;
    throw Error(u"OAuth 2.0: bilinmeyen sağlayıcı \"%1\" (microsoft, google ya da other)"_s.arg(text));
}

OAuthGrant oauthGrantOf(const QString& text, OAuthProvider provider) {
    // Google gives no client-credentials tokens for mail: its default is the interactive grant.
    if (text.isEmpty())
        return provider == OAuthProvider::Google ? OAuthGrant::AuthorizationCode
                                                 : OAuthGrant::ClientCredentials;
    if (same(text, "client"_L1)) return OAuthGrant::ClientCredentials;
    if (same(text, "code"_L1)) return OAuthGrant::AuthorizationCode;
    throw Error(u"OAuth 2.0: bilinmeyen yetki türü \"%1\" (client ya da code)"_s.arg(text));
}

OAuthEndpoints providerEndpoints(OAuthProvider provider, OAuthGrant grant, const QString& tenant) {
    switch (provider) {
    case OAuthProvider::Microsoft: {
        // An application token is issued by one tenant only; a person may sign in from any.
        const QString issuer =
            tenant.isEmpty() && grant == OAuthGrant::AuthorizationCode ? u"organizations"_s : tenant;
        if (issuer.isEmpty()) return {};
        const QString base = u"https://login.microsoftonline.com/"_s + issuer + u"/oauth2/v2.0/"_s;
        return {QUrl(base + u"token"_s), QUrl(base + u"authorize"_s), QUrl(base + u"devicecode"_s)};
    }
    case OAuthProvider::Google:
        return {QUrl(u"https://oauth2.googleapis.com/token"_s),
                QUrl(u"https://accounts.google.com/o/oauth2/v2/auth"_s),
                QUrl(u"https://oauth2.googleapis.com/device/code"_s)};
    case OAuthProvider::Other:
        break;
    }
    return {};
}

OAuthConfig readOAuthConfig(const app::Shell& shell) {
    auto read = [&](const QString& key) { return shell.readSetting(kSection, key).trimmed(); };
    OAuthConfig config;
    config.provider = oauthProviderOf(read(u"OAuthProvider"_s));
    config.grant = oauthGrantOf(read(u"OAuthGrant"_s), config.provider);
    config.clientId = read(u"OAuthClientId"_s);
    config.clientSecret = read(u"OAuthClientSecret"_s);
    config.mailbox = read(u"OAuthMailbox"_s);
    config.refreshToken = read(u"OAuthRefreshToken"_s);
    config.scope = read(u"OAuthScope"_s);
    if (config.scope.isEmpty()) config.scope = defaultOAuthScope(config.provider, config.grant);

    if (config.provider == OAuthProvider::Microsoft) {
        config.tenant = read(u"OAuthTenant"_s);
        // A tenant id, a domain name, or one of "organizations", "common", "consumers".
        static const QRegularExpression tenantText(u"^[A-Za-z0-9][A-Za-z0-9.-]*$"_s);
        if (!config.tenant.isEmpty() && !tenantText.match(config.tenant).hasMatch())
            throw Error(u"OAuth 2.0: geçersiz kiracı (tenant) \"%1\""_s.arg(config.tenant));
    }
    if (config.provider == OAuthProvider::Other) {
        const QString token = read(u"OAuthTokenUrl"_s);
        if (!token.isEmpty()) config.tokenUrl = httpsUrl(token, u"OAuthTokenUrl"_s);
        const QString authorize = read(u"OAuthAuthorizeUrl"_s);
        if (!authorize.isEmpty()) config.authorizeUrl = httpsUrl(authorize, u"OAuthAuthorizeUrl"_s);
        const QString device = read(u"OAuthDeviceUrl"_s);
        if (!device.isEmpty()) config.deviceUrl = httpsUrl(device, u"OAuthDeviceUrl"_s);
    } else {
        const OAuthEndpoints endpoints = providerEndpoints(config.provider, config.grant, config.tenant);
        config.tokenUrl = endpoints.token;
        config.authorizeUrl = endpoints.authorize;
        config.deviceUrl = endpoints.device;
    }
    return config;
}

namespace {

// What a send needs of the settings; the message names the setting to fill in.
void checkForSend(const OAuthConfig& config) {
    if (config.mailbox.isEmpty()) throw Error(u"OAuth 2.0: gönderen posta kutusu (OAuthMailbox) boş"_s);
    if (config.clientId.isEmpty()) throw Error(u"OAuth 2.0: istemci kimliği (OAuthClientId) boş"_s);
    if (config.grant == OAuthGrant::ClientCredentials && config.provider == OAuthProvider::Microsoft &&
        config.tenant.isEmpty())
        throw Error(u"OAuth 2.0: uygulama izniyle gönderim için kiracı (OAuthTenant) gerekli"_s);
    if (config.tokenUrl.isEmpty()) throw Error(u"OAuth 2.0: belirteç adresi (OAuthTokenUrl) boş"_s);
    if (config.grant == OAuthGrant::ClientCredentials) {
        if (config.clientSecret.isEmpty())
            throw Error(u"OAuth 2.0: istemci gizli anahtarı (OAuthClientSecret) boş"_s);
    } else if (config.refreshToken.isEmpty()) {
        throw Error(u"OAuth 2.0: henüz oturum açılmadı; SMTP ayarlarında \"Oturum Aç\" ile oturum açın"_s);
    }
}

} // namespace

void applySignIn(SmtpSettings& smtp, const app::Shell& shell, const SendOptions& options) {
    if (!usesOAuth(shell)) return;
    smtp.password.clear();
    smtp.userName = shell.readSetting(kSection, u"OAuthMailbox"_s).trimmed();
    try {
        OAuthConfig config = readOAuthConfig(shell);
        checkForSend(config);
        // Both run on the sending thread. The shell reads the file afresh each time, and writes
        // under the directory lock, which serialises threads and programs alike; neither touches
        // anything else of the shell a sending thread could race with.
        OAuthTokenSource::RefreshTokenStore store;
        store.load = [&shell] { return shell.readSetting(kSection, u"OAuthRefreshToken"_s).trimmed(); };
        store.store = [&shell](const QString& token) {
            shell.writeSetting(kSection, u"OAuthRefreshToken"_s, token);
        };
        store.folder = shell.dataDir();
        auto source = std::make_shared<OAuthTokenSource>(std::move(config), smtp.extraCaCertificates,
                                                         options.replyTimeoutMs, std::move(store));
        smtp.accessToken = [source] { return source->accessToken(); };
        smtp.refusedToken = [source](const QString& token) { source->forget(token); };
    } catch (const Error& e) {
        // Still a sign-in: the send fails at AUTH with the reason and never tries a password.
        smtp.accessToken = [message = e.message()]() -> QString { throw Error(message); };
    }
}

} // namespace varnelo::mailing
