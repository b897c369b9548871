// The history's record of each send: a row saved before the send starts and replaced by the
// outcome after it. A run killed in between leaves its row "in progress"; a later run that finds
// the owner gone marks it "Sonucu bilinmiyor", and the scheduler sends such a slot again as a
// repeat, so no delivery is ever missing from the history.
#include "app/Log.h"
#include "app/Shell.h"
#include "common/Error.h"
#include "common/ProcessMark.h"
#include "store/DirectoryLock.h"
#include "store/HistoryEntry.h"
#include "store/Tables.h"

#include <atomic>
#include <mutex>

using namespace Qt::StringLiterals;
using varnelo::store::MemTable;

namespace varnelo::app {

namespace {

const QString kUnderWay = u"Gönderiliyor"_s;

// Tokens are this process's mark and a number no other attempt of the process has, whichever
// Shell makes it.
QString newToken() {
    static std::atomic<int> count{0};
    return process_mark::current() + u'#' + QString::number(++count);
}

// The attempts under way in this process, whichever Shell started them: one Shell must not take
// another's attempt for an abandoned one.
struct UnderWay {
    std::mutex mutex;
    QSet<QString> tokens;
};
UnderWay& underWay() {
    static UnderWay set;
    return set;
}
bool isUnderWay(const QString& token) {
    const std::lock_guard lock(underWay().mutex);
    return underWay().tokens.contains(token);
}
void setUnderWay(const QString& token, bool on) {
    const std::lock_guard lock(underWay().mutex);
    if (on)
        underWay().tokens.insert(token);
    else
        underWay().tokens.remove(token);
}

} // namespace

void Shell::forgetAttempt(const QString& token) {
    setUnderWay(token, false);
}

namespace {

QString ownerOf(const QString& token) {
    return token.section(u'#', 0, 0);
}

QString logLine(const Attempt& attempt, const SendOutcome& outcome, const QString& message) {
    const QString slotText = attempt.slot.isValid() ? attempt.slot.toString(u"yyyy-MM-dd HH:mm"_s) : u"-"_s;
    // One arg() call: a name holding "%1" must not take the place of a later field.
    return u"job \"%1\" (%2) kind=%3 slot=%4%5 in %6 ms: %7"_s.arg(
        attempt.job.name, Shell::markKey(attempt.job), sendKindText(attempt.kind), slotText,
        attempt.repeat ? u" repeat"_s : QString(), QString::number(outcome.durationMs), message);
}

} // namespace

int Shell::rowOfAttempt(const QString& token) const {
    const int column = m_history->fieldIndex(u"ISLEM");
    for (int row = m_history->recordCount() - 1; row >= 0; --row)
        if (m_history->valueAt(row, column).toString() == token) return row;
    return -1;
}

// An attempt of this process that is not under way any more had its outcome lost (its save
// failed); one of a run that is gone never will have one.
int Shell::settleAbandoned() {
    int settled = 0;
    // Only the rows known to be in progress are looked at: a walk over a long history per send
    // would cost every send more as the history grows.
    const QStringList open = m_inProgress.values();
    for (const QString& token : open) {
        const QString run = ownerOf(token);
        const bool gone = process_mark::isCurrent(run) ? !isUnderWay(token) : !process_mark::isAlive(run);
        if (!gone) continue;
        const int row = rowOfAttempt(token);
        if (row < 0) { // removed meanwhile
            m_inProgress.remove(token);
            continue;
        }
        store::HistoryEntry entry = store::readHistoryEntryAt(*m_history, row);
        if (entry.status != HistoryStatus::InProgress) {
            m_inProgress.remove(token);
            continue;
        }
        entry.status = HistoryStatus::Unknown;
        entry.message = u"Sonucu bilinmiyor: gönderimi yapan program, sonucunu kaydetmeden sona erdi."_s;
        journalRow(entry, false);
        ++settled;
        qCWarning(lcSend).noquote() << u"job \"%1\" (%2): the attempt of %3 ended without an outcome"_s.arg(
            entry.jobName, entry.jobIdentity, run);
    }
    return settled;
}

void Shell::settleAbandonedAttempts() {
    const store::DirectoryLock lock = lockFolder();
    openHistoryForWrite();
    settleAbandoned();
}

Attempt Shell::beginAttempt(const JobRef& job, SendKind kind, const QDateTime& slot, bool repeat) {
    Attempt attempt{job, kind, slot, repeat, newToken()};
    const store::DirectoryLock lock = lockFolder();
    openHistoryForWrite();
    settleAbandoned();
    store::HistoryEntry entry;
    entry.jobRecId = job.recId;
    entry.moment = m_clock->now();
    entry.jobName = job.name;
    entry.status = HistoryStatus::InProgress;
    entry.message = kUnderWay;
    entry.jobIdentity = job.identity;
    entry.kind = kind;
    entry.slot = slot;
    entry.repeat = repeat;
    entry.attempt = attempt.token;
    try {
        journalRow(entry, true);
    } catch (...) {
        // The row was never on disk, and no send follows: it goes.
        if (const int row = rowOfAttempt(attempt.token); row >= 0) {
            m_history->moveTo(row);
            m_history->remove();
        }
        throw;
    }
    m_attemptsUnderWay.insert(attempt.token, m_history->recId());
    setUnderWay(attempt.token, true);
    return attempt;
}

void Shell::finishAttempt(const Attempt& attempt, const SendOutcome& outcome) {
    const QString message = outcome.message().simplified();
    const QString line = logLine(attempt, outcome, message);
    if (outcome.delivered)
        qCInfo(lcSend).noquote() << u"delivered"_s << line;
    else
        qCWarning(lcSend).noquote() << u"FAILED"_s << line;

    const QDateTime moment = m_clock->now();
    {
        const store::DirectoryLock lock = lockFolder();
        openHistoryForWrite();
        store::HistoryEntry entry;
        entry.jobRecId = attempt.job.recId;
        entry.jobName = attempt.job.name;
        entry.jobIdentity = attempt.job.identity;
        entry.kind = attempt.kind;
        entry.slot = attempt.slot;
        entry.repeat = attempt.repeat;
        entry.attempt = attempt.token;
        entry.moment = moment;
        entry.status = outcome.delivered ? HistoryStatus::Delivered : HistoryStatus::Failed;
        // A repeat says so where the operator reads: an earlier attempt may have reached him.
        entry.message =
            QString((attempt.repeat ? u"(yineleme) "_s : QString()) + message).left(store::kMessageLength);
        // Not under way any more, whatever the write: a row left "in progress" by a failed write is
        // settled as unknown by the next attempt. A history replaced meanwhile (restored, deleted)
        // lost the row: the outcome still goes in as a row of its own.
        try {
            journalRow(entry, false);
        } catch (...) {
            m_attemptsUnderWay.remove(attempt.token);
            setUnderWay(attempt.token, false);
            throw;
        }
        m_attemptsUnderWay.remove(attempt.token);
        setUnderWay(attempt.token, false);
    }
    QString status = attempt.job.name + u" - "_s + m_dateTimeText.format(moment);
    if (!outcome.delivered) status += u" - Gönderilemedi: "_s + message;
    setStatusText(status);
    if (!outcome.delivered && attempt.kind == SendKind::Scheduled)
        emit scheduledSendFailed(attempt.job.name, message);
}

void Shell::recordAttempt(const JobRef& job, SendKind kind, const SendOutcome& outcome,
                          const QDateTime& slot) {
    finishAttempt(beginAttempt(job, kind, slot), outcome);
}

void Shell::recordGivenUp(const JobRef& job, const QDateTime& slot, const QString& reason) {
    qCWarning(lcScheduler).noquote() << u"job \"%1\" (%2): slot %3 given up: %4"_s.arg(
        job.name, markKey(job), slot.toString(u"yyyy-MM-dd HH:mm"_s), reason);
    const store::DirectoryLock lock = lockFolder();
    openHistoryForWrite();
    store::HistoryEntry entry;
    entry.jobRecId = job.recId;
    entry.moment = m_clock->now();
    entry.jobName = job.name;
    entry.status = HistoryStatus::GivenUp;
    entry.message = reason.simplified().left(store::kMessageLength);
    entry.jobIdentity = job.identity;
    entry.kind = SendKind::Scheduled;
    entry.slot = slot;
    entry.attempt = newToken();
    journalRow(entry, true);
}

Shell::SlotRecords Shell::slotRecords(const QDateTime& since) const {
    SlotRecords records;
    if (!m_history->isOpen()) return records;
    const int status = m_history->fieldIndex(u"DURUM");
    const int slotColumn = m_history->fieldIndex(u"DILIM");
    const int recIdColumn = m_history->fieldIndex(u"RAPORID");
    const int identityColumn = m_history->fieldIndex(u"KIMLIK");
    for (int row = 0; row < m_history->recordCount(); ++row) {
        const QDateTime slot = m_history->valueAt(row, slotColumn).toDateTime();
        if (!slot.isValid() || slot < since) continue;
        const QVariant code = m_history->valueAt(row, status);
        const int value = code.isValid() ? code.toInt() : int(HistoryStatus::Delivered);
        if (value != int(HistoryStatus::Delivered) && value != int(HistoryStatus::Unknown)) continue;
        const QString key = markKey({qint32(m_history->valueAt(row, recIdColumn).toLongLong()),
                                     m_history->valueAt(row, identityColumn).toString(), QString()});
        if (value == int(HistoryStatus::Unknown)) {
            records.unknown[key].insert(slot);
        } else {
            QDateTime& latest = records.delivered[key];
            if (!latest.isValid() || slot > latest) latest = slot;
        }
    }
    return records;
}

} // namespace varnelo::app
