// run-due stopped while a send is under way: SIGTERM lets that send finish and be recorded and
// starts no other; SIGKILL leaves files behind that the next run removes.
#include "cli/CliFixtures.h"
#include "cli/CtlProcess.h"
#include "common/RunFolders.h"
#include "support/TempDir.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using varnelo::test::TempDir;

namespace {

const QByteArray kTemplate = varnelo::test::oneLineTemplate("Rapor");

// The server holds each message's last reply until released: a send stays under way.
struct HeldServer {
    // Starts the server and waits for its first line, which tells the port: "PORT 2525" gives
    // 2525. With another line, or none, the port is 0, and SetUp stops the test on that.
    HeldServer() {
        process.start(u"/usr/bin/python3"_s,
                      {QStringLiteral(VARNELO_SOURCE_DIR) + u"/tests/cli/held_smtp.py"_s});
        const QByteArray line = next();
        port = line.startsWith("PORT ") ? line.mid(5).trimmed().toInt() : 0;
    }
    ~HeldServer() {
        process.kill();
        process.waitForFinished(5000);
    }
    // The server's next line; empty after a long wait.
    QByteArray next() {
        // Output may arrive in pieces, so this waits until a whole line is there. Lines are handed
        // out in the order printed, and one not asked for stays queued for the next call, so tests
        // must read them in the server's order.
        while (!process.canReadLine())
            if (!process.waitForReadyRead(60000)) return {};
        return process.readLine().trimmed();
    }
    void release() {
        // One "go" lets one held message finish. There is no event loop running here, so the wait
        // is what pushes the bytes out to the server.
        process.write("go\n");
        process.waitForBytesWritten(60000);
    }

    QProcess process;
    int port = 0;
};

class InterruptTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QTime now = QTime::currentTime();
        // Two minutes are taken off the current minute below. At 00:01 that would wrap to 23:59, a
        // slot still to come today; from 00:03 on it is 00:01 or later.
        if (now < QTime(0, 3)) GTEST_SKIP() << "no slot of today has passed yet";
        ASSERT_GT(server.port, 0);
        QDir(temp.path()).mkdir(u"tmp"_s);
        dir.write(u"Varnelo.ini"_s,
                  "[MailSettings]\nHost=127.0.0.1\nPort=" + QByteArray::number(server.port) + "\n");
        dir.write(u"R.fr3"_s, kTemplate);
        // Seconds are dropped first: at 14:07:35 the slot is 14:05:00.000. Both jobs get it, so a
        // single pass has two sends to make and can be stopped between them.
        const QString slot = QTime(now.hour(), now.minute()).addSecs(-120).toString(u"HH:mm:ss.zzz"_s);
        QJsonArray jobs;
        for (const QString& name : {u"Bir"_s, u"İki"_s})
            jobs.append(QJsonObject{{u"TANIM"_s, name},
                                    {u"RAPORYOLU"_s, dir.file(u"R.fr3"_s)},
                                    {u"SAAT1"_s, slot},
                                    {u"GONDEREN"_s, u"rapor@example.com"_s},
                                    {u"ALICILAR"_s, u"a@example.com"_s}});
        dir.write(u"jobs.json"_s, QJsonDocument(jobs).toJson());
        ASSERT_EQ(runDue({u"jobs"_s, u"import"_s, dir.file(u"jobs.json"_s)}).exitCode, 0);
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Moves the program's temporary folders under the test's own, where sendFolders looks for
        // them.
        env.insert(u"TMPDIR"_s, temp.file(u"tmp"_s));
        return env;
    }
    // Returns without waiting, so that a test can signal the run while the server holds its
    // message.
    void start(QProcess& process, const QStringList& arguments) const {
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral(VARNELOCTL), arguments + QStringList{u"--dir"_s, dir.path()});
    }
    // Runs any command to its end, run-due by default; SetUp uses it for the import. It suits
    // commands that send nothing, as a held message would keep it waiting.
    varnelo::test::Result runDue(const QStringList& arguments = {u"run-due"_s}) const {
        QProcess process;
        start(process, arguments);
        process.waitForFinished(120000);
        return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    }
    QJsonArray history() const {
        const varnelo::test::Result r =
            varnelo::test::ctl({u"history"_s, u"--json"_s, u"--dir"_s, dir.path()});
        return QJsonDocument::fromJson(r.out).object().value(u"rows"_s).toArray();
    }
    // The send folders lie in a folder named after the user id. If that does not exist yet, the
    // list is empty.
    QStringList sendFolders() const {
        const QString uid = QString::number(::getuid());
        return QDir(temp.file(u"tmp/varnelo-"_s + uid)).entryList({u"send-*"_s}, QDir::Dirs);
    }

    TempDir dir;
    TempDir temp;
    // Declared last, so it is destroyed first: the server has ended before the two folders go.
    HeldServer server;
};

TEST_F(InterruptTest, TermFinishesTheSendUnderWayAndStartsNoOther) {
    QProcess run;
    start(run, {u"run-due"_s});
    // The message has reached the server and its reply is held back, so the signal that follows
    // surely falls within the send. Releasing before the signal would let the run go on to the
    // second job.
    ASSERT_EQ(server.next(), "DATA 1");
    ::kill(pid_t(run.processId()), SIGTERM);
    server.release();
    ASSERT_EQ(server.next(), "DELIVERED 1");
    ASSERT_TRUE(run.waitForFinished(120000));
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    // An exit by its own code, 128 + 15 = 143. A process that the signal itself had ended would be
    // reported as a crash exit instead.
    EXPECT_EQ(run.exitCode(), 128 + SIGTERM);
    const QByteArray err = run.readAllStandardError();
    EXPECT_TRUE(err.contains("run-due: stopped by SIGTERM.")) << err.constData();
    EXPECT_TRUE(run.readAllStandardOutput().contains("1 job(s) sent, 0 failed"));
    const QJsonArray rows = history();
    // The job that was not started leaves no row, neither as sent nor as failed.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.at(0).toObject().value(u"DURUM"_s).toInt(), 0);
    EXPECT_EQ(sendFolders(), QStringList());

    // The other job goes at the next pass, the first not again.
    QProcess next;
    start(next, {u"run-due"_s});
    ASSERT_EQ(server.next(), "DATA 2");
    // Released once: if the first job were sent again, its message would be held and the run would
    // not finish within the wait.
    server.release();
    ASSERT_TRUE(next.waitForFinished(120000));
    EXPECT_EQ(next.exitCode(), 0) << next.readAllStandardError().constData()
                                  << next.readAllStandardOutput().constData();
    EXPECT_EQ(history().size(), 2);
}

TEST_F(InterruptTest, TheNextRunRemovesWhatAKilledRunLeft) {
    QProcess run;
    start(run, {u"run-due"_s});
    ASSERT_EQ(server.next(), "DATA 1");
    // Looked at while the reply is held, since a send that finishes takes its folder away. There
    // is one, as the second job has not begun, and its name carries the run's process id.
    const QStringList left = sendFolders();
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left.at(0).startsWith(u"send-%1-"_s.arg(run.processId()))) << left.at(0).toStdString();
    run.kill();
    ASSERT_TRUE(run.waitForFinished(60000));
    // The killed run can no longer record the outcome, but the server still completes the message.
    // Its line is read here so that the later reads start at message 2.
    server.release();
    ASSERT_EQ(server.next(), "DELIVERED 1");

    // A save killed before its rename, and the folder of a run that is still alive.
    dir.write(u".Events.dat.dead01.tmp"_s, "cut");
    dir.write(u".Varnelo.ini.dead02.tmp"_s, "cut");
    dir.write(u".DB.dat.live03.tmp"_s, "being written");
    // The exclusive lock marks this file as still being written, unlike the two before it. It
    // lasts as long as the descriptor is open, so that is closed only after the next run has
    // ended.
    const int live = ::open(QFile::encodeName(dir.file(u".DB.dat.live03.tmp"_s)).constData(), O_RDONLY);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    // This test process lends its own mark, so the folder belongs to a run that is alive. The
    // parent folder is there already, made by the killed run.
    const QString alive = u"send-%1-abc123"_s.arg(varnelo::runMark());
    ASSERT_TRUE(QDir(temp.file(u"tmp/varnelo-%1"_s.arg(::getuid()))).mkdir(alive));

    // The next run sends both jobs (the first again, its outcome unknown) and clears the dead leftovers.
    QProcess next;
    start(next, {u"run-due"_s});
    // The server's count goes on from the killed run's message, so two jobs are numbers 2 and 3.
    // Each has to be released before the next can come.
    for (int n = 2; n <= 3; ++n) {
        ASSERT_EQ(server.next(), "DATA " + QByteArray::number(n));
        server.release();
        ASSERT_EQ(server.next(), "DELIVERED " + QByteArray::number(n));
    }
    ASSERT_TRUE(next.waitForFinished(120000));
    ::close(live);
    // Gone are the killed run's folder and those of the run just finished; the living process's
    // folder stays.
    EXPECT_EQ(sendFolders(), QStringList{alive});
    const QStringList hidden = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(u".tmp"_s);
    EXPECT_EQ(hidden, QStringList{u".DB.dat.live03.tmp"_s});
}

} // namespace
