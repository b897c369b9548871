#include "mailing/ConnectionTest.h"

#include "common/Error.h"

using namespace Qt::StringLiterals;

namespace varnelo::mailing {

QStringList connectionStepNames() {
    return {kConnectStep, kTlsStep, kLoginStep, kQuitStep};
}

QList<ConnectionStep> runConnectionTest(const SmtpSettings& settings,
                                        const std::function<void(const ConnectionStep&)>& stepDone) {
    QList<ConnectionStep> steps;
    SmtpClient client(settings);
    bool failed = false;
    auto report = [&](const QString& name, StepState state, const QString& text) {
        steps.append({name, state, text});
        if (state == StepState::Failed) failed = true;
        if (stepDone) stepDone(steps.constLast());
    };
    // A step that raises fails with the operator's message; one after a failure does not run.
    // A step may still find it had nothing to do and set its state to Skipped.
    auto run = [&](const QString& name, const std::function<QString(StepState&)>& step) {
        if (failed) return report(name, StepState::Skipped, u"Önceki adım başarısız oldu"_s);
        StepState state = StepState::Ok;
        QString text;
        try {
            text = step(state);
        } catch (const Error& e) {
            return report(name, StepState::Failed, e.message());
        }
        report(name, state, text);
    };

    run(kConnectStep, [&](StepState&) {
        client.connectToServer();
        return client.greeting().lastLine;
    });
    if (!failed && settings.tls == TlsMode::None) {
        report(kTlsStep, StepState::Skipped, u"TLS kapalı"_s);
    } else {
        run(kTlsStep, [&](StepState&) {
            client.secure();
            return client.tlsDescription();
        });
    }
    if (!failed && settings.userName.isEmpty()) {
        report(kLoginStep, StepState::Skipped, u"Kullanıcı adı yok"_s);
    } else {
        run(kLoginStep, [&](StepState& state) {
            client.login();
            // Every accepted AUTH ends with 235 (RFC 4954 6); anything else: none was offered
            // that we speak, and the session goes on unauthenticated.
            if (client.lastReply().code == 235) return client.lastReply().lastLine;
            state = StepState::Skipped;
            return u"Sunucu oturum açma sunmuyor"_s;
        });
    }
    run(kQuitStep, [&](StepState&) { return client.quit().lastLine; });
    return steps;
}

QString stateText(StepState state) {
    switch (state) {
    case StepState::Ok:
        return u"tamam"_s;
    case StepState::Failed:
        return u"başarısız"_s;
    case StepState::Skipped:
        break;
    }
    return u"atlandı"_s;
}

QString stepLine(const ConnectionStep& step) {
    QString line = step.name + u": "_s + stateText(step.state);
    // Socket errors come as two lines; one step stays on one line.
    const QString text = QString(step.text).replace(u'\n', u' ').trimmed();
    if (!text.isEmpty()) line += u" — "_s + text;
    return line;
}

} // namespace varnelo::mailing
