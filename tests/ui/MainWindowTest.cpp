// The main window over the core, offscreen: shell, enable rules, drawing rules, commands,
// ribbon fields and the single-instance guard.
#include "ui/JobListView.h"
#include "ui/MainWindowFixture.h"
#include "ui/SingleInstance.h"
#include "ui/TableModel.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace varnelo;
using varnelo::store::MemTable;

namespace {

using varnelo::test::MainWindowTest;

TEST_F(MainWindowTest, ShellLooksAsDescribed) {
    EXPECT_EQ(window->windowTitle(), u"Varnelo"_s);
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_LE(window->width(), screen.width());
    EXPECT_LE(window->height(), screen.height());
    EXPECT_EQ(window->versionLabel()->text(), u"Versiyon: V1.49"_s);
    // The version stands in the ribbon's tab row, clear of every button, whatever the font.
    auto rectIn = [this](QWidget* w) { return QRect(w->mapTo(window.get(), QPoint()), w->size()); };
    ASSERT_TRUE(window->versionLabel()->isVisible());
    for (QToolButton* button : window->ribbon()->findChildren<QToolButton*>())
        if (button->isVisible()) {
            EXPECT_FALSE(rectIn(window->versionLabel()).intersects(rectIn(button)));
        }
    EXPECT_EQ(window->statusBar()->height(), 23);
    // The status takes the bar's width, not a fixed 250 px that cut the reason of a failure.
    EXPECT_GT(window->statusPanel()->width(), window->width() / 2);
    EXPECT_EQ(window->statusPanel()->text(), QString());
    EXPECT_EQ(window->ribbon()->tabText(0), u"Görevler"_s);
    EXPECT_EQ(window->ribbon()->tabText(1), u"Tanımlar"_s);
    EXPECT_EQ(window->ribbon()->currentIndex(), 0);
    EXPECT_EQ(window->grid()->tabText(0), u"İş Emri Listesi"_s);
    EXPECT_EQ(window->grid()->tabText(1), u"Geçmiş"_s);
    const QStringList captions{window->newJobAction()->text(),        window->editJobAction()->text(),
                               window->copyJobAction()->text(),       window->deleteJobAction()->text(),
                               window->sendNowAction()->text(),       window->sendAllAction()->text(),
                               window->chooseDatabaseAction()->text()};
    EXPECT_EQ(captions, (QStringList{u"Yeni İş Emri"_s, u"Düzenle"_s, u"Çoğalt"_s, u"Sil"_s,
                                     u"Şimdi Gönder"_s, u"Tümünü Şimdi Gönder"_s, u"Veritabanı Seç"_s}));
    EXPECT_FALSE(window->newJobAction()->icon().isNull());
    EXPECT_EQ(window->passwordField()->echoMode(), QLineEdit::Password);
}

// With a tray the program goes on sending with no window; without one it ends as it closes.
TEST_F(MainWindowTest, CloseHidesToTheTrayOrEnds) {
    for (bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        start();
        window->useTray(tray);
        EXPECT_EQ(window->trayIcon() != nullptr, tray);
        EXPECT_EQ(window->close(), !tray);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(exits, tray ? 0 : 1);
        exits = 0;
    }
}

TEST_F(MainWindowTest, EnableRulesFollowTheTable) {
    window->updateActions();
    EXPECT_TRUE(window->newJobAction()->isEnabled());
    EXPECT_TRUE(window->copyJobAction()->isEnabled());
    EXPECT_TRUE(window->chooseDatabaseAction()->isEnabled());
    for (QAction* a : {window->editJobAction(), window->deleteJobAction(), window->sendNowAction(),
                       window->sendAllAction()})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    addJob(u"job"_s);
    for (QAction* a : {window->editJobAction(), window->deleteJobAction(), window->sendNowAction(),
                       window->sendAllAction()})
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    EXPECT_EQ(window->jobList()->model()->rowCount(), 1);
}

TEST_F(MainWindowTest, InactiveRowsAreStruckOutEmptyFlagIsNot) {
    addJob(u"active"_s, true);
    addJob(u"inactive"_s, false);
    addJob(u"empty flag"_s, QVariant());
    QAbstractItemModel* model = window->jobList()->model();
    auto struck = [model](int row) {
        return model->data(model->index(row, 0), Qt::FontRole).value<QFont>().strikeOut();
    };
    EXPECT_FALSE(struck(0));
    EXPECT_TRUE(struck(1));
    EXPECT_FALSE(struck(2));
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), u"Tanım"_s);
    EXPECT_EQ(model->data(model->index(0, 1), Qt::DisplayRole).toString(), u"Her gün 08:30"_s);
    EXPECT_TRUE(model->data(model->index(1, 8), Qt::FontRole).value<QFont>().strikeOut());
}

TEST_F(MainWindowTest, DoubleClickEditsAndSendNowRecords) {
    addJob(u"first"_s);
    addJob(u"second"_s);
    ui::JobListView* list = window->jobList();
    const QModelIndex first = list->model()->index(0, 0);
    list->setCurrentIndex(first);
    EXPECT_EQ(shell->jobs().currentIndex(), 0);

    onEdit = [](MemTable& t) { t.field(u"TANIM").setString(u"renamed"_s); };
    emit list->doubleClicked(first);
    EXPECT_EQ(shell->jobs().valueAt(0, 0).toString(), u"renamed"_s);

    window->sendNowAction()->trigger();
    EXPECT_EQ(sent, QStringList{u"renamed"_s});
    EXPECT_EQ(window->statusPanel()->text(), u"renamed - 13.12.2026 08:32:05"_s);
}

TEST_F(MainWindowTest, FieldKeystrokesWriteTheirKeysFillingWritesNothing) {
    dir.write(u"Varnelo.ini"_s, "[MailSettings]\nHost=old.example.com\nSSL=1\n");
    start();
    EXPECT_EQ(window->hostField()->text(), u"old.example.com"_s);
    EXPECT_TRUE(window->sslBox()->isChecked());
    EXPECT_EQ(dir.read(u"Varnelo.ini"_s), QByteArray("[MailSettings]\nHost=old.example.com\nSSL=1\n"));

    window->portField()->setFocus();
    QTest::keyClicks(window->portField(), u"58"_s);
    EXPECT_TRUE(dir.read(u"Varnelo.ini"_s).contains("Port=58"));
    EXPECT_EQ(shell->mailFields().port, u"58"_s);
    QTest::keyClicks(window->passwordField(), u"pw"_s);
    EXPECT_EQ(shell->readSetting(u"MailSettings"_s, u"Pass"_s), u"pw"_s);
    EXPECT_FALSE(dir.read(u"Varnelo.ini"_s).contains("Pass=pw"));
    // STARTTLS, a way of SSL, writes TLS and is offered only with SSL ticked.
    EXPECT_TRUE(window->startTlsBox()->isEnabled());
    EXPECT_FALSE(window->startTlsBox()->isChecked());
    window->startTlsBox()->click();
    EXPECT_TRUE(dir.read(u"Varnelo.ini"_s).contains("TLS=1"));
    window->sslBox()->click();
    EXPECT_TRUE(dir.read(u"Varnelo.ini"_s).contains("SSL=0"));
    EXPECT_EQ(shell->mailFields().ssl, 0);
    EXPECT_FALSE(window->startTlsBox()->isEnabled());
    start(); // as the file holds it
    EXPECT_TRUE(window->startTlsBox()->isChecked());
}

// Another program's change of the settings file (varneloctl settings set, an editor) shows in
// the fields and reaches the sends without a restart.
TEST_F(MainWindowTest, SettingsChangedElsewhereShowUp) {
    dir.write(u"Varnelo.ini"_s, "[MailSettings]\nHost=old.example.com\nSSL=0\n");
    start();
    dir.write(
        u"Varnelo.ini"_s,
        "[MailSettings]\nHost=new.example.com\nPort=587\nSSL=1\nTLS=1\n[DB]\nConStr=Data Source=/srv/x.db\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->hostField()->text() == u"new.example.com"_s; }, 60000));
    EXPECT_EQ(window->portField()->text(), u"587"_s);
    EXPECT_TRUE(window->sslBox()->isChecked());
    EXPECT_TRUE(window->startTlsBox()->isChecked());
    EXPECT_EQ(shell->mailFields().host, u"new.example.com"_s);
    EXPECT_EQ(shell->connectionString(), u"Data Source=/srv/x.db"_s);
}

// Only a port number can be typed: what reaches the settings file is always one a send can use.
TEST_F(MainWindowTest, PortFieldTakesOnlyAPortNumber) {
    const struct {
        QString typed;
        QString kept;
    } cases[] = {
        {u"abc"_s, QString()}, {u"5a8"_s, u"58"_s},     {u"65535"_s, u"65535"_s}, {u"65536"_s, u"6553"_s},
        {u"0587"_s, u"587"_s}, {u"-25"_s, u"25"_s},     {u"+25"_s, u"25"_s},      {u"2.525"_s, u"2525"_s},
        {u"25 "_s, u"25"_s},   {u"99999"_s, u"9999"_s}, {u"1"_s, u"1"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        window->portField()->clear();
        window->portField()->setFocus();
        QTest::keyClicks(window->portField(), c.typed);
        EXPECT_EQ(window->portField()->text(), c.kept);
        if (c.kept.isEmpty()) continue;
        EXPECT_EQ(shell->mailFields().port, c.kept);
        EXPECT_EQ(shell->readSetting(u"MailSettings"_s, u"Port"_s), c.kept);
    }
    EXPECT_FALSE(dir.read(u"Varnelo.ini"_s).contains("abc"));
}

TEST_F(MainWindowTest, RefusedSettingWriteShowsErrorFieldKeepsText) {
    QDir(dir.path()).mkdir(u"Varnelo.ini"_s); // cannot be replaced by a file
    QTest::keyClicks(window->hostField(), u"a"_s);
    EXPECT_EQ(prompter.errors,
              QStringList{u"Unable to write to "_s + dir.file(u"Varnelo.ini"_s) + u": Is a directory."_s});
    EXPECT_EQ(window->hostField()->text(), u"a"_s);
}

TEST_F(MainWindowTest, DatabaseChoiceComparesAndSaves) {
    window->connectionDialogRunner = [](const QString& current) { return current; };
    window->chooseDatabaseAction()->trigger();
    EXPECT_FALSE(dir.exists(u"Varnelo.ini"_s));
    window->connectionDialogRunner = [](const QString&) {
        return u"Provider=PostgreSQL;Host=db;Password=x"_s;
    };
    window->chooseDatabaseAction()->trigger();
    EXPECT_EQ(shell->connectionString(), u"Provider=PostgreSQL;Host=db;Password=x"_s);
    EXPECT_EQ(shell->readSetting(u"DB"_s, u"ConStr"_s), u"Provider=PostgreSQL;Host=db;Password=x"_s);
}

TEST_F(MainWindowTest, HistoryViewEditsAreSaved) {
    addJob(u"job"_s);
    window->sendNowAction()->trigger();
    QAbstractItemModel* history = window->historyView()->model();
    ASSERT_EQ(history->rowCount(), 1);
    EXPECT_EQ(history->data(history->index(0, 0), Qt::DisplayRole).toString(), u"13.12.2026 08:32:05"_s);
    ASSERT_TRUE(history->setData(history->index(0, 1), u"elle düzeltildi"_s, Qt::EditRole));
    start();
    EXPECT_EQ(shell->history().valueAt(0, 2).toString(), u"elle düzeltildi"_s);
}

TEST(SingleInstance, SecondInstanceIsRefusedUntilTheFirstEnds) {
    test::TempDir dir;
    auto first = std::make_unique<ui::SingleInstance>(dir.path());
    ASSERT_TRUE(first->acquire());
    ui::SingleInstance second(dir.path());
    EXPECT_FALSE(second.acquire());
    first.reset();
    EXPECT_TRUE(second.acquire());
    EXPECT_EQ(ui::SingleInstance::alreadyRunningText(),
              u"Program Zaten Açık!\rÖnce Görev Yöneticisinden Programı Kapatınız."_s);
}

} // namespace
