// The scheduler: every two minutes the job table is copied into the snapshot, which is walked job
// by job; each job whose time slot has come since its last-send mark is handed to the sender, one
// at a time. A delivered send marks the slot it served; a failed one is recorded and tried again
// with a growing pause until it is delivered or the job's next slot falls due. A pass never
// stops at a failing job and never opens a box. Due moments are computed from date and time
// values, so every locale works.
#pragma once

#include "app/SendOutcome.h"
#include "app/SendSequence.h"
#include "app/Shell.h"
#include "store/DirectoryLock.h"

#include <functional>
#include <memory>
#include <optional>
#include <QObject>
#include <QSet>
#include <QTimer>

namespace varnelo::scheduler {

// The decision for one job: which slot fires, at which due moment, against which mark.
struct DueSlot {
    qint32 recId = 0;
    QString identity; // KIMLIK
    QString name;     // TANIM
    QString slot;     // "SAAT1".."SAAT3"
    QDateTime due;
    QDateTime mark;
    int attempt = 0;      // earlier failed attempts at this due moment
    bool repeat = false;  // an attempt at this due moment ended with its outcome unknown
    QDateTime deadline{}; // no retries from this moment: the job's next slot or a day after `due`
};

// The state of a slot whose send failed, kept in the settings file's "Retries" section.
struct RetryState {
    QDateTime due;        // the slot being retried
    int attempts = 0;     // failed attempts so far
    QDateTime nextTry;    // not before this moment
    bool givenUp = false; // no more attempts for this slot
    static std::optional<RetryState> parse(const QString& text);
    QString text() const;
};

// The pause after the n-th failed attempt (n from 1): 2, 4, 8, 16, then every 30 minutes.
int retryDelayMinutes(int attempts);

// Retries of a slot stop at the job's next slot or a day after the slot, whichever comes first.
QDateTime retryDeadline(const store::Job& job, const QDateTime& due);

// What the settings file and the history hold for one job.
struct JobMarks {
    QDateTime mark;                  // the due moment its last delivered send served
    std::optional<RetryState> retry; // a failed slot being tried again
    QSet<QDateTime> unknown{};       // slots whose attempt ended with its outcome unknown
};

// The settings file's sections and keys of the scheduler.
namespace settings {
inline const QString kMarks = QStringLiteral("LastEvents");
inline const QString kRetries = QStringLiteral("Retries");
inline const QString kScheduler = QStringLiteral("Scheduler");
inline const QString kLastPass = QStringLiteral("LastPass");
inline const QString kIsoMoment = QStringLiteral("yyyy-MM-ddTHH:mm:ss");
} // namespace settings

// Whether the job may be sent on that day: its dates, then its weekdays or its day of month.
bool sendsOn(const store::Job& job, const QDate& day);
// The due moment of a slot on that day, to the minute; nullopt for an unused slot.
std::optional<QDateTime> slotMoment(const store::Job& job, const QDate& day, int slot);
// The decision a pass at `now` takes for the job; lastPass is the moment of the previous pass
// (invalid: none known).
std::optional<DueSlot> evaluateJob(const store::Job& job, const JobMarks& marks, const QDateTime& now,
                                   const QDateTime& lastPass);

class DueJobs : public QObject {
    Q_OBJECT
public:
    static constexpr int kInterval = 120000; // ms
    // The seam through which a pass sends; the program passes the mailing layer's sender.
    using SendJob = app::Shell::SendJobFn;

    DueJobs(app::Shell& shell, SendJob sendJob, QObject* parent = nullptr);

    QTimer& timer() { return m_timer; }

    // The timer's event: starts a pass unless one is running. Nothing leaves it: what fails is
    // logged and shown in the status bar.
    void tick();
    // Starts a pass; it ends when the last due job's send has ended (passFinished). With a sender
    // that completes at once, the pass has ended when this returns.
    void runPass();
    bool isRunning() const { return m_pass != nullptr; }
    // No send of the running pass starts after the one under way; the pass then ends.
    void stop() {
        if (m_pass) m_pass->stop();
    }

    // Passes run only while this object holds the directory's scheduler lock, so two programs
    // never serve the same slots. Tries to take it now and again before each pass; true when held.
    bool holdSchedulerLock(const QString& dir);

    // The decisions a pass at `at` would take, in table order, without sending or writing.
    QList<DueSlot> preview(const QDateTime& at);

    // The default mark: 1 January 1900, 00:00:00.
    static QDateTime defaultMark();

    // Why the last pass stopped sending: an attempt that could not be recorded is not sent, and
    // neither is any after it. Empty when every due job was attempted.
    QString recordFailure() const { return m_recordFailure; }

signals:
    void passFinished();

private:
    void refillSnapshot();
    QList<DueSlot> dueSlots(const QDateTime& now, const QDateTime& lastPass);
    std::optional<DueSlot> evaluate(const store::Job& job, const app::Shell::SlotRecords& records,
                                    const QDateTime& now, const QDateTime& lastPass) const;
    void giveUpExpiredRetries(const QDateTime& now);
    void giveUp(const DueSlot& slot, int attempts, const QString& reason);
    bool startSend(const DueSlot& slot, const app::SendDone& done);
    void finished(const DueSlot& slot, const app::SendOutcome& outcome);
    void endPass();
    QDateTime storedLastPass() const;

    app::Shell& m_shell;
    SendJob m_sendJob;
    QTimer m_timer;
    QList<DueSlot> m_queue;                    // the jobs of the running pass
    std::shared_ptr<app::SendSequence> m_pass; // set while a pass runs
    std::optional<app::Attempt> m_attempt;     // the send under way
    QString m_recordFailure;
    QDateTime m_lastPass;       // the moment of the previous pass
    QDateTime m_lastPassStored; // the moment last written to the settings file
    QString m_lockDir;
    std::unique_ptr<store::SchedulerLock> m_schedulerLock;
};

} // namespace varnelo::scheduler
