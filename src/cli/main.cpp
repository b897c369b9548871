// varneloctl: the command-line companion of the desktop program, over the same core.
#include "app/HugePageHeap.h"
#include "app/RuntimeDir.h"
#include "cli/Command.h"
#include "common/Error.h"

#include <cstdio>
#include <QGuiApplication>

using namespace Qt::StringLiterals;

namespace {

int usage(QTextStream& err) {
    err << "usage: varneloctl COMMAND [--dir DIR] [options]\n\ncommands:\n";
    for (const auto& command : varnelo::cli::Command::all())
        err << "  " << command->name() << ' ' << command->description() << '\n';
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Reports are laid out and drawn with fonts, which needs a GUI application, never a window.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    varnelo::app::useHugePagesForHeap();
    varnelo::app::ensureRuntimeDir();
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty() || arguments.constFirst() == u"--help"_s || arguments.constFirst() == u"-h"_s)
        return usage(err);
    const QString name = arguments.takeFirst();
    for (const auto& command : varnelo::cli::Command::all()) {
        if (command->name() != name) continue;
        try {
            return command->execute(arguments, {out, err});
        } catch (const varnelo::Error& e) {
            out.flush();
            err << e.message() << Qt::endl;
            return 1;
        }
    }
    err << "varneloctl: unknown command '" << name << "'\n";
    return usage(err);
}
