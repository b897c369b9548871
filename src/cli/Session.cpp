#include "cli/Session.h"

#include "common/Error.h"
#include "common/RunFolders.h"
#include "mailing/MailSend.h"
#include "report/job/TempFolder.h"
#include "store/Tables.h"

using namespace Qt::StringLiterals;

namespace varnelo::cli {

void removeLeftovers(const app::Shell& shell) {
    const app::Folders& folders = shell.folders();
    QString temp;
    try {
        temp = report::privateTempFolder();
    } catch (const Error&) {
        // A temporary folder that is not ours stays untouched; the sends will say why.
    }
    removeRunLeftovers({folders.dataDir + store::kJobFileName, folders.dataDir + store::kHistoryFileName,
                        folders.settingsFile},
                       temp);
}

Session::Session(const QString& dirOption, Io io, Sending sending)
    : m_prompter(io.err), m_shell(Command::folders(dirOption), m_prompter) {
    removeLeftovers(m_shell);
    if (sending == Sending::On) mailing::installSendJob(m_shell);
    m_shell.startUp();
    m_started = !m_prompter.errorShown();
}

} // namespace varnelo::cli
