#include "mailing/ReportProcess.h"

#include "app/Log.h"
#include "app/Shell.h"
#include "common/Error.h"
#include "report/job/ReportJob.h"

#include <csignal>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace varnelo::mailing {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

int limitSetting(const app::Shell& shell, const QString& key, int fallback) {
    const QString text = shell.readSetting(u"Reports"_s, key).trimmed();
    if (text.isEmpty()) return fallback;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (ok && value == 0) return fallback;
    if (!ok || value < 0) {
        qCWarning(app::lcSend).noquote()
            << u"[Reports] %1=%2 is not a positive whole number; using %3"_s.arg(key, text).arg(fallback);
        return fallback;
    }
    return value;
}

// Ends the worker and whatever it started: it leads a process group of its own.
void killGroup(QProcess& process) {
    const qint64 pid = process.processId();
    if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    process.kill();
    // A process stuck in the kernel (a dead network file system) ends when its call returns.
    process.waitForFinished(30'000);
}

} // namespace

ReportLimits reportLimitsFor(const app::Shell& shell) {
    const ReportLimits defaults;
    return {limitSetting(shell, u"TimeLimitSeconds"_s, defaults.timeLimitSeconds),
            limitSetting(shell, u"MemoryLimitMB"_s, defaults.memoryLimitMB)};
}

QString reportWorkerProgram() {
    // Beside the program first: a copy of the programs in a folder of their own (portable) runs
    // its own worker. A program of the build tree runs the worker of the same build.
    const QString beside = QCoreApplication::applicationDirPath() + u"/varnelo-report"_s;
    if (QFileInfo(beside).isExecutable()) return beside;
    if (QCoreApplication::applicationFilePath().startsWith(QStringLiteral(VARNELO_BUILD_DIR "/")))
        return QStringLiteral(VARNELO_BUILD_WORKER);
    return QStringLiteral(VARNELO_INSTALLED_WORKER);
}

bool reportMemoryLimitApplies() {
    return !kSanitized;
}

report::ReportAnswer ReportProcess::run(const report::ReportRequest& request,
                                        const std::function<void()>& exporting) const {
    report::ReportAnswer answer;
    const QString program = reportWorkerProgram();
    QProcess process;
    process.setProgram(program);
    // The worker's own messages (a crash report, a sanitizer's) go where ours go.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const rlim_t bytes = static_cast<rlim_t>(m_limits.memoryLimitMB) * 1024 * 1024;
    process.setChildProcessModifier([bytes] {
        // Only async-signal-safe calls here: this runs between fork and exec.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // a parent that dies takes its report along
        if (!kSanitized) {
            // The data limit counts the heap and every private writable mapping, but not the
            // libraries and fonts mapped read-only, which the address-space limit would.
            const rlimit limit{bytes, bytes};
            ::setrlimit(RLIMIT_DATA, &limit);
        }
    });
    const QByteArray job = QJsonDocument(request.toJson()).toJson(QJsonDocument::Compact);
    const QDeadlineTimer deadline(std::chrono::seconds(m_limits.timeLimitSeconds));
    process.start();
    if (!process.waitForStarted(30'000)) {
        answer.errors << u"The report program \"%1\" could not be started: %2"_s.arg(program,
                                                                                     process.errorString());
        killGroup(process);
        return answer;
    }
    process.write(job);
    process.closeWriteChannel();
    bool timedOut = false;
    QByteArray out;
    auto readOut = [&] {
        out += process.readAllStandardOutput();
        if (out.startsWith(report::kExportingLine)) {
            out.remove(0, qsizetype(sizeof report::kExportingLine - 1));
            if (exporting) exporting();
        }
    };
    while (process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired()) {
            timedOut = true;
            killGroup(process);
            break;
        }
        process.waitForReadyRead(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 1000)));
        readOut();
    }
    readOut();

    if (timedOut) {
        answer.errors << u"The report ran longer than %1 s."_s.arg(m_limits.timeLimitSeconds);
    } else if (process.exitStatus() == QProcess::CrashExit) {
        answer.errors << u"The report process ended with signal %1."_s.arg(process.exitCode());
    } else if (process.exitCode() == report::kOutOfMemoryExitCode) {
        answer.errors << u"The report needed more than %1 MB."_s.arg(m_limits.memoryLimitMB);
    } else {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(out, &error);
        try {
            if (!document.isObject()) throw Error(error.errorString());
            answer = report::ReportAnswer::fromJson(document.object());
        } catch (const Error& e) {
            answer = {};
            answer.processFailed = true;
            answer.errors << u"The report process gave no readable answer (exit code %1): %2"_s
                                 .arg(process.exitCode())
                                 .arg(e.message());
        }
        if (process.exitCode() != 0 && answer.errors.isEmpty())
            answer.errors << u"The report process ended with exit code %1."_s.arg(process.exitCode());
    }
    if (timedOut || process.exitStatus() == QProcess::CrashExit ||
        process.exitCode() == report::kOutOfMemoryExitCode)
        answer.processFailed = true;
    for (const QString& line : std::as_const(answer.warnings))
        qCWarning(report::lcReport).noquote() << line;
    return answer;
}

} // namespace varnelo::mailing
