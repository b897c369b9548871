// A second start hands over to the running program: it asks it to show its window and ends.
#include "ui/SingleInstance.h"

#include "support/TempDir.h"
#include "ui/MainWindowFixture.h"

#include <atomic>
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

using namespace Qt::StringLiterals;
using namespace varnelo;
using varnelo::test::MainWindowTest;

namespace {

// The ask blocks its thread; the running instance answers from this thread's event loop.
bool askFromAnotherThread(const ui::SingleInstance& instance, int timeoutMs) {
    std::atomic<int> answered{-1};
    std::unique_ptr<QThread> thread(
        QThread::create([&] { answered = instance.askRunningToShow(timeoutMs).has_value() ? 1 : 0; }));
    thread->start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return thread->isFinished(); }, timeoutMs + 10000));
    thread->wait();
    return answered == 1;
}

TEST_F(MainWindowTest, SecondStartRaisesTheRunningWindow) {
    test::TempDir run;
    ui::SingleInstance first(run.path());
    ASSERT_TRUE(first.acquire());
    // What a process that died left behind is no obstacle: the lock holder owns the name.
    run.write(QFileInfo(first.serverPath()).fileName(), "stale");
    int asked = 0;
    first.listen([&] {
        ++asked;
        window->bringToFront();
    });
    window->showMinimized();
    window->hide();

    ui::SingleInstance second(run.path());
    EXPECT_FALSE(second.acquire());
    EXPECT_EQ(second.serverPath(), first.serverPath());
    EXPECT_TRUE(askFromAnotherThread(second, 5000));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());

    // A third start, later, is served the same way.
    EXPECT_TRUE(askFromAnotherThread(second, 5000));
    EXPECT_EQ(asked, 2);
}

// The answer names the folder the running instance works on, whatever its characters.
TEST(SingleInstance, TheAnswerNamesTheRunningFolder) {
    test::TempDir run;
    ui::SingleInstance first(run.path());
    ASSERT_TRUE(first.acquire());
    const QString folder = u"/srv/raporlar/Şube 1/"_s;
    first.listen([] {}, folder);
    ui::SingleInstance second(run.path());
    std::optional<QString> answer;
    std::unique_ptr<QThread> thread(QThread::create([&] { answer = second.askRunningToShow(5000); }));
    thread->start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return thread->isFinished(); }, 15000));
    thread->wait();
    EXPECT_EQ(answer, std::optional<QString>(folder));
}

// A running program that does not answer (an older build, or one that hangs) leaves the second
// start to its box once the time is up, and not much later.
TEST(SingleInstance, NoAnswerWithinTheTimeIsAFailure) {
    test::TempDir run;
    ui::SingleInstance first(run.path());
    ASSERT_TRUE(first.acquire());
    ui::SingleInstance second(run.path());
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(askFromAnotherThread(second, 400));
    EXPECT_GE(elapsed.elapsed(), 400);
    EXPECT_LT(elapsed.elapsed(), 3000);
}

// The program itself, twice, under a runtime folder and a home of the test's own.
TEST(SingleInstance, SecondProgramStartEndsWithoutABox) {
    test::TempDir dir;
    const QString program = dir.file(u"varnelo"_s); // no Varnelo.ini beside it: XDG folders under the home
    ASSERT_TRUE(QFile::copy(QStringLiteral(VARNELO_PROGRAM), program));
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QDir(dir.path()).mkdir(u"run"_s);
    const QString run = dir.file(u"run"_s);
    QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_RUNTIME_DIR"_s, run);
    env.insert(u"HOME"_s, dir.path());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        env.remove(QString::fromLatin1(name));
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    // Under LeakSanitizer a report would change the exit status this test reads; leaks are
    // the other tests' business.
    env.insert(u"ASAN_OPTIONS"_s, env.value(u"ASAN_OPTIONS"_s) + u":detect_leaks=0"_s);

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted());
    // Answering the test's own ask shows the first is up and listening.
    ui::SingleInstance probe(run);
    EXPECT_TRUE(askFromAnotherThread(probe, 30000));

    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(program, {});
    // A box would wait for a click that never comes.
    EXPECT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    // Started on another folder, it says which one runs instead of passing for a start.
    QDir(dir.path()).mkdir(u"other"_s);
    QProcess other;
    other.setProcessEnvironment(env);
    other.start(program, {u"--dir"_s, dir.file(u"other"_s)});
    EXPECT_TRUE(other.waitForFinished(30000));
    EXPECT_EQ(other.exitCode(), 1);
    const QString said = QString::fromUtf8(other.readAllStandardError());
    EXPECT_TRUE(said.contains(u"Varnelo already runs on "_s + dir.file(u".local/share/varnelo"_s)))
        << said.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    second.kill();
    second.waitForFinished();
    first.kill();
    first.waitForFinished();
}

} // namespace
