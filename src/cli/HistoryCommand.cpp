// varneloctl history [--job JOB] [--since MOMENT] [--json]: the send history as the program
// loads it, newest first.
#include "cli/HistoryCommand.h"

#include "app/JobText.h"
#include "app/Shell.h"
#include "cli/JobList.h"
#include "cli/Options.h"
#include "cli/StreamPrompter.h"
#include "cli/TableFormat.h"
#include "store/HistoryEntry.h"
#include "store/Job.h"
#include "store/Tables.h"

#include <algorithm>
#include <QFileInfo>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace varnelo::cli {

namespace {

QDateTime parseSince(const QString& text) {
    QDateTime since = QDateTime::fromString(text, u"yyyy-MM-dd HH:mm"_s);
    if (!since.isValid()) since = QDate::fromString(text, u"yyyy-MM-dd"_s).startOfDay();
    if (!since.isValid())
        throw UsageError(u"--since: '%1' is not a moment of the form \"YYYY-MM-DD[ HH:MM]\""_s.arg(text));
    return since;
}

// The rows of one job: by its identity where the row has one (the record id in RAPORID is only
// the job's place at the time, which a copy or a delete moves); rows of older builds, which
// have none, by the job's name.
struct JobFilter {
    QString identity;
    QString name;

    bool matches(const store::HistoryEntry& entry) const {
        if (identity.isEmpty() || entry.jobIdentity.isEmpty())
            return !name.isEmpty() && entry.jobName == name;
        return entry.jobIdentity.compare(identity, Qt::CaseInsensitive) == 0;
    }
};

// An identity (or its start) of a job in the table or of a row of the history, else a name.
JobFilter jobFilter(const QString& key, const QString& jobFile, store::MemTable& history) {
    store::MemTable jobs(store::jobFields());
    jobs.open();
    // Only the rows of older builds need the table; the others name their job themselves.
    if (QFileInfo::exists(jobFile)) {
        try {
            jobs.loadFile(jobFile);
        } catch (const Error&) {
        }
    }
    QStringList identities;
    for (int r = 0; r < jobs.recordCount(); ++r)
        identities << store::readJobAt(jobs, r).identity;
    const qsizetype known = identities.size();
    for (int r = 0; r < history.recordCount(); ++r)
        identities << store::readHistoryEntryAt(history, r).jobIdentity;
    const QString identity = matchIdentity(key, identities);
    if (identity.isEmpty()) return {{}, key};
    const qsizetype row = identities.indexOf(identity);
    return {identity, row < known ? store::readJobAt(jobs, int(row)).name : QString()};
}

// Outcomes and kinds as the window shows them; --json keeps the codes. A row of an older build
// has no outcome: it was a delivered send.
// A code no build of ours writes stays a number rather than pass for another.
ValueTexts historyTexts() {
    return {{u"DURUM"_s,
             [](const QVariant& v) {
                 const int code = v.isNull() ? int(store::HistoryStatus::Delivered) : v.toInt();
                 return code >= 0 && code <= int(store::HistoryStatus::GivenUp)
                            ? app::historyStatusText(store::HistoryStatus(code))
                            : QString::number(code);
             }},
            {u"TUR"_s, [](const QVariant& v) {
                 const int code = v.toInt();
                 return v.isNull() ? QString()
                        : code >= 0 && code <= int(store::SendKind::Test)
                            ? app::historyKindText(store::SendKind(code))
                            : QString::number(code);
             }}};
}

} // namespace

QString HistoryCommand::description() const {
    return u"[--job JOB] [--since \"YYYY-MM-DD[ HH:MM]\"] [--json]  show the send history, newest first"_s;
}

int HistoryCommand::execute(const QStringList& arguments, Io io) {
    const QCommandLineOption jobOption(u"job"_s, u"Only the sends of this job (its identity or name)."_s,
                                       u"JOB"_s);
    const QCommandLineOption sinceOption(u"since"_s, u"Only the sends at or after this moment."_s,
                                         u"MOMENT"_s);
    Options options(*this, {jobOption, sinceOption});
    options.parse(arguments);
    options.positional(0);
    const bool byJob = options.parser().isSet(jobOption);
    const std::optional<QDateTime> since =
        options.parser().isSet(sinceOption) ? std::optional(parseSince(options.parser().value(sinceOption)))
                                            : std::nullopt;

    StreamPrompter prompter(io.err);
    app::Shell shell(folders(options.dir()), prompter);
    // The program swallows an unreadable history at start; here it is the whole answer.
    store::MemTable& history = shell.history();
    history.open();
    const JobFilter filter = byJob ? jobFilter(options.parser().value(jobOption),
                                               shell.folders().dataDir + store::kJobFileName, history)
                                   : JobFilter();

    struct Row {
        int index;
        QDateTime moment;
        qint32 recId;
    };
    QList<Row> rows;
    for (int r = 0; r < history.recordCount(); ++r) {
        const store::HistoryEntry entry = store::readHistoryEntryAt(history, r);
        if (byJob && !filter.matches(entry)) continue;
        if (since && !(entry.moment.isValid() && entry.moment >= *since)) continue;
        rows.append({r, entry.moment, history.recIdAt(r)});
    }
    // The table keeps its rows by job; of two sends in the same millisecond the one recorded
    // later (the higher record id) comes first. A row without a moment sorts as the oldest.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.moment != b.moment) return a.moment.isValid() && (!b.moment.isValid() || a.moment > b.moment);
        return a.recId > b.recId;
    });
    QList<int> order;
    for (const Row& row : rows)
        order.append(row.index);

    if (options.json())
        writeTableJson(io.out, history, 1.91, order);
    else
        io.out << tableToText(history, order, historyTexts());
    return 0;
}

} // namespace varnelo::cli
