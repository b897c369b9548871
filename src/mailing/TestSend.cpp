#include "mailing/TestSend.h"

#include "common/Error.h"
#include "mailing/Recipients.h"

using namespace Qt::StringLiterals;

namespace varnelo::mailing {

QString checkTestAddress(const QString& typed) {
    const QString text = typed.trimmed();
    QList<MailAddress> entries;
    try {
        entries = readAddressList(text);
    } catch (const InvalidAddress& e) {
        throw Error(u"Geçersiz adres: %1"_s.arg(e.entry()));
    }
    if (entries.isEmpty()) throw Error(u"Deneme gönderimi için bir e-posta adresi girin."_s);
    if (entries.size() > 1)
        throw Error(u"Deneme gönderimi tek bir adrese yapılır; yalnızca bir adres girin."_s);
    return text;
}

store::Job testSendJob(const store::Job& job, const QString& address) {
    store::Job test = job;
    test.recipients = address;
    test.cc.clear();
    test.bcc.clear();
    test.subject = job.subject.isEmpty() ? kTestSubjectPrefix.trimmed() : kTestSubjectPrefix + job.subject;
    return test;
}

void sendTest(app::Shell& shell, const store::Job& job, const QString& typed) {
    const QString address = checkTestAddress(typed);
    const app::JobRef ref = app::Shell::jobRef(job);
    const app::Attempt attempt = shell.beginAttempt(ref, app::SendKind::Test);
    shell.sendJob(testSendJob(job, address), [&shell, attempt, ref,
                                              address](const app::SendOutcome& outcome) {
        try {
            // The history row says where a test went: the job's own recipients did not get it.
            app::SendOutcome recorded = outcome;
            if (recorded.delivered)
                recorded.reply = u"%1: %2"_s.arg(address, outcome.reply);
            else if (!recorded.errors.isEmpty())
                recorded.errors.first() = u"%1: %2"_s.arg(address, outcome.errors.first());
            shell.finishAttempt(attempt, recorded);
            if (outcome.delivered) shell.setStatusText(shell.statusText() + u" - Deneme: "_s + address);
        } catch (const Error& e) {
            shell.showError(e.message());
        }
        if (!outcome.delivered)
            shell.prompter().showEngineErrors(
                QStringList{u"\"%1\" için deneme gönderimi yapılamadı."_s.arg(ref.name)} + outcome.errors);
    });
    // After the send has started: a settings file that cannot be written must not stop it.
    shell.writeSetting(kTestAddressSection, kTestAddressKey, address);
}

QString lastTestAddress(const app::Shell& shell) {
    return shell.readSetting(kTestAddressSection, kTestAddressKey);
}

} // namespace varnelo::mailing
