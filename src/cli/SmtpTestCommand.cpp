#include "cli/SmtpTestCommand.h"

#include "cli/Options.h"
#include "cli/Session.h"
#include "mailing/ConnectionTest.h"
#include "mailing/MailSend.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace varnelo::cli {

QString SmtpTestCommand::description() const {
    return u"[--json]  try the SMTP settings: connect, TLS, sign in and quit, mailing nothing"_s;
}

int SmtpTestCommand::execute(const QStringList& arguments, Io io) {
    Options options(*this);
    options.parse(arguments);
    options.positional(0);

    Session session(options.dir(), io);
    if (!session.started()) return 1;
    const mailing::SmtpSettings settings = mailing::smtpSettingsFor(session.shell());
    const bool json = options.json();
    const QList<mailing::ConnectionStep> steps =
        mailing::runConnectionTest(settings, [&](const mailing::ConnectionStep& step) {
            // A slow server shows where it waits.
            if (!json) io.out << mailing::stepLine(step) << Qt::endl;
        });
    bool failed = false;
    QJsonArray rows;
    for (const mailing::ConnectionStep& step : steps) {
        failed = failed || step.state == mailing::StepState::Failed;
        rows.append(QJsonObject{
            {u"step"_s, step.name}, {u"state"_s, mailing::stateText(step.state)}, {u"text"_s, step.text}});
    }
    if (json) io.out << QString::fromUtf8(QJsonDocument(QJsonObject{{u"steps"_s, rows}}).toJson());
    return failed ? 1 : 0;
}

} // namespace varnelo::cli
