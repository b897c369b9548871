#include "ui/SignInControls.h"

#include "app/Shell.h"
#include "common/Error.h"
#include "mailing/OAuthSignIn.h"
#include "ui/ConnectionTestDialog.h"
#include "ui/OAuthDialog.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace varnelo::ui {

SignInControls::SignInControls(app::Shell& shell, QWidget* parent) : QWidget(parent), m_shell(shell) {
    m_kind = new QComboBox;
    m_kind->setObjectName(u"authKind"_s);
    m_kind->addItem(u"Parola"_s, 0);
    m_kind->addItem(u"OAuth 2.0"_s, 1);
    // The ribbon is narrow: the choice speaks for itself, its name is in the tool tip.
    m_kind->setToolTip(u"Oturum açma türü"_s);
    m_oauth = new QPushButton(u"OAuth…"_s);
    m_oauth->setToolTip(u"OAuth 2.0 ayarları"_s);
    m_oauth->setObjectName(u"oauthSettings"_s);
    m_test = new QPushButton(u"Bağlantıyı Sına"_s);
    m_test->setObjectName(u"connectionTest"_s);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(3);
    grid->addWidget(m_kind, 0, 0);
    grid->addWidget(m_oauth, 1, 0);
    grid->addWidget(m_test, 2, 0);
    m_oauth->setEnabled(false);

    // Only the operator's choice writes the key; loading it does not.
    connect(m_kind, &QComboBox::activated, this, [this] {
        try {
            m_shell.writeSetting(u"MailSettings"_s, u"Auth"_s, m_kind->currentData().toString());
        } catch (const Error& e) {
            m_shell.showError(e.message());
        }
    });
    connect(m_kind, &QComboBox::currentIndexChanged, this, [this] {
        m_oauth->setEnabled(oauth());
        emit kindChanged(oauth());
    });
    connect(m_oauth, &QPushButton::clicked, this, &SignInControls::openOAuthDialog);
    connect(m_test, &QPushButton::clicked, this, &SignInControls::openTestDialog);
    oauthSignIn = [this] { signInWithBrowser(); };
}

SignInControls::~SignInControls() = default;

void SignInControls::signInWithBrowser() {
    QList<QSslCertificate> trusted;
    try {
        trusted = mailing::trustedCertificatesFor(m_shell, sendOptions);
    } catch (const Error& e) {
        m_shell.showError(e.message());
        return;
    }
    // A second press starts over: the first browser tab's code would no longer match.
    m_signIn = std::make_unique<mailing::OAuthSignIn>(
        m_shell, [](const QUrl& url) { QDesktopServices::openUrl(url); }, trusted);
    connect(m_signIn.get(), &mailing::OAuthSignIn::finished, this, [this](bool ok, const QString& message) {
        emit signInFinished(ok); // before the box, which waits for the operator
        if (ok)
            QMessageBox::information(window(), u"OAuth 2.0"_s, u"Oturum açıldı."_s);
        else
            m_shell.showError(message);
    });
    m_signIn->start();
}

void SignInControls::load() {
    // 0, missing or anything unknown is the password.
    const bool useOAuth = m_shell.readSetting(u"MailSettings"_s, u"Auth"_s).trimmed() == u"1"_s;
    m_kind->setCurrentIndex(useOAuth ? 1 : 0);
}

bool SignInControls::oauth() const {
    return m_kind->currentData().toInt() == 1;
}

void SignInControls::openOAuthDialog() {
    OAuthDialog dialog(m_shell, oauthSignIn, window());
    // The browser's sign-in ends while the dialog is open.
    connect(this, &SignInControls::signInFinished, &dialog, &OAuthDialog::refreshSignInState);
    if (oauthDialogRunner)
        oauthDialogRunner(dialog);
    else
        dialog.exec();
}

void SignInControls::openTestDialog() {
    mailing::SmtpSettings settings;
    try {
        settings = mailing::smtpSettingsFor(m_shell, sendOptions);
    } catch (const Error& e) {
        m_shell.showError(e.message());
        return;
    }
    // One dialog at a time; a second click while it runs only brings it forward.
    if (!m_testDialog) {
        m_testDialog = new ConnectionTestDialog(window());
        m_testDialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_testDialog->start(settings);
    m_testDialog->show();
    m_testDialog->raise();
    m_testDialog->activateWindow();
}

} // namespace varnelo::ui
