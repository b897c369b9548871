#include "cli/Session.h"

#include "mailing/MailSend.h"

namespace varnelo::cli {

Session::Session(const QString& dirOption, Io io, Sending sending)
    : m_prompter(io.err), m_shell(Command::folders(dirOption), m_prompter) {
    if (sending == Sending::On) mailing::installSendJob(m_shell);
    m_shell.startUp();
    m_started = !m_prompter.errorShown();
}

} // namespace varnelo::cli
