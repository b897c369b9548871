#include "cli/Sending.h"

#include "mailing/MailSend.h"

namespace varnelo::cli {

void installSending(app::Shell& shell) { mailing::installSendJob(shell); }

} // namespace varnelo::cli
