// varnelo-report: runs one report job in a process of its own, so that a template that crashes,
// runs away or eats memory costs only this process. The job comes as JSON on standard input; the
// answer goes as JSON to standard output. It never mails and never touches the jobs or settings.
#include "app/HugePageHeap.h"
#include "common/Error.h"
#include "report/export/ReportJobRun.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <unistd.h>

using namespace Qt::StringLiterals;
using varnelo::report::kOutOfMemoryExitCode;

namespace {

// Nothing may be allocated here: the heap is what ran out.
[[noreturn]] void outOfMemory() {
    static const char message[] = "varnelo-report: out of memory\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(kOutOfMemoryExitCode);
}

// A bad_alloc thrown where no one may throw (a noexcept function) ends here, not in abort().
[[noreturn]] void terminated() {
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            outOfMemory();
        } catch (...) {
        }
    }
    std::abort();
}

int answer(const varnelo::report::ReportAnswer& answer) {
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly)) return 2;
    out.write(QJsonDocument(answer.toJson()).toJson(QJsonDocument::Compact));
    out.write("\n");
    out.flush();
    return answer.errors.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    varnelo::app::useHugePagesForHeap();
    std::set_new_handler(outOfMemory);
    std::set_terminate(terminated);
    // Reports are laid out and drawn with fonts, which needs a GUI application, never a window.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The parent logs the warnings from the answer, where its log goes.
    QLoggingCategory::setFilterRules(u"varnelo.report.warning=false"_s);

    varnelo::report::ReportAnswer result;
    try {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) throw varnelo::Error(u"Cannot read the report job."_s);
        QJsonParseError error;
        const QJsonDocument request = QJsonDocument::fromJson(in.readAll(), &error);
        if (!request.isObject())
            throw varnelo::Error(u"The report job is not readable: %1"_s.arg(error.errorString()));
        result =
            varnelo::report::runReportRequest(varnelo::report::ReportRequest::fromJson(request.object()), [] {
                std::fputs(varnelo::report::kExportingLine, stdout);
                std::fflush(stdout);
            });
    } catch (const varnelo::Error& e) {
        result.errors << e.message();
    } catch (const std::bad_alloc&) {
        outOfMemory();
    } catch (const std::exception& e) {
        result.errors << QString::fromLocal8Bit(e.what());
    }
    return answer(result);
}
