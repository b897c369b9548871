// What a recorded send costs as the history grows: each attempt is two journal appends (the
// row "in progress", then its outcome), whatever the size of Events.dat; beside it, one save of
// the whole image, which is what each send cost while every row rewrote the file, and a fold.
//   history_bench [ROWS]          times the record with no history and with ROWS rows (200,000)
//   history_bench --make DIR ROWS writes a folder whose Events.dat holds ROWS rows
#include "app/Shell.h"
#include "store/HistoryEntry.h"
#include "store/MemTable.h"
#include "store/Tables.h"

#include <algorithm>
#include <cstdio>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>
#include <vector>

using namespace Qt::StringLiterals;
using namespace varnelo;

namespace {

class SilentPrompter : public app::Prompter {
public:
    bool confirm(const QString&) override { return true; }
    void showError(const QString& message) override { std::fprintf(stderr, "%s\n", qPrintable(message)); }
    void showEngineErrors(const QStringList&) override {}
};

// A history as a year of a busy folder leaves it: 200 jobs, their replies, slots and tokens.
void makeHistory(const QString& dir, int rows) {
    store::MemTable table(store::historyFields());
    table.open();
    QStringList identities;
    for (int j = 0; j < 200; ++j)
        identities << QUuid::createUuid().toString(QUuid::WithBraces);
    const QDateTime start(QDate(2025, 12, 1), QTime(8, 0));
    for (int i = 0; i < rows; ++i) {
        store::HistoryEntry e;
        e.jobRecId = i % 200 + 1;
        e.moment = start.addSecs(qint64(i) * 157);
        e.jobName = u"Günlük Satış Raporu %1"_s.arg(i % 200 + 1);
        e.message = u"250 2.0.0 Ok: queued as 4F2A%1"_s.arg(i);
        e.jobIdentity = identities[i % 200];
        e.kind = store::SendKind::Scheduled;
        e.slot = e.moment.addSecs(-60);
        e.attempt = u"host:boot:%1:%2#%3"_s.arg(1000 + i / 5000).arg(i / 5000).arg(i);
        table.append();
        store::writeHistoryEntry(table, e);
        table.post();
    }
    table.saveFile(dir + u"/"_s + store::kHistoryFileName);
}

double ms(qint64 ns) {
    return double(ns) / 1e6;
}

void measure(int rows) {
    QTemporaryDir dir;
    makeHistory(dir.path(), rows);
    SilentPrompter prompter;
    app::Shell shell(dir.path(), prompter);
    QElapsedTimer timer;
    timer.start();
    shell.startUp();
    const double load = ms(timer.nsecsElapsed());

    std::vector<double> sends;
    for (int i = 0; i < 200; ++i) {
        timer.restart();
        shell.recordAttempt({7, u"{bench}"_s, u"Bench"_s}, store::SendKind::Scheduled,
                            {true, u"250 2.0.0 Ok: queued"_s, {}, 1}, QDateTime::currentDateTime());
        sends.push_back(ms(timer.nsecsElapsed()));
    }
    std::sort(sends.begin(), sends.end());
    timer.restart();
    shell.history().saveFile(dir.path() + u"/whole.dat"_s);
    const double whole = ms(timer.nsecsElapsed());
    timer.restart();
    shell.foldHistory();
    const double fold = ms(timer.nsecsElapsed());
    std::printf("%9d rows  load %8.1f ms  a recorded send %6.2f ms (median, p90 %6.2f)  "
                "whole-image save %8.1f ms  fold of 200 sends %8.1f ms\n",
                rows, load, sends[sends.size() / 2], sends[sends.size() * 9 / 10], whole, fold);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == u"--make"_s) {
        makeHistory(args[2], args[3].toInt());
        return 0;
    }
    const int rows = args.size() > 1 ? args[1].toInt() : 200000;
    measure(0);
    measure(rows);
    return 0;
}
