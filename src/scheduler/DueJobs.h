// The due-job evaluation: every two minutes the job table is copied into the snapshot, which
// is walked job by job; a job whose time slot has come since its last-send mark is sent, marked
// and recorded. Due moments are computed from date and time values, so every locale works.
#pragma once

#include "app/Shell.h"

#include <functional>
#include <optional>
#include <QObject>
#include <QTimer>

namespace varnelo::scheduler {

// The decision for one job: which slot fires, at which due moment, against which mark.
struct DueSlot {
    qint32 recId = 0;
    QString name; // TANIM
    QString slot; // "SAAT1".."SAAT3"
    QDateTime due;
    QDateTime mark;
};

class DueJobs : public QObject {
    Q_OBJECT
public:
    static constexpr int kInterval = 120000; // ms
    // The seam through which a pass sends; the program passes SendJob of the mailing layer.
    using SendJob = std::function<void(store::MemTable& dataSet)>;

    DueJobs(app::Shell& shell, SendJob sendJob, QObject* parent = nullptr);

    QTimer& Timer1() { return m_timer; }

    // The timer's event: one pass unless one is running; a failure goes to the error display.
    void Timer1Timer();
    // One pass. Raises what SendJob, the settings file or the history raise; the pass ends there.
    void CheckDueJobs();
    bool isRunning() const { return m_running; }

    // The decisions a pass at `at` would take, in table order, without sending or writing.
    QList<DueSlot> preview(const QDateTime& at);

    // The current snapshot row's weekday flag for that day (1 Monday .. 7 Sunday).
    static bool IsTodaySelected(store::MemTable& snapshot, const QDate& today);
    // The default mark: 1 January 1900, 00:00:00.
    static QDateTime defaultMark();

private:
    void refillSnapshot();
    // Walks the snapshot; onDue is called for each job with a slot due at `now`.
    void walk(const QDateTime& now, const std::function<void(const DueSlot&)>& onDue);
    std::optional<DueSlot> evaluate(store::MemTable& snapshot, const QDateTime& now) const;
    void MarkJobSent();

    app::Shell& m_shell;
    SendJob m_sendJob;
    QTimer m_timer;
    bool m_running = false;
};

} // namespace varnelo::scheduler
