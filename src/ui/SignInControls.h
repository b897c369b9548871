// The sign-in part of the ribbon's mail server group: the kind ("Parola" or "OAuth 2.0"), the
// OAuth settings and "Bağlantıyı Sına".
#pragma once

#include "mailing/MailSend.h"
#include "ui/ConnectionTestDialog.h"

#include <functional>
#include <memory>
#include <QPointer>
#include <QWidget>

class QComboBox;
class QPushButton;

namespace varnelo::app {
class Shell;
}
namespace varnelo::mailing {
class OAuthSignIn;
}

namespace varnelo::ui {

class OAuthDialog;

class SignInControls : public QWidget {
    Q_OBJECT
public:
    explicit SignInControls(app::Shell& shell, QWidget* parent = nullptr);
    ~SignInControls() override;

    // The kind from the settings after start-up; this is not an operator change.
    void load();
    bool oauth() const;

    QComboBox* kindCombo() const { return m_kind; }
    QPushButton* oauthButton() const { return m_oauth; }
    QPushButton* testButton() const { return m_test; }
    // The dialog of the last "Bağlantıyı Sına", while it is open.
    ConnectionTestDialog* testDialog() const { return m_testDialog; }

    // The interactive sign-in the OAuth dialog's "Oturum Aç" runs; by default the browser
    // signs in and the refresh token is stored.
    std::function<void()> oauthSignIn;
    // How the OAuth dialog is shown; tests replace it. Unset: modally.
    std::function<void(OAuthDialog&)> oauthDialogRunner;
    // Time-outs and extra CA certificates for the connection test.
    mailing::SendOptions sendOptions;

signals:
    void kindChanged(bool oauth);
    // A browser sign-in ended; an open OAuth dialog shows the new state.
    void signInFinished(bool ok);

private:
    void openOAuthDialog();
    void openTestDialog();
    void signInWithBrowser();

    app::Shell& m_shell;
    QComboBox* m_kind;
    QPushButton* m_oauth;
    QPushButton* m_test;
    QPointer<ConnectionTestDialog> m_testDialog;
    std::unique_ptr<mailing::OAuthSignIn> m_signIn;
};

} // namespace varnelo::ui
