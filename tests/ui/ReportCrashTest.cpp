// A report whose process crashes is a failed send like any other: the window, which sends through
// the real sender, stays up and shows why.
#include "mailing/MailSendQueue.h"
#include "support/ChildProcesses.h"
#include "support/RegionReport.h"
#include "ui/MainWindowFixture.h"

#include <csignal>
#include <QAction>
#include <QSqlDatabase>
#include <QSqlQuery>

using namespace Qt::StringLiterals;
using namespace varnelo;
using varnelo::store::MemTable;
using varnelo::test::MainWindowTest;

namespace {

const char* const kTemplate = test::kRegionReport;

TEST_F(MainWindowTest, ReportProcessThatCrashesIsAFailedSendAndTheWindowStaysUp) {
    QDir().mkpath(dir.file(u"tmp"_s));
    qputenv("TMPDIR", QFile::encodeName(dir.file(u"tmp"_s)));
    dir.write(u"Satis.fr3"_s, kTemplate);
    {
        // Locked, the database holds the report until the test has crashed it.
        QSqlDatabase locker = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"crash-lock"_s);
        locker.setDatabaseName(dir.file(u"sales.db"_s));
        ASSERT_TRUE(locker.open());
        QSqlQuery q(locker);
        ASSERT_TRUE(q.exec(u"CREATE TABLE sales (region TEXT)"_s));
        ASSERT_TRUE(q.exec(u"BEGIN EXCLUSIVE"_s));
        shell->db().setConnectionString(u"Data Source="_s + dir.file(u"sales.db"_s));
        shell->mailFields().host = u"127.0.0.1"_s;
        shell->mailFields().port = u"1"_s;

        mailing::MailSendQueue queue(*shell);
        window->attachSender(queue);
        sendJob = [&queue](const store::Job& job, app::SendDone done) { queue.send(job, std::move(done)); };
        onEdit = [this](MemTable& t) {
            t.field(u"TANIM").setString(u"Çöken"_s);
            t.field(u"RAPORYOLU").setString(dir.file(u"Satis.fr3"_s));
            t.field(u"GONDEREN").setString(u"rapor@example.com"_s);
            t.field(u"ALICILAR").setString(u"a@example.com"_s);
        };
        window->newJobAction()->trigger();
        onEdit = nullptr;
        idle();

        window->sendNowAction()->trigger();
        QList<qint64> children;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !(children = test::childProcesses(u"varnelo-report"_s)).isEmpty(); }, 60000));
        for (const qint64 pid : std::as_const(children))
            ::kill(pid_t(pid), SIGABRT);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !prompter.engineErrors.isEmpty(); }, 60000));
        EXPECT_TRUE(prompter.engineErrors.constLast().contains(u"The report process ended with signal 6."_s))
            << prompter.engineErrors.constLast().join(u'|').toStdString();
        EXPECT_TRUE(window->isVisible());
        q.finish();
        locker.close();
    }
    QSqlDatabase::removeDatabase(u"crash-lock"_s);
    qunsetenv("TMPDIR");
}

} // namespace
