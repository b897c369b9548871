// varneloctl as a process: dump, jobs, history, import and export, sends, and a full folder.
#include "cli/CliFixtures.h"
#include "cli/CtlProcess.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTime>

using namespace Qt::StringLiterals;
using varnelo::test::ctl;
using varnelo::test::MailServer;
using varnelo::test::Result;
using varnelo::test::TempDir;

namespace {

const QByteArray kNightTemplate = varnelo::test::oneLineTemplate("Gece Raporu");

// A one-line report: what the send tests mail.

// The documented one-row history: job 3 "abc" sent on 13.12.2026 at 08:32:05.640.
const QByteArray kHistoryImage = QByteArray::fromHex("5665728fc2f5285c8ffe3f03000000"
                                                     "04000000030008005241504f52494400"
                                                     "080000000b000b00534f4e484152454b455400"
                                                     "fa00000001000900"
                                                     "5241504f5241444900"
                                                     "0103000000"
                                                     "01000485edc212cd42"
                                                     "0103000000616263");

TEST(Cli, DumpDecodesAnyImageAsJson) {
    TempDir dir;
    dir.write(u"Events.dat"_s, kHistoryImage);
    const Result r = ctl({u"dump"_s, dir.file(u"Events.dat"_s), u"--json"_s});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QJsonObject doc = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(doc.value(u"version"_s).toDouble(), 1.91);
    const QJsonArray fields = doc.value(u"fields"_s).toArray();
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields.at(2).toObject(),
              (QJsonObject{{u"name"_s, u"RAPORADI"_s}, {u"type"_s, 1}, {u"size"_s, 250}}));
    const QJsonArray rows = doc.value(u"rows"_s).toArray();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.at(0).toObject(), (QJsonObject{{u"RecId"_s, 1},
                                                  {u"RAPORID"_s, 3},
                                                  {u"SONHAREKET"_s, u"2026-12-13T08:32:05.640"_s},
                                                  {u"RAPORADI"_s, u"abc"_s}}));

    const Result text = ctl({u"dump"_s, dir.file(u"Events.dat"_s)});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_TRUE(text.out.contains("2026-12-13T08:32:05.640")) << text.out.constData();
}

// Help is asked for, so it goes to standard output with exit 0; a bare call is bad usage.
TEST(Cli, HelpGoesToStandardOutput) {
    struct Case {
        QStringList arguments;
        QByteArray usage;
        QByteArray option;
    };
    const QList<Case> cases{
        {{u"--help"_s}, "usage: varneloctl COMMAND", "  run-due "},
        {{u"-h"_s}, "usage: varneloctl COMMAND", "  render TEMPLATE"},
        {{u"send"_s, u"--help"_s}, "usage: varneloctl send JOB\n", "--dir DIR"},
        {{u"render"_s, u"-h"_s}, "usage: varneloctl render TEMPLATE", "--format FORMAT"},
        // Asked for, help wins over a mistake elsewhere on the line.
        {{u"run-due"_s, u"--bogus"_s, u"--help"_s}, "usage: varneloctl run-due\n", "-h, --help"},
        {{u"dump"_s, u"--help"_s}, "usage: varneloctl dump FILE", "--json"},
        {{u"jobs"_s, u"--help"_s}, "usage: varneloctl jobs", "--dir DIR"},
        {{u"history"_s, u"--help"_s}, "usage: varneloctl history", "--dir DIR"},
        {{u"due"_s, u"--help"_s}, "usage: varneloctl due", "--at MOMENT"},
        {{u"check"_s, u"--help"_s}, "usage: varneloctl check TEMPLATE", "--dir DIR"},
    };
    for (const Case& c : cases) {
        const Result r = ctl(c.arguments);
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.out.startsWith(c.usage)) << r.out.constData();
        EXPECT_TRUE(r.out.contains(c.option)) << r.out.constData();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.constData();
    }

    const Result bare = ctl({});
    EXPECT_EQ(bare.exitCode, 2);
    EXPECT_TRUE(bare.out.isEmpty());
    EXPECT_TRUE(bare.err.startsWith("usage: varneloctl COMMAND")) << bare.err.constData();
}

TEST(Cli, VersionIsTheBuildVersion) {
    const Result r = ctl({u"--version"_s});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QByteArray("varneloctl " VARNELO_VERSION "\n"));
}

TEST(Cli, HistoryReadsTheApplicationDirectory) {
    TempDir dir;
    dir.write(u"Events.dat"_s, kHistoryImage);
    const Result r = ctl({u"history"_s, u"--dir"_s, dir.path(), u"--json"_s});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(QJsonDocument::fromJson(r.out).object().value(u"rows"_s).toArray().size(), 1);
}

TEST(Cli, ImportThenExportGivesTheSameJobFile) {
    TempDir source;
    const QByteArray jobs = R"([
        {"TANIM": "Günlük Satış", "RAPORYOLU": "/srv/raporlar/Satis.fr3", "ZAMAN": 0,
         "SAAT1": "08:30:00.000", "SAAT2": "12:00:00.000", "PAZARTESI": true, "SALI": false,
         "DOSYAFORMATI": 2, "GONDEREN": "rapor@example.com", "ALICILAR": "a@example.com; b@example.com",
         "KONU": "Satış", "BITIS": null, "SON_GERCEKLESME": "2026-12-13T08:32:05.640"},
        {"TANIM": "Aylık", "ZAMAN": 1, "AYINGUNU": 31, "AKTIF_PASIF": false, "BASLANGIC": "2026-01-01"}
    ])";
    source.write(u"in.json"_s, jobs);
    Result r = ctl({u"jobs"_s, u"import"_s, source.file(u"in.json"_s), u"--dir"_s, source.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QByteArray original = source.read(u"DB.dat"_s);
    ASSERT_FALSE(original.isEmpty());

    r = ctl({u"jobs"_s, u"export"_s, u"--dir"_s, source.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QJsonObject exported = QJsonDocument::fromJson(r.out).object();
    const QJsonArray rows = exported.value(u"rows"_s).toArray();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0).toObject().value(u"TANIM"_s).toString(), u"Günlük Satış"_s);
    EXPECT_EQ(rows.at(1).toObject().value(u"AYINGUNU"_s).toInt(), 31);
    EXPECT_TRUE(rows.at(0).toObject().value(u"CC"_s).isNull());

    TempDir target;
    target.write(u"export.json"_s, r.out);
    r = ctl({u"jobs"_s, u"import"_s, target.file(u"export.json"_s), u"--dir"_s, target.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // Restored jobs keep their identities: the same file, byte for byte.
    EXPECT_EQ(target.read(u"DB.dat"_s).toHex(), original.toHex());
}

// The table reads as the window's list does, and fits a 100-column terminal however long the
// names and the recipients are; --json keeps every field.
TEST(Cli, JobsPrintsAListThatFitsATerminal) {
    TempDir dir;
    const QString many = QStringList(10, u"uzun.bir.alici.adresi@firma.example"_s).join(u"; "_s);
    const QJsonArray jobs{QJsonObject{{u"TANIM"_s, u"Bölge Satış Özeti ve çok uzun bir açıklamalı ad"_s},
                                      {u"ZAMAN"_s, 0},
                                      {u"PAZARTESI"_s, true},
                                      {u"CARSAMBA"_s, true},
                                      {u"CUMA"_s, true},
                                      {u"SAAT1"_s, u"08:30:00.000"_s},
                                      {u"SAAT2"_s, u"17:00:00.000"_s},
                                      {u"DOSYAFORMATI"_s, 2},
                                      {u"ALICILAR"_s, many}},
                          QJsonObject{{u"TANIM"_s, u"Aylık"_s},
                                      {u"ZAMAN"_s, 1},
                                      {u"AYINGUNU"_s, 15},
                                      {u"SAAT1"_s, u"09:00:00.000"_s},
                                      {u"DOSYAFORMATI"_s, 1},
                                      {u"AKTIF_PASIF"_s, false},
                                      {u"ALICILAR"_s, u"yonetim@firma.example"_s}}};
    dir.write(u"jobs.json"_s, QJsonDocument(jobs).toJson());
    ASSERT_EQ(ctl({u"jobs"_s, u"import"_s, dir.file(u"jobs.json"_s), u"--dir"_s, dir.path()}).exitCode, 0);

    const Result r = ctl({u"jobs"_s, u"--dir"_s, dir.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QStringList lines = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.out.constData();
    for (const QString& line : lines)
        EXPECT_LE(line.size(), 100) << line.toStdString();
    EXPECT_TRUE(lines[0].startsWith(u"Kimlik"_s) && lines[0].contains(u"Sonraki Gönderim"_s));
    EXPECT_TRUE(lines[1].contains(u"Pzt, Çar, Cum 08:30 · 17:00"_s)) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(u"HTML"_s) && lines[1].contains(u"evet"_s) && lines[1].contains(u"…"_s));
    EXPECT_TRUE(QRegularExpression(u"\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d$"_s).match(lines[1]).hasMatch())
        << "an active job has a next send";
    EXPECT_TRUE(lines[2].contains(u"Her ayın 15'i 09:00"_s) && lines[2].contains(u"Excel"_s));
    EXPECT_TRUE(lines[2].endsWith(u"hayır"_s)) << "an inactive job has no next send";

    const Result json = ctl({u"jobs"_s, u"--json"_s, u"--dir"_s, dir.path()});
    const QJsonArray rows = QJsonDocument::fromJson(json.out).object().value(u"rows"_s).toArray();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toObject().value(u"ALICILAR"_s).toString(), many);
}

TEST(Cli, BadInputFailsWithAMessage) {
    TempDir dir;
    dir.write(u"bad.json"_s, R"([{"SAAT1": "half past eight"}])");
    const Result bad = ctl({u"jobs"_s, u"import"_s, dir.file(u"bad.json"_s), u"--dir"_s, dir.path()});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.err.contains("SAAT1")) << bad.err.constData();
    EXPECT_FALSE(dir.exists(u"DB.dat"_s));

    const Result missing = ctl({u"dump"_s, dir.file(u"nothing.dat"_s)});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains("Cannot open file")) << missing.err.constData();

    const Result noFolder = ctl({u"run-due"_s, u"--dir"_s, dir.file(u"no-such-folder"_s)});
    EXPECT_EQ(noFolder.exitCode, 1);
    EXPECT_TRUE(noFolder.err.contains("does not exist")) << noFolder.err.constData();

    // A folder under a plain file cannot be made, whoever runs the test.
    dir.write(u"plain"_s, "x");
    dir.write(u"Any.fr3"_s, "x");
    const Result noOut = ctl({u"render"_s, dir.file(u"Any.fr3"_s), u"--constr"_s, u"Data Source=x.db"_s,
                              u"--out"_s, dir.file(u"plain/pdf"_s)});
    EXPECT_EQ(noOut.exitCode, 1);
    EXPECT_TRUE(noOut.err.contains("Cannot create the folder")) << noOut.err.constData();

    const Result unknown = ctl({u"frobnicate"_s});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.err.contains("unknown command")) << unknown.err.constData();
}

} // namespace

namespace {

class CliSendTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir(dir.path()).mkdir(u"out"_s);
        server = std::make_unique<MailServer>(dir.file(u"out"_s));
        ASSERT_GT(server->port, 0);
        dir.write(u"Varnelo.ini"_s,
                  "[MailSettings]\nHost=127.0.0.1\nPort=" + QByteArray::number(server->port) + "\n");
        dir.write(u"Gece.fr3"_s, kNightTemplate);
    }

    void importJob(const QTime& slot, const QString& name = u"Gece Raporu"_s) {
        const QJsonArray jobs{QJsonObject{{u"TANIM"_s, name},
                                          {u"RAPORYOLU"_s, dir.file(u"Gece.fr3"_s)},
                                          {u"SAAT1"_s, slot.toString(u"HH:mm:ss.zzz"_s)},
                                          {u"GONDEREN"_s, u"rapor@example.com"_s},
                                          {u"ALICILAR"_s, u"a@example.com"_s},
                                          {u"KONU"_s, name}}};
        dir.write(u"jobs.json"_s, QJsonDocument(jobs).toJson());
        const Result r =
            ctl({u"jobs"_s, u"import"_s, u"--append"_s, dir.file(u"jobs.json"_s), u"--dir"_s, dir.path()});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    }

    int delivered() const { return QDir(dir.file(u"out"_s)).entryList({u"*.eml"_s}, QDir::Files).size(); }

    TempDir dir;
    std::unique_ptr<MailServer> server;
};

TEST_F(CliSendTest, SendMailsTheJobAndRecordsIt) {
    importJob(QTime(8, 30));
    const Result r = ctl({u"send"_s, u"Gece Raporu"_s, u"--dir"_s, dir.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(delivered(), 1);
    const Result history = ctl({u"history"_s, u"--dir"_s, dir.path(), u"--json"_s});
    EXPECT_EQ(QJsonDocument::fromJson(history.out).object().value(u"rows"_s).toArray().size(), 1);
    // The text form says the outcome and the kind in words; --json keeps the codes.
    const QStringList lines =
        QString::fromUtf8(ctl({u"history"_s, u"--dir"_s, dir.path()}).out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].contains(u"  Gönderildi  "_s) && lines[1].contains(u"  varneloctl  "_s))
        << lines[1].toStdString();
    EXPECT_FALSE(dir.read(u"Varnelo.ini"_s).contains("LastEvents")); // a send now writes no mark

    EXPECT_EQ(ctl({u"send"_s, u"7"_s, u"--dir"_s, dir.path()}).exitCode, 1);
}

TEST_F(CliSendTest, EngineErrorBoxGoesToStandardErrorWithExitOne) {
    importJob(QTime(8, 30));
    server.reset(); // the mail server is gone
    const Result r = ctl({u"send"_s, u"Gece Raporu"_s, u"--dir"_s, dir.path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(u"Aşağıdaki hata(lar) oluştu:"_s)) << r.err.constData();
}

TEST_F(CliSendTest, DuePreviewsAndRunDueSendsOnce) {
    const QTime now = QTime::currentTime();
    if (now < QTime(0, 3)) GTEST_SKIP() << "no slot of today has passed yet";
    importJob(QTime(now.hour(), now.minute()).addSecs(-120));

    Result r = ctl({u"due"_s, u"--dir"_s, dir.path(), u"--json"_s});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QJsonArray due = QJsonDocument::fromJson(r.out).object().value(u"due"_s).toArray();
    ASSERT_EQ(due.size(), 1) << r.out.constData();
    EXPECT_EQ(due.at(0).toObject().value(u"slot"_s).toString(), u"SAAT1"_s);
    EXPECT_EQ(due.at(0).toObject().value(u"mark"_s).toString(), u"1900-01-01T00:00:00"_s);
    EXPECT_EQ(delivered(), 0); // a preview sends nothing and writes nothing
    EXPECT_FALSE(dir.read(u"Varnelo.ini"_s).contains("LastEvents"));

    r = ctl({u"due"_s, u"--dir"_s, dir.path(), u"--at"_s,
             QDate::currentDate().toString(u"yyyy-MM-dd"_s) + u" 00:00"_s});
    EXPECT_TRUE(r.out.contains("0 job(s) due")) << r.out.constData();

    r = ctl({u"run-due"_s, u"--dir"_s, dir.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(delivered(), 1);
    EXPECT_TRUE(dir.read(u"Varnelo.ini"_s).contains("LastEvents"));
    r = ctl({u"run-due"_s, u"--dir"_s, dir.path()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(delivered(), 1);

    EXPECT_EQ(ctl({u"due"_s, u"--dir"_s, dir.path(), u"--at"_s, u"tomorrow"_s}).exitCode, 2); // bad usage
}

// Under a timer the journal keeps standard output: one line per attempt, then the summary.
TEST_F(CliSendTest, RunDuePrintsOneLinePerAttempt) {
    const QTime now = QTime::currentTime();
    if (now < QTime(0, 3)) GTEST_SKIP() << "no slot of today has passed yet";
    const QString slot = QTime(now.hour(), now.minute()).addSecs(-120).toString(u"HH:mm:ss.zzz"_s);
    const QJsonArray jobs{QJsonObject{{u"TANIM"_s, u"Gece Raporu"_s},
                                      {u"RAPORYOLU"_s, dir.file(u"Gece.fr3"_s)},
                                      {u"SAAT1"_s, slot},
                                      {u"GONDEREN"_s, u"rapor@example.com"_s},
                                      {u"ALICILAR"_s, u"a@example.com; B <b@example.com>"_s},
                                      {u"CC"_s, u"c@example.com"_s},
                                      {u"DOSYAFORMATI"_s, 2}},
                          QJsonObject{{u"TANIM"_s, u"Kayıp Rapor"_s},
                                      {u"RAPORYOLU"_s, dir.file(u"Yok.fr3"_s)},
                                      {u"SAAT1"_s, slot},
                                      {u"GONDEREN"_s, u"rapor@example.com"_s},
                                      {u"ALICILAR"_s, u"a@example.com"_s}}};
    dir.write(u"jobs.json"_s, QJsonDocument(jobs).toJson());
    ASSERT_EQ(ctl({u"jobs"_s, u"import"_s, dir.file(u"jobs.json"_s), u"--dir"_s, dir.path()}).exitCode, 0);

    const Result r = ctl({u"run-due"_s, u"--dir"_s, dir.path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(delivered(), 1);
    QStringList lines = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.out.constData();
    EXPECT_EQ(lines.takeLast(), u"1 job(s) sent, 1 failed"_s);
    // The pass's order is its own.
    const QString good = lines.filter(u"Gece Raporu"_s).value(0);
    const QString failed = lines.filter(u"Kayıp Rapor"_s).value(0);
    const QString moment = u"^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  "_s;
    EXPECT_TRUE(QRegularExpression(moment + u"[0-9a-f]{8} \"Gece Raporu\"  3 alıcı, HTML  Gönderildi$"_s)
                    .match(good)
                    .hasMatch())
        << good.toStdString();
    EXPECT_TRUE(QRegularExpression(
                    moment + u"[0-9a-f]{8} \"Kayıp Rapor\"  1 alıcı, PDF  Gönderilemedi: \\S.*Yok\\.fr3"_s)
                    .match(failed)
                    .hasMatch())
        << failed.toStdString();
}

// A full application folder: a save that cannot be made fails the command with the system's
// reason and leaves every file of the folder as it was.
// The mail server is down at the first pass and back before a later one: the slot is recorded
// failed, waits for its pause, then goes out once.
TEST_F(CliSendTest, RunDueRetriesUntilTheServerRecoversAndDeliversOnce) {
    const QTime now = QTime::currentTime();
    if (now < QTime(0, 3)) GTEST_SKIP() << "no slot of today has passed yet";
    importJob(QTime(now.hour(), now.minute()).addSecs(-120));
    server.reset();
    Result r = ctl({u"run-due"_s, u"--dir"_s, dir.path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("FAILED job \"Gece Raporu\"")) << r.err.constData();
    QByteArray ini = dir.read(u"Varnelo.ini"_s);
    EXPECT_TRUE(ini.contains("[Retries]")) << ini.constData();
    EXPECT_FALSE(ini.contains("[LastEvents]"));

    r = ctl({u"run-due"_s, u"--dir"_s, dir.path()}); // within the pause: not tried
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains("0 job(s) sent, 0 failed")) << r.out.constData();

    server = std::make_unique<MailServer>(dir.file(u"out"_s));
    ASSERT_GT(server->port, 0);
    QString text = QString::fromUtf8(ini);
    text.replace(QRegularExpression(u"Port=\\d+"_s), u"Port="_s + QString::number(server->port));
    // The pause has passed.
    text.replace(QRegularExpression(u";1;[0-9T:-]+"_s), u";1;2000-01-01T00:00:00"_s);
    dir.write(u"Varnelo.ini"_s, text.toUtf8());
    r = ctl({u"run-due"_s, u"--dir"_s, dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(delivered(), 1);
    r = ctl({u"run-due"_s, u"--dir"_s, dir.path()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(delivered(), 1);

    const QJsonArray rows =
        QJsonDocument::fromJson(ctl({u"history"_s, u"--dir"_s, dir.path(), u"--json"_s}).out)
            .object()
            .value(u"rows"_s)
            .toArray();
    ASSERT_EQ(rows.size(), 2);
    // Newest first: the delivery, then the failure before it.
    EXPECT_EQ(rows.at(0).toObject().value(u"DURUM"_s).toInt(), 0);
    EXPECT_EQ(rows.at(1).toObject().value(u"DURUM"_s).toInt(), 1);
}

// Several varneloctl processes at once on one folder: every send is recorded, and two passes
// never serve the same slot.
TEST_F(CliSendTest, ProcessesSharingAFolderLoseNoRowAndSendNoSlotTwice) {
    const QTime now = QTime::currentTime();
    if (now < QTime(0, 3)) GTEST_SKIP() << "no slot of today has passed yet";
    const QTime slot = QTime(now.hour(), now.minute()).addSecs(-120);
    const int jobs = 4;
    for (int i = 1; i <= jobs; ++i)
        importJob(slot, u"Rapor %1"_s.arg(i));

    std::vector<std::unique_ptr<QProcess>> processes;
    auto start = [&](const QStringList& arguments) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->start(QStringLiteral(VARNELOCTL), arguments + QStringList{u"--dir"_s, dir.path()});
    };
    start({u"run-due"_s});
    for (int i = 1; i <= jobs; ++i)
        start({u"send"_s, u"Rapor %1"_s.arg(i)});
    start({u"run-due"_s});
    for (const auto& p : processes) {
        ASSERT_TRUE(p->waitForFinished(120000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().constData();
    }

    // Each job: one mail from a pass, one from its send.
    QMap<QByteArray, int> bySubject;
    for (const QString& name : QDir(dir.file(u"out"_s)).entryList({u"*.eml"_s}, QDir::Files)) {
        const QByteArray mail = dir.read(u"out/"_s + name);
        const QRegularExpressionMatch m =
            QRegularExpression(u"^Subject: (.*)\r?$"_s, QRegularExpression::MultilineOption)
                .match(QString::fromUtf8(mail));
        ++bySubject[m.captured(1).trimmed().toUtf8()];
    }
    ASSERT_EQ(bySubject.size(), jobs) << bySubject.keys().join(' ').constData();
    for (auto it = bySubject.begin(); it != bySubject.end(); ++it)
        EXPECT_EQ(it.value(), 2) << it.key().constData();
    const QJsonArray rows =
        QJsonDocument::fromJson(ctl({u"history"_s, u"--dir"_s, dir.path(), u"--json"_s}).out)
            .object()
            .value(u"rows"_s)
            .toArray();
    EXPECT_EQ(rows.size(), 2 * jobs);
}

class CliFullFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs.mounted()) GTEST_SKIP() << fs.skipReason();
    }

    void importJob(const QTime& slot) {
        inputs.write(u"Gece.fr3"_s, kNightTemplate);
        const QJsonArray jobs{QJsonObject{{u"TANIM"_s, u"Gece Raporu"_s},
                                          {u"RAPORYOLU"_s, inputs.file(u"Gece.fr3"_s)},
                                          {u"SAAT1"_s, slot.toString(u"HH:mm:ss.zzz"_s)},
                                          {u"GONDEREN"_s, u"rapor@example.com"_s},
                                          {u"ALICILAR"_s, u"a@example.com"_s},
                                          {u"KONU"_s, u"Gece"_s}}};
        inputs.write(u"jobs.json"_s, QJsonDocument(jobs).toJson());
        const Result r = ctl({u"jobs"_s, u"import"_s, inputs.file(u"jobs.json"_s), u"--dir"_s, fs.path()});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    }

    QList<QByteArray> files() const {
        return {fs.read(u"DB.dat"_s), fs.read(u"Events.dat"_s), fs.read(u"Events.journal"_s),
                fs.read(u"Varnelo.ini"_s)};
    }

    void expectRefusedAndUnchanged(const Result& r, const QList<QByteArray>& before) const {
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.err.contains("No space left on device")) << r.err.constData();
        EXPECT_TRUE(files() == before) << "a file of the folder changed";
        EXPECT_EQ(fs.entries().filter(u".tmp"_s), QStringList());
    }

    varnelo::test::SmallFileSystem fs;
    TempDir inputs;
};

TEST_F(CliFullFolderTest, ImportKeepsTheJobFile) {
    importJob(QTime(8, 30));
    const QList<QByteArray> before = files();
    ASSERT_FALSE(before.at(0).isEmpty());
    ASSERT_GT(fs.fill(), 0);
    inputs.write(u"more.json"_s, R"([{"TANIM": "Aylık", "ZAMAN": 1, "AYINGUNU": 31}])");
    expectRefusedAndUnchanged(
        ctl({u"jobs"_s, u"import"_s, inputs.file(u"more.json"_s), u"--dir"_s, fs.path()}), before);
}

TEST_F(CliFullFolderTest, SendKeepsTheFilesWhenTheRecordCannotBeSaved) {
    ASSERT_TRUE(QDir(inputs.path()).mkdir(u"out"_s));
    MailServer server(inputs.file(u"out"_s));
    ASSERT_GT(server.port, 0);
    // KeepDays has a pass fold the history's journal into its image.
    ASSERT_TRUE(
        fs.write(u"Varnelo.ini"_s, "[MailSettings]\nHost=127.0.0.1\nPort=" + QByteArray::number(server.port) +
                                       "\n[History]\nKeepDays=3650\n"));
    importJob(QTime(23, 59)); // not due at the pass below
    const Result first = ctl({u"send"_s, u"Gece Raporu"_s, u"--dir"_s, fs.path()});
    ASSERT_EQ(first.exitCode, 0) << first.err.constData();
    ASSERT_FALSE(files().at(2).isEmpty()) << "the send is in the history's journal";
    // Folded, the journal holds no page: a record after the disk filled needs a new one.
    const Result pass = ctl({u"run-due"_s, u"--dir"_s, fs.path()});
    const QList<QByteArray> before = files();
    ASSERT_FALSE(before.at(1).isEmpty()) << pass.err.constData();
    ASSERT_TRUE(before.at(2).isEmpty());

    ASSERT_GT(fs.fill(), 0);
    expectRefusedAndUnchanged(ctl({u"send"_s, u"Gece Raporu"_s, u"--dir"_s, fs.path()}), before);
}

// The server refuses the connection; whatever the pass records about the job cannot be saved.
TEST_F(CliFullFolderTest, RunDueKeepsTheFilesWhenTheOutcomeCannotBeSaved) {
    const QTime now = QTime::currentTime();
    if (now < QTime(0, 3)) GTEST_SKIP() << "no slot of today has passed yet";
    ASSERT_TRUE(fs.write(u"Varnelo.ini"_s, "[MailSettings]\nHost=127.0.0.1\nPort=1\n"));
    ASSERT_TRUE(fs.write(u"Events.dat"_s, kHistoryImage));
    importJob(QTime(now.hour(), now.minute()).addSecs(-120));
    const QList<QByteArray> before = files();

    ASSERT_GT(fs.fill(), 0);
    expectRefusedAndUnchanged(ctl({u"run-due"_s, u"--dir"_s, fs.path()}), before);
}

} // namespace
