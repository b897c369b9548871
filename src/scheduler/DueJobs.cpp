#include "scheduler/DueJobs.h"

#include "app/Log.h"
#include "common/Error.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;
using varnelo::app::SendOutcome;
using varnelo::store::MemTable;

namespace varnelo::scheduler {

namespace {

using settings::kIsoMoment;
using settings::kLastPass;
using settings::kMarks;
using settings::kRetries;
using settings::kScheduler;
// How the log and varneloctl name the slot a due moment came from.
const QString kSlotNames[] = {u"SAAT1"_s, u"SAAT2"_s, u"SAAT3"_s};

class ControlsDisabled {
public:
    explicit ControlsDisabled(MemTable& table) : m_table(table) { m_table.suspendUpdates(); }
    ~ControlsDisabled() { m_table.resumeUpdates(); }

private:
    MemTable& m_table;
};

QString errorText(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->message();
    return QString::fromLocal8Bit(e.what());
}

} // namespace

const QString kGivenUp = u"given-up"_s;

std::optional<RetryState> RetryState::parse(const QString& text) {
    const QStringList parts = text.split(u';');
    if (parts.size() != 3) return std::nullopt;
    RetryState state;
    state.due = QDateTime::fromString(parts[0], kIsoMoment);
    bool ok = false;
    state.attempts = parts[1].toInt(&ok);
    state.givenUp = parts[2] == kGivenUp;
    if (!state.givenUp) state.nextTry = QDateTime::fromString(parts[2], kIsoMoment);
    if (!state.due.isValid() || !ok || state.attempts < 1 || !(state.givenUp || state.nextTry.isValid()))
        return std::nullopt;
    return state;
}

QString RetryState::text() const {
    return due.toString(kIsoMoment) + u';' + QString::number(attempts) + u';' +
           (givenUp ? kGivenUp : nextTry.toString(kIsoMoment));
}

QDateTime retryDeadline(const store::Job& job, const QDateTime& due) {
    QDateTime deadline = due.addDays(1);
    for (QDate day = due.date(); day <= deadline.date(); day = day.addDays(1)) {
        if (!sendsOn(job, day)) continue;
        for (int slot = 0; slot < int(job.times.size()); ++slot)
            if (const auto next = slotMoment(job, day, slot); next && *next > due && *next < deadline)
                deadline = *next;
    }
    return deadline;
}

int retryDelayMinutes(int attempts) {
    return attempts >= 5 ? 30 : 1 << std::max(1, attempts); // 2, 4, 8, 16, 30, 30, ...
}

DueJobs::DueJobs(app::Shell& shell, SendJob sendJob, QObject* parent)
    : QObject(parent), m_shell(shell), m_sendJob(std::move(sendJob)) {
    m_timer.setObjectName(u"passTimer"_s);
    m_timer.setInterval(kInterval);
    connect(&m_timer, &QTimer::timeout, this, &DueJobs::tick);
    m_timer.start();
}

QDateTime DueJobs::defaultMark() {
    return QDateTime(QDate(1900, 1, 1), QTime(0, 0));
}

void DueJobs::tick() {
    if (isRunning()) {
        qCInfo(app::lcScheduler) << "A pass is still sending; this tick is skipped";
        return;
    }
    try {
        runPass();
    } catch (const std::exception& e) {
        // Only the start of a pass can fail here; every job's failure is handled in the pass.
        const QString message = errorText(e);
        qCWarning(app::lcScheduler).noquote() << "The pass could not start:" << message;
        m_shell.setStatusText(u"Zamanlayıcı: "_s + message);
    }
}

bool DueJobs::holdSchedulerLock(const QString& dir) {
    if (!m_schedulerLock || m_lockDir != dir) {
        m_schedulerLock = std::make_unique<store::SchedulerLock>();
        m_lockDir = dir;
    }
    try {
        return m_schedulerLock->isHeld() || m_schedulerLock->tryAcquire(dir);
    } catch (const Error& e) {
        qCWarning(app::lcScheduler).noquote() << e.message();
        return false;
    }
}

void DueJobs::runPass() {
    if (isRunning()) return;
    if (m_schedulerLock && !holdSchedulerLock(m_lockDir)) {
        qCInfo(app::lcScheduler) << "Another program is scheduling this folder; no pass";
        return;
    }
    m_shell.reloadJobsIfChanged();
    m_recordFailure.clear();
    try {
        // Before the slots are weighed: a slot whose attempt was cut off is due again, as a repeat.
        m_shell.settleAbandonedAttempts();
    } catch (const std::exception& e) {
        // The first attempt of the pass meets the same fault and sends nothing.
        qCWarning(app::lcScheduler).noquote() << "Cannot settle unfinished attempts:" << errorText(e);
    }
    try {
        // No attempt of this program is under way: the journal's rows go into the image now.
        if (m_shell.historyWantsFold()) m_shell.foldHistory();
    } catch (const std::exception& e) {
        qCWarning(app::lcScheduler).noquote() << "Cannot fold the history's journal:" << errorText(e);
    }
    const QDateTime now = m_shell.clock().now();
    if (!m_lastPass.isValid()) m_lastPass = m_lastPassStored = storedLastPass();
    refillSnapshot();
    giveUpExpiredRetries(now);
    m_queue = dueSlots(now, m_lastPass);
    m_lastPass = now;
    // The stored moment only lets a program that starts after midnight see yesterday's last
    // slots; half an hour's lag costs nothing there (marks keep served slots served), and
    // spares the disk a write every two minutes.
    if (!m_lastPassStored.isValid() || now.date() != m_lastPassStored.date() || now < m_lastPassStored ||
        m_lastPassStored.secsTo(now) >= 30 * 60) {
        try {
            m_shell.writeSetting(kScheduler, kLastPass, now.toString(kIsoMoment));
            m_lastPassStored = now;
        } catch (const Error& e) {
            qCWarning(app::lcScheduler).noquote() << "Cannot note the moment of the pass:" << e.message();
        }
    }
    if (!m_queue.isEmpty()) qCInfo(app::lcScheduler) << "Pass:" << m_queue.size() << "job(s) due";
    m_pass = app::SendSequence::create(
        int(m_queue.size()),
        [this](int index, app::SendDone done) { return startSend(m_queue.at(index), done); },
        [this](int index, const SendOutcome& outcome) { finished(m_queue.at(index), outcome); },
        [this] { endPass(); });
    m_pass->run();
}

QList<DueSlot> DueJobs::preview(const QDateTime& at) {
    if (isRunning()) return {};
    refillSnapshot();
    return dueSlots(at, m_lastPass.isValid() ? m_lastPass : storedLastPass());
}

QDateTime DueJobs::storedLastPass() const {
    return QDateTime::fromString(m_shell.readSetting(kScheduler, kLastPass), kIsoMoment);
}

void DueJobs::refillSnapshot() {
    MemTable& snapshot = m_shell.snapshot();
    snapshot.close();
    snapshot.open();
    MemTable& jobs = m_shell.jobs();
    const ControlsDisabled quiet(jobs);
    // The copy leaves the job table's current and pending row as they are, so the dialog's row
    // is neither posted nor cancelled by a pass.
    snapshot.copyFrom(jobs);
}

QList<DueSlot> DueJobs::dueSlots(const QDateTime& now, const QDateTime& lastPass) {
    QList<DueSlot> due;
    // A pass weighs yesterday's and today's slots only, and retries of a day at most.
    const app::Shell::SlotRecords records = m_shell.slotRecords(now.addDays(-2));
    MemTable& snapshot = m_shell.snapshot();
    for (snapshot.first(); !snapshot.atEnd(); snapshot.next()) {
        const store::Job job = store::readJob(snapshot);
        // One job that cannot be evaluated must not hold back the others.
        try {
            if (const std::optional<DueSlot> slot = evaluate(job, records, now, lastPass)) due.append(*slot);
        } catch (const std::exception& e) {
            qCWarning(app::lcScheduler).noquote()
                << u"Job \"%1\" cannot be evaluated: %2"_s.arg(job.name, errorText(e));
        }
    }
    return due;
}

// A null date is no gate.
bool sendsOn(const store::Job& job, const QDate& day) {
    if (job.hasEndDate && job.endDate && day > *job.endDate) return false;
    if (job.startDate && day < *job.startDate) return false;

    switch (job.schedule.value_or(store::ScheduleKind::Daily)) {
    case store::ScheduleKind::Daily: // on the chosen weekdays; none chosen means every day
        if (job.sendsOnWeekday(day.dayOfWeek())) return true;
        return std::none_of(job.weekdays.begin(), job.weekdays.end(), [](bool on) { return on; });
    case store::ScheduleKind::Monthly: { // on that day or the month's last day when the month is shorter
        const int dayOfMonth = job.dayOfMonth.value_or(0);
        return dayOfMonth >= 1 && day.day() == std::min(dayOfMonth, day.daysInMonth());
    }
    default:
        return false;
    }
}

std::optional<QDateTime> slotMoment(const store::Job& job, const QDate& day, int slot) {
    const QTime t = job.timeOfSlot(slot);
    const QDateTime due(day, QTime(t.hour(), t.minute()));
    if (due.time() == QTime(0, 0)) return std::nullopt; // an empty slot reads as 00:00: unset
    return due;
}

std::optional<DueSlot> evaluateJob(const store::Job& job, const JobMarks& marks, const QDateTime& now,
                                   const QDateTime& lastPass) {
    if (!job.active) return std::nullopt;
    const app::JobRef ref = app::Shell::jobRef(job);
    QDateTime mark = marks.mark.isValid() ? marks.mark : DueJobs::defaultMark();
    // A mark far ahead comes from a clock that was set back; it must not stop the job for days.
    if (mark > now.addDays(1)) mark = DueJobs::defaultMark();

    // The latest slot that has come and is not served yet: missed slots go out once, together.
    // Yesterday's slots count only when they fell after the previous pass (a pass just before
    // midnight must not lose a slot in the day's last minutes).
    const QDate today = now.date();
    QDateTime best;
    QString bestSlot;
    for (const QDate& day : {today.addDays(-1), today}) {
        if (!sendsOn(job, day)) continue;
        for (int slot = 0; slot < int(job.times.size()); ++slot) {
            const std::optional<QDateTime> due = slotMoment(job, day, slot);
            if (!due || *due > now || *due <= mark) continue;
            if (day < today && !(lastPass.isValid() && *due > lastPass)) continue;
            if (!best.isValid() || *due > best) {
                best = *due;
                bestSlot = kSlotNames[slot];
            }
        }
    }
    // A failed slot is tried again until it is delivered, given up, or its deadline has come.
    const std::optional<RetryState>& retry = marks.retry;
    const bool retrying = retry && !retry->givenUp && now < retryDeadline(job, retry->due);
    if (retrying && retry->due > mark && retry->due <= now && (!best.isValid() || retry->due >= best)) {
        if (retry->due != best) bestSlot = u"retry"_s;
        best = retry->due;
    }
    if (!best.isValid()) return std::nullopt;
    int attempt = 0;
    if (retry && retry->due == best) {
        if (!retrying) return std::nullopt;
        if (now < retry->nextTry) return std::nullopt;
        attempt = retry->attempts;
    }
    return DueSlot{ref.recId,
                   ref.identity,
                   ref.name,
                   bestSlot,
                   best,
                   mark,
                   attempt,
                   marks.unknown.contains(best),
                   retryDeadline(job, best)};
}

std::optional<DueSlot> DueJobs::evaluate(const store::Job& job, const app::Shell::SlotRecords& records,
                                         const QDateTime& now, const QDateTime& lastPass) const {
    if (!job.active) return std::nullopt;
    const QString key = app::Shell::markKey(app::Shell::jobRef(job));
    JobMarks marks{m_shell.readDateTimeSetting(kMarks, key, defaultMark()),
                   RetryState::parse(m_shell.readSetting(kRetries, key)),
                   {}};
    // The history is written before the mark: a run that ended between the two leaves the
    // history ahead, and its delivery must not go out again.
    if (const QDateTime delivered = records.delivered.value(key); delivered > marks.mark)
        marks.mark = delivered;
    marks.unknown = records.unknown.value(key);
    return evaluateJob(job, marks, now, lastPass);
}

// Puts the job's snapshot row under the sender, once its attempt is recorded; a job gone from
// the snapshot is skipped.
bool DueJobs::startSend(const DueSlot& slot, const app::SendDone& done) {
    MemTable& snapshot = m_shell.snapshot();
    for (int row = 0; row < snapshot.recordCount(); ++row)
        if (snapshot.recIdAt(row) == slot.recId) {
            snapshot.moveTo(row);
            const store::Job job = store::readJob(snapshot);
            try {
                m_attempt = m_shell.beginAttempt(app::Shell::jobRef(job), app::SendKind::Scheduled, slot.due,
                                                 slot.repeat);
            } catch (const std::exception& e) {
                // Unrecorded, a send could go out again and again, as on a full disk: nothing
                // is sent until attempts can be recorded.
                m_recordFailure = u"\"%1\" gönderilmedi: gönderim geçmişe kaydedilemiyor (%2)"_s.arg(
                    slot.name, errorText(e));
                qCCritical(app::lcScheduler).noquote() << m_recordFailure;
                m_shell.setStatusText(u"Zamanlayıcı: "_s + m_recordFailure);
                m_pass->stop();
                return false;
            }
            m_sendJob(job, done);
            return true;
        }
    return false;
}

void DueJobs::giveUp(const DueSlot& slot, int attempts, const QString& reason) {
    const app::JobRef job{slot.recId, slot.identity, slot.name};
    m_shell.writeSetting(kRetries, app::Shell::markKey(job),
                         RetryState{slot.due, std::max(1, attempts), {}, true}.text());
    m_shell.recordGivenUp(job, slot.due, reason);
}

// Retries whose deadline passed while no pass ran (the machine was off) end with a row too.
void DueJobs::giveUpExpiredRetries(const QDateTime& now) {
    MemTable& snapshot = m_shell.snapshot();
    for (int row = 0; row < snapshot.recordCount(); ++row) {
        const store::Job job = store::readJobAt(snapshot, row);
        const app::JobRef ref = app::Shell::jobRef(job);
        try {
            const auto retry = RetryState::parse(m_shell.readSetting(kRetries, app::Shell::markKey(ref)));
            if (!retry || retry->givenUp || now < retryDeadline(job, retry->due)) continue;
            const QDateTime mark =
                m_shell.readDateTimeSetting(kMarks, app::Shell::markKey(ref), defaultMark());
            if (retry->due <= mark) continue;
            giveUp(
                {ref.recId, ref.identity, ref.name, {}, retry->due, mark, retry->attempts, false, {}},
                retry->attempts,
                u"%1 gönderiminden %2 denemeden sonra vazgeçildi: yeniden denemeler işin sonraki gönderiminde ya da 24 saat sonra biter."_s
                    .arg(m_shell.dateTimeText().format(retry->due), QString::number(retry->attempts)));
        } catch (const std::exception& e) {
            qCWarning(app::lcScheduler).noquote()
                << u"Job \"%1\": cannot give up its expired retry: %2"_s.arg(job.name, errorText(e));
        }
    }
}

void DueJobs::finished(const DueSlot& slot, const SendOutcome& outcome) {
    const app::JobRef job{slot.recId, slot.identity, slot.name};
    const QString key = app::Shell::markKey(job);
    // The history first: it is what tells a later pass that the slot was served.
    const std::optional<app::Attempt> attempt = std::exchange(m_attempt, std::nullopt);
    try {
        if (attempt) m_shell.finishAttempt(*attempt, outcome);
    } catch (const std::exception& e) {
        qCCritical(app::lcScheduler).noquote()
            << u"Job \"%1\": the history cannot be written: %2"_s.arg(slot.name, errorText(e));
        m_shell.setStatusText(slot.name + u" - Geçmiş yazılamadı: "_s + errorText(e));
        if (m_recordFailure.isEmpty())
            m_recordFailure =
                u"\"%1\": gönderimin sonucu geçmişe kaydedilemedi (%2)"_s.arg(slot.name, errorText(e));
    }
    try {
        if (outcome.delivered) {
            // The mark is the due moment served: a slot that came while this one was being
            // sent is still ahead of it.
            m_shell.writeDateTimeSetting(kMarks, key, slot.due);
            if (slot.attempt > 0 || !m_shell.readSetting(kRetries, key).isEmpty())
                m_shell.writeSetting(kRetries, key, QString());
            return;
        }
        const int attempts = slot.attempt + 1;
        const QDateTime now = m_shell.clock().now();
        const QDateTime next = now.addSecs(60 * retryDelayMinutes(attempts));
        const QString due = m_shell.dateTimeText().format(slot.due);
        if (outcome.permanent) {
            giveUp(slot, attempts, u"%1 gönderiminden vazgeçildi: sunucu kalıcı olarak reddetti."_s.arg(due));
        } else if (slot.deadline.isValid() && next >= slot.deadline) {
            giveUp(
                slot, attempts,
                u"%1 gönderiminden %2 denemeden sonra vazgeçildi: yeniden denemeler işin sonraki gönderiminde ya da 24 saat sonra biter."_s
                    .arg(due, QString::number(attempts)));
        } else {
            m_shell.writeSetting(kRetries, key, RetryState{slot.due, attempts, next}.text());
            qCInfo(app::lcScheduler).noquote()
                << u"Job \"%1\": attempt %2 for %3 failed; next try at %4"_s.arg(
                       slot.name, QString::number(attempts), slot.due.toString(kIsoMoment),
                       next.toString(kIsoMoment));
        }
    } catch (const std::exception& e) {
        qCCritical(app::lcScheduler).noquote()
            << u"Job \"%1\": the settings file cannot be written (%2); the history keeps the slot %3"_s.arg(
                   slot.name, errorText(e), slot.due.toString(kIsoMoment));
    }
}

void DueJobs::endPass() {
    m_pass.reset();
    m_queue.clear();
    emit passFinished();
}

} // namespace varnelo::scheduler
