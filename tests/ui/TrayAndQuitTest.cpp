// Leaving the program: the tray's menu, a quit that lets the send under way end first, and a
// quit over an open job edit dialog.
#include "mailing/MailSendQueue.h"
#include "scheduler/DueJobs.h"
#include "store/Tables.h"
#include "ui/JobEditDialog.h"
#include "ui/MainWindowFixture.h"

#include <memory>
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <vector>

using namespace Qt::StringLiterals;
using namespace varnelo;
using varnelo::test::MainWindowTest;

namespace {

QAction* menuAction(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    ADD_FAILURE() << "no menu entry " << text.toStdString();
    return nullptr;
}

TEST_F(MainWindowTest, TrayMenuShowsSendsAllAndQuits) {
    window->useTray(true);
    ASSERT_NE(window->trayIcon(), nullptr);
    QMenu* menu = window->trayIcon()->contextMenu();
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator()) entries << action->text();
    EXPECT_EQ(entries, (QStringList{u"Göster"_s, u"Tümünü Şimdi Gönder"_s, u"Çıkış"_s}));
    EXPECT_EQ(window->trayIcon()->icon().cacheKey(), window->windowIcon().cacheKey());

    window->showMinimized();
    window->hide();
    menuAction(menu, u"Göster"_s)->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());

    // The window's own send all: enabled by the same rule, asking the same question.
    QAction* sendAll = menuAction(menu, u"Tümünü Şimdi Gönder"_s);
    EXPECT_FALSE(sendAll->isEnabled());
    addJob(u"rapor"_s);
    EXPECT_TRUE(sendAll->isEnabled());
    window->hide();
    sendAll->trigger();
    EXPECT_EQ(prompter.questions, QStringList{app::JobCommands::kSendAllQuestion});
    EXPECT_EQ(sent, QStringList{u"rapor"_s});

    menuAction(menu, u"Çıkış"_s)->trigger();
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(window->isQuitting());
    idle();
    EXPECT_FALSE(sendAll->isEnabled()) << "no new send on the way out";

    // Where the tray goes away, so does its icon.
    window->useTray(false);
    EXPECT_EQ(window->trayIcon(), nullptr);
}

// A quit during a send all stops it after the job under way and ends the program once that
// job's outcome is in; nothing is cut off and no later job starts.
TEST_F(MainWindowTest, QuitWaitsForTheSendAllJobUnderWay) {
    for (const QString& name : {u"bir"_s, u"iki"_s, u"üç"_s})
        addJob(name);
    QList<app::SendDone> pending;
    sendJob = [&pending](const store::Job&, app::SendDone done) { pending << std::move(done); };
    window->sendAllAction()->trigger();
    ASSERT_EQ(pending.size(), 1);

    window->quit();
    idle();
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(window->commands().isStoppingSendAll());
    EXPECT_EQ(window->statusPanel()->text(), ui::MainWindow::kQuitPendingText);
    window->quit(); // asked again: still waiting, still one exit
    EXPECT_EQ(exits, 0);

    pending.takeFirst()(app::SendOutcome{true, u"250 Ok"_s, {}, 1});
    EXPECT_TRUE(QTest::qWaitFor([&] { return exits == 1; }, 2000));
    idle();
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(sent, QStringList{u"bir"_s});
    EXPECT_TRUE(pending.isEmpty());
    EXPECT_EQ(shell->history().recordCount(), 1) << "the finished job is recorded";
}

// A scheduled pass ends after its send under way, and only then the program.
TEST_F(MainWindowTest, QuitEndsTheSchedulersPassAfterItsSendUnderWay) {
    for (const QString& name : {u"bir"_s, u"iki"_s})
        addJob(name); // daily at 08:30, due at the fixture's 08:32
    QList<app::SendDone> pending;
    sendJob = [&pending](const store::Job&, app::SendDone done) { pending << std::move(done); };
    scheduler::DueJobs dueJobs(
        *shell, [this](const store::Job& job, app::SendDone done) { shell->sendJob(job, std::move(done)); });
    window->attachScheduler(dueJobs);
    dueJobs.runPass();
    ASSERT_EQ(pending.size(), 1);

    window->quit();
    idle();
    EXPECT_EQ(exits, 0);
    pending.takeFirst()(app::SendOutcome{true, u"250 Ok"_s, {}, 1});
    EXPECT_TRUE(QTest::qWaitFor([&] { return exits == 1; }, 2000));
    EXPECT_EQ(sent.size(), 1);
    EXPECT_TRUE(pending.isEmpty()) << "no send starts on the way out";
    EXPECT_FALSE(dueJobs.timer().isActive());
    EXPECT_EQ(shell->history().recordCount(), 1);
}

// The sender's own busy state counts too (a send now or a scheduled send); closing the window
// where there is no tray is a quit and is refused until the send ends.
TEST_F(MainWindowTest, QuitWaitsForTheSenderToBeIdle) {
    addJob(u"tek"_s);
    mailing::MailSendQueue queue(*shell); // only its signals: what the real sender reports
    window->attachSender(queue);
    app::SendDone pending;
    sendJob = [&](const store::Job&, app::SendDone done) {
        emit queue.busyChanged(true);
        pending = std::move(done);
    };
    window->sendNowAction()->trigger();
    ASSERT_TRUE(pending);

    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->statusPanel()->text(), ui::MainWindow::kQuitPendingText);
    emit queue.progress(u"tek"_s, mailing::SendStep::Smtp, 100);
    EXPECT_EQ(window->statusPanel()->text(), ui::MainWindow::kQuitPendingText);
    idle();
    EXPECT_EQ(exits, 0);

    // As the sender does it: idle first, then the outcome.
    emit queue.busyChanged(false);
    pending(app::SendOutcome{true, u"250 Ok"_s, {}, 1});
    EXPECT_TRUE(QTest::qWaitFor([&] { return exits == 1; }, 2000));
    EXPECT_EQ(shell->history().recordCount(), 1);
}

// The window opens where and as large as it was left; closing to the tray says once that the
// program goes on there.
TEST_F(MainWindowTest, SizeIsKeptAndTheTrayHintComesOnce) {
    window->useTray(true);
    window->show();
    window->resize(901, 611);
    for (int i = 0; i < 2; ++i) {
        window->show();
        window->close();
        EXPECT_FALSE(window->isVisible());
    }
    EXPECT_EQ(window->trayHintsShown(), 1);
    EXPECT_TRUE(QFile::exists(window->windowStatePath()));
    EXPECT_FALSE(dir.read(u"Varnelo.ini"_s).contains("geometry"));
    start();
    EXPECT_EQ(window->size(), QSize(901, 611));
    window->useTray(true);
    window->show();
    window->close();
    EXPECT_EQ(window->trayHintsShown(), 0); // shown before this start
}

// The real dialog is open over a new row when the quit comes: the row is dropped as by Cancel,
// without the question Escape asks about what was typed.
TEST_F(MainWindowTest, QuitCancelsTheOpenEditDialog) {
    window->editDialogRunner = nullptr;
    bool dialogSeen = false;
    QTimer::singleShot(0, window.get(), [&] {
        auto* dialog = qobject_cast<ui::JobEditDialog*>(QApplication::activeModalWidget());
        dialogSeen = dialog != nullptr;
        if (dialog) QTest::keyClicks(dialog->nameEdit(), u"typed"_s);
        window->quit();
    });
    window->newJobAction()->trigger();
    EXPECT_TRUE(dialogSeen);
    EXPECT_EQ(shell->jobs().recordCount(), 0);
    EXPECT_FALSE(shell->jobs().hasCurrentRow());
    EXPECT_EQ(shell->jobs().state(), store::MemTable::State::Browse);
    EXPECT_FALSE(dir.exists(store::kJobFileName));
    EXPECT_TRUE(QTest::qWaitFor([&] { return exits == 1; }, 2000));
}

} // namespace

// Quitting leaves the application's event loop for real, tray or not, whatever other windows
// are open (on X11 the tray icon is a window of its own): closing all windows would reach the
// main window's hide-to-tray first and leave the program, and the scheduler's lock, behind.
TEST_F(MainWindowTest, QuitLeavesTheEventLoopWithATray) {
    window->exitProgram = nullptr; // the real way out
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        window->useTray(tray);
        window->show();
        std::vector<std::unique_ptr<QWidget>> others;
        for (int i = 0; i < 20; ++i) {
            others.push_back(std::make_unique<QWidget>());
            others.back()->show();
        }
        // Ctrl+Q without a tray, the tray menu's entry with one.
        QAction* quit =
            tray ? menuAction(window->trayIcon()->contextMenu(), u"Çıkış"_s) : window->quitAction();
        QTimer::singleShot(0, window.get(), [quit] { quit->trigger(); });
        bool timedOut = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        guard.start(30'000);
        EXPECT_EQ(QApplication::exec(), 0);
        EXPECT_FALSE(timedOut) << "the quit only hid the window";
        start(); // a fresh window for the next round
        window->exitProgram = nullptr;
    }
}
