// varneloctl history [--job RECID|NAME] [--since MOMENT] [--json]: the send history as the program
// loads it, newest first.
#include "cli/HistoryCommand.h"

#include "app/Shell.h"
#include "cli/Options.h"
#include "cli/StreamPrompter.h"
#include "cli/TableFormat.h"
#include "store/HistoryEntry.h"

#include <algorithm>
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

// A number is a record id, anything else the job's name as the history stored it.
bool matchesJob(const store::HistoryEntry& entry, const QString& job) {
    bool isNumber = false;
    const int recId = job.toInt(&isNumber);
    return isNumber ? entry.jobRecId == recId : entry.jobName == job;
}

} // namespace

QString HistoryCommand::description() const {
    return u"[--job RECID|NAME] [--since \"YYYY-MM-DD[ HH:MM]\"] [--json]  show the send history, newest first"_s;
}

int HistoryCommand::execute(const QStringList& arguments, Io io) {
    const QCommandLineOption jobOption(u"job"_s, u"Only the sends of this job (record id or name)."_s,
                                       u"JOB"_s);
    const QCommandLineOption sinceOption(u"since"_s, u"Only the sends at or after this moment."_s,
                                         u"MOMENT"_s);
    Options options(*this, {jobOption, sinceOption});
    options.parse(arguments);
    options.positional(0);
    const bool byJob = options.parser().isSet(jobOption);
    const QString job = options.parser().value(jobOption);
    const std::optional<QDateTime> since =
        options.parser().isSet(sinceOption) ? std::optional(parseSince(options.parser().value(sinceOption)))
                                            : std::nullopt;

    StreamPrompter prompter(io.err);
    app::Shell shell(folders(options.dir()), prompter);
    // The program swallows an unreadable history at start; here it is the whole answer.
    store::MemTable& history = shell.history();
    history.open();

    struct Row {
        int index;
        QDateTime moment;
        qint32 recId;
    };
    QList<Row> rows;
    for (int r = 0; r < history.recordCount(); ++r) {
        const store::HistoryEntry entry = store::readHistoryEntryAt(history, r);
        if (byJob && !matchesJob(entry, job)) continue;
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
        io.out << QJsonDocument(tableToJson(history, 1.91, order)).toJson(QJsonDocument::Indented);
    else
        io.out << tableToText(history, order);
    return 0;
}

} // namespace varnelo::cli
