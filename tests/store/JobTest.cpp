// The typed views of a job row and a history row: what a row written field by field reads as,
// round trips through a saved image, and which fields a write leaves alone.
#include "store/Job.h"

#include "store/HistoryEntry.h"
#include "store/Tables.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace varnelo::store;

namespace {

// A job with nearly every kind of value a row can hold, for the round trip below. recId is left
// alone because the table gives out the record id, so a test that compares the result must set the
// expected id itself.
Job fullJob() {
    Job job;
    job.name = u"Günlük satış"_s;
    job.description = u"Şube toplamları"_s;
    job.templatePath = u"/srv/raporlar/satis.fr3;/srv/raporlar/iade.fr3"_s;
    job.schedule = ScheduleKind::Monthly;
    job.startDate = QDate(2026, 1, 5);
    job.endDate = QDate(2026, 12, 31);
    // The third slot is left invalid on purpose, so that an unset time makes the trip next to two
    // real ones.
    job.times = {QTime(8, 30), QTime(12, 0, 15), QTime()};
    job.active = true;
    job.days = u"1010100"_s;
    job.hasEndDate = true;
    job.weekdays = {true, false, true, false, false, false, true};
    job.dayOfMonth = 31;
    job.senderAddress = u"rapor@example.com"_s;
    job.recipients = u"a@example.com; \"Müdür\" <b@example.com>"_s;
    job.deliveryForm = DeliveryForm::HtmlBody;
    job.subject = u"Satış %1"_s;
    job.lastRun = QDateTime(QDate(2026, 3, 15), QTime(9, 0, 1));
    job.senderName = u"Raporlar"_s;
    job.cc = u"c@example.com"_s;
    job.bcc = u"d@example.com"_s;
    job.identity = u"{8c1f6a2e-3b7d-4e59-9a0c-2f6e8d4b1a77}"_s;
    return job;
}

} // namespace

// The row is filled by column name, not through writeJob, so a mapping error made the same way in
// the reader and the writer can't cancel itself out.
TEST(Job, RowWrittenFieldByFieldReadsAsItsJob) {
    MemTable t(jobFields());
    t.open();
    t.append();
    t.field(u"TANIM").setString(u"Aylık"_s);
    t.field(u"RAPORYOLU").setString(u"/r/a.fr3"_s);
    t.field(u"ZAMAN").setInteger(1);
    t.field(u"BASLANGIC").setValue(QDate(2026, 2, 1));
    // The column numbers start at 1 and the slots at 0, so SAAT2 must come back as times[1].
    t.field(u"SAAT2").setValue(QTime(17, 45));
    t.field(u"AKTIF_PASIF").setBoolean(true);
    t.field(u"CUMA").setBoolean(true);
    t.field(u"AYINGUNU").setInteger(15);
    t.field(u"DOSYAFORMATI").setInteger(1);
    t.field(u"ALICILAR").setString(u"a@example.com"_s);
    t.field(u"KIMLIK").setString(u"{id}"_s);
    t.post();

    Job expected;
    // The first row appended to a newly opened table takes record id 1.
    expected.recId = 1;
    expected.name = u"Aylık"_s;
    expected.templatePath = u"/r/a.fr3"_s;
    expected.schedule = ScheduleKind::Monthly;
    expected.startDate = QDate(2026, 2, 1);
    expected.times[1] = QTime(17, 45);
    expected.active = true;
    // The array counts from 0 while sendsOnWeekday counts from 1: CUMA sits at index 4 and answers
    // to day 5.
    expected.weekdays[4] = true;
    expected.dayOfMonth = 15;
    expected.deliveryForm = DeliveryForm::XlsAttachment;
    expected.recipients = u"a@example.com"_s;
    expected.identity = u"{id}"_s;
    EXPECT_EQ(readJob(t), expected);
    EXPECT_EQ(readJobAt(t, 0), expected);

    // The nulls: no period, no dates, no form, no day of month; unset slots read as 00:00.
    const Job job = readJob(t);
    EXPECT_FALSE(job.endDate);
    EXPECT_FALSE(job.times[0].isValid());
    // The member itself stays invalid and only timeOfSlot turns it into midnight, so an unset slot
    // can still be told from one set to 00:00.
    EXPECT_EQ(job.timeOfSlot(0), QTime(0, 0));
    EXPECT_EQ(job.timeOfSlot(1), QTime(17, 45));
    EXPECT_TRUE(job.sendsOnWeekday(5));
    EXPECT_FALSE(job.sendsOnWeekday(1));
}

TEST(Job, RoundTripThroughASavedImage) {
    const Job job = fullJob();
    MemTable t(jobFields());
    t.open();
    t.append();
    writeJob(t, job);
    t.post();

    MemTable back(jobFields());
    // Loading opens the table and makes its first row current, so readJob and edit need no move
    // first.
    back.loadFromImage(t.saveToImage());
    Job expected = job;
    expected.recId = 1;
    EXPECT_EQ(readJob(back), expected);

    // Clearing members writes nulls.
    back.edit();
    Job cleared = expected;
    cleared.schedule.reset();
    cleared.startDate.reset();
    cleared.dayOfMonth.reset();
    cleared.deliveryForm.reset();
    cleared.times[0] = QTime();
    cleared.lastRun = QDateTime();
    writeJob(back, cleared);
    back.post();
    EXPECT_EQ(readJob(back), cleared);
    // The fields are asked directly, since a stored zero or midnight is a value and not a null.
    for (const char* name : {"ZAMAN", "BASLANGIC", "AYINGUNU", "DOSYAFORMATI", "SAAT1", "SON_GERCEKLESME"})
        EXPECT_TRUE(back.field(QString::fromLatin1(name)).isNull()) << name;
}

TEST(Job, WriteLeavesWhatItDidNotChange) {
    MemTable t(jobFields());
    t.open();
    t.append();
    t.field(u"TANIM").setString(u"a"_s);
    t.field(u"ACIKLAMA").setString(QString()); // stored empty, not null
    t.post();
    const QByteArray before = t.saveToImage();

    t.edit();
    // Writing back what was just read must touch no field, because isModified turns true on a
    // field write even if the value is the same.
    writeJob(t, readJob(t));
    EXPECT_FALSE(t.isModified()); // nothing written: null flags, slots and texts stay null
    t.post();
    // Comparing whole images also catches a null that became a zero or an empty text, which
    // reading the values back could hide.
    EXPECT_EQ(t.saveToImage(), before);

    t.edit();
    Job job = readJob(t);
    job.name = u"b"_s;
    writeJob(t, job);
    t.post();
    EXPECT_EQ(t.field(u"TANIM").asString(), u"b"_s);
    for (const char* name : {"AKTIF_PASIF", "SAAT1", "ZAMAN", "GONDEREN"})
        EXPECT_TRUE(t.field(QString::fromLatin1(name)).isNull()) << name;
    // Changing the name alone must not turn the stored empty text into a null.
    EXPECT_FALSE(t.field(u"ACIKLAMA").isNull());

    // The post above ended the edit, and the new name differs from the stored "b", so writeJob has
    // something to write and no pending row to take it.
    job.name = u"c"_s; // a write needs a pending row; reads of other tables raise
    EXPECT_ANY_THROW(writeJob(t, job));
    MemTable history(historyFields());
    history.open();
    // The history table lacks the job columns, and looking up an unknown field name raises.
    EXPECT_ANY_THROW(readJob(history));
}

TEST(HistoryEntry, RoundTripAndTheNullsOfOlderRows) {
    MemTable t(historyFields());
    t.open();
    HistoryEntry entry;
    entry.jobRecId = 7;
    // The milliseconds are there to show that the moment keeps its full precision in the image.
    entry.moment = QDateTime(QDate(2026, 12, 13), QTime(8, 32, 5, 640));
    entry.jobName = u"Satış"_s;
    entry.status = HistoryStatus::Failed;
    entry.message = u"550 5.7.1 Relaying denied"_s;
    entry.jobIdentity = u"{id}"_s;
    entry.kind = SendKind::SendAll;
    t.append();
    writeHistoryEntry(t, entry);
    t.post();
    MemTable back(historyFields());
    back.loadFromImage(t.saveToImage());
    EXPECT_EQ(readHistoryEntry(back), entry);

    // A row of an older build has only the first three fields: a delivered send of no kind.
    t.append();
    t.field(u"RAPORID").setInteger(3);
    t.field(u"RAPORADI").setString(u"eski"_s);
    t.post();
    // A posted row stays current, so this reads the row just added and not the first one.
    const HistoryEntry old = readHistoryEntry(t);
    EXPECT_EQ(old.status, HistoryStatus::Delivered);
    // A null kind must stay unset and not turn into the kind whose number is 0, whereas a null
    // status reads as Delivered.
    EXPECT_FALSE(old.kind);
    EXPECT_FALSE(old.moment.isValid());

    // An empty identity stays null, as rows of jobs without one always were.
    t.append();
    HistoryEntry unnamed;
    unnamed.jobRecId = 4;
    unnamed.jobName = u"x"_s;
    unnamed.kind = SendKind::Command;
    writeHistoryEntry(t, unnamed);
    t.post();
    EXPECT_TRUE(t.field(u"KIMLIK").isNull());
    // asInteger gives 0 for a null as well, so this line fixes the number read for the status, not
    // whether the field was written.
    EXPECT_EQ(t.field(u"DURUM").asInteger(), 0);
    // These numbers are what saved files hold, so renumbering SendKind would change the meaning of
    // existing rows.
    EXPECT_EQ(t.field(u"TUR").asInteger(), 3);
}
