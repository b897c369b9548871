// The start-up sequence, the settings the window reads, the job defaults and the send record.
#include "app/Shell.h"

#include "common/Error.h"
#include "common/ProcessMark.h"
#include "store/HistoryEntry.h"
#include "support/Recorder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;
using namespace varnelo;
using varnelo::test::FixedClock;
using varnelo::test::RecordingPrompter;
using varnelo::test::TempDir;

namespace {

class ShellTest : public ::testing::Test {
protected:
    std::unique_ptr<app::Shell> makeShell() {
        app::Shell::Options options;
        options.keyPath = keys.file(u"secret.key"_s);
        options.clock = &clock;
        options.dateTimeText = app::DateTimeText::turkish();
        return std::make_unique<app::Shell>(dir.path(), prompter, options);
    }

    TempDir dir;
    TempDir keys;
    FixedClock clock;
    RecordingPrompter prompter;
};

TEST_F(ShellTest, StartWithoutFilesCreatesNothing) {
    auto shell = makeShell();
    shell->startUp();
    EXPECT_TRUE(prompter.errors.isEmpty());
    EXPECT_EQ(shell->mailFields().host, QString());
    EXPECT_EQ(shell->mailFields().ssl, 0);
    EXPECT_EQ(shell->connectionString(), QString());
    EXPECT_TRUE(shell->jobs().isOpen());
    EXPECT_TRUE(shell->jobs().isEmpty());
    EXPECT_TRUE(shell->history().isOpen());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    EXPECT_EQ(shell->statusText(), QString());
}

TEST_F(ShellTest, StartFillsFieldsFromSettingsAndWritesNothing) {
    const QByteArray ini = "[mailsettings]\r\nHOST = smtp.example.com \r\nUser=ops\r\nPass=typed-by-hand\r\n"
                           "Port=587\r\nSSL=1\r\n[DB]\r\nConStr=Data Source=/tmp/x.db\r\n";
    dir.write(u"Varnelo.ini"_s, ini);
    auto shell = makeShell();
    shell->startUp();
    EXPECT_EQ(shell->mailFields().host, u"smtp.example.com"_s);
    EXPECT_EQ(shell->mailFields().user, u"ops"_s);
    EXPECT_EQ(shell->mailFields().pass, u"typed-by-hand"_s);
    EXPECT_EQ(shell->mailFields().port, u"587"_s);
    EXPECT_EQ(shell->mailFields().ssl, 1);
    EXPECT_EQ(shell->connectionString(), u"Data Source=/tmp/x.db"_s);
    EXPECT_EQ(dir.read(u"Varnelo.ini"_s), ini);
}

TEST_F(ShellTest, SslValueIsAWholeNumberOrZero) {
    const std::pair<QByteArray, int> cases[] = {{"1", 1},   {"0", 0}, {"", 0},
                                                {"yes", 0}, {"2", 2}, {"1.5", 0}};
    for (const auto& [text, expected] : cases) {
        dir.write(u"Varnelo.ini"_s, "[MailSettings]\nSSL=" + text + "\n");
        auto shell = makeShell();
        shell->startUp();
        EXPECT_EQ(shell->mailFields().ssl, expected) << text.constData();
    }
}

TEST_F(ShellTest, SecretsAreStoredProtected) {
    auto shell = makeShell();
    shell->writeSetting(u"MailSettings"_s, u"Pass"_s, u"s3cret-pässword"_s);
    shell->writeSetting(u"db"_s, u"constr"_s, u"Provider=PostgreSQL;Password=hunter2"_s);
    shell->writeSetting(u"MailSettings"_s, u"Host"_s, u"mail.example.com"_s);
    const QByteArray onDisk = dir.read(u"Varnelo.ini"_s);
    EXPECT_FALSE(onDisk.contains("s3cret")) << onDisk.constData();
    EXPECT_FALSE(onDisk.contains("hunter2")) << onDisk.constData();
    EXPECT_TRUE(onDisk.contains("mail.example.com"));
    EXPECT_EQ(shell->readSetting(u"MailSettings"_s, u"Pass"_s), u"s3cret-pässword"_s);
    EXPECT_EQ(shell->readSetting(u"DB"_s, u"ConStr"_s), u"Provider=PostgreSQL;Password=hunter2"_s);
}

TEST_F(ShellTest, DateTimeSettingsReadTheirDefaultWhenMissingOrUnreadable) {
    auto shell = makeShell();
    const QDateTime def(QDate(1900, 1, 1), QTime(0, 0));
    EXPECT_EQ(shell->readDateTimeSetting(u"LastEvents"_s, u"1"_s, def), def);
    EXPECT_FALSE(dir.exists(u"Varnelo.ini"_s));

    const QDateTime sent(QDate(2026, 12, 13), QTime(8, 32, 5, 640));
    shell->writeDateTimeSetting(u"LastEvents"_s, u"1"_s, sent);
    EXPECT_TRUE(dir.read(u"Varnelo.ini"_s).contains("1=13.12.2026 08:32:05"));
    EXPECT_EQ(shell->readDateTimeSetting(u"LastEvents"_s, u"1"_s, def),
              QDateTime(QDate(2026, 12, 13), QTime(8, 32, 5)));

    shell->writeSetting(u"LastEvents"_s, u"2"_s, u"not a date"_s);
    EXPECT_EQ(shell->readDateTimeSetting(u"LastEvents"_s, u"2"_s, def), def);
}

TEST_F(ShellTest, NewJobGetsInsertDefaultsAndIsSaved) {
    auto shell = makeShell();
    shell->startUp();
    store::MemTable& jobs = shell->jobs();
    jobs.append();
    jobs.post();
    EXPECT_EQ(jobs.field(u"BASLANGIC").asDateTime().date(), clock.moment.date());
    EXPECT_EQ(jobs.field(u"ZAMAN").value(), QVariant(0));
    EXPECT_EQ(jobs.field(u"AYINGUNU").asInteger(), 1);
    EXPECT_TRUE(jobs.field(u"AKTIF_PASIF").asBoolean());
    EXPECT_EQ(jobs.field(u"SAAT1").asDateTime().time(), QTime(8, 30));
    EXPECT_TRUE(jobs.field(u"SAAT2").isNull());
    EXPECT_TRUE(jobs.field(u"DOSYAFORMATI").isNull());
    EXPECT_TRUE(jobs.field(u"TANIM").isNull());
    // 548 bytes as older builds wrote it, then the identity's descriptor (15) and value (1 + 4 + 38).
    EXPECT_EQ(dir.read(u"DB.dat"_s).size(), 606);
    EXPECT_EQ(jobs.field(u"KIMLIK").asString().size(), 38);

    auto restarted = makeShell();
    restarted->startUp();
    ASSERT_EQ(restarted->jobs().recordCount(), 1);
    EXPECT_EQ(restarted->jobs().recId(), 1);
}

// The send record of one job, folded into the image, is byte for byte the documented one-row
// history image.
TEST_F(ShellTest, FirstRecordedSendWritesTheHistoryImage) {
    auto shell = makeShell();
    shell->startUp();
    store::MemTable& jobs = shell->jobs();
    for (const char* name : {"x", "y", "abc"}) {
        jobs.append();
        jobs.field(u"TANIM").setString(QString::fromLatin1(name));
        jobs.post();
    }
    ASSERT_EQ(jobs.recId(), 3);
    // A job that has no identity yet, sent now and delivered.
    shell->recordAttempt({3, QString(), u"abc"_s}, app::SendKind::SendNow, {true, u"250 Ok"_s, {}, 10});
    EXPECT_FALSE(dir.exists(u"Events.dat"_s)) << "a send appends to the journal only";
    shell->foldHistory();
    EXPECT_EQ(dir.read(u"Events.journal"_s), QByteArray());
    // The attempt's token: this process's mark and the attempt's number.
    const QString attempt = store::readHistoryEntryAt(shell->history(), 0).attempt;
    EXPECT_TRUE(attempt.startsWith(process_mark::current() + u'#')) << attempt.toStdString();
    const QByteArray token = attempt.toLatin1();
    QByteArray tokenField("\1");
    for (int i = 0; i < 4; ++i)
        tokenField.append(char((token.size() >> (8 * i)) & 0xff));
    tokenField += token;

    // The fields older builds know come first; the outcome's fields follow them.
    const QByteArray expected = QByteArray::fromHex("566572"
                                                    "8fc2f5285c8ffe3f"
                                                    "0a000000"
                                                    "04000000"
                                                    "0300"
                                                    "0800"
                                                    "5241504f52494400"
                                                    "08000000"
                                                    "0b00"
                                                    "0b00"
                                                    "534f4e484152454b455400"
                                                    "fa000000"
                                                    "0100"
                                                    "0900"
                                                    "5241504f5241444900"
                                                    "02000000"
                                                    "0200"
                                                    "0600"
                                                    "445552554d00"
                                                    "fa000000"
                                                    "0100"
                                                    "0600"
                                                    "4d4553414a00"
                                                    "26000000"
                                                    "0100"
                                                    "0700"
                                                    "4b494d4c494b00"
                                                    "02000000"
                                                    "0200"
                                                    "0400"
                                                    "54555200"
                                                    "08000000"
                                                    "0b00"
                                                    "0600"
                                                    "44494c494d00"
                                                    "02000000"
                                                    "0500"
                                                    "0700"
                                                    "54454b52415200"
                                                    "50000000"
                                                    "0100"
                                                    "0600"
                                                    "49534c454d00"
                                                    "0103000000"
                                                    "01"
                                                    "000485edc212cd42"
                                                    "0103000000616263"
                                                    "010000"
                                                    "0106000000323530204f6b"
                                                    "00"
                                                    "010100"
                                                    "00"
                                                    "0000000000000000" // DILIM: no slot
                                                    "00"
                                                    "0000") // TEKRAR
                                + tokenField;               // ISLEM
    EXPECT_EQ(dir.read(u"Events.dat"_s).toHex(), expected.toHex());
    EXPECT_EQ(shell->statusText(), u"abc - 13.12.2026 08:32:05"_s);
}

TEST_F(ShellTest, HistoryKeepsJobOrderNewestFirst) {
    auto shell = makeShell();
    shell->startUp();
    store::MemTable& jobs = shell->jobs();
    for (const char* name : {"one", "two"}) {
        jobs.append();
        jobs.field(u"TANIM").setString(QString::fromLatin1(name));
        jobs.post();
    }
    const int sends[] = {2, 1, 2};
    for (int i = 0; i < 3; ++i) {
        clock.moment = clock.moment.addSecs(60);
        jobs.moveTo(sends[i] - 1);
        shell->recordAttempt(app::Shell::jobRef(store::readJob(jobs)), app::SendKind::Scheduled,
                             {true, u"250"_s, {}, 1});
    }
    auto order = [](store::MemTable& history) {
        QList<std::pair<qint64, QTime>> rows;
        for (int r = 0; r < history.recordCount(); ++r)
            rows.append({history.valueAt(r, 0).toLongLong(), history.valueAt(r, 1).toDateTime().time()});
        return rows;
    };
    const QList<std::pair<qint64, QTime>> expected{
        {1, QTime(8, 34, 5, 640)}, {2, QTime(8, 35, 5, 640)}, {2, QTime(8, 33, 5, 640)}};
    EXPECT_EQ(order(shell->history()), expected);

    auto restarted = makeShell();
    restarted->startUp();
    EXPECT_EQ(order(restarted->history()), expected);
}

// Two programs on one folder: what one saved is read again before the other changes the table,
// and a file that went away takes none of the rows held in memory with it.
TEST_F(ShellTest, ChangesOfAnotherProgramAreKeptAndDeletedFilesWrittenBackWhole) {
    auto window = makeShell();
    window->startUp();
    auto addJob = [](app::Shell& shell, const QString& name) {
        shell.jobs().append();
        shell.jobs().field(u"TANIM").setString(name);
        shell.jobs().post();
    };
    auto names = [](app::Shell& shell) {
        QStringList result;
        for (int row = 0; row < shell.jobs().recordCount(); ++row)
            result << shell.jobs().valueAt(row, 0).toString();
        return result;
    };
    addJob(*window, u"a"_s);
    auto other = makeShell(); // varneloctl, say
    other->startUp();
    addJob(*other, u"b"_s);
    other->recordAttempt(app::Shell::jobRef(store::readJob(other->jobs())), app::SendKind::Command,
                         {true, u"250"_s, {}, 1});

    // The window's edit of "a" was begun before it saw "b": the save keeps both.
    window->jobs().first();
    window->jobs().edit();
    window->jobs().field(u"TANIM").setString(u"a2"_s);
    window->jobs().post();
    window->recordAttempt(app::Shell::jobRef(store::readJob(window->jobs())), app::SendKind::SendNow,
                          {true, u"250"_s, {}, 1});
    auto restarted = makeShell();
    restarted->startUp();
    EXPECT_EQ(names(*restarted), (QStringList{u"a2"_s, u"b"_s}));
    EXPECT_EQ(restarted->history().recordCount(), 2);

    QFile::remove(dir.file(u"DB.dat"_s));
    QFile::remove(dir.file(u"Events.dat"_s));
    window->reloadJobsIfChanged();
    window->reloadHistoryIfChanged();
    EXPECT_EQ(names(*window), (QStringList{u"a2"_s, u"b"_s}));
    addJob(*window, u"c"_s);
    window->recordAttempt(app::Shell::jobRef(store::readJob(window->jobs())), app::SendKind::SendNow,
                          {true, u"250"_s, {}, 1});
    restarted = makeShell();
    restarted->startUp();
    EXPECT_EQ(names(*restarted), (QStringList{u"a2"_s, u"b"_s, u"c"_s}));
    EXPECT_EQ(restarted->history().recordCount(), 3);
}

TEST_F(ShellTest, UnreadableJobFileIsShownAndKeptAside) {
    // A name length of 256 cannot be read.
    QByteArray bad = QByteArray("Ver") + QByteArray::fromHex("8fc2f5285c8ffe3f") +
                     QByteArray::fromHex("01000000") +
                     QByteArray::fromHex("04000000"
                                         "0300"
                                         "0001") +
                     QByteArray(256, 'A');
    dir.write(u"DB.dat"_s, bad);
    auto shell = makeShell();
    shell->startUp();
    EXPECT_EQ(prompter.errors, QStringList{u"Invalid stream format."_s});
    EXPECT_TRUE(shell->jobs().isOpen());
    EXPECT_TRUE(shell->jobs().isEmpty());
    EXPECT_FALSE(shell->history().isOpen()); // the remaining steps are skipped
    QStringList aside = QDir(dir.path()).entryList({u"DB.dat.unreadable-*"_s});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(dir.read(aside.constFirst()), bad);

    // Under the timer every run meets the same file: each says so, one copy keeps its bytes.
    for (int run = 1; run <= 3; ++run) {
        clock.moment = clock.moment.addSecs(120);
        makeShell()->startUp();
    }
    EXPECT_EQ(prompter.errors.size(), 4);
    EXPECT_EQ(QDir(dir.path()).entryList({u"DB.dat.unreadable-*"_s}), aside);
    // A file that breaks anew is another loss: its bytes are kept too.
    bad.append('B');
    dir.write(u"DB.dat"_s, bad);
    clock.moment = clock.moment.addSecs(120);
    makeShell()->startUp();
    aside = QDir(dir.path()).entryList({u"DB.dat.unreadable-*"_s});
    EXPECT_EQ(aside.size(), 2);
}

TEST_F(ShellTest, UnreadableHistoryIsSilentAtStartAndRaisesAtTheNextSend) {
    QDir(dir.path()).mkdir(u"Events.dat"_s); // exists, cannot be read as a file
    auto shell = makeShell();
    shell->startUp();
    EXPECT_TRUE(prompter.errors.isEmpty());
    EXPECT_FALSE(shell->history().isOpen());
    shell->jobs().append();
    shell->jobs().post();
    EXPECT_THROW(shell->recordAttempt(app::Shell::jobRef(store::readJob(shell->jobs())),
                                      app::SendKind::SendNow, {true, u"250"_s, {}, 1}),
                 Error);
    EXPECT_EQ(shell->statusText(), QString());
}

TEST(ErrorDisplay, FullStopRule) {
    const std::pair<QString, QString> cases[] = {
        {u"Unable to write to /x/Varnelo.ini"_s, u"Unable to write to /x/Varnelo.ini."_s},
        {u"done."_s, u"done."_s},
        {u"Program Zaten Açık!"_s, u"Program Zaten Açık!"_s},
        {u"really?"_s, u"really?."_s},
        {u"port 25"_s, u"port 25."_s},
        {u"(x)"_s, u"(x)"_s},
        {QString(), QString()},
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(app::errorDisplayText(message), shown) << message.toStdString();
}

} // namespace
