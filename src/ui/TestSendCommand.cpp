#include "ui/TestSendCommand.h"

#include "mailing/TestSend.h"
#include "store/Job.h"

#include <QAction>
#include <QInputDialog>

using namespace Qt::StringLiterals;

namespace varnelo::ui {

const QString TestSendCommand::kCaption = u"Deneme Gönderimi"_s;
const QString TestSendCommand::kPrompt =
    u"Seçili rapor yalnızca bu adrese, konusu \"%1\" ile başlayarak gönderilecek:"_s;

TestSendCommand::TestSendCommand(app::Shell& shell, app::JobCommands& commands, QWidget* window)
    : QObject(window), m_shell(shell), m_commands(commands), m_window(window),
      m_action(new QAction(QIcon(u":/icons/test-send.svg"_s), kCaption, window)) {
    m_action->setObjectName(u"testSendAction"_s);
    m_action->setToolTip(u"Seçili raporu girdiğiniz bir adrese deneme olarak gönderir"_s);
    connect(m_action, &QAction::triggered, this, &TestSendCommand::run);
}

std::optional<QString> TestSendCommand::askAddress(const QString& last, QWidget* parent) {
    bool ok = false;
    const QString text = QInputDialog::getText(
        parent, kCaption, kPrompt.arg(mailing::kTestSubjectPrefix.trimmed()), QLineEdit::Normal, last, &ok);
    if (!ok) return std::nullopt;
    return text;
}

void TestSendCommand::run() {
    if (!m_commands.hasCurrentRow()) return;
    QString last;
    m_commands.execute([&] { last = mailing::lastTestAddress(m_shell); });
    const std::optional<QString> typed = addressRunner ? addressRunner(last) : askAddress(last, m_window);
    if (!typed) return;
    // The dialog ran the event loop: the row is read again for the send. No question about an
    // inactive job: trying one out before it is switched on is what this is for.
    m_commands.execute([&] {
        if (m_commands.hasCurrentRow()) mailing::sendTest(m_shell, store::readJob(m_shell.jobs()), *typed);
    });
}

} // namespace varnelo::ui
