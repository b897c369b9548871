// The OAuth 2.0 sign-in settings of the SMTP server: provider, the app registration's client,
// the mailbox to send as, scope and grant. Kaydet writes them through the shell (the client
// secret protected, as the password); Vazgeç writes nothing.
#pragma once

#include "mailing/OAuthSettings.h"

#include <functional>
#include <QDialog>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace varnelo::app {
class Shell;
}

namespace varnelo::ui {

class OAuthDialog : public QDialog {
    Q_OBJECT
public:
    // signIn runs the interactive sign-in ("Oturum Aç"); without one the button stays disabled.
    OAuthDialog(app::Shell& shell, std::function<void()> signIn, QWidget* parent = nullptr);

    QComboBox* providerCombo() const { return m_provider; }
    QComboBox* grantCombo() const { return m_grant; }
    QLineEdit* edit(const QString& objectName) const; // "tenant", "clientId", "clientSecret", ...
    QPushButton* signInButton() const { return m_signIn; }
    QDialogButtonBox* buttons() const { return m_buttons; }

    // Writes every field to the settings; raises what the settings file raises.
    void save();
    // Kaydet: saves and closes; a refused write is shown and the dialog stays open.
    void accept() override;
    // Shows the sign-in state the settings hold now; a sign-in that finished calls it.
    void refreshSignInState() { updateState(); }

private:
    QLineEdit* addEdit(const QString& objectName);
    void load();
    mailing::OAuthProvider provider() const;
    mailing::OAuthGrant grant() const;
    // The scope the chosen provider's grant asks for; empty for "other", whose scope the
    // operator knows.
    QString defaultScope() const;
    void providerChanged();
    void updateUrls();
    void updateState();

    app::Shell& m_shell;
    std::function<void()> m_signInHook;
    QComboBox* m_provider;
    QComboBox* m_grant;
    QLineEdit* m_tenant;
    QLineEdit* m_clientId;
    QLineEdit* m_clientSecret;
    QLineEdit* m_mailbox;
    QLineEdit* m_scope;
    QLineEdit* m_tokenUrl;
    QLineEdit* m_authorizeUrl;
    QLabel* m_tenantLabel;
    QLabel* m_signInState;
    QPushButton* m_signIn;
    QDialogButtonBox* m_buttons;
};

} // namespace varnelo::ui
