// Jobs named by their identity: `jobs import` replaces or adds and keeps the identities it is
// given, refuses what the table cannot hold, and history and send find a job wherever a copy or
// a delete has moved it in the file.
#include "cli/CtlProcess.h"
#include "store/HistoryEntry.h"
#include "store/Tables.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;
using varnelo::test::ctl;
using varnelo::test::Result;
using varnelo::test::TempDir;

namespace {

const QString kDaily = u"{11111111-aaaa-4aaa-8aaa-000000000001}"_s;
const QString kWeekly = u"{22222222-bbbb-4bbb-8bbb-000000000002}"_s;
const QString kMonthly = u"{33333333-cccc-4ccc-8ccc-000000000003}"_s;

QJsonObject job(const QString& name, const QString& identity = {}) {
    QJsonObject object{
        {u"TANIM"_s, name}, {u"ALICILAR"_s, u"a@example.com"_s}, {u"SAAT1"_s, u"08:30:00.000"_s}};
    if (!identity.isEmpty()) object.insert(u"KIMLIK"_s, identity);
    return object;
}

class JobIdentityTest : public ::testing::Test {
protected:
    Result import(const QJsonArray& jobs, const QStringList& extra = {}) const {
        dir.write(u"in.json"_s, QJsonDocument(jobs).toJson());
        return ctl(QStringList{u"jobs"_s, u"import"_s, dir.file(u"in.json"_s), u"--dir"_s, dir.path()} +
                   extra);
    }
    QJsonArray rows() const {
        const Result r = ctl({u"jobs"_s, u"export"_s, u"--dir"_s, dir.path()});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return QJsonDocument::fromJson(r.out).object().value(u"rows"_s).toArray();
    }
    QStringList names() const {
        QStringList list;
        for (const QJsonValue& row : rows())
            list << row.toObject().value(u"TANIM"_s).toString();
        return list;
    }

    TempDir dir;
};

TEST_F(JobIdentityTest, ImportReplacesTheTableAndAppendAdds) {
    Result r = import({job(u"Günlük"_s, kDaily), job(u"Haftalık"_s)});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    r = import({job(u"Günlük"_s, kDaily), job(u"Haftalık"_s)});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(names(), (QStringList{u"Günlük"_s, u"Haftalık"_s}))
        << "a second import must not double the table";
    EXPECT_EQ(rows().at(0).toObject().value(u"KIMLIK"_s).toString(), kDaily);

    r = import({job(u"Aylık"_s, kMonthly.toUpper().mid(1, 36))}, {u"--append"_s});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(names(), (QStringList{u"Günlük"_s, u"Haftalık"_s, u"Aylık"_s}));
    EXPECT_EQ(rows().at(2).toObject().value(u"KIMLIK"_s).toString(), kMonthly)
        << "one spelling of an identity";

    // The same job once more under --append would be two jobs with one identity.
    const QByteArray before = dir.read(u"DB.dat"_s);
    r = import({job(u"Yeni"_s), job(u"Günlük kopya"_s, kDaily)}, {u"--append"_s});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("job 2 (\"Günlük kopya\")") && r.err.contains(kDaily.toUtf8()))
        << r.err.constData();
    EXPECT_EQ(dir.read(u"DB.dat"_s), before);

    EXPECT_EQ(ctl({u"jobs"_s, u"--append"_s, u"--dir"_s, dir.path()}).exitCode, 2);
}

// What the table cannot hold as given is refused, naming job and field, before anything is written.
TEST_F(JobIdentityTest, ImportRefusesWhatTheTableCannotHold) {
    ASSERT_EQ(import({job(u"Eski"_s, kDaily)}).exitCode, 0);
    const QByteArray before = dir.read(u"DB.dat"_s);
    struct Case {
        QJsonArray jobs;
        QByteArray message;
    };
    const QList<Case> cases{
        {{job(u"İyi"_s), job(u"Отчёт ✓"_s)}, "job 2 (\"Отчёт ✓\"), field TANIM: the characters \"Отчё✓\""},
        {{QJsonObject{{u"TANIM"_s, u"Rapor"_s}, {u"KONU"_s, u"Özet € Б"_s}}},
         "job 1 (\"Rapor\"), field KONU: the characters \"Б\""},
        {{job(QString(51, u'ş'))}, "field TANIM: 51 characters, more than the 50"},
        {{job(u"A"_s, u"not-an-identity"_s)},
         "job 1 (\"A\"), field KIMLIK: 'not-an-identity' is not an identity"},
        {{job(u"A"_s, kWeekly), job(u"B"_s, kWeekly)}, "job 2 (\"B\"): the identity " + kWeekly.toUtf8()},
        {{job(u"A"_s), QJsonObject{{u"SAAT1"_s, u"yarım"_s}}}, "job 2, field SAAT1"},
        {{QJsonObject{{u"TANIM"_s, u"Ops"_s}, {u"ALICILAR"_s, u"a@x.example> NOTIFY=SUCCESS"_s}}},
         "job 1 (\"Ops\"): Alıcılar alanında geçersiz adres: \"a@x.example> NOTIFY=SUCCESS\""},
        {{QJsonObject{{u"TANIM"_s, u"Ops"_s}, {u"BCC"_s, u"DATA>"_s}}},
         "BCC alanında geçersiz adres: \"DATA>\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.constData());
        for (const QStringList& extra : {QStringList(), QStringList{u"--append"_s}}) {
            const Result r = import(c.jobs, extra);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(r.err.contains(c.message)) << r.err.constData();
            EXPECT_EQ(dir.read(u"DB.dat"_s), before);
        }
    }
}

// A restored table is the table: same rows, same identities, so the marks filed under them
// still hold.
TEST_F(JobIdentityTest, ExportThenImportGivesTheSameTable) {
    ASSERT_EQ(import({job(u"Günlük Satış"_s, kDaily), QJsonObject{{u"TANIM"_s, u"Aylık"_s},
                                                                  {u"ZAMAN"_s, 1},
                                                                  {u"AYINGUNU"_s, 31},
                                                                  {u"AKTIF_PASIF"_s, false},
                                                                  {u"CC"_s, u"c@example.com"_s}}})
                  .exitCode,
              0);
    const QByteArray original = dir.read(u"DB.dat"_s);
    const Result exported = ctl({u"jobs"_s, u"export"_s, u"--dir"_s, dir.path()});
    ASSERT_EQ(exported.exitCode, 0);
    dir.write(u"export.json"_s, exported.out);

    Result r = ctl({u"jobs"_s, u"import"_s, dir.file(u"export.json"_s), u"--dir"_s, dir.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(dir.read(u"DB.dat"_s).toHex(), original.toHex());

    TempDir elsewhere;
    r = ctl({u"jobs"_s, u"import"_s, dir.file(u"export.json"_s), u"--dir"_s, elsewhere.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(elsewhere.read(u"DB.dat"_s).toHex(), original.toHex());
}

// A copy put before a job moves it down the file: its record id changes, its identity does not.
TEST_F(JobIdentityTest, HistoryAndSendFollowTheIdentityNotThePlace) {
    ASSERT_EQ(
        import({job(u"Günlük"_s, kDaily), job(u"Haftalık"_s, kWeekly), job(u"Aylık"_s, kMonthly)}).exitCode,
        0);
    // Sends recorded before the copy: Haftalık was job 2, Aylık job 3; one row of an older
    // build has no identity.
    varnelo::store::MemTable history(varnelo::store::historyFields());
    history.open();
    const QList<varnelo::store::HistoryEntry> entries{
        {2, QDateTime(QDate(2026, 12, 1), QTime(9, 0)), u"Haftalık"_s, {}, u"w1"_s, kWeekly, {}},
        {3, QDateTime(QDate(2026, 12, 2), QTime(9, 0)), u"Aylık"_s, {}, u"m1"_s, kMonthly, {}},
        {2, QDateTime(QDate(2026, 11, 1), QTime(9, 0)), u"Haftalık"_s, {}, u"w0"_s, {}, {}},
    };
    for (const varnelo::store::HistoryEntry& entry : entries) {
        history.append();
        varnelo::store::writeHistoryEntry(history, entry);
        history.post();
    }
    history.saveFile(dir.file(u"Events.dat"_s));
    // "Çoğalt" on Haftalık: the copy goes in before it.
    ASSERT_EQ(import({job(u"Günlük"_s, kDaily), job(u"Haftalık (kopya)"_s), job(u"Haftalık"_s, kWeekly),
                      job(u"Aylık"_s, kMonthly)})
                  .exitCode,
              0);

    auto messages = [&](const QString& key) {
        const Result r = ctl({u"history"_s, u"--json"_s, u"--dir"_s, dir.path(), u"--job"_s, key});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        QStringList list;
        for (const QJsonValue& row : QJsonDocument::fromJson(r.out).object().value(u"rows"_s).toArray())
            list << row.toObject().value(u"MESAJ"_s).toString();
        return list;
    };
    EXPECT_EQ(messages(u"22222222"_s), (QStringList{u"w1"_s, u"w0"_s}));
    EXPECT_EQ(messages(kWeekly), (QStringList{u"w1"_s, u"w0"_s}));
    EXPECT_EQ(messages(u"3333"_s), QStringList{u"m1"_s});
    EXPECT_EQ(messages(u"Aylık"_s), QStringList{u"m1"_s});
    EXPECT_EQ(messages(u"3"_s), QStringList()) << "a record id names no job";

    // The list shows the number that history and send take.
    const Result list = ctl({u"jobs"_s, u"--dir"_s, dir.path()});
    const QStringList lines = QString::fromUtf8(list.out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5) << list.out.constData();
    EXPECT_TRUE(lines[0].startsWith(u"Kimlik "_s));
    EXPECT_TRUE(lines[3].startsWith(u"22222222  Haftalık "_s)) << lines[3].toStdString();

    // No mail settings: the send fails, but it is the named job that was tried.
    for (const QString& key : {u"2222"_s, kWeekly, u"Haftalık"_s}) {
        const Result r = ctl({u"send"_s, key, u"--dir"_s, dir.path()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.startsWith("Haftalık - ")) << r.out.constData();
    }
    ASSERT_EQ(import({job(u"Aynı"_s), job(u"Aynı"_s)}, {u"--append"_s}).exitCode, 0);
    struct Case {
        QString key;
        QByteArray message;
    };
    for (const Case& c : QList<Case>{{u"3"_s, "No job has the identity or the name '3'"},
                                     {u"Aynı"_s, "Several jobs are named 'Aynı'"},
                                     {u"44444444"_s, "No job has the identity or the name"}}) {
        const Result r = ctl({u"send"_s, c.key, u"--dir"_s, dir.path()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.constData();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
    }
}

} // namespace
