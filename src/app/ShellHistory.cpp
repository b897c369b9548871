// The send history on disk: its table image ("Events.dat"), read whole at open, and its journal
// ("Events.journal"), where each recorded attempt is appended. Folding writes the image with the
// journal's rows and empties the journal.
#include "app/HistoryJournal.h"
#include "app/Log.h"
#include "app/Shell.h"
#include "common/Error.h"
#include "store/DirectoryLock.h"
#include "store/HistoryEntry.h"
#include "store/Tables.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;
using varnelo::store::MemTable;

namespace varnelo::app {

namespace {

const QString kInvalidStreamFormat = u"Invalid stream format"_s;
// A fold rewrites the whole image; this many journal records share its cost.
constexpr int kFoldRecords = 500;

// Sets a flag for a scope.
struct Raised {
    explicit Raised(bool& flag) : m_flag(flag) { m_flag = true; }
    ~Raised() { m_flag = false; }
    bool& m_flag;
};

} // namespace

QString Shell::historyJournalFile() const {
    return m_folders.dataDir + store::kHistoryJournalName;
}

void Shell::onHistoryOpening(MemTable& table) {
    if (m_openingHistory) return; // the empty open below
    const Raised opening(m_openingHistory);
    const QString file = historyFile();
    m_historyStamp = store::FileStamp::of(file);
    m_journalEnd = 0;
    m_journalRows = 0;
    m_inProgress.clear();
    if (QFileInfo::exists(file)) {
        try {
            table.loadFile(file);
        } catch (const Error& e) {
            if (e.message() == kInvalidStreamFormat) keepUnreadableFileAside(file);
            throw;
        }
        const int status = table.fieldIndex(u"DURUM");
        const int token = table.fieldIndex(u"ISLEM");
        for (int row = 0; row < table.recordCount(); ++row)
            if (const QVariant code = table.valueAt(row, status);
                code.isValid() && code.toInt() == int(HistoryStatus::InProgress))
                m_inProgress.insert(table.valueAt(row, token).toString());
    }
    if (HistoryJournal(historyJournalFile()).size() == 0) return;
    if (!table.isOpen()) table.open();
    replayJournal(table, 0);
}

// Each record adds its row or replaces the row holding its token: a record read again (a fold
// cut off before the journal was emptied) changes nothing.
void Shell::replayJournal(MemTable& table, qint64 from) {
    const HistoryJournal::Read read = HistoryJournal(historyJournalFile()).read(from);
    m_journalEnd = read.end;
    if (read.rows.isEmpty()) return;
    QHash<QString, qint32> rowIds;
    for (const store::HistoryEntry& entry : read.rows)
        rowIds.insert(entry.attempt, -1);
    const int tokenColumn = table.fieldIndex(u"ISLEM");
    for (int row = 0; row < table.recordCount(); ++row)
        if (const QString token = table.valueAt(row, tokenColumn).toString(); rowIds.contains(token))
            rowIds[token] = table.recIdAt(row);
    const Raised journaling(m_journaling);
    for (const store::HistoryEntry& entry : read.rows) {
        const qint32 id = rowIds.value(entry.attempt, -1);
        if (id >= 0) {
            table.gotoBookmark(id);
            table.edit();
        } else {
            table.append();
        }
        store::writeHistoryEntry(table, entry);
        table.post();
        rowIds[entry.attempt] = table.recId();
        noteProgress(entry);
        ++m_journalRows;
    }
}

void Shell::reloadHistoryIfChanged() {
    if (!m_history->isOpen()) return; // the next open reads it anyway
    if (m_history->state() != MemTable::State::Browse) return;
    const store::FileStamp stamp = store::FileStamp::of(historyFile());
    const qint64 journal = HistoryJournal(historyJournalFile()).size();
    if ((stamp == m_historyStamp || !stamp.exists) && journal == m_journalEnd) return;
    try {
        const store::DirectoryLock lock = lockFolder();
        if (stamp == m_historyStamp && journal > m_journalEnd) {
            replayJournal(*m_history, m_journalEnd); // another program recorded sends
            return;
        }
        m_history->close(); // the open reads both files in onHistoryOpening
        m_history->open();
    } catch (const Error& e) {
        // Closed, the table is read again by the next open, which a recorded send makes.
        m_history->close();
        qCWarning(lcStore).noquote() << "Cannot read" << historyFile() << "again:" << e.message();
    }
}

void Shell::openHistoryForWrite() {
    reloadHistoryIfChanged();
    m_history->open();
    // An image deleted behind this program's back is written back whole: the journal holds only
    // the rows since the last fold.
    if (m_historyStamp.exists && !QFileInfo::exists(historyFile())) {
        m_history->saveFile(historyFile());
        m_historyStamp = store::FileStamp::of(historyFile());
        HistoryJournal(historyJournalFile()).clear();
        m_journalEnd = 0;
        m_journalRows = 0;
    }
}

void Shell::journalRow(const store::HistoryEntry& entry, bool isNew) {
    // The row id noted at the start of an attempt spares a walk over the table; a reload gives
    // rows new ids, so the token decides.
    const int tokenColumn = m_history->fieldIndex(u"ISLEM");
    int row = -1;
    if (const qint32 id = isNew ? -1 : m_attemptsUnderWay.value(entry.attempt, -1); id >= 0)
        for (int r = 0; r < m_history->recordCount() && row < 0; ++r)
            if (m_history->recIdAt(r) == id && m_history->valueAt(r, tokenColumn).toString() == entry.attempt)
                row = r;
    if (row < 0 && !isNew) row = rowOfAttempt(entry.attempt);
    if (row >= 0) {
        m_history->moveTo(row);
        m_history->edit();
    } else {
        m_history->append();
    }
    try {
        store::writeHistoryEntry(*m_history, entry);
        const Raised journaling(m_journaling);
        m_history->post();
    } catch (...) {
        m_history->cancel(); // the table stays as it was
        throw;
    }
    noteProgress(entry);
    m_journalEnd = HistoryJournal(historyJournalFile()).append(entry, m_journalEnd);
    ++m_journalRows;
}

void Shell::noteProgress(const store::HistoryEntry& entry) {
    if (entry.status == HistoryStatus::InProgress)
        m_inProgress.insert(entry.attempt);
    else
        m_inProgress.remove(entry.attempt);
}

// Any other post (the window's history editing) saves the image, which then holds every row.
void Shell::onHistoryPosted(MemTable& table) {
    if (m_journaling) return;
    const store::DirectoryLock lock = lockFolder();
    table.saveFile(historyFile());
    m_historyStamp = store::FileStamp::of(historyFile());
    HistoryJournal(historyJournalFile()).clear();
    m_journalEnd = 0;
    m_journalRows = 0;
}

bool Shell::historyWantsFold() const {
    if (m_journalRows >= kFoldRecords) return true;
    bool ok = false;
    const int days = readSetting(u"History"_s, u"KeepDays"_s).toInt(&ok);
    return ok && days > 0 && m_lastExpiry != m_clock->now().date();
}

void Shell::foldHistory() {
    const store::DirectoryLock lock = lockFolder();
    openHistoryForWrite();
    bool ok = false;
    const int days = readSetting(u"History"_s, u"KeepDays"_s).toInt(&ok);
    int dropped = 0;
    if (ok && days > 0) {
        const QDateTime oldest = m_clock->now().addDays(-days);
        const int moment = m_history->fieldIndex(u"SONHAREKET");
        const int status = m_history->fieldIndex(u"DURUM");
        for (int row = m_history->recordCount() - 1; row >= 0; --row) {
            const QDateTime at = m_history->valueAt(row, moment).toDateTime();
            const QVariant code = m_history->valueAt(row, status);
            if (!at.isValid() || at >= oldest ||
                (code.isValid() && code.toInt() == int(HistoryStatus::InProgress)))
                continue;
            m_history->moveTo(row);
            m_history->remove();
            ++dropped;
        }
        m_lastExpiry = m_clock->now().date();
    }
    if (m_journalRows == 0 && dropped == 0) return;
    // The image first: should the journal's clearing not follow, its records are read again
    // and replace their own rows.
    m_history->saveFile(historyFile());
    m_historyStamp = store::FileStamp::of(historyFile());
    HistoryJournal(historyJournalFile()).clear();
    qCInfo(lcStore).noquote()
        << u"Folded %1 journal record(s) into %2; %3 row(s) older than %4 day(s) dropped"_s.arg(
               QString::number(m_journalRows), historyFile(), QString::number(dropped),
               QString::number(days));
    m_journalEnd = 0;
    m_journalRows = 0;
}

} // namespace varnelo::app
