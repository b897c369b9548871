// Save and load of a send history of 1,000,000 rows, each beside a plain write or read of the
// same bytes. Usage: varnelo_table_bench [rows] [directory]
#include "store/MemTable.h"
#include "store/Tables.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;
using namespace varnelo::store;

namespace {

// Nanoseconds are divided down so that short runs keep their fraction: 2,500,000 ns gives 2.5.
double elapsedMs(const std::function<void()>& run) {
    QElapsedTimer timer;
    timer.start();
    run();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Takes a copy, so sorting leaves the caller's order alone. Needs at least one value; {9, 3, 5}
// gives 5, and an even count gives the upper of the middle two.
double median(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Medians of runs taken in turns, so that the load of a shared machine falls on each alike.
std::vector<double> timeInTurns(const std::vector<std::function<void()>>& runs, int repeats = 9) {
    // ms[i] collects every time of runs[i], and the result keeps that order, so callers read it by
    // the position of the run in their list.
    std::vector<std::vector<double>> ms(runs.size());
    for (int r = 0; r < repeats; ++r)
        for (size_t i = 0; i < runs.size(); ++i)
            ms[i].push_back(elapsedMs(runs[i]));
    std::vector<double> out;
    for (auto& m : ms)
        out.push_back(median(m));
    return out;
}

// The baseline for saveFile. qFatal ends the program, since a short write would make the ratios
// meaningless.
void plainWrite(const QString& path, const QByteArray& bytes, bool sync) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("plain write failed");
    if (sync) {
        // Hands QFile's own buffer to the system first; fsync only covers what has got that far.
        f.flush();
        ::fsync(f.handle());
    }
}

QByteArray plainRead(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) qFatal("plain read failed");
    return f.readAll();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000000;
    // The directory argument decides which disk is measured. QTemporaryDir replaces the X's and
    // removes the folder at the end.
    QTemporaryDir tmp(argc > 2 ? QString::fromLocal8Bit(argv[2]) + u"/bench-XXXXXX"_s
                               : QDir::tempPath() + u"/bench-XXXXXX"_s);
    const QString tablePath = tmp.filePath(u"Events.dat"_s);
    const QString plainPath = tmp.filePath(u"plain.dat"_s);

    MemTable history(historyFields());
    history.setSortField(u"RAPORID"_s);
    history.open();
    const QDateTime start(QDate(2020, 1, 1), QTime(8, 0));
    QElapsedTimer build;
    build.start();
    // Paired with resumeUpdates() after the loop, before the table is counted or saved.
    history.suspendUpdates();
    for (int i = 0; i < rows; ++i) {
        history.append();
        // Fifty rows share each value: rows 0 to 49 get 1, row 50 gets 2, and a million rows end
        // at 20,000. The sort field thus arrives in ascending order with many equal keys.
        history.field(u"RAPORID").setInteger(i / 50 + 1);
        // Widened before multiplying, as i * 97 would overflow an int above some 22 million rows.
        history.field(u"SONHAREKET").setDateTime(start.addSecs(qint64(i) * 97));
        history.field(u"RAPORADI").setString(u"Günlük satış raporu %1"_s.arg(i % 50));
        history.post();
    }
    history.resumeUpdates();
    std::printf("rows: %d (built by %d posts in %.0f ms)\n", history.recordCount(), rows,
                double(build.elapsed()));

    // Serves twice: as the bytes of the plain writes, and as the reference the table must still
    // match after all the saves and loads.
    const QByteArray image = history.saveToImage();
    std::printf("image: %lld bytes\n\n", static_cast<long long>(image.size()));

    // Rows posted one by one, as a long session leaves them.
    const double postedSave = median({elapsedMs([&] { (void)history.saveToImage(); }),
                                      elapsedMs([&] { (void)history.saveToImage(); }),
                                      elapsedMs([&] { (void)history.saveToImage(); })});
    std::printf("saveToImage of posted rows (in memory)           %9.1f ms\n\n", postedSave);

    // The table as the program holds it after start-up: loaded from its file.
    history.saveFile(tablePath);
    // Replaces the posted rows with loaded ones before timing, so each run below starts from a
    // loaded table.
    history.loadFile(tablePath);
    // The printing below uses these positions: t[0] saveFile, t[1] and t[2] the plain writes, t[3]
    // loadFile, t[4] the plain read, t[5] the image in memory.
    const std::vector<double> t = timeInTurns({
        [&] { history.saveFile(tablePath); },
        [&] { plainWrite(plainPath, image, false); },
        [&] { plainWrite(plainPath, image, true); },
        [&] { history.loadFile(tablePath); },
        [&] { (void)plainRead(tablePath); },
        [&] { (void)history.saveToImage(); },
    });
    // Checked after the timing, so nine rounds of saving and loading must have kept both the row
    // count and every byte of the image.
    if (history.recordCount() != rows || history.saveToImage() != image) qFatal("the loaded table differs");

    std::printf("%-46s %9.1f ms\n", "saveToImage of loaded rows (in memory)", t[5]);
    std::printf("%-46s %9.1f ms\n", "plain QFile write", t[1]);
    std::printf("%-46s %9.1f ms\n", "plain QFile write + fsync", t[2]);
    std::printf("%-46s %9.1f ms   ratio %.2f to plain write, %.2f to plain write + fsync\n",
                "saveFile (QSaveFile, fsync, rename)", t[0], t[0] / t[1], t[0] / t[2]);
    std::printf("%-46s %9.1f ms\n", "plain QFile readAll", t[4]);
    std::printf("%-46s %9.1f ms   ratio %.2f\n", "loadFile", t[3], t[3] / t[4]);
    return 0;
}
