// The main window's "Deneme Gönderimi": asks for an address, defaulting to the last one, and
// test-sends the current job there through mailing::sendTest.
#pragma once

#include "app/JobCommands.h"
#include "app/Shell.h"

#include <functional>
#include <optional>
#include <QObject>

class QAction;
class QWidget;

namespace varnelo::ui {

class TestSendCommand : public QObject {
    Q_OBJECT
public:
    static const QString kCaption;
    static const QString kPrompt;

    // The action belongs to `window`, which also parents the address dialog.
    TestSendCommand(app::Shell& shell, app::JobCommands& commands, QWidget* window);

    QAction* action() const { return m_action; }

    // Asks for the address; nullopt when the operator cancels. Tests replace it.
    std::function<std::optional<QString>(const QString& last)> addressRunner;
    static std::optional<QString> askAddress(const QString& last, QWidget* parent);

    void run();

private:
    app::Shell& m_shell;
    app::JobCommands& m_commands;
    QWidget* m_window;
    QAction* m_action;
};

} // namespace varnelo::ui
