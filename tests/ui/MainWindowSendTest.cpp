// The main window while sends run and after they end: a responsive window during a slow send,
// the outcomes in the history, send all's progress and stop, the SSL warning, and tables that
// another program changes in the same folder.
#include "mailing/MailSendQueue.h"
#include "ui/Contrast.h"
#include "ui/JobListView.h"
#include "ui/MainWindowFixture.h"
#include "ui/TableModel.h"

#include <cmath>
#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QProgressBar>
#include <QTableView>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace varnelo;
using varnelo::store::MemTable;
using varnelo::test::MainWindowTest;

using varnelo::test::contrast;

namespace {

class EventCounter : public QObject {
public:
    EventCounter(QObject* target, QEvent::Type type) : m_type(type) { target->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == m_type) ++count;
        return false;
    }

private:
    QEvent::Type m_type;
};

// The send takes two seconds on another thread, as the mail sender's worker does; the window
// keeps handling timers, resizes and paints meanwhile, and the outcome is recorded afterwards.
TEST_F(MainWindowTest, WindowStaysResponsiveDuringASlowSend) {
    addJob(u"yavaş"_s);
    mailing::MailSendQueue queue(*shell); // only its signals: what a real sender reports
    window->attachSender(queue);
    std::thread worker;
    sendJob = [&](const store::Job& job, app::SendDone done) {
        const QString name = job.name;
        worker = std::thread([&queue, name, done = std::move(done)] {
            QMetaObject::invokeMethod(&queue, [&queue, name] {
                emit queue.busyChanged(true);
                emit queue.progress(name, mailing::SendStep::Smtp, 3 * 1024);
            });
            std::this_thread::sleep_for(2s);
            QMetaObject::invokeMethod(&queue, [&queue, done] {
                emit queue.busyChanged(false);
                done(app::SendOutcome{true, u"250 2.0.0 Ok: queued"_s, {}, 2000});
            });
        });
    };
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start();
    EventCounter paints(window->jobList()->viewport(), QEvent::Paint);
    QAbstractItemModel* history = window->historyView()->model();

    QElapsedTimer elapsed;
    elapsed.start();
    window->sendNowAction()->trigger();
    EXPECT_LT(elapsed.elapsed(), 1000);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->statusPanel()->text() == u"yavaş: SMTP, 3 KB gönderildi"_s; }, 1000));
    const int paintsBefore = paints.count;
    const int widthBefore = window->jobList()->width();
    const int windowWidthBefore = window->width();
    window->resize(windowWidthBefore + 100, 560);
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints.count > paintsBefore; }, 1000));
    EXPECT_EQ(window->jobList()->width(), widthBefore + 100);
    // The attempt is in the history from its start; its outcome takes the row's place.
    ASSERT_EQ(history->rowCount(), 1);
    EXPECT_EQ(history->data(history->index(0, 2), Qt::DisplayRole).toString(), u"Gönderiliyor"_s);

    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return history->data(history->index(0, 2), Qt::DisplayRole).toString() != u"Gönderiliyor"_s; },
        10000));
    EXPECT_EQ(history->rowCount(), 1);
    if (worker.joinable()) worker.join();
    EXPECT_GE(elapsed.elapsed(), 1900);
    EXPECT_GE(ticks, 20);
    EXPECT_EQ(history->data(history->index(0, 2), Qt::DisplayRole).toString(), u"Gönderildi"_s);
    EXPECT_EQ(history->data(history->index(0, 3), Qt::DisplayRole).toString(), u"Şimdi Gönder"_s);
    EXPECT_EQ(window->statusPanel()->text(), u"yavaş - 13.12.2026 08:32:05"_s);
}

TEST_F(MainWindowTest, HistoryShowsEachOutcome) {
    // A row of an older build: no outcome, no kind.
    MemTable& events = shell->history();
    events.append();
    events.field(u"RAPORID").setInteger(1);
    events.field(u"RAPORADI").setString(u"eski"_s);
    events.field(u"SONHAREKET").setDateTime(clock.moment);
    events.post();
    shell->recordAttempt({2, {}, u"teslim"_s}, app::SendKind::Scheduled,
                         app::SendOutcome{true, u"250 Ok: queued as 42"_s, {}, 5});
    shell->recordAttempt({3, {}, u"hatalı"_s}, app::SendKind::SendAll,
                         app::SendOutcome::failure(u"Connection refused"_s));

    QAbstractItemModel* model = window->historyView()->model();
    ASSERT_EQ(model->rowCount(), 3);
    QStringList headers;
    for (int c = 0; c < model->columnCount(); ++c)
        headers << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(headers, (QStringList{u"Tarih"_s, u"Rapor"_s, u"Sonuç"_s, u"Tür"_s, u"Mesaj"_s}));
    const struct {
        const char* name;
        const char* status;
        const char* kind;
        const char* tip;
        bool failed;
    } rows[] = {{"eski", "Gönderildi", "", "", false},
                {"teslim", "Gönderildi", "Zamanlanmış", "250 Ok: queued as 42", false},
                {"hatalı", "Gönderilemedi", "Tümünü Gönder", "Connection refused", true}};
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(rows[r].name);
        auto cell = [&](int c, int role) { return model->data(model->index(r, c), role); };
        EXPECT_EQ(cell(1, Qt::DisplayRole).toString(), QString::fromUtf8(rows[r].name));
        EXPECT_EQ(cell(2, Qt::DisplayRole).toString(), QString::fromUtf8(rows[r].status));
        EXPECT_EQ(cell(3, Qt::DisplayRole).toString(), QString::fromUtf8(rows[r].kind));
        EXPECT_EQ(cell(1, Qt::ToolTipRole).toString(), QString::fromUtf8(rows[r].tip));
        EXPECT_EQ(cell(0, Qt::DecorationRole).value<QIcon>().isNull(), !rows[r].failed);
        EXPECT_EQ(cell(2, Qt::ForegroundRole).isValid(), rows[r].failed);
    }
    // The outcome is the program's record; the moment and the name stay editable as before.
    EXPECT_FALSE(model->flags(model->index(2, 2)) & Qt::ItemIsEditable);
    EXPECT_TRUE(model->flags(model->index(2, 1)) & Qt::ItemIsEditable);

    // The failed rows' red reads on light and dark bases alike.
    for (const QColor& base :
         {QColor(Qt::white), QColor(0xf0, 0xf0, 0xf0), QColor(0x2a, 0x2a, 0x2a), QColor(Qt::black)}) {
        QPalette palette;
        palette.setColor(QPalette::Base, base);
        EXPECT_GE(contrast(ui::TableModel::alertColor(palette), base), 4.5) << base.name().toStdString();
    }
}

TEST_F(MainWindowTest, SslWarningFollowsTheFields) {
    const struct {
        bool ssl;
        const char* user;
        bool warned;
    } cases[] = {{false, "rapor", true},
                 {true, "rapor", false},
                 {true, "", false},
                 {false, "", false},
                 {false, "rapor", true}};
    QWidget* warning = window->sslWarning();
    EXPECT_TRUE(warning->isHidden());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + (c.ssl ? " ssl" : " plain"));
        if (window->sslBox()->isChecked() != c.ssl) window->sslBox()->click();
        window->userField()->selectAll();
        if (*c.user)
            QTest::keyClicks(window->userField(), QString::fromUtf8(c.user));
        else
            QTest::keyClick(window->userField(), Qt::Key_Backspace);
        EXPECT_EQ(window->userField()->text(), QString::fromUtf8(c.user));
        EXPECT_EQ(!warning->isHidden(), c.warned);
    }
    QStringList texts;
    for (const QLabel* label : warning->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(u"Uyarı: SSL kapalı; parola şifrelenmeden gönderilir."_s))
        << texts.join(u'|').toStdString();

    // Filled from the settings file at start, the same rule holds.
    dir.write(u"Varnelo.ini"_s, "[MailSettings]\nUser=rapor\nSSL=0\n");
    start();
    EXPECT_FALSE(window->sslWarning()->isHidden());
}

TEST_F(MainWindowTest, SendAllShowsProgressAndStopsAfterTheCurrentJob) {
    for (const QString& name : {u"bir"_s, u"iki"_s, u"üç"_s})
        addJob(name);
    QList<app::SendDone> pending;
    sendJob = [&pending](const store::Job&, app::SendDone done) { pending << std::move(done); };
    auto finishOne = [&pending] {
        const app::SendDone done = pending.takeFirst();
        done(app::SendOutcome{true, u"250 Ok"_s, {}, 1});
    };
    QProgressBar* bar = window->sendAllProgressBar();
    QAction* stop = window->stopSendAllAction();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(stop->isEnabled());

    window->sendAllAction()->trigger();
    idle();
    EXPECT_EQ(sent, QStringList{u"bir"_s});
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->text(), u"0 / 3"_s);
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_FALSE(window->sendNowAction()->isEnabled());
    EXPECT_FALSE(window->sendAllAction()->isEnabled());
    EXPECT_TRUE(window->newJobAction()->isEnabled());

    finishOne();
    EXPECT_EQ(sent, (QStringList{u"bir"_s, u"iki"_s}));
    EXPECT_EQ(bar->text(), u"1 / 3"_s);
    stop->trigger();
    EXPECT_FALSE(stop->isEnabled());
    finishOne();
    idle();
    EXPECT_TRUE(pending.isEmpty());
    EXPECT_EQ(sent, (QStringList{u"bir"_s, u"iki"_s}));
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_TRUE(window->sendNowAction()->isEnabled());
    EXPECT_TRUE(window->sendAllAction()->isEnabled());
    EXPECT_EQ(window->statusPanel()->text(), u"2 / 3 rapor gönderildi. Durduruldu."_s);

    // A second run starts afresh and goes to its end.
    sent.clear();
    window->sendAllAction()->trigger();
    EXPECT_EQ(bar->text(), u"0 / 3"_s);
    EXPECT_TRUE(stop->isEnabled());
    while (!pending.isEmpty())
        finishOne();
    EXPECT_EQ(sent, (QStringList{u"bir"_s, u"iki"_s, u"üç"_s}));
    EXPECT_FALSE(bar->isVisible());
}

// A job whose send is under way cannot be sent again until it has ended (F5 twice mailed it
// twice); another job can.
TEST_F(MainWindowTest, AJobUnderWayIsNotQueuedAgain) {
    addJob(u"bir"_s);
    addJob(u"iki"_s);
    QList<app::SendDone> pending;
    sendJob = [&pending](const store::Job&, app::SendDone done) { pending << std::move(done); };
    prompter.answer = true;
    window->jobList()->setCurrentIndex(window->jobList()->model()->index(0, 0));
    window->sendNowAction()->trigger();
    idle();
    EXPECT_EQ(sent, QStringList{u"bir"_s});
    EXPECT_FALSE(window->sendNowAction()->isEnabled());
    QTest::keyClick(window->jobList(), Qt::Key_F5);
    window->sendNowAction()->trigger(); // disabled: nothing happens
    idle();
    EXPECT_EQ(sent, QStringList{u"bir"_s});

    window->jobList()->setCurrentIndex(window->jobList()->model()->index(1, 0));
    idle();
    EXPECT_TRUE(window->sendNowAction()->isEnabled());
    window->jobList()->setCurrentIndex(window->jobList()->model()->index(0, 0));
    pending.takeFirst()(app::SendOutcome{true, u"250 Ok"_s, {}, 1});
    idle();
    EXPECT_TRUE(window->sendNowAction()->isEnabled());
    window->sendNowAction()->trigger();
    idle();
    EXPECT_EQ(sent, (QStringList{u"bir"_s, u"bir"_s}));
    pending.takeFirst()(app::SendOutcome{true, u"250 Ok"_s, {}, 1});
}

// varneloctl shares the folder: what it saves shows up without a restart, and the job list keeps
// the job that was selected even when a new row comes before it.
TEST_F(MainWindowTest, TablesSavedByAnotherProgramShowUp) {
    addJob(u"a"_s);
    addJob(u"b"_s);
    window->jobList()->setCurrentIndex(window->jobList()->model()->index(1, 0));
    ASSERT_EQ(shell->jobs().field(u"TANIM").asString(), u"b"_s);

    test::RecordingPrompter otherPrompter;
    app::Shell other(dir.path(), otherPrompter, shellOptions());
    other.startUp();
    other.jobs().moveTo(0);
    other.jobs().insert();
    other.jobs().field(u"TANIM").setString(u"yeni"_s);
    other.jobs().post();
    other.recordAttempt({1, {}, u"uzaktan"_s}, app::SendKind::Command,
                        app::SendOutcome{true, u"250 Ok"_s, {}, 1});

    QAbstractItemModel* history = window->historyView()->model();
    EXPECT_TRUE(QTest::qWaitFor([&] { return history->rowCount() == 1; }, 5000));
    EXPECT_EQ(history->data(history->index(0, 1), Qt::DisplayRole).toString(), u"uzaktan"_s);
    EXPECT_EQ(history->data(history->index(0, 3), Qt::DisplayRole).toString(), u"varneloctl"_s);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->jobModel()->rowCount() == 3; }, 5000));
    EXPECT_EQ(shell->jobs().field(u"TANIM").asString(), u"b"_s);
    EXPECT_EQ(window->jobList()->currentIndex().row(), shell->jobs().currentIndex());
    EXPECT_TRUE(window->jobList()->selectionModel()->isRowSelected(shell->jobs().currentIndex()));

    // A later save of ours keeps the other program's rows.
    window->sendNowAction()->trigger();
    EXPECT_EQ(history->rowCount(), 2);
}

} // namespace
