// A job sent end to end: the report mail is built from the row and the SMTP fields, the engine
// runs the template against SQLite and exports it, the message reaches a real server (aiosmtpd),
// python's email package reads it back, and the export files are gone afterwards.
#include "mailing/MailSend.h"

#include "common/Error.h"
#include "mailing/MailSendQueue.h"
#include "mailing/MailTestSupport.h"
#include "report/job/TempFolder.h"
#include "support/Recorder.h"
#include "support/TempDir.h"

#include <optional>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::test;
using varnelo::mailing::SendStep;

namespace {

const char* const kTemplate = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="Q" UserName="Sales" SQL.Text="SELECT region, amount FROM sales ORDER BY region"/>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297">
    <TfrxReportTitle Name="Title" Top="0" Height="30" Width="718">
      <TfrxMemoView Name="T" Left="0" Top="0" Width="400" Height="20" Text="Bölge Satışları"/>
    </TfrxReportTitle>
    <TfrxMasterData Name="Rows" Top="60" Height="20" Width="718" DataSet="Q" DataSetName="Sales">
      <TfrxMemoView Name="R" Left="0" Top="0" Width="200" Height="18" Text="[Sales.&#34;region&#34;]"/>
      <TfrxMemoView Name="A" Left="220" Top="0" Width="100" Height="18" Text="[Sales.&#34;amount&#34;]"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>
)";

class MailSendTest : public CertificateSuite {
protected:
    void SetUp() override {
        // A private temporary folder per test, so one test's exports are never another's.
        QDir().mkpath(dir.file(u"tmp"_s));
        qputenv("TMPDIR", QFile::encodeName(dir.file(u"tmp"_s)));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"mailsend-fill"_s);
            db.setDatabaseName(dir.file(u"sales.db"_s));
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(u"CREATE TABLE sales (region TEXT, amount INTEGER)"_s));
            ASSERT_TRUE(q.exec(u"INSERT INTO sales VALUES ('Ege', 120), ('Marmara', 340)"_s));
        }
        QSqlDatabase::removeDatabase(u"mailsend-fill"_s);
        dir.write(u"Satis.fr3"_s, kTemplate);

        app::Shell::Options options;
        options.keyPath = dir.file(u"secret.key"_s);
        options.clock = &clock;
        options.dateTimeText = app::DateTimeText::turkish();
        shell = std::make_unique<app::Shell>(dir.path(), prompter, options);
        shell->startUp();
        shell->db().setConnectionString(u"Data Source="_s + dir.file(u"sales.db"_s));
        mailing::SendOptions sendOptions;
        sendOptions.extraCaCertificates = s_certs->ca;
        sendOptions.replyTimeoutMs = 10000;
        mailing::installSendJob(*shell, sendOptions);

        store::MemTable& jobs = shell->jobs();
        jobs.append();
        jobs.field(u"TANIM").setString(u"Günlük Satış"_s);
        jobs.field(u"RAPORYOLU").setString(dir.file(u"Satis.fr3"_s));
        jobs.field(u"GONDEREN").setString(u"rapor@firma.com.tr"_s);
        jobs.field(u"GONDERENADI").setString(u"Satış Müdürlüğü"_s);
        jobs.field(u"ALICILAR").setString(u"ayse@x.com;\nb@x.com"_s);
        jobs.field(u"BCC").setString(u"gizli@x.com"_s);
        jobs.field(u"KONU").setString(u"Günlük Satış"_s);
        jobs.field(u"DOSYAFORMATI").setInteger(0);
        jobs.post();
    }

    std::unique_ptr<ServerProcess> startServer(const QString& mode, bool auth) {
        QDir().mkpath(dir.file(u"out"_s));
        QStringList args{u"--mode"_s,        mode,       u"--out"_s,        dir.file(u"out"_s), u"--cert"_s,
                         s_certs->serverPem, u"--key"_s, s_certs->serverKey};
        if (auth) args << u"--auth"_s << u"rapor:gizli"_s;
        auto server = std::make_unique<ServerProcess>(u"aiosmtpd_server.py"_s, args);
        app::MailFields& fields = shell->mailFields();
        fields.host = u"localhost"_s;
        fields.port = QString::number(server->port());
        if (auth) {
            fields.user = u"rapor"_s;
            fields.pass = u"gizli"_s;
        }
        return server;
    }

    app::SendOutcome send() {
        std::optional<app::SendOutcome> outcome;
        shell->sendJob(store::readJob(shell->jobs()), [&](const app::SendOutcome& o) { outcome = o; });
        EXPECT_TRUE(outcome.has_value());
        return outcome.value_or(app::SendOutcome::failure(u"no outcome"_s));
    }

    // What the sends left in the private temporary folder.
    QStringList leftovers() const {
        QStringList left;
        QDirIterator it(report::privateTempFolder(), QDir::AllEntries | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            left << it.next();
        return left;
    }

    QStringList delivered() const {
        return QDir(dir.file(u"out"_s)).entryList({u"*.eml"_s}, QDir::Files, QDir::Name);
    }

    TempDir dir;
    FixedClock clock;
    RecordingPrompter prompter;
    std::unique_ptr<app::Shell> shell;
};

TEST_F(MailSendTest, PdfOverStartTlsWithLogin) {
    auto server = startServer(u"starttls"_s, true);
    shell->mailFields().ssl = 1;
    shell->writeSetting(u"MailSettings"_s, u"TLS"_s, u"1"_s);
    const app::SendOutcome outcome = send();
    EXPECT_TRUE(outcome.delivered) << outcome.message().toStdString();
    EXPECT_TRUE(outcome.reply.startsWith(u"250"_s)) << outcome.reply.toStdString();
    ASSERT_EQ(delivered().size(), 1);

    const QJsonObject mail = parseMail(dir.file(u"out/msg-0.eml"_s));
    EXPECT_EQ(mail.value(u"subject"_s).toString(), u"Günlük Satış"_s);
    const QJsonObject part = mail.value(u"root"_s).toObject();
    EXPECT_EQ(part.value(u"type"_s).toString(), u"application/pdf"_s);
    EXPECT_EQ(part.value(u"filename"_s).toString(), u"Satis.pdf"_s);
    const QJsonObject envelope = QJsonDocument::fromJson(readFile(dir.file(u"out/msg-0.json"_s))).object();
    EXPECT_EQ(envelope.value(u"rcpt_tos"_s).toArray(),
              (QJsonArray{u"ayse@x.com"_s, u"b@x.com"_s, u"gizli@x.com"_s}));
    EXPECT_EQ(envelope.value(u"logins"_s).toArray().size(), 1);

    // The attachment is the report: python extracts it, pdftotext reads it.
    const QString pdf = dir.file(u"attachment.pdf"_s);
    runPython({u"-c"_s,
               u"import email,sys; m=email.message_from_binary_file(open(sys.argv[1],'rb')); "
               "open(sys.argv[2],'wb').write(m.get_payload(decode=True))"_s,
               dir.file(u"out/msg-0.eml"_s), pdf});
    QProcess text;
    text.start(u"pdftotext"_s, {pdf, u"-"_s});
    text.waitForFinished(30000);
    const QString body = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(body.contains(u"Bölge Satışları"_s) && body.contains(u"Marmara"_s) && body.contains(u"340"_s))
        << body.toStdString();

    // The export is removed once the send has ended.
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(MailSendTest, TlsKeyOtherThanOneMeansImplicitTls) {
    auto server = startServer(u"implicit"_s, false);
    shell->mailFields().ssl = 1;
    shell->writeSetting(u"MailSettings"_s, u"TLS"_s, u"yes"_s);
    const app::SendOutcome outcome = send();
    EXPECT_TRUE(outcome.delivered) << outcome.message().toStdString();
    EXPECT_EQ(delivered().size(), 1);
}

TEST_F(MailSendTest, SslOffIsPlainWhateverTlsSays) {
    auto server = startServer(u"plain"_s, false);
    shell->writeSetting(u"MailSettings"_s, u"TLS"_s, u"1"_s);
    const app::SendOutcome outcome = send();
    EXPECT_TRUE(outcome.delivered) << outcome.message().toStdString();
    EXPECT_EQ(delivered().size(), 1);
}

TEST_F(MailSendTest, PortMustBeAWholeNumber) {
    const std::pair<QString, QString> cases[] = {
        {QString(), u"SMTP Port: '' is not a valid integer value"_s},
        {u"25a"_s, u"SMTP Port: '25a' is not a valid integer value"_s},
        {u"587 "_s, u"SMTP Port: '587 ' is not a valid integer value"_s}};
    for (const auto& [port, message] : cases) {
        shell->mailFields().port = port;
        const app::SendOutcome outcome = send();
        EXPECT_FALSE(outcome.delivered);
        EXPECT_EQ(outcome.errors, QStringList{message});
    }
    EXPECT_EQ(mailing::portFromText(u" 587"_s), 587);
    EXPECT_TRUE(prompter.engineErrors.isEmpty());
}

// Every way a send can fail ends in a failed outcome with its reason, nothing delivered and no
// export file left behind.
TEST_F(MailSendTest, FailuresAreOutcomesAndLeaveNoFiles) {
    auto server = startServer(u"plain"_s, false);
    QDir(dir.path()).mkdir(u"Kilitli.fr3"_s);
    dir.write(u"Bozuk.fr3"_s, QByteArray(kTemplate).replace("FROM sales", "FROM no_such_table"));
    dir.write(u"Tanimsiz.fr3"_s, QByteArray(kTemplate).replace(R"(DataSet="Q" DataSetName="Sales")",
                                                               R"(DataSet="Host" DataSetName="Host")"));
    struct Case {
        QString templateFile;
        QString expected; // a part of the message
    };
    const Case cases[] = {
        {u"yok.fr3"_s, u"No such file or directory"_s},         // not mailed as an empty report
        {u"Kilitli.fr3"_s, u"Kilitli.fr3"_s},                   // exists, cannot be opened
        {u"Bozuk.fr3"_s, u"no_such_table"_s},                   // the preparation failed
        {u"Tanimsiz.fr3"_s, u"Veri kümesi bulunamadı: Host"_s}, // its band would print nothing
    };
    for (const Case& c : cases) {
        shell->jobs().edit();
        shell->jobs().field(u"RAPORYOLU").setString(dir.file(c.templateFile));
        shell->jobs().post();
        const app::SendOutcome outcome = send();
        EXPECT_FALSE(outcome.delivered) << c.templateFile.toStdString();
        EXPECT_TRUE(outcome.message().contains(c.expected)) << outcome.message().toStdString();
    }
    EXPECT_TRUE(delivered().isEmpty());

    // The server goes away: the SMTP failure is the outcome.
    shell->jobs().edit();
    shell->jobs().field(u"RAPORYOLU").setString(dir.file(u"Satis.fr3"_s));
    shell->jobs().post();
    server.reset();
    const app::SendOutcome outcome = send();
    EXPECT_FALSE(outcome.delivered);
    EXPECT_TRUE(outcome.message().contains(u"Connection refused"_s)) << outcome.message().toStdString();
    EXPECT_EQ(leftovers(), QStringList());
    EXPECT_TRUE(prompter.engineErrors.isEmpty()); // the caller decides what the operator sees
}

// Two sends of one template at once (the window and varneloctl, say): each exports into its own
// folder, and both mails carry their pictures.
TEST_F(MailSendTest, SimultaneousSendsOfOneTemplateDoNotShareFiles) {
    auto server = startServer(u"plain"_s, false);
    shell->jobs().edit();
    shell->jobs().field(u"DOSYAFORMATI").setInteger(2);
    shell->jobs().post();
    const mailing::ReportMail mail = mailing::reportMailFor(*shell, store::readJob(shell->jobs()));
    app::SendOutcome outcomes[2];
    QList<QThread*> threads;
    for (app::SendOutcome& outcome : outcomes)
        threads << QThread::create([&mail, &outcome] { outcome = mail.run(); });
    for (QThread* t : threads)
        t->start();
    for (QThread* t : threads) {
        t->wait();
        delete t;
    }
    for (const app::SendOutcome& outcome : outcomes)
        EXPECT_TRUE(outcome.delivered) << outcome.message().toStdString();
    EXPECT_EQ(delivered().size(), 2);
    EXPECT_EQ(leftovers(), QStringList());
}

// The desktop program's queue runs sends on its worker and answers on the caller's thread.
TEST_F(MailSendTest, QueueSendsOnItsWorkerInOrder) {
    auto server = startServer(u"plain"_s, false);
    mailing::MailSendQueue queue(*shell);
    queue.install();
    QList<SendStep> steps;
    QObject::connect(&queue, &mailing::MailSendQueue::progress,
                     [&](const QString& job, mailing::SendStep step, qint64) {
                         EXPECT_EQ(job, u"Günlük Satış"_s);
                         if (steps.isEmpty() || steps.last() != step) steps << step;
                     });
    QList<bool> results;
    for (int i = 0; i < 2; ++i)
        shell->sendJob(store::readJob(shell->jobs()), [&](const app::SendOutcome& o) {
            EXPECT_EQ(QThread::currentThread(), qApp->thread());
            results << o.delivered;
        });
    EXPECT_TRUE(results.isEmpty()); // nothing ran on this thread
    EXPECT_TRUE(queue.isBusy());
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, 60000);
    EXPECT_EQ(results, (QList<bool>{true, true}));
    EXPECT_FALSE(queue.isBusy());
    EXPECT_EQ(delivered().size(), 2);
    EXPECT_EQ(steps.mid(0, 3), (QList<SendStep>{SendStep::Report, SendStep::Export, SendStep::Smtp}));
}

} // namespace

namespace {

// The file list ends a path at its first "=": such a template's export does without it, so the
// report still reaches the reader.
TEST_F(MailSendTest, TemplateNameWithEqualsSignIsDelivered) {
    auto server = startServer(u"plain"_s, false);
    dir.write(u"Satis=Ege.fr3"_s, kTemplate);
    shell->jobs().edit();
    shell->jobs().field(u"RAPORYOLU").setString(dir.file(u"Satis=Ege.fr3"_s));
    shell->jobs().post();
    const app::SendOutcome outcome = send();
    EXPECT_TRUE(outcome.delivered) << outcome.message().toStdString();
    ASSERT_EQ(delivered().size(), 1);
    EXPECT_EQ(
        parseMail(dir.file(u"out/msg-0.eml"_s)).value(u"root"_s).toObject().value(u"filename"_s).toString(),
        u"Satis_Ege.pdf"_s);
}

} // namespace

namespace {

TEST_F(MailSendTest, ExcelAndHtmlFormatsAreDeliveredAndCleanedUp) {
    auto server = startServer(u"plain"_s, false);
    for (int format : {1, 2}) {
        shell->jobs().edit();
        shell->jobs().field(u"DOSYAFORMATI").setInteger(format);
        shell->jobs().post();
        const app::SendOutcome outcome = send();
        EXPECT_TRUE(outcome.delivered) << outcome.message().toStdString();
    }
    ASSERT_EQ(delivered().size(), 2);

    const QJsonObject xls = parseMail(dir.file(u"out/msg-0.eml"_s)).value(u"root"_s).toObject();
    EXPECT_EQ(xls.value(u"filename"_s).toString(), u"Satis.xls"_s);
    EXPECT_EQ(xls.value(u"disposition"_s).toString(), u"attachment"_s);

    const QJsonObject html = parseMail(dir.file(u"out/msg-1.eml"_s)).value(u"root"_s).toObject();
    EXPECT_EQ(html.value(u"type"_s).toString(), u"multipart/alternative"_s);
    const QJsonArray parts = html.value(u"parts"_s).toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts.at(0).toObject().value(u"type"_s).toString(), u"text/plain"_s);
    const QJsonObject related = parts.at(1).toObject();
    EXPECT_EQ(related.value(u"type"_s).toString(), u"multipart/related"_s);
    const QString body = related.value(u"parts"_s).toArray().at(0).toObject().value(u"text"_s).toString();
    EXPECT_TRUE(body.contains(u"Bölge Satışları"_s) && body.contains(u"Marmara"_s)) << body.toStdString();

    // Neither the workbook nor the HTML document and its pictures stay in the private folder.
    EXPECT_EQ(leftovers(), QStringList());
}

} // namespace

namespace {

// A job whose template field lists two reports: one mail carries both, in each form.
class MultiReportSendTest : public MailSendTest {
protected:
    void SetUp() override {
        MailSendTest::SetUp();
        // Two folders, one base name; each report has a picture (its shape) for the HTML form.
        auto report = [](const char* title, const char* sql, const char* colour) {
            const QByteArray shape =
                QByteArray(R"(<TfrxShapeView Name="SH" Left="560" Top="0" Width="100" Height="20" )"
                           R"(Shape="skEllipse" Fill.BackColor=")") +
                colour + "\"/></TfrxReportTitle>";
            return QByteArray(kTemplate)
                .replace("Bölge Satışları", title)
                .replace("SELECT region, amount FROM sales ORDER BY region", sql)
                .replace("</TfrxReportTitle>", shape);
        };
        QDir(dir.path()).mkpath(u"bolge"_s);
        QDir(dir.path()).mkpath(u"buyuk"_s);
        dir.write(u"bolge/Satis.fr3"_s,
                  report("Bölge Satışları", "SELECT region, amount FROM sales ORDER BY region", "255"));
        dir.write(u"buyuk/Satis.fr3"_s,
                  report("Büyük Satışlar",
                         "SELECT region, amount * 2 AS amount FROM sales WHERE amount &gt; 200", "65280"));
        useTemplates(dir.file(u"bolge/Satis.fr3"_s) + u"; "_s + dir.file(u"buyuk/Satis.fr3"_s));
    }

    void useTemplates(const QString& field, int format = 0) {
        shell->jobs().edit();
        shell->jobs().field(u"RAPORYOLU").setString(field);
        shell->jobs().field(u"DOSYAFORMATI").setInteger(format);
        shell->jobs().post();
    }

    // The message's attachments as python's email package saves them, in order.
    QStringList savedAttachments(const QString& mail) {
        const QString folder = dir.file(u"saved"_s);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        const QByteArray names = runPython(
            {u"-c"_s,
             u"import email,email.policy,os,sys\n"
             "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=email.policy.default)\n"
             "for i,a in enumerate(m.iter_attachments()):\n"
             "    p=os.path.join(sys.argv[2],str(i))\n"
             "    open(p,'wb').write(a.get_content())\n"
             "    print(p)\n"_s,
             mail, folder});
        return QString::fromUtf8(names).split(u'\n', Qt::SkipEmptyParts);
    }

    static QString pdfText(const QString& path) {
        QProcess text;
        text.start(u"pdftotext"_s, {path, u"-"_s});
        text.waitForFinished(30000);
        return QString::fromUtf8(text.readAllStandardOutput());
    }
};

TEST_F(MultiReportSendTest, AttachmentFormsCarryEveryReportUnderDistinctNames) {
    auto server = startServer(u"plain"_s, false);
    for (int format : {0, 1}) {
        useTemplates(shell->jobs().field(u"RAPORYOLU").asString(), format);
        const app::SendOutcome outcome = send();
        EXPECT_TRUE(outcome.delivered) << outcome.message().toStdString();
    }
    ASSERT_EQ(delivered().size(), 2);
    const QString extensions[] = {u"pdf"_s, u"xls"_s};
    for (int format : {0, 1}) {
        SCOPED_TRACE(format);
        const QString mail = dir.file(u"out/msg-%1.eml"_s.arg(format));
        const QJsonObject root = parseMail(mail).value(u"root"_s).toObject();
        EXPECT_EQ(root.value(u"type"_s).toString(), u"multipart/mixed"_s);
        const QJsonArray parts = root.value(u"parts"_s).toArray();
        ASSERT_EQ(parts.size(), 2);
        EXPECT_EQ(parts.at(0)[u"filename"_s].toString(), u"Satis."_s + extensions[format]);
        EXPECT_EQ(parts.at(1)[u"filename"_s].toString(), u"Satis (2)."_s + extensions[format]);
        EXPECT_NE(parts.at(0)[u"sha256"_s], parts.at(1)[u"sha256"_s]);
        if (format != 0) continue;
        // Each attachment is its own report, in the order the job lists them.
        const QStringList saved = savedAttachments(mail);
        ASSERT_EQ(saved.size(), 2);
        const QString first = pdfText(saved[0]);
        const QString second = pdfText(saved[1]);
        EXPECT_TRUE(first.contains(u"Bölge Satışları"_s) && first.contains(u"Ege"_s) &&
                    first.contains(u"340"_s))
            << first.toStdString();
        EXPECT_TRUE(second.contains(u"Büyük Satışlar"_s) && second.contains(u"680"_s) &&
                    !second.contains(u"Ege"_s))
            << second.toStdString();
    }
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(MultiReportSendTest, HtmlBodiesFollowOneAnotherWithAllTheirPictures) {
    auto server = startServer(u"plain"_s, false);
    useTemplates(shell->jobs().field(u"RAPORYOLU").asString(), 2);
    const app::SendOutcome outcome = send();
    EXPECT_TRUE(outcome.delivered) << outcome.message().toStdString();
    ASSERT_EQ(delivered().size(), 1);

    const QJsonObject mail = parseMail(dir.file(u"out/msg-0.eml"_s));
    EXPECT_EQ(mail.value(u"defects"_s).toArray(), QJsonArray());
    const QJsonArray parts = mail.value(u"root"_s)[u"parts"_s].toArray();
    ASSERT_EQ(parts.size(), 2);
    const QJsonArray related = parts.at(1)[u"parts"_s].toArray();
    ASSERT_EQ(related.size(), 3) << "one document and each report's picture";
    const QString html = related.at(0)[u"text"_s].toString();
    // One document: both reports' bodies in order, each once.
    EXPECT_EQ(html.count(u"<html"_s), 1);
    EXPECT_EQ(html.count(u"</body>"_s), 1);
    const qsizetype first = html.indexOf(u"Bölge Satışları"_s);
    const qsizetype second = html.indexOf(u"Büyük Satışlar"_s);
    EXPECT_TRUE(first >= 0 && second > first) << html.toStdString();
    EXPECT_TRUE(html.contains(u"680"_s) && html.contains(u"Ege"_s));
    // The two pictures share a file name; their content ids differ and each is shown once.
    QStringList ids;
    for (int k = 1; k < 3; ++k) {
        const QString cid = related.at(k)[u"cid"_s].toString();
        ASSERT_TRUE(cid.startsWith(u'<') && cid.endsWith(u'>')) << cid.toStdString();
        ids << cid.mid(1, cid.size() - 2);
        EXPECT_EQ(html.count(u"\"cid:"_s + ids.last() + u'"'), 1) << ids.last().toStdString();
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(related.at(1)[u"sha256"_s], related.at(2)[u"sha256"_s]);
    EXPECT_LT(html.indexOf(u"cid:"_s + ids[0]), second);
    EXPECT_GT(html.indexOf(u"cid:"_s + ids[1]), second);
    EXPECT_EQ(leftovers(), QStringList());
}

// One report that cannot be sent stops the whole mail: no mail with the others alone.
TEST_F(MultiReportSendTest, AnyFailingReportFailsTheWholeSend) {
    auto server = startServer(u"plain"_s, false);
    dir.write(u"Bozuk.fr3"_s, QByteArray(kTemplate).replace("FROM sales", "FROM no_such_table"));
    const QString good = dir.file(u"bolge/Satis.fr3"_s);
    struct Case {
        QString field;
        QString expected; // a part of the message
    };
    const Case cases[] = {
        {good + u";"_s + dir.file(u"Bozuk.fr3"_s), u"Bozuk.fr3: "_s},
        {dir.file(u"yok.fr3"_s) + u";"_s + good, dir.file(u"yok.fr3"_s)},
    };
    for (const Case& c : cases)
        for (int format : {0, 2}) {
            useTemplates(c.field, format);
            const app::SendOutcome outcome = send();
            EXPECT_FALSE(outcome.delivered) << c.field.toStdString();
            EXPECT_TRUE(outcome.message().contains(c.expected)) << outcome.message().toStdString();
        }
    EXPECT_TRUE(delivered().isEmpty());
    EXPECT_EQ(leftovers(), QStringList());
}

} // namespace
