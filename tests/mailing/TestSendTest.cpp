// "Deneme Gönderimi" end to end: the typed address is checked before anything leaves, the report
// reaches a real server (aiosmtpd) for that address alone, python's email package reads the
// subject back, and the history records a test while the scheduler's marks stay as they were.
#include "mailing/TestSend.h"

#include "mailing/MailSend.h"
#include "mailing/MailTestSupport.h"
#include "report/ReportTestUtil.h"
#include "store/HistoryEntry.h"
#include "support/ErrorOf.h"
#include "support/Recorder.h"
#include "support/TempDir.h"

#include <QDir>
#include <QJsonArray>
#include <QSignalSpy>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::test;

namespace {

const char* const kTemplate = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="Q" UserName="Sales" SQL.Text="SELECT region, SUM(amount) AS total FROM sales GROUP BY region"/>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297">
    <TfrxMasterData Name="Rows" Top="0" Height="20" Width="718" DataSet="Q" DataSetName="Sales">
      <TfrxMemoView Name="R" Left="0" Top="0" Width="200" Height="18" Text="[Sales.&#34;region&#34;]"/>
      <TfrxMemoView Name="A" Left="220" Top="0" Width="100" Height="18" Text="[Sales.&#34;total&#34;]"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>
)";

const QString kMark = u"13.12.2026 08:30:00"_s;

class TestSendTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(dir.file(u"tmp"_s));
        qputenv("TMPDIR", QFile::encodeName(dir.file(u"tmp"_s)));
        const QString connection = writeSalesDatabase(dir.file(u"sales.db"_s));
        dir.write(u"Satis.fr3"_s, kTemplate);

        app::Shell::Options options;
        options.keyPath = dir.file(u"secret.key"_s);
        options.clock = &clock;
        options.dateTimeText = app::DateTimeText::turkish();
        shell = std::make_unique<app::Shell>(dir.path(), prompter, options);
        shell->startUp();
        shell->db().setConnectionString(connection);

        // An inactive job: a test send asks nothing about that.
        store::MemTable& jobs = shell->jobs();
        jobs.append();
        jobs.field(u"TANIM").setString(u"Günlük Satış"_s);
        jobs.field(u"RAPORYOLU").setString(dir.file(u"Satis.fr3"_s));
        jobs.field(u"GONDEREN").setString(u"rapor@firma.com.tr"_s);
        jobs.field(u"GONDERENADI").setString(u"Satış Müdürlüğü"_s);
        jobs.field(u"ALICILAR").setString(u"ayse@x.com;\nb@x.com"_s);
        jobs.field(u"CC").setString(u"mudur@x.com"_s);
        jobs.field(u"BCC").setString(u"gizli@x.com"_s);
        jobs.field(u"KONU").setString(u"Günlük Satış"_s);
        jobs.field(u"DOSYAFORMATI").setInteger(int(store::DeliveryForm::XlsAttachment));
        jobs.field(u"AKTIF_PASIF").setValue(false);
        jobs.post();
        job = store::readJob(jobs);

        // What the scheduler keeps for the job; a test send must leave it alone.
        const QString key = app::Shell::markKey(app::Shell::jobRef(job));
        shell->writeSetting(u"LastEvents"_s, key, kMark);
        shell->writeSetting(u"Retries"_s, key, u"13.12.2026 08:30:00|1|13.12.2026 08:40:00"_s);
        settingsBefore = schedulerSettings();
        ASSERT_TRUE(settingsBefore.contains(u"[LastEvents]"_s) && settingsBefore.contains(u"[Retries]"_s));
    }

    // The settings file without the remembered test address.
    QStringList schedulerSettings() const {
        QStringList lines = QString::fromUtf8(dir.read(u"Varnelo.ini"_s)).split(u'\n');
        lines.removeIf([](const QString& l) {
            return l.trimmed().isEmpty() || l.trimmed() == u"[Arayuz]"_s || l.startsWith(u"DenemeAdresi="_s);
        });
        return lines;
    }

    std::unique_ptr<ServerProcess> startServer() {
        QDir().mkpath(dir.file(u"out"_s));
        auto server = std::make_unique<ServerProcess>(
            u"aiosmtpd_server.py"_s, QStringList{u"--mode"_s, u"plain"_s, u"--out"_s, dir.file(u"out"_s)});
        shell->mailFields().host = u"localhost"_s;
        shell->mailFields().port = QString::number(server->port());
        mailing::SendOptions options;
        options.connectTimeoutMs = 10000;
        options.replyTimeoutMs = 10000;
        mailing::installSendJob(*shell, options);
        return server;
    }

    // The history as another program reads it from the file.
    QList<store::HistoryEntry> savedHistory() {
        RecordingPrompter quiet;
        app::Shell reader(dir.path(), quiet);
        reader.history().open();
        QList<store::HistoryEntry> entries;
        for (int row = 0; row < reader.history().recordCount(); ++row) {
            reader.history().moveTo(row);
            entries << store::readHistoryEntry(reader.history());
        }
        return entries;
    }

    TempDir dir;
    FixedClock clock;
    RecordingPrompter prompter;
    std::unique_ptr<app::Shell> shell;
    store::Job job;
    QStringList settingsBefore;
};

// What the operator may type: one address, bare or with a name, is what the job goes to; anything
// else is refused with its reason before a send starts, and is not remembered.
TEST_F(TestSendTest, AddressIsCheckedBeforeAnythingIsSent) {
    QList<store::Job> sent;
    shell->setSendJob([&](const store::Job& j, app::SendDone done) {
        sent << j;
        done(app::SendOutcome{true, u"250 Ok"_s, {}, 1});
    });
    struct Case {
        QString typed;
        QString recipients; // accepted: what the job is sent to
        QString error;      // refused: the operator's message
    };
    const Case cases[] = {
        {u"deneme@firma.com.tr"_s, u"deneme@firma.com.tr"_s, {}},
        {u"  deneme@firma.com.tr \t"_s, u"deneme@firma.com.tr"_s, {}},
        {u"Deneme Kişi <deneme@x.com>"_s, u"Deneme Kişi <deneme@x.com>"_s, {}},
        {u""_s, {}, u"Deneme gönderimi için bir e-posta adresi girin."_s},
        {u"  ;  "_s, {}, u"Deneme gönderimi için bir e-posta adresi girin."_s},
        {u"a@x.com; b@x.com"_s, {}, u"Deneme gönderimi tek bir adrese yapılır; yalnızca bir adres girin."_s},
        {u"a@x.com, Ali <b@x.com>"_s,
         {},
         u"Deneme gönderimi tek bir adrese yapılır; yalnızca bir adres girin."_s},
        {u"yanlis-adres"_s, {}, u"Geçersiz adres: yanlis-adres"_s},
        {u"Ali <@x.com>"_s, {}, u"Geçersiz adres: Ali <@x.com>"_s},
        {u"a@x.example> NOTIFY=SUCCESS"_s, {}, u"Geçersiz adres: a@x.example> NOTIFY=SUCCESS"_s},
    };
    QString remembered;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        sent.clear();
        const QString error = errorOf([&] { mailing::sendTest(*shell, job, c.typed); });
        if (!c.error.isEmpty()) {
            EXPECT_EQ(error, c.error);
            EXPECT_TRUE(sent.isEmpty());
            EXPECT_EQ(mailing::lastTestAddress(*shell), remembered);
            continue;
        }
        EXPECT_EQ(error, u"(no error)"_s);
        ASSERT_EQ(sent.size(), 1);
        // The job as it is, but for whom it goes to and the subject.
        store::Job expected = job;
        expected.recipients = c.recipients;
        expected.cc.clear();
        expected.bcc.clear();
        expected.subject = u"[Deneme] Günlük Satış"_s;
        EXPECT_EQ(sent.first(), expected);
        remembered = c.recipients;
        EXPECT_EQ(mailing::lastTestAddress(*shell), remembered);
    }
    // Only the accepted ones were recorded.
    EXPECT_EQ(savedHistory().size(), 3);
    EXPECT_TRUE(prompter.questions.isEmpty());
}

// The report reaches the typed address alone, in the job's form, with the prefixed subject; the
// history has a test row for the job; the scheduler's marks and the job row are as they were.
TEST_F(TestSendTest, ReachesOnlyTheTypedAddressAndIsRecordedAsATest) {
    auto server = startServer();
    struct Case {
        QString subject;
        store::DeliveryForm form;
        QString attachment;
    };
    const Case cases[] = {
        {u"Gunluk Satis"_s, store::DeliveryForm::PdfAttachment, u"Satis.pdf"_s},
        {u"Günlük Satış – Çeyrek Özeti"_s, store::DeliveryForm::XlsAttachment, u"Satis.xls"_s},
    };
    QSignalSpy scheduledFailures(shell.get(), &app::Shell::scheduledSendFailed);
    for (int i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.subject.toStdString());
        store::Job tried = job;
        tried.subject = c.subject;
        tried.deliveryForm = c.form;
        mailing::sendTest(*shell, tried, u"Deneme Kişi <deneme@test.example>"_s);
        ASSERT_TRUE(prompter.engineErrors.isEmpty())
            << prompter.engineErrors.first().join(u'\n').toStdString();

        const QString stem = dir.file(u"out/msg-%1"_s.arg(i));
        const QJsonObject envelope = QJsonDocument::fromJson(readFile(stem + u".json"_s)).object();
        EXPECT_EQ(envelope.value(u"rcpt_tos"_s).toArray(), QJsonArray{u"deneme@test.example"_s});
        EXPECT_EQ(envelope.value(u"mail_from"_s).toString(), u"rapor@firma.com.tr"_s);
        const QJsonObject mail = parseMail(stem + u".eml"_s);
        EXPECT_EQ(mail.value(u"subject"_s).toString(), u"[Deneme] "_s + c.subject);
        EXPECT_EQ(mail.value(u"to"_s).toArray(),
                  (QJsonArray{QJsonArray{u"Deneme Kişi"_s, u"deneme@test.example"_s}}));
        EXPECT_TRUE(mail.value(u"cc"_s).isNull());
        EXPECT_EQ(mail.value(u"from"_s).toArray(),
                  (QJsonArray{QJsonArray{u"Satış Müdürlüğü"_s, u"rapor@firma.com.tr"_s}}));
        EXPECT_EQ(mail.value(u"root"_s).toObject().value(u"filename"_s).toString(), c.attachment);
    }
    EXPECT_EQ(QDir(dir.file(u"out"_s)).entryList({u"*.eml"_s}, QDir::Files).size(), 2);

    const QList<store::HistoryEntry> history = savedHistory();
    ASSERT_EQ(history.size(), 2);
    for (const store::HistoryEntry& entry : history) {
        EXPECT_EQ(entry.kind, store::SendKind::Test);
        EXPECT_EQ(entry.status, store::HistoryStatus::Delivered);
        EXPECT_EQ(entry.jobName, u"Günlük Satış"_s);
        EXPECT_EQ(entry.jobIdentity, job.identity);
        // The row names where the test went.
        EXPECT_TRUE(entry.message.startsWith(u"Deneme Kişi <deneme@test.example>: 250"_s))
            << entry.message.toStdString();
    }
    EXPECT_TRUE(shell->statusText().endsWith(u" - Deneme: Deneme Kişi <deneme@test.example>"_s))
        << shell->statusText().toStdString();
    EXPECT_EQ(schedulerSettings(), settingsBefore);
    EXPECT_EQ(store::readJob(shell->jobs()), job);
    EXPECT_EQ(scheduledFailures.count(), 0);
    EXPECT_TRUE(prompter.questions.isEmpty());
}

// A test send that fails is shown to the operator and recorded as a failed test; no retry is
// planned for it and no scheduled-send notification goes out.
TEST_F(TestSendTest, FailureIsShownAndRecordedAsAFailedTest) {
    startServer().reset(); // nobody listens on its port any more
    QSignalSpy scheduledFailures(shell.get(), &app::Shell::scheduledSendFailed);
    mailing::sendTest(*shell, job, u"deneme@test.example"_s);

    ASSERT_EQ(prompter.engineErrors.size(), 1);
    const QStringList shown = prompter.engineErrors.first();
    ASSERT_GE(shown.size(), 2);
    EXPECT_EQ(shown.first(), u"\"Günlük Satış\" için deneme gönderimi yapılamadı."_s);
    EXPECT_TRUE(shown.at(1).contains(u"Connection refused"_s)) << shown.at(1).toStdString();

    const QList<store::HistoryEntry> history = savedHistory();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.first().kind, store::SendKind::Test);
    EXPECT_EQ(history.first().status, store::HistoryStatus::Failed);
    EXPECT_EQ(history.first().jobName, u"Günlük Satış"_s);
    EXPECT_TRUE(history.first().message.startsWith(u"deneme@test.example: "_s))
        << history.first().message.toStdString();
    EXPECT_TRUE(history.first().message.contains(u"Connection refused"_s));
    EXPECT_EQ(schedulerSettings(), settingsBefore);
    EXPECT_EQ(scheduledFailures.count(), 0);
}

} // namespace
