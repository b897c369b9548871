// Memory table behaviour: record ids, row order, pending rows, values, events, the snapshot copy.
#include "store/MemTable.h"

#include "common/Error.h"
#include "store/Tables.h"
#include "support/ErrorOf.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace varnelo;
using namespace varnelo::store;

namespace {

void addJob(MemTable& t, const QString& name) {
    t.append();
    t.field(u"TANIM").setString(name);
    t.post();
}

QStringList names(MemTable& t) {
    QStringList out;
    for (int i = 0; i < t.recordCount(); ++i)
        out << t.valueAt(i, t.fieldIndex(u"TANIM")).toString();
    return out;
}

QList<int> ids(MemTable& t) {
    QList<int> out;
    for (int i = 0; i < t.recordCount(); ++i)
        out << t.recIdAt(i);
    return out;
}

using varnelo::test::errorOf;

// A job table holding jobs A, B, C loaded from an image, so their ids are 1, 2, 3.
void loadThree(MemTable& t) {
    MemTable source(jobFields());
    source.open();
    for (const QString& n : {u"A"_s, u"B"_s, u"C"_s})
        addJob(source, n);
    t.loadFromImage(source.saveToImage());
}

} // namespace

TEST(MemTable, RecordIdsFollowTheCounter) {
    MemTable t(jobFields());
    loadThree(t);
    EXPECT_EQ(ids(t), (QList<int>{1, 2, 3}));
    EXPECT_EQ(t.recId(), 1); // the first row is current after a load

    t.append();
    EXPECT_EQ(t.recId(), 4); // taken at once
    t.cancel();
    t.append();
    EXPECT_EQ(t.recId(), 4); // a cancelled row gives its number to the next
    t.field(u"TANIM").setString(u"D"_s);
    t.post();
    EXPECT_EQ(ids(t), (QList<int>{1, 2, 3, 4}));

    t.gotoBookmark(2);
    t.remove();
    EXPECT_EQ(ids(t), (QList<int>{1, 3, 4}));
    EXPECT_EQ(t.recId(), 3); // the row after the deleted one
    addJob(t, u"E"_s);
    EXPECT_EQ(ids(t), (QList<int>{1, 3, 4, 5})); // a deleted number is not given again

    MemTable restarted(jobFields());
    restarted.loadFromImage(t.saveToImage());
    EXPECT_EQ(ids(restarted), (QList<int>{1, 2, 3, 4}));
    EXPECT_EQ(names(restarted), (QStringList{u"A"_s, u"C"_s, u"D"_s, u"E"_s}));
    restarted.append();
    EXPECT_EQ(restarted.recId(), 5);

    // Close and open start the counter again.
    restarted.cancel();
    restarted.close();
    restarted.open();
    restarted.append();
    EXPECT_EQ(restarted.recId(), 1);
}

TEST(MemTable, RowOrderOfInsertAppendAndDelete) {
    MemTable t(jobFields());
    t.open();
    t.insert(); // first, when empty
    t.field(u"TANIM").setString(u"A"_s);
    EXPECT_EQ(t.currentIndex(), 0);
    t.post();
    addJob(t, u"C"_s);
    addJob(t, u"D"_s);
    t.moveTo(1);
    t.insert(); // before the current row
    EXPECT_EQ(t.currentIndex(), 1);
    t.field(u"TANIM").setString(u"B"_s);
    t.post();
    EXPECT_EQ(names(t), (QStringList{u"A"_s, u"B"_s, u"C"_s, u"D"_s}));
    EXPECT_EQ(t.currentIndex(), 1);

    t.last();
    t.remove(); // the last row: the new last row becomes current
    EXPECT_EQ(t.currentIndex(), 2);
    EXPECT_EQ(t.field(u"TANIM").asString(), u"C"_s);
    t.first();
    t.remove(); // the row after becomes current
    EXPECT_EQ(t.field(u"TANIM").asString(), u"B"_s);
    EXPECT_EQ(names(t), (QStringList{u"B"_s, u"C"_s}));

    // A cancelled insert gives the current row back.
    t.moveTo(1);
    t.insert();
    t.cancel();
    EXPECT_EQ(t.field(u"TANIM").asString(), u"C"_s);
}

TEST(MemTable, EditCancelRestoresAndPostKeeps) {
    MemTable t(jobFields());
    loadThree(t);
    t.moveTo(1);
    t.edit();
    t.field(u"TANIM").setString(u"X"_s);
    EXPECT_EQ(t.field(u"TANIM").asString(), u"X"_s); // visible at once
    EXPECT_EQ(t.valueAt(1, 0).toString(), u"B"_s);   // not yet part of the rows
    t.cancel();
    EXPECT_EQ(t.field(u"TANIM").asString(), u"B"_s);
    EXPECT_EQ(t.state(), MemTable::State::Browse);
    t.edit();
    t.field(u"TANIM").setString(u"X"_s);
    t.post();
    EXPECT_EQ(names(t), (QStringList{u"A"_s, u"X"_s, u"C"_s}));
    EXPECT_EQ(t.recId(), 2);
}

// Starting a row or moving while a row is pending posts it when a field was written since it
// started, and cancels it otherwise.
TEST(MemTable, CompletionRule) {
    struct Case {
        const char* what;
        bool edit;    // pending row started by edit of the second row (else append)
        bool write;   // a field written after the start
        bool handler; // the afterInsert handler writes a field
        std::function<void(MemTable&)> move;
        bool posted;
    };
    const std::vector<Case> cases = {
        {"append, written, first", false, true, false, [](MemTable& t) { t.first(); }, true},
        {"append, untouched, next", false, false, false, [](MemTable& t) { t.next(); }, false},
        {"append, handler wrote, last", false, false, true, [](MemTable& t) { t.last(); }, true},
        {"append, untouched, append", false, false, false, [](MemTable& t) { t.append(); }, false},
        {"append, written, insert", false, true, false, [](MemTable& t) { t.insert(); }, true},
        {"edit, written, gotoBookmark", true, true, false, [](MemTable& t) { t.gotoBookmark(1); }, true},
        {"edit, untouched, previous", true, false, false, [](MemTable& t) { t.previous(); }, false},
        {"edit, written, moveTo", true, true, false, [](MemTable& t) { t.moveTo(0); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemTable t(jobFields());
        loadThree(t);
        int posts = 0;
        t.afterPost = [&](MemTable&) { ++posts; };
        if (c.handler) t.afterInsert = [](MemTable& m) { m.field(u"ZAMAN").setInteger(0); };
        t.moveTo(1);
        if (c.edit)
            t.edit();
        else
            t.append();
        if (c.write) t.field(u"TANIM").setString(u"N"_s);
        EXPECT_EQ(t.isModified(), c.write || c.handler);
        c.move(t);
        EXPECT_EQ(posts, c.posted ? 1 : 0);
        if (c.edit)
            EXPECT_EQ(t.valueAt(1, 0).toString(), c.posted ? u"N"_s : u"B"_s);
        else
            EXPECT_EQ(t.recordCount(), c.posted ? 4 : 3);
    }
}

TEST(MemTable, OperationErrors) {
    MemTable t(jobFields());
    const QString closed = u"Cannot perform this operation on a closed dataset"_s;
    for (auto op : std::vector<std::function<void(MemTable&)>>{
             [](MemTable& m) { m.append(); }, [](MemTable& m) { m.insert(); }, [](MemTable& m) { m.edit(); },
             [](MemTable& m) { m.remove(); }, [](MemTable& m) { m.post(); }, [](MemTable& m) { m.first(); },
             [](MemTable& m) { m.next(); }, [](MemTable& m) { m.cancel(); },
             [](MemTable& m) { m.field(u"TANIM").setString(u"x"_s); }})
        EXPECT_EQ(errorOf([&] { op(t); }), closed);
    EXPECT_EQ(t.field(u"TANIM").asString(), QString()); // reads of a closed table are empty

    t.open();
    const QString empty = u"Cannot perform this operation on an empty dataset"_s;
    EXPECT_EQ(errorOf([&] { t.edit(); }), empty);
    EXPECT_EQ(errorOf([&] { t.remove(); }), empty);
    EXPECT_EQ(errorOf([&] { t.post(); }), u"Dataset not in edit or insert mode"_s);
    EXPECT_EQ(errorOf([&] { t.field(u"TANIM").setString(u"x"_s); }), u"Dataset not in edit or insert mode"_s);
    EXPECT_EQ(errorOf([&] { t.field(u"NOPE"); }), u"Field 'NOPE' not found"_s);
    EXPECT_EQ(errorOf([&] { t.gotoBookmark(9); }), u"Record not found"_s);
    t.cancel(); // nothing pending: nothing happens
    t.append();
    EXPECT_EQ(errorOf([&] { t.field(u"RecId").setInteger(5); }), u"Field 'RecId' cannot be modified"_s);
    EXPECT_EQ(errorOf([&] { t.field(u"ZAMAN").setInteger(40000); }),
              u"40000 is not a valid value for field 'ZAMAN'. The allowed range is -32768 to 32767"_s);
}

TEST(MemTable, ValuesAndEmptyReads) {
    MemTable t(jobFields());
    t.open();
    t.append();
    // Every field reads as empty, whatever the type.
    EXPECT_EQ(t.field(u"SAAT2").asDateTime(), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    EXPECT_EQ(t.field(u"BITIS").asDateTime(), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    EXPECT_FALSE(t.field(u"PAZAR").asBoolean());
    EXPECT_EQ(t.field(u"DOSYAFORMATI").asInteger(), 0);
    EXPECT_EQ(t.field(u"TANIM").asString(), QString());
    EXPECT_EQ(t.field(u"AKTIF_PASIF").asString(), QString());
    EXPECT_TRUE(t.field(u"TANIM").isNull());

    const QDateTime moment(QDate(2026, 3, 4), QTime(13, 14, 15, 678));
    t.field(u"SAAT1").setDateTime(moment);
    t.field(u"BITIS").setDateTime(moment);
    t.field(u"SON_GERCEKLESME").setDateTime(moment);
    t.field(u"AKTIF_PASIF").setBoolean(true);
    t.field(u"TANIM").setString(QString(60, u'x'));
    t.field(u"ACIKLAMA").setString(u"ab"_s + QChar(0) + u"cd"_s);
    t.field(u"KONU").setString(u"ĞÜŞİÖÇ ğüşıöç €"_s);
    t.field(u"GONDEREN").setString(u"日本"_s); // not in the code page
    t.post();

    MemTable back(jobFields());
    back.loadFromImage(t.saveToImage());
    EXPECT_EQ(back.field(u"SAAT1").asDateTime(), QDateTime(QDate(1899, 12, 30), QTime(13, 14, 15, 678)));
    EXPECT_EQ(back.field(u"BITIS").asDateTime(), QDateTime(QDate(2026, 3, 4), QTime(0, 0)));
    EXPECT_EQ(back.field(u"SON_GERCEKLESME").asDateTime(), moment);
    EXPECT_EQ(back.field(u"AKTIF_PASIF").asString(), u"1"_s);
    EXPECT_EQ(back.field(u"TANIM").asString(), QString(50, u'x'));
    EXPECT_EQ(back.field(u"ACIKLAMA").asString(), u"ab"_s);
    EXPECT_EQ(back.field(u"KONU").asString(), u"ĞÜŞİÖÇ ğüşıöç €"_s);
    EXPECT_EQ(back.field(u"GONDEREN").asString(), u"??"_s);
    EXPECT_EQ(back.field(u"RecId").asInteger(), 1);

    // The Windows-1254 bytes, from the code page's chart.
    const QByteArray image = back.saveToImage();
    EXPECT_TRUE(image.contains(QByteArray::fromHex("D0DCDEDDD6C720F0FCFEFDF6E72080")));
}

TEST(MemTable, HistoryOrderByRaporId) {
    MemTable t(historyFields());
    t.setSortField(u"RAPORID"_s);
    t.open();
    const QDateTime base(QDate(2026, 12, 13), QTime(8, 0));
    int second = 0;
    for (int id : {2, 1, 2}) {
        t.append();
        t.field(u"RAPORID").setInteger(id);
        t.field(u"SONHAREKET").setDateTime(base.addSecs(++second));
        t.post();
        EXPECT_EQ(t.field(u"SONHAREKET").asDateTime(),
                  base.addSecs(second)); // the posted row is current
    }
    auto order = [](MemTable& m) {
        QStringList out;
        for (int i = 0; i < m.recordCount(); ++i)
            out << u"%1@%2"_s.arg(m.valueAt(i, 0).toInt()).arg(m.valueAt(i, 1).toDateTime().time().second());
        return out;
    };
    const QStringList expected{u"1@2"_s, u"2@3"_s, u"2@1"_s};
    EXPECT_EQ(order(t), expected);

    MemTable restarted(historyFields());
    restarted.setSortField(u"RAPORID"_s);
    restarted.loadFromImage(t.saveToImage());
    EXPECT_EQ(order(restarted), expected);

    // A load sorts, keeping the file order among equal values.
    MemTable unsorted(historyFields());
    unsorted.open();
    for (int id : {3, 1, 3, 1}) {
        unsorted.append();
        unsorted.field(u"RAPORID").setInteger(id);
        unsorted.field(u"SONHAREKET").setDateTime(base.addSecs(++second));
        unsorted.post();
    }
    restarted.loadFromImage(unsorted.saveToImage());
    EXPECT_EQ(order(restarted), (QStringList{u"1@5"_s, u"1@7"_s, u"3@4"_s, u"3@6"_s}));
    EXPECT_EQ(ids(restarted), (QList<int>{2, 4, 1, 3}));
}

TEST(MemTable, EventsAndOpen) {
    test::TempDir dir;
    MemTable saved(historyFields());
    saved.open();
    saved.append();
    saved.field(u"RAPORID").setInteger(1);
    saved.post();
    saved.saveFile(dir.file(kHistoryFileName));

    MemTable t(historyFields());
    int opens = 0, inserts = 0, posts = 0;
    t.beforeOpen = [&](MemTable& m) {
        ++opens;
        if (dir.exists(kHistoryFileName)) m.loadFile(dir.file(kHistoryFileName));
    };
    t.afterInsert = [&](MemTable&) { ++inserts; };
    t.afterPost = [&](MemTable& m) {
        ++posts;
        m.saveFile(dir.file(kHistoryFileName));
    };
    t.open();
    EXPECT_EQ(t.recordCount(), 1);
    t.open(); // open: nothing
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(inserts + posts, 0); // the load raises no events

    t.append();
    EXPECT_EQ(inserts, 1);
    t.field(u"RAPORID").setInteger(2);
    t.post();
    EXPECT_EQ(posts, 1);
    MemTable check(historyFields());
    check.loadFile(dir.file(kHistoryFileName));
    EXPECT_EQ(check.recordCount(), 2);

    // A failing open handler leaves the table closed.
    MemTable failing(historyFields());
    failing.beforeOpen = [](MemTable& m) { m.loadFile(u"/nonexistent/Events.dat"_s); };
    EXPECT_THROW(failing.open(), Error);
    EXPECT_FALSE(failing.isOpen());
    failing.beforeOpen = nullptr;
    failing.open();
    EXPECT_TRUE(failing.isOpen());
    EXPECT_TRUE(failing.isEmpty());
}

TEST(MemTable, CopyIntoSnapshot) {
    MemTable jobs(jobFields());
    loadThree(jobs);
    jobs.gotoBookmark(2);
    jobs.remove();        // ids 1, 3
    addJob(jobs, u"D"_s); // id 4
    jobs.gotoBookmark(3);
    jobs.edit();
    jobs.field(u"TANIM").setString(u"changed"_s);

    // The snapshot has the job fields, one of them under another type, and one of its own.
    QList<FieldDef> snapFields = jobFields();
    snapFields[3].type = qint16(FieldType::Integer); // ZAMAN as a 32-bit integer: not copied
    snapFields[3].size = 4;
    snapFields[0].name = u"tanim"_s;
    snapFields.append({u"EXTRA"_s, qint16(FieldType::String), 10, {}});
    MemTable snap(snapFields);
    snap.open();
    snap.copyFrom(jobs);

    EXPECT_EQ(ids(snap), (QList<int>{1, 3, 4}));
    EXPECT_EQ(names(snap), (QStringList{u"A"_s, u"C"_s, u"D"_s})); // the edited row as last posted
    EXPECT_TRUE(snap.isNullAt(0, 3));
    EXPECT_TRUE(snap.isNullAt(0, snap.fieldIndex(u"EXTRA")));
    EXPECT_EQ(snap.recId(), 1);
    snap.append();
    EXPECT_EQ(snap.recId(), 5); // above the largest copied id
    snap.cancel();

    // The source is untouched: the edit still pending, the same row current.
    EXPECT_EQ(jobs.state(), MemTable::State::Edit);
    EXPECT_EQ(jobs.field(u"TANIM").asString(), u"changed"_s);
    jobs.post();
    EXPECT_EQ(jobs.recId(), 3);

    // A pending new row is not copied, and stays pending; equal field lists too.
    jobs.append();
    jobs.field(u"TANIM").setString(u"new"_s);
    MemTable same(jobFields());
    same.copyFrom(jobs);
    EXPECT_EQ(names(same), (QStringList{u"A"_s, u"changed"_s, u"D"_s}));
    EXPECT_EQ(jobs.state(), MemTable::State::Insert);
    EXPECT_EQ(jobs.field(u"TANIM").asString(), u"new"_s);

    // The copy owns its bytes: reloading the source leaves it intact.
    jobs.cancel();
    jobs.loadFromImage(QByteArray("Ve"));
    EXPECT_EQ(names(same), (QStringList{u"A"_s, u"changed"_s, u"D"_s}));
}

TEST(MemTable, DisableControlsHoldsSignalsBack) {
    MemTable t(jobFields());
    t.open();
    int resets = 0, current = 0;
    QList<int> inserted;
    QObject::connect(&t, &MemTable::reset, [&] { ++resets; });
    QObject::connect(&t, &MemTable::currentChanged, [&] { ++current; });
    QObject::connect(&t, &MemTable::rowInserted, [&](int row) { inserted << row; });
    addJob(t, u"A"_s);
    EXPECT_EQ(inserted, QList<int>{0});

    inserted.clear();
    current = 0;
    t.suspendUpdates();
    t.suspendUpdates();
    addJob(t, u"B"_s);
    t.first();
    t.resumeUpdates();
    EXPECT_EQ(resets, 0);
    t.resumeUpdates();
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(inserted.isEmpty());
    EXPECT_EQ(current, 1);

    // Nothing changed while disabled: no reset.
    t.suspendUpdates();
    t.resumeUpdates();
    EXPECT_EQ(resets, 1);
}

TEST(MemTable, WalkAndEofBof) {
    MemTable t(jobFields());
    t.open();
    EXPECT_TRUE(t.atEnd());
    EXPECT_TRUE(t.atStart());
    loadThree(t);
    QStringList walked;
    for (t.first(); !t.atEnd(); t.next())
        walked << t.field(u"TANIM").asString();
    EXPECT_EQ(walked, (QStringList{u"A"_s, u"B"_s, u"C"_s}));
    EXPECT_EQ(t.field(u"TANIM").asString(), u"C"_s); // stays on the last row
    t.previous();
    EXPECT_FALSE(t.atEnd());
    t.setValueAt(0, 0, u"Z"_s);
    EXPECT_EQ(t.currentIndex(), 0);
    EXPECT_EQ(names(t), (QStringList{u"Z"_s, u"B"_s, u"C"_s}));
}
