#include "cli/JobList.h"

#include "app/JobText.h"
#include "mailing/Recipients.h"
#include "scheduler/NextSend.h"
#include "store/Job.h"

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace varnelo::cli {

namespace {

enum Column { Number, Name, Schedule, Form, Recipients, Active, Next, ColumnCount };
using Row = std::array<QString, ColumnCount>;

// The columns that shorten, in turn and down to these widths: the recipients first, as the
// job's name and schedule are what a reader looks for.
constexpr std::pair<Column, int> kShrinking[] = {{Recipients, 16}, {Name, 16}, {Schedule, 12}};
const QString kGap = u"  "_s;

QString elided(const QString& text, int width) {
    return text.size() <= width ? text : text.left(std::max(width - 1, 0)) + u'…';
}

} // namespace

QString jobListText(app::Shell& shell, const QDateTime& now, int width) {
    QList<Row> rows{Row{u"No"_s, u"Tanım"_s, u"Zamanlama"_s, u"Format"_s, u"Alıcılar"_s, u"Aktif"_s,
                        u"Sonraki Gönderim"_s}};
    const scheduler::SendForecast forecast(shell);
    store::MemTable& jobs = shell.jobs();
    for (int i = 0; i < jobs.recordCount(); ++i) {
        jobs.moveTo(i);
        const store::Job job = store::readJob(jobs);
        const std::optional<QDateTime> next = forecast.nextSend(job, now);
        rows.append(Row{QString::number(job.recId), job.name.simplified(), app::scheduleSummary(job),
                        app::deliveryFormText(job), mailing::addressListLine(job.recipients),
                        job.active ? u"evet"_s : u"hayır"_s,
                        next ? next->toString(u"dd.MM.yyyy HH:mm"_s) : QString()});
    }

    std::array<int, ColumnCount> widths{};
    for (const Row& row : rows)
        for (int c = 0; c < ColumnCount; ++c)
            widths[size_t(c)] = std::max(widths[size_t(c)], int(row[size_t(c)].size()));
    auto total = [&] {
        int sum = int(kGap.size()) * (ColumnCount - 1);
        for (int w : widths)
            sum += w;
        return sum;
    };
    for (const auto& [column, shortest] : kShrinking) {
        int& w = widths[size_t(column)];
        w = std::max(std::min(w, shortest), w - std::max(total() - width, 0));
    }

    QString text;
    for (const Row& row : rows) {
        QString line;
        for (int c = 0; c < ColumnCount; ++c) {
            if (c > 0) line += kGap;
            line += elided(row[size_t(c)], widths[size_t(c)]).leftJustified(widths[size_t(c)]);
        }
        while (line.endsWith(u' '))
            line.chop(1);
        text += line + u'\n';
    }
    return text;
}

} // namespace varnelo::cli
