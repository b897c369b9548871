// Report runs in the report process: its limits come from the settings, a run past the time limit
// or killed by a signal is a failed send naming why, and the process and its files are gone after.
#include "mailing/ReportProcess.h"

#include "common/Error.h"
#include "mailing/MailSend.h"
#include "preview/ReportPreview.h"
#include "report/job/TempFolder.h"
#include "support/ChildProcesses.h"
#include "support/Recorder.h"
#include "support/RegionReport.h"
#include "support/TempDir.h"

#include <csignal>
#include <gtest/gtest.h>
#include <QDirIterator>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::test;

namespace {

const char* const kTemplate = test::kRegionReport;

class ReportProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(dir.file(u"tmp"_s));
        qputenv("TMPDIR", QFile::encodeName(dir.file(u"tmp"_s)));
        dir.write(u"Satis.fr3"_s, kTemplate);
        // Held open with an exclusive lock, the database keeps the report waiting.
        locker = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"report-process-lock"_s);
        locker.setDatabaseName(dir.file(u"sales.db"_s));
        ASSERT_TRUE(locker.open());
        QSqlQuery q(locker);
        ASSERT_TRUE(q.exec(u"CREATE TABLE sales (region TEXT)"_s));
        ASSERT_TRUE(q.exec(u"INSERT INTO sales VALUES ('Ege')"_s));
        app::Shell::Options options;
        options.keyPath = dir.file(u"secret.key"_s);
        shell = std::make_unique<app::Shell>(dir.path(), prompter, options);
    }
    void TearDown() override {
        locker.close();
        locker = {};
        QSqlDatabase::removeDatabase(u"report-process-lock"_s);
        qunsetenv("TMPDIR");
    }

    void lockDatabase() {
        QSqlQuery q(locker);
        ASSERT_TRUE(q.exec(u"BEGIN EXCLUSIVE"_s));
    }

    mailing::ReportMail mail(const mailing::ReportLimits& limits) const {
        mailing::ReportMail mail;
        mail.jobName = u"Satış"_s;
        mail.templatePath = dir.file(u"Satis.fr3"_s);
        mail.connectionString = u"Data Source="_s + dir.file(u"sales.db"_s);
        mail.message.smtp.host = u"127.0.0.1"_s;
        mail.message.smtp.port = 1; // never reached: the report fails first
        mail.limits = limits;
        return mail;
    }

    // What the runs left in the temporary folder (the private one included).
    QStringList leftovers() const {
        QStringList left;
        QDirIterator it(dir.file(u"tmp"_s), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path != report::privateTempFolder().chopped(1)) left << path;
        }
        return left;
    }

    TempDir dir;
    RecordingPrompter prompter;
    std::unique_ptr<app::Shell> shell;
    QSqlDatabase locker;
};

TEST_F(ReportProcessTest, LimitsComeFromTheSettingsWithDefaults) {
    const struct {
        QString time, memory;
        int expectedTime, expectedMemory;
    } cases[] = {
        {u""_s, u""_s, 600, 2048},      {u"0"_s, u"0"_s, 600, 2048},     {u"30"_s, u" 100 "_s, 30, 100},
        {u"abc"_s, u"-5"_s, 600, 2048}, {u"1.5"_s, u"2e3"_s, 600, 2048},
    };
    for (const auto& c : cases) {
        shell->writeSetting(u"Reports"_s, u"TimeLimitSeconds"_s, c.time);
        shell->writeSetting(u"Reports"_s, u"MemoryLimitMB"_s, c.memory);
        const mailing::ReportLimits limits = mailing::reportLimitsFor(*shell);
        EXPECT_EQ(limits.timeLimitSeconds, c.expectedTime) << c.time.toStdString();
        EXPECT_EQ(limits.memoryLimitMB, c.expectedMemory) << c.memory.toStdString();
    }
}

// A database that does not answer holds the report past its time: the send fails naming the
// limit, and neither the report process nor its files outlive the send.
TEST_F(ReportProcessTest, ReportPastItsTimeFailsTheSendAndIsEnded) {
    lockDatabase();
    const app::SendOutcome outcome = mail({.timeLimitSeconds = 1}).run();
    EXPECT_FALSE(outcome.delivered);
    EXPECT_EQ(outcome.errors, QStringList{u"The report ran longer than 1 s."_s});
    EXPECT_EQ(childProcesses(u"varnelo-report"_s), QList<qint64>());
    EXPECT_EQ(leftovers(), QStringList());
}

// A report process that dies of a signal is a failed send naming the signal.
TEST_F(ReportProcessTest, ReportProcessKilledBySignalFailsTheSend) {
    lockDatabase();
    app::SendOutcome outcome;
    QThread* sender = QThread::create([&] { outcome = mail({.timeLimitSeconds = 120}).run(); });
    sender->start();
    QList<qint64> children;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !(children = childProcesses(u"varnelo-report"_s)).isEmpty(); }, 60000));
    for (const qint64 pid : std::as_const(children))
        ::kill(pid_t(pid), SIGKILL);
    EXPECT_TRUE(sender->wait(60000));
    delete sender;
    EXPECT_FALSE(outcome.delivered);
    EXPECT_EQ(outcome.errors, QStringList{u"The report process ended with signal 9."_s});
    EXPECT_EQ(leftovers(), QStringList());
}

// The preview runs the report process first: one past its time shows why and no pages, and the
// window's own process never prepares the report.
TEST_F(ReportProcessTest, PreviewOfAReportPastItsTimeShowsWhyAndNoPages) {
    lockDatabase();
    reportdb::ReportDatabase database;
    const preview::ReportPreview preview =
        preview::prepareReportPreview(mail({.timeLimitSeconds = 1}), database);
    EXPECT_EQ(preview.errors, QStringList{u"The report ran longer than 1 s."_s});
    EXPECT_TRUE(preview.pages.pages.empty());
    EXPECT_EQ(leftovers(), QStringList());
}

// An answer that is not one is a failure too, not a send of nothing.
TEST_F(ReportProcessTest, UnreadableAnswersAreFailures) {
    const char* const answers[] = {"", "{}", "[1]", R"({"errors": "x"})",
                                   R"({"errors": [], "attachments": [1]})"};
    for (const char* text : answers)
        EXPECT_THROW(report::ReportAnswer::fromJson(QJsonDocument::fromJson(text).object()), Error) << text;
}

} // namespace
