// "Deneme Gönderimi": a job's report mailed once to an address the operator types, to see what
// the job's readers would get before it goes to them. The job's form, sender and report are
// kept; its recipients, copies and blind copies are not. The history records it as a test, and
// the scheduler's marks and retries never hear of it.
#pragma once

#include "app/Shell.h"

namespace varnelo::mailing {

inline const QString kTestSubjectPrefix = QStringLiteral("[Deneme] ");
// Where the last accepted address is kept as the next default.
inline const QString kTestAddressSection = QStringLiteral("Arayuz");
inline const QString kTestAddressKey = QStringLiteral("DenemeAdresi");

// The typed text, trimmed, when it holds exactly one plausible address (a display name may
// come with it); raises the operator's message otherwise.
QString checkTestAddress(const QString& typed);

// The job as a test send mails it: `address` its only recipient, no copies, the subject
// prefixed.
store::Job testSendJob(const store::Job& job, const QString& address);

// Checks the address (nothing is sent when it is refused), sends through shell.sendJob, records
// the attempt with SendKind::Test when it ends and shows a failure as "Şimdi Gönder" does. The
// address is remembered for lastTestAddress. The shell must outlive the send.
void sendTest(app::Shell& shell, const store::Job& job, const QString& typed);

// The address the last test send went to; empty before the first.
QString lastTestAddress(const app::Shell& shell);

} // namespace varnelo::mailing
