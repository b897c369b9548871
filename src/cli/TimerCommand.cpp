#include "cli/TimerCommand.h"

#include "cli/Options.h"
#include "cli/UserTimer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace varnelo::cli {

QString TimerCommand::description() const {
    return u"enable|disable|status  run run-due every two minutes from a systemd user timer"_s;
}

int TimerCommand::execute(const QStringList& arguments, Io io) {
    Options options(*this, {}, Options::Json::No);
    options.parse(arguments);
    const QString action = options.positional(1).constFirst();
    if (action != u"enable"_s && action != u"disable"_s && action != u"status"_s)
        throw UsageError(u"unknown action '%1'"_s.arg(action));

    const UserTimer timer;
    if (action == u"enable"_s) {
        // Without --dir the timer's run-due finds its folder as any call does.
        const QString dir =
            options.dir().isEmpty() ? QString() : QDir::cleanPath(folders(options.dir()).dataDir);
        timer.enable(QCoreApplication::applicationFilePath(), dir);
        io.out << u"Wrote %1\nWrote %2\n%3 is enabled and started: run-due every two minutes%4.\n"_s.arg(
            timer.servicePath(), timer.timerPath(), UserTimer::kTimerUnit,
            dir.isEmpty() ? QString() : u" on "_s + dir);
    } else if (action == u"disable"_s) {
        const QStringList removed = timer.disable();
        for (const QString& path : removed)
            io.out << u"Removed "_s << path << u'\n';
        io.out << UserTimer::kTimerUnit << u" is stopped and disabled.\n"_s;
    } else {
        io.out << timer.status() << u"\nUnit files:\n"_s;
        for (const QString& path : {timer.servicePath(), timer.timerPath()})
            io.out << u"  "_s << path << u"  ("_s
                   << (!QFileInfo::exists(path)  ? u"missing"_s
                       : UserTimer::isOurs(path) ? u"written by varneloctl timer enable"_s
                                                 : u"not written by varneloctl"_s)
                   << u")\n"_s;
    }
    return 0;
}

} // namespace varnelo::cli
