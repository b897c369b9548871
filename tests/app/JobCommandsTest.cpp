// The job list commands on the core: their questions, their effect on the tables and the files.
#include "app/JobCommands.h"

#include "common/Error.h"
#include "support/Recorder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <tuple>

using namespace Qt::StringLiterals;
using namespace varnelo;
using varnelo::app::JobCommands;
using varnelo::store::MemTable;

namespace {

class FakeEditHost final : public app::JobEditHost {
public:
    bool runJobEditDialog() override {
        ++shown;
        if (onShow) onShow();
        return confirm;
    }
    std::function<void()> onShow;
    bool confirm = true;
    int shown = 0;
};

class JobCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { restart(); }

    void restart() {
        app::Shell::Options options;
        options.keyPath = dir.file(u"secret.key"_s);
        options.clock = &clock;
        options.dateTimeText = app::DateTimeText::turkish();
        commands.reset();
        shell = std::make_unique<app::Shell>(dir.path(), prompter, options);
        shell->setSendJob([this](const store::Job& t, app::SendDone done) {
            sentNames << t.name;
            if (onSend) onSend();
            if (failSend)
                done(app::SendOutcome::failure(u"Socket Error # 10061\nConnection refused."_s));
            else
                done(app::SendOutcome{true, u"250 Ok"_s, {}, 1});
        });
        shell->startUp();
        commands = std::make_unique<JobCommands>(*shell, host);
    }

    void addJob(const QString& name, bool active = true) {
        host.onShow = [this, name, active] {
            shell->jobs().field(u"TANIM").setString(name);
            shell->jobs().field(u"AKTIF_PASIF").setBoolean(active);
        };
        commands->execute([this] { commands->newJob(); });
        host.onShow = nullptr;
    }

    QStringList names() {
        QStringList result;
        MemTable& jobs = shell->jobs();
        for (int r = 0; r < jobs.recordCount(); ++r)
            result << jobs.valueAt(r, jobs.fieldIndex(u"TANIM")).toString();
        return result;
    }

    test::TempDir dir;
    test::FixedClock clock;
    test::RecordingPrompter prompter;
    FakeEditHost host;
    std::unique_ptr<app::Shell> shell;
    std::unique_ptr<JobCommands> commands;
    QStringList sentNames;
    bool failSend = false;
    std::function<void()> onSend;

    int historyStatus(int row) {
        MemTable& h = shell->history();
        return h.valueAt(row, h.fieldIndex(u"DURUM")).toInt();
    }
};

TEST_F(JobCommandsTest, NewJobIsPostedOnOkAndDroppedOnCancel) {
    EXPECT_FALSE(commands->hasCurrentRow());
    addJob(u"Günlük Satış"_s);
    EXPECT_TRUE(commands->hasCurrentRow());
    EXPECT_EQ(names(), QStringList{u"Günlük Satış"_s});
    const QByteArray saved = dir.read(u"DB.dat"_s);
    EXPECT_FALSE(saved.isEmpty());

    host.confirm = false;
    commands->execute([this] { commands->newJob(); });
    EXPECT_EQ(shell->jobs().recordCount(), 1);
    EXPECT_EQ(dir.read(u"DB.dat"_s), saved);
}

TEST_F(JobCommandsTest, CancelledEditRestoresValuesAndWritesNothing) {
    addJob(u"before"_s);
    const QByteArray saved = dir.read(u"DB.dat"_s);
    host.confirm = false;
    host.onShow = [this] { shell->jobs().field(u"TANIM").setString(u"after"_s); };
    commands->execute([this] { commands->editJob(); });
    EXPECT_EQ(names(), QStringList{u"before"_s});
    EXPECT_EQ(dir.read(u"DB.dat"_s), saved);
}

// A copied HTML job must go out as HTML on the same day: every field travels but the identity,
// including a null the insert defaults would otherwise fill; its name says it is a copy.
TEST_F(JobCommandsTest, CopyKeepsEveryFieldButTheIdentityAndName) {
    addJob(u"first"_s);
    host.onShow = [this] {
        MemTable& t = shell->jobs();
        t.field(u"TANIM").setString(u"source"_s);
        t.field(u"DOSYAFORMATI").setInteger(2);
        t.field(u"AYINGUNU").setInteger(15);
        t.field(u"ZAMAN").setInteger(1);
        t.field(u"ALICILAR").setString(u"a@example.com"_s);
        t.field(u"SAAT1").clear();
        t.field(u"SAAT2").setValue(QTime(12, 0));
        t.field(u"SALI").setBoolean(true);
        t.field(u"SON_GERCEKLESME").setValue(QDateTime(QDate(2026, 3, 15), QTime(9, 0)));
    };
    commands->execute([this] { commands->newJob(); });
    addJob(u"third"_s);
    shell->jobs().moveTo(1);

    host.onShow = nullptr;
    commands->execute([this] { commands->copyJob(); });
    EXPECT_EQ(names(), (QStringList{u"first"_s, u"source (kopya)"_s, u"source"_s, u"third"_s}));
    MemTable& t = shell->jobs();
    EXPECT_EQ(t.currentIndex(), 1); // the copy, inserted before the job it copies
    const int identity = t.fieldIndex(u"KIMLIK");
    for (int f = 0; f < static_cast<int>(t.fields().size()); ++f) {
        if (f == identity || f == t.fieldIndex(u"TANIM")) continue;
        EXPECT_EQ(t.isNullAt(1, f), t.isNullAt(2, f)) << t.fields().at(f).name.toStdString();
        EXPECT_EQ(t.valueAt(1, f), t.valueAt(2, f)) << t.fields().at(f).name.toStdString();
    }
    EXPECT_NE(t.valueAt(1, identity), t.valueAt(2, identity));
    EXPECT_EQ(t.field(u"DOSYAFORMATI").asInteger(), 2);
    EXPECT_EQ(t.field(u"AYINGUNU").asInteger(), 15);
    EXPECT_TRUE(t.field(u"SAAT1").isNull());

    restart(); // and so it is in the file
    MemTable& reloaded = shell->jobs();
    EXPECT_EQ(names(), (QStringList{u"first"_s, u"source (kopya)"_s, u"source"_s, u"third"_s}));
    EXPECT_EQ(reloaded.valueAt(1, reloaded.fieldIndex(u"DOSYAFORMATI")).toInt(), 2);
    EXPECT_EQ(reloaded.valueAt(1, reloaded.fieldIndex(u"AYINGUNU")).toInt(), 15);
    reloaded.moveTo(2);
    EXPECT_EQ(reloaded.recId(), 3); // the job that was second is numbered 3 now
}

TEST_F(JobCommandsTest, CopyOnAnEmptyTableDoesNothing) {
    commands->execute([this] { commands->copyJob(); });
    EXPECT_EQ(shell->jobs().recordCount(), 0);
    EXPECT_EQ(host.shown, 0);
}

// A name that fills its field loses its end to the suffix, not the suffix to the field.
TEST_F(JobCommandsTest, ACopyOfALongNameStaysWithinTheField) {
    const QString longName = QString(47, u'x') + u" ab"_s; // 50 characters, the field's length
    addJob(longName);
    commands->execute([this] { commands->copyJob(); });
    EXPECT_EQ(shell->jobs().field(u"TANIM").asString(), QString(42, u'x') + u" (kopya)"_s);
}

TEST_F(JobCommandsTest, DeleteAsksAndSaves) {
    addJob(u"a"_s);
    addJob(u"b"_s);
    prompter.answer = false;
    commands->execute([this] { commands->deleteJob(); });
    EXPECT_EQ(names(), (QStringList{u"a"_s, u"b"_s}));
    prompter.answer = true;
    commands->execute([this] { commands->deleteJob(); });
    EXPECT_EQ(prompter.questions, QStringList(2, JobCommands::kDeleteQuestion));
    restart();
    EXPECT_EQ(names(), QStringList{u"a"_s});
}

TEST_F(JobCommandsTest, SendNowAsksByActiveFlagAndRecordsHistory) {
    addJob(u"active"_s, true);
    addJob(u"inactive"_s, false);
    commands->execute([this] { commands->sendNow(); });
    shell->jobs().first();
    commands->execute([this] { commands->sendNow(); });
    EXPECT_EQ(prompter.questions,
              (QStringList{JobCommands::kSendInactiveQuestion, JobCommands::kSendQuestion}));
    EXPECT_EQ(sentNames, (QStringList{u"inactive"_s, u"active"_s}));
    EXPECT_EQ(shell->history().recordCount(), 2);
    EXPECT_FALSE(dir.read(u"Varnelo.ini"_s).contains("LastEvents")); // no last-send mark

    prompter.answer = false;
    commands->execute([this] { commands->sendNow(); });
    EXPECT_EQ(sentNames.size(), 2);
}

TEST_F(JobCommandsTest, FailedSendNowIsRecordedAndShownNamingTheJob) {
    addJob(u"job"_s);
    failSend = true;
    commands->execute([this] { commands->sendNow(); });
    EXPECT_TRUE(prompter.errors.isEmpty());
    ASSERT_EQ(prompter.engineErrors.size(), 1);
    EXPECT_EQ(prompter.engineErrors[0],
              (QStringList{u"\"job\" gönderilemedi."_s, u"Socket Error # 10061\nConnection refused."_s}));
    ASSERT_EQ(shell->history().recordCount(), 1);
    EXPECT_EQ(historyStatus(0), int(app::HistoryStatus::Failed));
    EXPECT_FALSE(dir.read(u"Varnelo.ini"_s).contains("Retries")); // a send now is not retried
}

TEST_F(JobCommandsTest, SendAllSendsActiveJobsRecordsEachAndCanBeStopped) {
    addJob(u"one"_s, true);
    addJob(u"two"_s, false);
    addJob(u"three"_s, true);
    addJob(u"four"_s, true);
    shell->jobs().moveTo(1);
    QList<std::tuple<int, int, QString>> progress;
    commands->sendAllProgress = [&](int sent, int total, const QString& job) {
        progress.append({sent, total, job});
    };
    commands->execute([this] { commands->sendAllNow(); });
    EXPECT_EQ(prompter.questions, QStringList{JobCommands::kSendAllQuestion});
    EXPECT_EQ(sentNames, (QStringList{u"one"_s, u"three"_s, u"four"_s}));
    EXPECT_EQ(shell->jobs().currentIndex(), 1);
    EXPECT_EQ(shell->history().recordCount(), 3);
    EXPECT_EQ(progress.size(), 4);
    EXPECT_EQ(progress.last(), std::make_tuple(3, 3, QString()));
    EXPECT_FALSE(commands->isSendingAll());
    EXPECT_TRUE(prompter.engineErrors.isEmpty());

    // Stopped during the first job: the jobs after it stay unsent; failures are summed up.
    sentNames.clear();
    failSend = true;
    onSend = [this] { commands->stopSendAll(); };
    commands->execute([this] { commands->sendAllNow(); });
    EXPECT_EQ(sentNames, QStringList{u"one"_s});
    ASSERT_EQ(prompter.engineErrors.size(), 1);
    EXPECT_EQ(prompter.engineErrors[0].first(), u"1 rapor gönderilemedi:"_s);
    EXPECT_TRUE(shell->statusText().endsWith(u"Durduruldu."_s)) << shell->statusText().toStdString();
}

// Each job of a send all is looked up again before it goes: one deleted meanwhile, here or by
// another program, is skipped and the summary says so; one edited goes as it is now.
TEST_F(JobCommandsTest, SendAllSendsEachJobAsTheTableHoldsItThen) {
    for (const QString& name : {u"one"_s, u"two"_s, u"three"_s, u"four"_s, u"five"_s})
        addJob(name);
    auto rowOf = [this](const QString& name) { return static_cast<int>(names().indexOf(name)); };
    onSend = [&] {
        onSend = nullptr; // during the first send
        MemTable& jobs = shell->jobs();
        jobs.moveTo(rowOf(u"two"_s));
        shell->deleteJob();
        jobs.moveTo(rowOf(u"three"_s));
        jobs.edit();
        jobs.field(u"TANIM").setString(u"three, edited"_s);
        jobs.post();
        jobs.moveTo(rowOf(u"five"_s));
        jobs.edit();
        jobs.field(u"AKTIF_PASIF").setBoolean(false);
        jobs.post();
        // Another program on the folder deletes "four" from the file.
        test::RecordingPrompter otherPrompter;
        app::Shell::Options options;
        options.keyPath = dir.file(u"secret.key"_s);
        app::Shell other(dir.path(), otherPrompter, options);
        other.startUp();
        for (int row = 0; row < other.jobs().recordCount(); ++row)
            if (store::readJobAt(other.jobs(), row).name == u"four"_s) other.jobs().moveTo(row);
        ASSERT_EQ(store::readJob(other.jobs()).name, u"four"_s);
        other.deleteJob();
    };
    commands->execute([this] { commands->sendAllNow(); });
    EXPECT_EQ(sentNames, (QStringList{u"one"_s, u"three, edited"_s}));
    ASSERT_EQ(shell->history().recordCount(), 2);
    MemTable& history = shell->history();
    EXPECT_EQ(history.valueAt(1, history.fieldIndex(u"RAPORADI")).toString(), u"three, edited"_s);
    EXPECT_EQ(shell->statusText(), u"2 / 5 rapor gönderildi. 2 rapor silindiği için atlandı. "
                                   "1 rapor etkin olmadığı için atlandı."_s);
    EXPECT_TRUE(prompter.engineErrors.isEmpty());
    EXPECT_FALSE(commands->isSendingAll());
}

TEST_F(JobCommandsTest, CopyGetsAnIdentityOfItsOwn) {
    addJob(u"original"_s);
    commands->execute([this] { commands->copyJob(); });
    MemTable& jobs = shell->jobs();
    const int field = jobs.fieldIndex(u"KIMLIK");
    ASSERT_EQ(jobs.recordCount(), 2);
    EXPECT_FALSE(jobs.valueAt(0, field).toString().isEmpty());
    EXPECT_FALSE(jobs.valueAt(1, field).toString().isEmpty());
    EXPECT_NE(jobs.valueAt(0, field), jobs.valueAt(1, field));
}

TEST_F(JobCommandsTest, DatabaseChoiceWritesOnlyAChangedString) {
    shell->chooseConnectionString(QString());
    EXPECT_FALSE(dir.exists(u"Varnelo.ini"_s));
    shell->chooseConnectionString(u"Data Source=/srv/sales.db"_s);
    EXPECT_EQ(shell->readSetting(u"DB"_s, u"ConStr"_s), u"Data Source=/srv/sales.db"_s);
    const QByteArray saved = dir.read(u"Varnelo.ini"_s);
    shell->chooseConnectionString(u"Data Source=/srv/sales.db"_s);
    EXPECT_EQ(dir.read(u"Varnelo.ini"_s), saved);
    shell->chooseConnectionString(u"data source=/srv/sales.db"_s); // letter case counts
    EXPECT_EQ(shell->connectionString(), u"data source=/srv/sales.db"_s);
    EXPECT_NE(dir.read(u"Varnelo.ini"_s), saved);
}

} // namespace
