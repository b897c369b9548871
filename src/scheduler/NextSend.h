// When the scheduler will send each job next, by the rules its passes follow: for a list that
// shows every job, the settings file is read once and not once per job.
#pragma once

#include "scheduler/DueJobs.h"

#include <optional>
#include <QDateTime>
#include <QHash>

namespace varnelo::scheduler {

class SendForecast {
public:
    // Reads the marks, the retries and the moment of the last pass from the settings file.
    explicit SendForecast(const app::Shell& shell);

    JobMarks marksOf(const store::Job& job) const;
    // The first moment at or after `now` at which a pass sends the job: `now` itself when a
    // slot is waiting for the next pass. None for an inactive job, one past its end date and
    // one with no slot or day that ever comes.
    std::optional<QDateTime> nextSend(const store::Job& job, const QDateTime& now) const;

private:
    QHash<QString, QDateTime> m_marks; // by folded key: the file's keys ignore letter case
    QHash<QString, RetryState> m_retries;
    QDateTime m_lastPass;
};

// The same for one job whose marks are known.
std::optional<QDateTime> nextSend(const store::Job& job, const JobMarks& marks, const QDateTime& now,
                                  const QDateTime& lastPass);

} // namespace varnelo::scheduler
