// The OAuth 2.0 settings dialog: what provider and grant fill in, what Kaydet writes (the client
// secret protected) and that Vazgeç writes nothing.
#include "ui/OAuthDialog.h"

#include "app/Shell.h"
#include "support/Recorder.h"
#include "support/TempDir.h"
#include "ui/SignInControls.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace varnelo;
using varnelo::ui::OAuthDialog;

namespace {

class OAuthDialogTest : public ::testing::Test {
protected:
    void SetUp() override { shell = makeShell(); }

    std::unique_ptr<app::Shell> makeShell() {
        app::Shell::Options options;
        options.keyPath = dir.file(u"secret.key"_s);
        options.clock = &clock;
        return std::make_unique<app::Shell>(dir.path(), prompter, options);
    }

    // As the operator picks an entry: the current index and the activation that follows it.
    static void choose(QComboBox* combo, const QString& data) {
        const int index = combo->findData(data);
        ASSERT_GE(index, 0) << data.toStdString();
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }

    test::TempDir dir;
    test::FixedClock clock;
    test::RecordingPrompter prompter;
    std::unique_ptr<app::Shell> shell;
};

TEST_F(OAuthDialogTest, ProviderAndGrantFillScopeAndEndpoints) {
    OAuthDialog dialog(*shell, {});
    QLineEdit* scope = dialog.edit(u"scope"_s);
    QLineEdit* token = dialog.edit(u"tokenUrl"_s);
    QLineEdit* authorize = dialog.edit(u"authorizeUrl"_s);
    // Nothing saved yet: Microsoft 365 with the application permission.
    EXPECT_EQ(dialog.providerCombo()->currentData(), u"microsoft"_s);
    EXPECT_EQ(dialog.grantCombo()->currentData(), u"client"_s);
    EXPECT_EQ(scope->text(), u"https://outlook.office365.com/.default"_s);
    EXPECT_TRUE(dialog.signInButton()->isHidden());

    dialog.edit(u"tenant"_s)->setText(u"contoso.onmicrosoft.com"_s);
    EXPECT_EQ(token->text(),
              u"https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token"_s);
    EXPECT_EQ(authorize->text(),
              u"https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/authorize"_s);
    EXPECT_TRUE(token->isReadOnly());

    choose(dialog.grantCombo(), u"code"_s);
    EXPECT_EQ(scope->text(), u"https://outlook.office.com/SMTP.Send offline_access"_s);
    EXPECT_FALSE(dialog.signInButton()->isHidden());
    EXPECT_FALSE(dialog.signInButton()->isEnabled()); // no sign-in wired

    choose(dialog.providerCombo(), u"google"_s);
    EXPECT_EQ(scope->text(), u"https://mail.google.com/"_s);
    EXPECT_EQ(token->text(), u"https://oauth2.googleapis.com/token"_s);
    EXPECT_EQ(authorize->text(), u"https://accounts.google.com/o/oauth2/v2/auth"_s);
    EXPECT_TRUE(dialog.edit(u"tenant"_s)->isHidden());

    // Diğer: the operator's own endpoints; the scope typed last stays.
    scope->setText(u"smtp.send"_s);
    choose(dialog.providerCombo(), u"other"_s);
    EXPECT_EQ(scope->text(), u"smtp.send"_s);
    EXPECT_TRUE(token->text().isEmpty());
    EXPECT_TRUE(authorize->text().isEmpty());
    EXPECT_FALSE(token->isReadOnly());

    // Back to Microsoft with the application permission: its scope again.
    choose(dialog.providerCombo(), u"microsoft"_s);
    choose(dialog.grantCombo(), u"client"_s);
    EXPECT_EQ(scope->text(), u"https://outlook.office365.com/.default"_s);
    EXPECT_FALSE(dialog.edit(u"tenant"_s)->isHidden());
}

TEST_F(OAuthDialogTest, SaveWritesTheKeysWithTheSecretProtected) {
    {
        OAuthDialog dialog(*shell, {});
        choose(dialog.providerCombo(), u"other"_s);
        choose(dialog.grantCombo(), u"code"_s);
        dialog.edit(u"clientId"_s)->setText(u" istemci-42 "_s);
        dialog.edit(u"clientSecret"_s)->setText(u"çok-gizli-değer"_s);
        dialog.edit(u"mailbox"_s)->setText(u"rapor@firma.com.tr"_s);
        dialog.edit(u"scope"_s)->setText(u"smtp.send offline"_s);
        dialog.edit(u"tokenUrl"_s)->setText(u"https://idp.firma.com.tr/token"_s);
        dialog.edit(u"authorizeUrl"_s)->setText(u"https://idp.firma.com.tr/auth"_s);
        EXPECT_EQ(dialog.edit(u"clientSecret"_s)->echoMode(), QLineEdit::Password);
        dialog.buttons()->button(QDialogButtonBox::Save)->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    const QString ini = QString::fromUtf8(dir.read(u"Varnelo.ini"_s));
    for (const QString& line :
         {u"OAuthProvider=other"_s, u"OAuthGrant=code"_s, u"OAuthClientId=istemci-42"_s,
          u"OAuthMailbox=rapor@firma.com.tr"_s, u"OAuthTokenUrl=https://idp.firma.com.tr/token"_s,
          u"OAuthAuthorizeUrl=https://idp.firma.com.tr/auth"_s, u"OAuthClientSecret=enc1:"_s})
        EXPECT_TRUE(ini.contains(line)) << line.toStdString() << "\n" << ini.toStdString();
    EXPECT_FALSE(ini.contains(u"gizli"_s)) << ini.toStdString();

    // A new program reads back what was saved, the secret in clear for itself.
    shell = makeShell();
    EXPECT_EQ(shell->readSetting(u"MailSettings"_s, u"OAuthClientSecret"_s), u"çok-gizli-değer"_s);
    OAuthDialog again(*shell, {});
    EXPECT_EQ(again.providerCombo()->currentData(), u"other"_s);
    EXPECT_EQ(again.grantCombo()->currentData(), u"code"_s);
    EXPECT_EQ(again.edit(u"scope"_s)->text(), u"smtp.send offline"_s);
    EXPECT_EQ(again.edit(u"clientSecret"_s)->text(), u"çok-gizli-değer"_s);
    EXPECT_EQ(again.edit(u"tokenUrl"_s)->text(), u"https://idp.firma.com.tr/token"_s);
}

TEST_F(OAuthDialogTest, CancelWritesNothing) {
    dir.write(u"Varnelo.ini"_s, "[MailSettings]\nHost=smtp.office365.com\n");
    OAuthDialog dialog(*shell, {});
    choose(dialog.providerCombo(), u"google"_s);
    dialog.edit(u"clientId"_s)->setText(u"x"_s);
    dialog.edit(u"clientSecret"_s)->setText(u"y"_s);
    dialog.buttons()->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dir.read(u"Varnelo.ini"_s), QByteArray("[MailSettings]\nHost=smtp.office365.com\n"));
}

// The sign-in reads the client from the settings, so what is on screen is saved before it runs.
TEST_F(OAuthDialogTest, SignInSavesFirstThenRunsTheHook) {
    QString idAtSignIn;
    OAuthDialog dialog(*shell,
                       [&] { idAtSignIn = shell->readSetting(u"MailSettings"_s, u"OAuthClientId"_s); });
    auto* state = dialog.findChild<QLabel*>(u"signInState"_s);
    choose(dialog.grantCombo(), u"code"_s);
    EXPECT_EQ(state->text(), u"Henüz oturum açılmadı."_s);
    ASSERT_TRUE(dialog.signInButton()->isEnabled());
    dialog.edit(u"clientId"_s)->setText(u"uygulama-1"_s);
    dialog.signInButton()->click();
    EXPECT_EQ(idAtSignIn, u"uygulama-1"_s);

    shell->writeSetting(u"MailSettings"_s, u"OAuthRefreshToken"_s, u"yenileme"_s);
    OAuthDialog signedIn(*shell, {});
    EXPECT_EQ(signedIn.findChild<QLabel*>(u"signInState"_s)->text(), u"Oturum açık."_s);
    EXPECT_FALSE(dir.read(u"Varnelo.ini"_s).contains("yenileme"));
}

// The browser's sign-in ends while the dialog is still open: its state follows without reopening.
TEST_F(OAuthDialogTest, StateFollowsASignInThatEndsWhileTheDialogIsOpen) {
    ui::SignInControls controls(*shell);
    controls.oauthSignIn = [&] {
        // As the browser's sign-in does: later, from the event loop.
        QTimer::singleShot(0, &controls, [&] {
            shell->writeSetting(u"MailSettings"_s, u"OAuthRefreshToken"_s, u"yenileme"_s);
            emit controls.signInFinished(true);
        });
    };
    QString before, after;
    controls.oauthDialogRunner = [&](OAuthDialog& dialog) {
        auto* state = dialog.findChild<QLabel*>(u"signInState"_s);
        choose(dialog.grantCombo(), u"code"_s);
        before = state->text();
        dialog.signInButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), u"Oturum açık."_s, 10000);
        after = state->text();
    };
    controls.oauthButton()->setEnabled(true);
    controls.oauthButton()->click();
    EXPECT_EQ(before, u"Henüz oturum açılmadı."_s);
    EXPECT_EQ(after, u"Oturum açık."_s);
}

} // namespace
