// "Bağlantıyı Sına" in the window: the sign-in kind, the dialog's steps from a run against
// aiosmtpd, and a slow server that must not hold the window up.
#include "ui/ConnectionTestDialog.h"

#include "mailing/MailTestSupport.h"
#include "ui/MainWindowFixture.h"
#include "ui/OAuthDialog.h"
#include "ui/SignInControls.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>

using namespace Qt::StringLiterals;
using namespace varnelo;
using varnelo::mailing::StepState;
using varnelo::ui::ConnectionTestDialog;

namespace {

using SignInTest = test::MainWindowTest;

TEST_F(SignInTest, KindChoiceWritesAuthAndLoadingDoesNot) {
    ui::SignInControls* controls = window->signInControls();
    EXPECT_EQ(controls->kindCombo()->currentText(), u"Parola"_s);
    EXPECT_FALSE(controls->oauthButton()->isEnabled());
    EXPECT_FALSE(dir.exists(u"Varnelo.ini"_s));

    controls->kindCombo()->setCurrentIndex(1);
    emit controls->kindCombo()->activated(1);
    EXPECT_TRUE(dir.read(u"Varnelo.ini"_s).contains("Auth=1"));
    EXPECT_TRUE(controls->oauthButton()->isEnabled());
    EXPECT_FALSE(window->passwordField()->isEnabled());

    // The sign-in hook reaches the dialog the button opens.
    bool signedIn = false;
    controls->oauthSignIn = [&] { signedIn = true; };
    controls->oauthDialogRunner = [](ui::OAuthDialog& dialog) {
        dialog.grantCombo()->setCurrentIndex(1);
        emit dialog.grantCombo()->activated(1);
        dialog.signInButton()->click();
    };
    controls->oauthButton()->click();
    EXPECT_TRUE(signedIn);

    const QByteArray before = dir.read(u"Varnelo.ini"_s);
    start(); // a new window loads the choice without writing it
    EXPECT_EQ(window->signInControls()->kindCombo()->currentText(), u"OAuth 2.0"_s);
    EXPECT_FALSE(window->passwordField()->isEnabled());
    EXPECT_EQ(dir.read(u"Varnelo.ini"_s), before);
}

TEST_F(SignInTest, TestButtonShowsTheStepsOfARun) {
    test::ServerProcess server(u"aiosmtpd_server.py"_s, {u"--mode"_s, u"plain"_s});
    dir.write(u"Varnelo.ini"_s,
              "[MailSettings]\nHost=127.0.0.1\nPort=" + QByteArray::number(server.port()) + '\n');
    start();
    window->signInControls()->testButton()->click();
    ConnectionTestDialog* dialog = window->signInControls()->testDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    QSignalSpy steps(dialog, &ConnectionTestDialog::stepFinished);
    QSignalSpy done(dialog, &ConnectionTestDialog::testFinished);
    ASSERT_TRUE(done.wait(20000));
    EXPECT_EQ(steps.size(), 4);
    const QList<std::optional<StepState>> expected{StepState::Ok, StepState::Skipped, StepState::Skipped,
                                                   StepState::Ok};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dialog->stepState(i), expected[i]) << i;
        EXPECT_FALSE(dialog->iconLabel(i)->pixmap().isNull()) << i;
    }
    EXPECT_TRUE(dialog->textLabel(0)->text().startsWith(u"220 aiosmtpd.test"_s));
    EXPECT_EQ(dialog->textLabel(1)->text(), u"TLS kapalı"_s);

    // A port that is no number is shown as an error, with no run.
    dialog->close();
    shell->mailFields().port = u"x"_s;
    window->signInControls()->testButton()->click();
    EXPECT_EQ(prompter.errors, QStringList{u"SMTP Port: 'x' is not a valid integer value."_s});
}

// A server that accepts but never greets: the window goes on while the step waits for its
// time-out on the test's own thread.
TEST(ConnectionTestDialog, SilentServerDoesNotHoldTheWindow) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    mailing::SmtpSettings settings;
    settings.host = u"127.0.0.1"_s;
    settings.port = silent.serverPort();
    settings.replyTimeoutMs = 1500;
    ConnectionTestDialog dialog;
    dialog.show();
    dialog.resize(260, dialog.height()); // narrow: the message wraps
    QSignalSpy done(&dialog, &ConnectionTestDialog::testFinished);
    QElapsedTimer elapsed;
    elapsed.start();
    dialog.start(settings);
    EXPECT_LT(elapsed.elapsed(), 1000);
    EXPECT_TRUE(dialog.isRunning());
    ASSERT_TRUE(done.wait(20000));
    EXPECT_FALSE(dialog.isRunning());
    EXPECT_EQ(dialog.stepState(0), StepState::Failed);
    EXPECT_TRUE(dialog.textLabel(0)->text().contains(u"did not reply with its greeting within 2 seconds"_s))
        << dialog.textLabel(0)->text().toStdString();
    EXPECT_EQ(dialog.stepState(3), StepState::Skipped);
    // Wrapped, it is shown whole without resizing the dialog by hand.
    QLabel* text = dialog.textLabel(0);
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
}

} // namespace
