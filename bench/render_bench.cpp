// The report engine alone, as `varneloctl render` runs it: load, prepare, PDF. For profiling the
// engine without the command-line layer; bench/render_bench.sh times the real command.
#include "report/export/ReportRun.h"
#include "reportdb/ReportDatabase.h"

#include <cstdio>
#include <QElapsedTimer>
#include <QGuiApplication>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: report_render_bench TEMPLATE CONNECTION_STRING OUT_DIR\n");
        return 2;
    }
    varnelo::reportdb::ReportDatabase db(args.at(2));
    QElapsedTimer timer;
    timer.start();
    varnelo::report::ReportRun run = varnelo::report::runReport(args.at(1), db);
    const qint64 prepared = timer.restart();
    const auto file = varnelo::report::exportRunPdf(run, args.at(3));
    std::fprintf(stderr, "prepare %lld ms, pdf %lld ms\n", prepared, timer.elapsed());
    for (const QString& e : run.errors)
        std::fprintf(stderr, "%s\n", qPrintable(e));
    if (file) std::printf("%s\n", qPrintable(file->path));
    return run.errors.isEmpty() ? 0 : 1;
}
