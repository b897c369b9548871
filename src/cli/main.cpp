// varneloctl: the command-line companion of the desktop program, over the same core.
#include "app/HugePageHeap.h"
#include "app/RuntimeDir.h"
#include "cli/Command.h"
#include "cli/Options.h"
#include "common/Error.h"

#include <cstdio>
#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace {

void usage(QTextStream& stream) {
    stream << "usage: varneloctl COMMAND [--dir DIR] [options]\n"
              "       varneloctl [COMMAND] --help\n"
              "       varneloctl --version\n\ncommands:\n";
    for (const auto& command : varnelo::cli::Command::all())
        stream << "  " << command->name() << ' ' << command->description() << '\n';
}

} // namespace

int main(int argc, char** argv) {
    varnelo::app::useHugePagesForHeap();
    varnelo::app::ensureRuntimeDir();
    // Reports are drawn by the report program; this one needs no GUI application.
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    // Asked for, the usage is the answer; a bare call is a mistake and gets it on standard error.
    if (arguments.isEmpty()) {
        usage(err);
        return 2;
    }
    if (arguments.constFirst() == u"--help"_s || arguments.constFirst() == u"-h"_s) {
        usage(out);
        return 0;
    }
    if (arguments.constFirst() == u"--version"_s) {
        out << "varneloctl " << VARNELO_VERSION << '\n';
        return 0;
    }
    const QString name = arguments.takeFirst();
    for (const auto& command : varnelo::cli::Command::all()) {
        if (command->name() != name) continue;
        try {
            return command->execute(arguments, {out, err});
        } catch (const varnelo::cli::HelpRequested& help) {
            out << help.text;
            return 0;
        } catch (const varnelo::cli::UsageError& e) {
            out.flush();
            err << "varneloctl " << name << ": " << e.message() << '\n'
                << varnelo::cli::Options::usageLine(*command) << '\n';
            return 2;
        } catch (const varnelo::Error& e) {
            out.flush();
            err << e.message() << Qt::endl;
            return 1;
        }
    }
    err << "varneloctl: unknown command '" << name << "'\n";
    usage(err);
    return 2;
}
