// "Deneme Gönderimi" in the main window: the action asks for the address (the last one offered),
// sends the current job there without the inactive question, and the history shows a test.
#include "ui/TestSendCommand.h"

#include "mailing/TestSend.h"
#include "ui/MainWindowFixture.h"

#include <QAction>
#include <QLabel>
#include <QTableView>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace varnelo;
using varnelo::store::MemTable;
using varnelo::test::MainWindowTest;

namespace {

class TestSendActionTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        onEdit = [](MemTable& t) {
            t.field(u"TANIM").setString(u"Aylık Özet"_s);
            t.field(u"AKTIF_PASIF").setValue(false);
            t.field(u"ALICILAR").setString(u"ekip@firma.com"_s);
            t.field(u"CC").setString(u"mudur@firma.com"_s);
            t.field(u"KONU").setString(u"Aylık Özet"_s);
        };
        window->newJobAction()->trigger();
        onEdit = nullptr;
        idle();
        sendJob = [this](const store::Job& job, app::SendDone done) {
            sentJobs << job;
            done(app::SendOutcome{true, u"250 Ok"_s, {}, 1});
        };
        answerDialog();
    }

    void answerDialog() {
        window->testSend()->addressRunner = [this](const QString& last) {
            offered << last;
            return answer;
        };
    }

    QAction* action() const { return window->testSend()->action(); }

    QList<store::Job> sentJobs;
    QStringList offered;
    std::optional<QString> answer;
};

TEST_F(TestSendActionTest, AsksSendsAndRecords) {
    // In the ribbon's "Uygula" group, right after "Önizle".
    QList<QAction*> ribbonActions;
    for (QToolButton* b : window->ribbon()->findChildren<QToolButton*>())
        if (b->defaultAction()) ribbonActions << b->defaultAction();
    ASSERT_TRUE(ribbonActions.contains(action()));
    EXPECT_EQ(ribbonActions.indexOf(action()), ribbonActions.indexOf(window->previewAction()) + 1);
    EXPECT_EQ(action()->text(), u"Deneme Gönderimi"_s);
    EXPECT_TRUE(action()->isEnabled());

    answer = u"deneme@firma.com"_s;
    action()->trigger();
    idle();
    EXPECT_EQ(offered, QStringList{QString()});
    EXPECT_TRUE(prompter.questions.isEmpty()); // an inactive job, and no question about it
    ASSERT_EQ(sentJobs.size(), 1);
    EXPECT_EQ(sentJobs.first().recipients, u"deneme@firma.com"_s);
    EXPECT_EQ(sentJobs.first().cc, QString());
    EXPECT_EQ(sentJobs.first().subject, u"[Deneme] Aylık Özet"_s);
    QAbstractItemModel* history = window->historyView()->model();
    ASSERT_EQ(history->rowCount(), 1);
    EXPECT_EQ(history->data(history->index(0, 1)).toString(), u"Aylık Özet"_s);
    EXPECT_EQ(history->data(history->index(0, 2)).toString(), u"Gönderildi"_s);
    EXPECT_EQ(history->data(history->index(0, 3)).toString(), u"Deneme"_s);
    EXPECT_EQ(window->statusPanel()->text(),
              u"Aylık Özet - 13.12.2026 08:32:05 - Deneme: deneme@firma.com"_s);

    // The address is offered again, from the settings file, after a restart too.
    start();
    answerDialog();
    idle();
    answer = u"ikinci@firma.com"_s;
    action()->trigger();
    EXPECT_EQ(offered.last(), u"deneme@firma.com"_s);
    EXPECT_EQ(shell->readSetting(u"Arayuz"_s, u"DenemeAdresi"_s), u"ikinci@firma.com"_s);
    EXPECT_EQ(sentJobs.size(), 2);
    EXPECT_TRUE(prompter.errors.isEmpty()) << prompter.errors.join(u'\n').toStdString();
}

TEST_F(TestSendActionTest, CancelOrABadAddressSendsNothing) {
    answer = std::nullopt;
    action()->trigger();
    EXPECT_EQ(offered.size(), 1);
    EXPECT_TRUE(prompter.errors.isEmpty());

    answer = u"yanlis-adres"_s;
    action()->trigger();
    EXPECT_EQ(prompter.errors, QStringList{u"Geçersiz adres: yanlis-adres."_s});

    EXPECT_TRUE(sentJobs.isEmpty());
    EXPECT_EQ(window->historyView()->model()->rowCount(), 0);
    EXPECT_EQ(shell->readSetting(u"Arayuz"_s, u"DenemeAdresi"_s), QString());
}

// Enabled as "Şimdi Gönder" is: with a current row, and not while a send all runs.
TEST_F(TestSendActionTest, EnabledWithARowAndNoSendAll) {
    QList<app::SendDone> pending;
    sendJob = [&pending](const store::Job&, app::SendDone done) { pending << std::move(done); };
    // The send all sends active jobs only.
    shell->jobs().edit();
    shell->jobs().field(u"AKTIF_PASIF").setValue(true);
    shell->jobs().post();
    window->sendAllAction()->trigger();
    idle();
    ASSERT_EQ(pending.size(), 1);
    EXPECT_FALSE(action()->isEnabled());
    pending.takeFirst()(app::SendOutcome{true, u"250 Ok"_s, {}, 1});
    idle();
    EXPECT_TRUE(action()->isEnabled());

    prompter.answer = true;
    window->deleteJobAction()->trigger();
    idle();
    EXPECT_FALSE(action()->isEnabled());
}

} // namespace
