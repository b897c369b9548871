#include "scheduler/NextSend.h"

#include "app/IniFile.h"

using namespace Qt::StringLiterals;

namespace varnelo::scheduler {

namespace {

// A monthly job on the 31st comes at the latest a month after the first day looked at.
constexpr int kDaysAhead = 400;

} // namespace

SendForecast::SendForecast(const app::Shell& shell) {
    const app::IniFile ini(shell.iniPath());
    for (const auto& [key, text] : ini.readSection(settings::kMarks))
        if (const auto moment = shell.dateTimeText().parseLenient(text))
            m_marks.insert(key.toCaseFolded(), *moment);
    for (const auto& [key, text] : ini.readSection(settings::kRetries))
        if (const auto state = RetryState::parse(text)) m_retries.insert(key.toCaseFolded(), *state);
    m_lastPass = QDateTime::fromString(ini.readString(settings::kScheduler, settings::kLastPass),
                                       settings::kIsoMoment);
}

JobMarks SendForecast::marksOf(const store::Job& job) const {
    const QString key = app::Shell::markKey(app::Shell::jobRef(job)).toCaseFolded();
    JobMarks marks{m_marks.value(key, DueJobs::defaultMark()), std::nullopt, {}};
    if (const auto retry = m_retries.constFind(key); retry != m_retries.constEnd()) marks.retry = *retry;
    return marks;
}

std::optional<QDateTime> SendForecast::nextSend(const store::Job& job, const QDateTime& now) const {
    return scheduler::nextSend(job, marksOf(job), now, m_lastPass);
}

// The decision of a pass changes only when a slot's moment or a retry's next try comes, so
// those are the moments tried, in order, each as a pass that follows one just before it.
std::optional<QDateTime> nextSend(const store::Job& job, const JobMarks& marks, const QDateTime& now,
                                  const QDateTime& lastPass) {
    if (!job.active) return std::nullopt;
    if (evaluateJob(job, marks, now, lastPass)) return now;
    std::optional<QDateTime> next;
    auto consider = [&](const QDateTime& at) {
        if (at <= now || (next && at >= *next)) return;
        if (evaluateJob(job, marks, at, at.addSecs(-1))) next = at;
    };
    if (marks.retry) consider(marks.retry->nextTry);
    QDate day = now.date();
    if (job.startDate && *job.startDate > day) day = *job.startDate;
    for (int i = 0; i < kDaysAhead && !(next && day > next->date()); ++i, day = day.addDays(1)) {
        if (job.hasEndDate && job.endDate && day > *job.endDate) break;
        if (!sendsOn(job, day)) continue;
        for (int slot = 0; slot < int(job.times.size()); ++slot)
            if (const std::optional<QDateTime> due = slotMoment(job, day, slot)) consider(*due);
    }
    return next;
}

} // namespace varnelo::scheduler
