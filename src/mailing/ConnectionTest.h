// "Bağlantıyı Sına": the SMTP settings tried step by step, nothing mailed. Each step ends with
// its own outcome, so the operator sees where a connection stops: the address, the TLS
// negotiation, the sign-in or the goodbye.
#pragma once

#include "mailing/SmtpClient.h"

#include <functional>
#include <QList>
#include <QString>

namespace varnelo::mailing {

enum class StepState { Ok, Failed, Skipped };

struct ConnectionStep {
    QString name;
    StepState state = StepState::Skipped;
    QString text; // the server's reply, the error or why the step was skipped
};

inline const QString kConnectStep = QStringLiteral("Bağlantı");
inline const QString kTlsStep = QStringLiteral("TLS");
inline const QString kLoginStep = QStringLiteral("Oturum açma");
inline const QString kQuitStep = QStringLiteral("Çıkış");

// The four step names in the order they run.
QStringList connectionStepNames();

// Runs the test on the calling thread with a client of its own and returns the four steps.
// "Bağlantı" is the TCP connection, the greeting and EHLO (and the TLS handshake in implicit
// mode); "TLS" the STARTTLS negotiation in explicit mode, or the negotiated session in implicit
// mode, skipped when TLS is off; "Oturum açma" skipped without a user name; "Çıkış" is QUIT.
// After a failed step the rest are skipped: the client still closes the connection politely.
// stepDone is called as each step ends, skipped ones included.
QList<ConnectionStep> runConnectionTest(const SmtpSettings& settings,
                                        const std::function<void(const ConnectionStep&)>& stepDone = {});

// "tamam", "başarısız", "atlandı".
QString stateText(StepState state);
// One line a step: "Bağlantı: tamam — 220 mail.example.com ESMTP".
QString stepLine(const ConnectionStep& step);

} // namespace varnelo::mailing
