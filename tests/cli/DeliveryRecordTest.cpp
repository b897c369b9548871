// run-due as the timer runs it, in the faults that cost deliveries: a full disk, where a pass
// that cannot record an attempt must send nothing; and kill -9 at any moment, after which every
// mail that went out is in the history and nothing of the killed runs is left behind.
#include "cli/CliFixtures.h"
#include "cli/CtlProcess.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"

#include <csignal>
#include <gtest/gtest.h>
#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

using namespace Qt::StringLiterals;
using varnelo::test::MailServer;
using varnelo::test::SmallFileSystem;
using varnelo::test::TempDir;

namespace {

const QByteArray kTemplate = varnelo::test::oneLineTemplate("Sabah Raporu");

class DeliveryRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QTime now = QTime::currentTime();
        if (now < QTime(0, 5) || now > QTime(23, 50)) GTEST_SKIP() << "the test's slot must stay on today";
        QDir(files.path()).mkdir(u"out"_s);
        QDir(files.path()).mkdir(u"tmp"_s);
        files.write(u"Sabah.fr3"_s, kTemplate);
        // A reply that takes its time, so that kills also fall between a message and its reply.
        server = std::make_unique<MailServer>(files.file(u"out"_s), 0.1);
        ASSERT_GT(server->port, 0);
    }

    // The folder's settings and `count` jobs whose slot passed two minutes ago.
    void prepare(const QString& folder, int count) {
        QFile ini(folder + u"/Varnelo.ini"_s);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[MailSettings]\nHost=127.0.0.1\nPort=" + QByteArray::number(server->port) + "\n");
        ini.close();
        const QTime now = QTime::currentTime();
        const QString slot = QTime(now.hour(), now.minute()).addSecs(-120).toString(u"HH:mm:ss.zzz"_s);
        QJsonArray jobs;
        for (int i = 1; i <= count; ++i) {
            const QString name = u"Rapor %1"_s.arg(i, 2, 10, QChar(u'0'));
            jobs.append(QJsonObject{{u"TANIM"_s, name},
                                    {u"RAPORYOLU"_s, files.file(u"Sabah.fr3"_s)},
                                    {u"SAAT1"_s, slot},
                                    {u"GONDEREN"_s, u"rapor@example.com"_s},
                                    {u"ALICILAR"_s, u"a@example.com"_s},
                                    {u"KONU"_s, name}});
        }
        files.write(u"jobs.json"_s, QJsonDocument(jobs).toJson());
        const varnelo::test::Result r = run({u"jobs"_s, u"import"_s, files.file(u"jobs.json"_s)}, folder);
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TMPDIR"_s, files.file(u"tmp"_s)); // the export folders, to be looked at
        return env;
    }

    varnelo::test::Result run(QStringList arguments, const QString& folder) const {
        arguments << u"--dir"_s << folder;
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral(VARNELOCTL), arguments);
        process.waitForFinished(300000);
        return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    }

    // Subject of each delivered message, with how often it came.
    QHash<QString, int> deliveries() const {
        QHash<QString, int> count;
        const QDir out(files.file(u"out"_s));
        for (const QString& name : out.entryList({u"*.eml"_s}, QDir::Files)) {
            QFile file(out.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) continue;
            const auto match =
                QRegularExpression(u"^Subject: (.*?)\\r?$"_s, QRegularExpression::MultilineOption)
                    .match(QString::fromUtf8(file.readAll()));
            ++count[match.captured(1)];
        }
        return count;
    }

    QJsonArray history(const QString& folder) const {
        const varnelo::test::Result r = run({u"history"_s, u"--json"_s}, folder);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return QJsonDocument::fromJson(r.out).object().value(u"rows"_s).toArray();
    }

    TempDir files;
    std::unique_ptr<MailServer> server;
};

// On a full disk nothing can be recorded, so nothing is sent, pass after pass, and each run
// says why with a non-zero exit; once there is room the slots go out once each.
TEST_F(DeliveryRecordTest, AFullDiskSendsNothingAndSaysSo) {
    SmallFileSystem fs(256);
    if (!fs.mounted()) GTEST_SKIP() << fs.skipReason();
    prepare(fs.path(), 20);
    ASSERT_GT(fs.fill(), 0);
    for (int pass = 0; pass < 3; ++pass) {
        const varnelo::test::Result r = run({u"run-due"_s}, fs.path());
        EXPECT_NE(r.exitCode, 0) << r.out.constData();
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(u"geçmişe kaydedilemiyor"_s)) << r.err.constData();
        EXPECT_TRUE(r.out.contains("0 job(s) sent")) << r.out.constData();
    }
    const varnelo::test::Result one = run({u"send"_s, u"Rapor 01"_s}, fs.path());
    EXPECT_NE(one.exitCode, 0);
    EXPECT_TRUE(deliveries().isEmpty());

    fs.unfill();
    const varnelo::test::Result r = run({u"run-due"_s}, fs.path());
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.out.contains("20 job(s) sent, 0 failed")) << r.out.constData();
    EXPECT_EQ(run({u"run-due"_s}, fs.path()).exitCode, 0);
    const QHash<QString, int> sent = deliveries();
    EXPECT_EQ(sent.size(), 20);
    for (auto it = sent.begin(); it != sent.end(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    EXPECT_EQ(history(fs.path()).size(), 20);
}

// kill -9 at random moments of many passes over one morning's slots: every mail that went out is
// in the history, a mail goes out twice only as a recorded repeat of an attempt whose outcome was
// lost, every slot is delivered in the end, and no temporary file or export folder is left.
TEST_F(DeliveryRecordTest, KillsLoseNoDeliveryAndLeaveNoFile) {
    TempDir folder;
    const int jobs = 50;
    prepare(folder.path(), jobs);
    int kills = 0;
    for (int round = 0; kills < 100 && round < 400; ++round) {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral(VARNELOCTL), {u"run-due"_s, u"--dir"_s, folder.path()});
        ASSERT_TRUE(process.waitForStarted(60000));
        // Half the kills early (start, report, connection), half anywhere in the pass.
        const int limit = QRandomGenerator::global()->bounded(2) ? 300 : 80;
        if (!process.waitForFinished(int(QRandomGenerator::global()->bounded(10, limit)))) {
            ::kill(pid_t(process.processId()), SIGKILL);
            ++kills;
        }
        process.waitForFinished(60000);
    }
    EXPECT_EQ(kills, 100);
    // The timer's next runs, undisturbed.
    for (int pass = 0; pass < 2; ++pass) {
        const varnelo::test::Result r = run({u"run-due"_s}, folder.path());
        EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    }

    QHash<QString, int> delivered, unknown, inProgress;
    for (const QJsonValue& value : history(folder.path())) {
        const QJsonObject row = value.toObject();
        const QString name = row.value(u"RAPORADI"_s).toString();
        switch (row.value(u"DURUM"_s).toInt()) {
        case 0:
            ++delivered[name];
            break;
        case 3:
            ++unknown[name];
            break;
        case 2:
            ++inProgress[name];
            break;
        default:
            break;
        }
    }
    const QHash<QString, int> mails = deliveries();
    EXPECT_EQ(mails.size(), jobs);
    EXPECT_TRUE(inProgress.isEmpty());
    for (auto it = mails.begin(); it != mails.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_EQ(delivered.value(it.key()), 1);
        // Each mail is a delivered row or an attempt whose outcome is unknown.
        EXPECT_LE(it.value(), delivered.value(it.key()) + unknown.value(it.key()));
    }

    const QStringList left = QDir(folder.path()).entryList({u".*.tmp"_s}, QDir::Files | QDir::Hidden);
    EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
    QStringList exports;
    for (const QString& sub : QDir(files.file(u"tmp"_s)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        exports << QDir(files.file(u"tmp/"_s + sub)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_TRUE(exports.isEmpty()) << exports.join(u' ').toStdString();
}

} // namespace
