#include "cli/JobList.h"

#include "app/JobText.h"
#include "common/Error.h"
#include "mailing/Recipients.h"
#include "scheduler/NextSend.h"
#include "store/Job.h"

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace varnelo::cli {

namespace {

enum Column { Identity, Name, Schedule, Form, Recipients, Active, Next, ColumnCount };
using Row = std::array<QString, ColumnCount>;

// The columns that shorten, in turn and down to these widths: the recipients first, as the
// job's name and schedule are what a reader looks for.
constexpr std::pair<Column, int> kShrinking[] = {{Recipients, 10}, {Name, 16}, {Schedule, 12}};
const QString kGap = u"  "_s;

QString elided(const QString& text, int width) {
    return text.size() <= width ? text : text.left(std::max(width - 1, 0)) + u'…';
}

QString bare(const QString& identity) {
    QString text = identity.trimmed().toLower();
    if (text.startsWith(u'{')) text.remove(0, 1);
    if (text.endsWith(u'}')) text.chop(1);
    return text;
}

} // namespace

QString shortIdentity(const QString& identity) {
    return bare(identity).section(u'-', 0, 0);
}

bool looksLikeIdentity(const QString& key) {
    const QString text = bare(key);
    if (text.size() < 4) return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == u'-' || (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

QString matchIdentity(const QString& key, const QStringList& identities) {
    if (!looksLikeIdentity(key)) return {};
    const QString wanted = bare(key);
    QStringList found;
    for (const QString& identity : identities)
        if (!identity.isEmpty() && bare(identity).startsWith(wanted) && !found.contains(identity))
            found << identity;
    if (found.size() > 1)
        throw Error(u"'%1' is the start of several identities (%2); give more of it."_s.arg(
            key, found.join(u", "_s)));
    return found.value(0);
}

int jobRowOf(const store::MemTable& jobs, const QString& key) {
    QStringList identities;
    for (int row = 0; row < jobs.recordCount(); ++row)
        identities << store::readJobAt(jobs, row).identity;
    if (const QString identity = matchIdentity(key, identities); !identity.isEmpty())
        return int(identities.indexOf(identity));
    QList<int> named;
    for (int row = 0; row < jobs.recordCount(); ++row)
        if (store::readJobAt(jobs, row).name == key) named << row;
    if (named.size() == 1) return named.constFirst();
    if (named.isEmpty())
        throw Error(u"No job has the identity or the name '%1' (varneloctl jobs lists them)."_s.arg(key));
    throw Error(
        u"Several jobs are named '%1'; name one by its identity (varneloctl jobs lists them)."_s.arg(key));
}

QString jobListText(app::Shell& shell, const QDateTime& now, int width) {
    QList<Row> rows{Row{u"Kimlik"_s, u"Tanım"_s, u"Zamanlama"_s, u"Format"_s, u"Alıcılar"_s, u"Aktif"_s,
                        u"Sonraki Gönderim"_s}};
    const scheduler::SendForecast forecast(shell);
    store::MemTable& jobs = shell.jobs();
    for (int i = 0; i < jobs.recordCount(); ++i) {
        jobs.moveTo(i);
        const store::Job job = store::readJob(jobs);
        const std::optional<QDateTime> next = forecast.nextSend(job, now);
        rows.append(Row{shortIdentity(job.identity), job.name.simplified(), app::scheduleSummary(job),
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
