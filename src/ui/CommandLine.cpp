#include "ui/CommandLine.h"

#include <QCommandLineParser>

using namespace Qt::StringLiterals;

namespace varnelo::ui {

namespace {

const QString kUsage = u"usage: varnelo [--dir DIR]\n"
                       "       varnelo --help | --version\n"_s;

QString helpText() {
    return kUsage + u"The desktop program: the jobs, their schedule and the send history.\n\n"
                    "options:\n"
                    "  --dir DIR   keep the settings and the tables in DIR (it must exist)\n"
                    "  -h, --help  show this help\n"
                    "  --version   show the version\n\n"
                    "Without --dir: a Varnelo.ini or DB.dat beside the program keeps everything\n"
                    "there (portable), else the settings are in ~/.config/varnelo/Varnelo.ini and\n"
                    "the tables in ~/.local/share/varnelo/ (XDG_CONFIG_HOME and XDG_DATA_HOME\n"
                    "when set).\n"_s;
}

} // namespace

std::optional<int> answerHelpOrVersion(const QStringList& arguments, QTextStream& out) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == u"--"_s) break;
        if (argument == u"--dir"_s) {
            ++i; // its value, whatever it reads
        } else if (argument == u"--help"_s || argument == u"-h"_s) {
            out << helpText();
            return 0;
        } else if (argument == u"--version"_s) {
            out << "varnelo " << VARNELO_VERSION << '\n';
            return 0;
        }
    }
    return std::nullopt;
}

std::optional<int> parseCommandLine(const QStringList& arguments, QString& dirOption, QTextStream& err) {
    QCommandLineParser parser;
    const QCommandLineOption dir(u"dir"_s, u"Settings and tables folder."_s, u"DIR"_s);
    parser.addOption(dir);
    QString problem;
    if (!parser.parse(arguments))
        problem = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        problem = u"Unexpected argument '%1'."_s.arg(parser.positionalArguments().constFirst());
    else if (parser.isSet(dir) && parser.value(dir).isEmpty())
        problem = u"--dir needs a folder."_s;
    if (!problem.isEmpty()) {
        err << "varnelo: " << problem << '\n' << kUsage;
        err.flush();
        return 2;
    }
    dirOption = parser.value(dir);
    return std::nullopt;
}

} // namespace varnelo::ui
