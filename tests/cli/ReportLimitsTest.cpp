// run-due as the timer runs it, with a report that needs more memory than the settings allow: the
// job fails naming the limit, the next due job still goes out in the same pass, and nothing of the
// report process stays in the temporary folder.
#include "cli/CliFixtures.h"
#include "mailing/ReportProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

using namespace Qt::StringLiterals;
using varnelo::test::TempDir;

namespace {

const QByteArray kSmallTemplate = varnelo::test::oneLineTemplate("Sabah Raporu");

QString sourceFile(const QString& path) {
    return QStringLiteral(VARNELO_SOURCE_DIR) + u'/' + path;
}

TEST(ReportLimitsTest, ReportOverItsMemoryFailsNamingTheLimitAndThePassGoesOn) {
    if (!varnelo::mailing::reportMemoryLimitApplies())
        GTEST_SKIP() << "a sanitizer build runs reports without a memory limit (its shadow memory "
                        "does not fit under one)";
    const QTime now = QTime::currentTime();
    if (now < QTime(0, 5) || now > QTime(23, 50)) GTEST_SKIP() << "the test's slot must stay on today";
    TempDir files;
    QDir(files.path()).mkdir(u"out"_s);
    QDir(files.path()).mkdir(u"tmp"_s);
    QDir(files.path()).mkdir(u"data"_s);
    files.write(u"Sabah.fr3"_s, kSmallTemplate);
    QFile::copy(sourceFile(u"bench/bench.fr3"_s), files.file(u"Buyuk.fr3"_s));
    // 300,000 rows: several hundred megabytes to lay out, where the limit is 100.
    QProcess data;
    data.start(u"/usr/bin/python3"_s,
               {sourceFile(u"bench/bench_data.py"_s), files.file(u"data"_s), u"300000"_s});
    ASSERT_TRUE(data.waitForFinished(300000));
    ASSERT_EQ(data.exitCode(), 0) << data.readAllStandardError().constData();

    const varnelo::test::MailServer server(files.file(u"out"_s));
    ASSERT_GT(server.port, 0);

    files.write(u"Varnelo.ini"_s,
                "[MailSettings]\nHost=127.0.0.1\nPort=" + QByteArray::number(server.port) +
                    "\n[DB]\nConStr=Data Source=" + files.file(u"data/bench.db"_s).toUtf8() +
                    "\n[Reports]\nMemoryLimitMB=100\n");
    const QString slot = QTime(now.hour(), now.minute()).addSecs(-120).toString(u"HH:mm:ss.zzz"_s);
    QJsonArray jobs;
    for (const auto& [name, report] : {std::pair{u"Büyük"_s, u"Buyuk.fr3"_s}, {u"Sabah"_s, u"Sabah.fr3"_s}})
        jobs.append(QJsonObject{{u"TANIM"_s, name},
                                {u"RAPORYOLU"_s, files.file(report)},
                                {u"SAAT1"_s, slot},
                                {u"GONDEREN"_s, u"rapor@example.com"_s},
                                {u"ALICILAR"_s, u"a@example.com"_s},
                                {u"KONU"_s, name}});
    files.write(u"jobs.json"_s, QJsonDocument(jobs).toJson());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"TMPDIR"_s, files.file(u"tmp"_s));
    auto ctl = [&](QStringList arguments) -> QByteArray {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VARNELOCTL), arguments << u"--dir"_s << files.path());
        EXPECT_TRUE(process.waitForFinished(300000));
        EXPECT_NE(process.exitCode(), 2) << process.readAllStandardError().constData();
        return process.readAllStandardOutput() + process.readAllStandardError();
    };
    ctl({u"jobs"_s, u"import"_s, files.file(u"jobs.json"_s)});

    const QByteArray pass = ctl({u"run-due"_s});
    EXPECT_TRUE(pass.contains("1 job(s) sent, 1 failed")) << pass.constData();
    const QByteArray history = ctl({u"history"_s, u"--json"_s});
    const QJsonArray rows = QJsonDocument::fromJson(history).object().value(u"rows"_s).toArray();
    ASSERT_EQ(rows.size(), 2) << history.constData();
    for (const QJsonValue& row : rows) {
        const QString text = QString::fromUtf8(QJsonDocument(row.toObject()).toJson());
        if (row.toObject().value(u"RAPORADI"_s).toString() == u"Büyük"_s)
            EXPECT_TRUE(text.contains(u"The report needed more than 100 MB."_s)) << text.toStdString();
        else
            EXPECT_EQ(row.toObject().value(u"DURUM"_s).toInt(), 0) << text.toStdString();
    }
    EXPECT_EQ(QDir(files.file(u"out"_s)).entryList({u"*.eml"_s}, QDir::Files).size(), 1);

    QStringList left;
    QDirIterator it(files.file(u"tmp"_s), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        left << it.next();
    EXPECT_EQ(left, QStringList());
}

} // namespace
