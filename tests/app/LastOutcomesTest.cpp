// A job's last send as the job list shows it, from the history rows.
#include "app/LastOutcomes.h"

#include "store/Tables.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace varnelo;
using store::HistoryEntry;
using store::HistoryStatus;

namespace {

QDateTime at(int day, int hour) {
    return QDateTime(QDate(2026, 12, day), QTime(hour, 0));
}

TEST(LastOutcomes, LatestRowByIdentityElseByRecordId) {
    store::MemTable history(store::historyFields());
    history.open();
    const HistoryEntry rows[] = {
        {1, at(14, 9), u"a"_s, HistoryStatus::Delivered, u"250 Ok"_s, u"{a}"_s, {}},
        {1, at(14, 17), u"a"_s, HistoryStatus::Failed, u"421 busy"_s, u"{a}"_s, {}},
        {1, at(14, 12), u"a"_s, HistoryStatus::Delivered, u"250 Ok"_s, u"{a}"_s, {}},
        // Older builds wrote no identity: the row names the record id.
        {2, at(13, 8), u"old"_s, HistoryStatus::Delivered, u"250 Ok"_s, {}, {}},
        {1, at(15, 8), u"b"_s, HistoryStatus::Delivered, u"250 Ok"_s, {}, {}},
        // A row with another job's identity does not count for record id 2.
        {2, at(16, 8), u"c"_s, HistoryStatus::Failed, u"550"_s, u"{c}"_s, {}},
    };
    for (const HistoryEntry& row : rows) {
        history.append();
        store::writeHistoryEntry(history, row);
        history.post();
    }
    const app::LastOutcomes outcomes(history);
    auto job = [](qint32 recId, const QString& identity) {
        store::Job j;
        j.recId = recId;
        j.identity = identity;
        return j;
    };
    EXPECT_EQ(outcomes.of(job(5, u"{a}"_s)), rows[1]);
    EXPECT_EQ(outcomes.of(job(2, {})), rows[3]);
    EXPECT_EQ(outcomes.of(job(2, u"{z}"_s)), rows[3]) << "an identity with no row of its own";
    EXPECT_EQ(outcomes.of(job(1, u"{a}"_s)), rows[4]) << "the later of the two";
    EXPECT_EQ(outcomes.of(job(9, u"{c}"_s)), rows[5]);
    EXPECT_EQ(outcomes.of(job(9, u"{none}"_s)), std::nullopt);
    EXPECT_EQ(app::LastOutcomes(store::MemTable(store::historyFields())).of(job(1, {})), std::nullopt)
        << "a closed history";
}

} // namespace
