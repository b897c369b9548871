#include "mailing/OAuthDeviceCode.h"

#include <algorithm>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

using namespace Qt::StringLiterals;

namespace varnelo::mailing {

namespace {

const QString kFailed = u"Cihaz koduyla oturum açılamadı: "_s;

// Some providers send numbers as strings.
qint64 numberOf(const QJsonValue& value, qint64 fallback) {
    if (value.isDouble()) return qint64(value.toDouble());
    bool ok = false;
    const qint64 n = value.toString().toLongLong(&ok);
    return ok ? n : fallback;
}

DeviceCode readDeviceCode(QNetworkReply& reply) {
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonObject json = QJsonDocument::fromJson(reply.readAll()).object();
    if (const QString error = json.value(u"error"_s).toString(); !error.isEmpty()) {
        const QString description = json.value(u"error_description"_s).toString().trimmed();
        throw TokenError(error,
                         kFailed + error + (description.isEmpty() ? QString() : u": "_s + description));
    }
    if (status == 0 || reply.error() != QNetworkReply::NoError)
        throw Error(kFailed + (status != 0 ? u"HTTP %1"_s.arg(status) : reply.errorString()));
    DeviceCode code;
    code.deviceCode = json.value(u"device_code"_s).toString();
    code.userCode = json.value(u"user_code"_s).toString();
    // RFC 8628 spells it verification_uri; Google answers verification_url.
    code.verificationUrl =
        QUrl(json.value(u"verification_uri"_s).toString(json.value(u"verification_url"_s).toString()));
    code.verificationUrlComplete = QUrl(json.value(u"verification_uri_complete"_s).toString());
    code.intervalSecs = int(std::clamp<qint64>(numberOf(json.value(u"interval"_s), 5), 1, 60));
    code.expiresInSecs = numberOf(json.value(u"expires_in"_s), 900);
    if (code.deviceCode.isEmpty() || code.userCode.isEmpty() || !code.verificationUrl.isValid() ||
        code.verificationUrl.isEmpty())
        throw Error(kFailed + u"sağlayıcının yanıtında device_code, user_code ya da verification_uri yok"_s);
    return code;
}

} // namespace

DeviceCode requestDeviceCode(const OAuthConfig& config, const QList<QSslCertificate>& extraCa,
                             int timeoutMs) {
    if (config.deviceUrl.isEmpty())
        throw Error(u"OAuth 2.0: sağlayıcının cihaz kodu adresi (OAuthDeviceUrl) yok"_s);
    if (config.clientId.isEmpty()) throw Error(u"OAuth 2.0: istemci kimliği (OAuthClientId) boş"_s);
    FormFields form{{u"client_id"_s, config.clientId}};
    if (!config.scope.isEmpty()) form.append({u"scope"_s, config.scope});
    DeviceCode code;
    postForm(config.deviceUrl, form, extraCa, timeoutMs,
             [&](QNetworkReply& reply) { code = readDeviceCode(reply); });
    return code;
}

FormFields deviceTokenForm(const OAuthConfig& config, const QString& deviceCode) {
    FormFields form{{u"grant_type"_s, u"urn:ietf:params:oauth:grant-type:device_code"_s},
                    {u"device_code"_s, deviceCode},
                    {u"client_id"_s, config.clientId}};
    // Google's clients for limited-input devices have a secret and must send it.
    if (!config.clientSecret.isEmpty()) form.append({u"client_secret"_s, config.clientSecret});
    return form;
}

TokenReply pollDeviceToken(const OAuthConfig& config, const DeviceCode& code,
                           const QList<QSslCertificate>& extraCa, int timeoutMs,
                           const std::function<void(int ms)>& wait) {
    const QDeadlineTimer expiry(code.expiresInSecs * 1000);
    int interval = code.intervalSecs;
    for (;;) {
        wait(interval * 1000);
        if (expiry.hasExpired())
            throw Error(kFailed + u"kodun süresi doldu; oturum açmayı yeniden başlatın."_s);
        try {
            return postTokenRequest(config.tokenUrl, deviceTokenForm(config, code.deviceCode), extraCa,
                                    timeoutMs);
        } catch (const TokenError& e) {
            // RFC 8628 3.5: the user is not done yet, or asks us to poll less often.
            if (e.code() == u"authorization_pending"_s) continue;
            if (e.code() == u"slow_down"_s) {
                interval += 5;
                continue;
            }
            throw;
        }
    }
}

} // namespace varnelo::mailing
