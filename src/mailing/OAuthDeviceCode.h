// The sign-in for a machine without a browser: the device authorization grant (RFC 8628). The
// user opens the provider's address on any other device and types the code shown here, while
// this side polls the token endpoint for the refresh token.
#pragma once

#include "mailing/OAuthToken.h"

#include <functional>

namespace varnelo::mailing {

struct DeviceCode {
    QString deviceCode;
    QString userCode;
    QUrl verificationUrl;         // where the user goes
    QUrl verificationUrlComplete; // the same with the code filled in; may be empty
    int intervalSecs = 5;
    qint64 expiresInSecs = 900;
};

// Asks the configured device authorization endpoint for a code. Raises Error without an endpoint,
// with the provider's error, or with an answer that lacks a field the grant needs.
DeviceCode requestDeviceCode(const OAuthConfig& config, const QList<QSslCertificate>& extraCa, int timeoutMs);

FormFields deviceTokenForm(const OAuthConfig& config, const QString& deviceCode);

// Polls the token endpoint at the provider's pace until the user has signed in (the answer), refused
// or let the code expire (Error). wait(ms) sleeps between polls; it may raise to stop the sign-in.
TokenReply pollDeviceToken(const OAuthConfig& config, const DeviceCode& code,
                           const QList<QSslCertificate>& extraCa, int timeoutMs,
                           const std::function<void(int ms)>& wait);

} // namespace varnelo::mailing
