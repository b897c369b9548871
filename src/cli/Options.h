// Argument parsing shared by the subcommands: --dir, --json, --help and positional arguments.
#pragma once

#include "cli/Command.h"
#include "common/Error.h"

#include <QCommandLineParser>

namespace varnelo::cli {

// Thrown by Options::parse when the command was asked for its help: not a failure, so main prints
// the text on standard output and exits 0 before the command touches anything.
struct HelpRequested {
    QString text;
};

// A mistake in how the command was called (unknown option, missing value, wrong arguments): main
// prints the message with the command's usage line and exits 2, which tells it from a failure.
class UsageError : public Error {
public:
    using Error::Error;
};

class Options {
public:
    enum class Json { Yes, No };

    Options(const Command& command, QList<QCommandLineOption> extra = {}, Json json = Json::Yes)
        : m_command(command.name()), m_description(command.description()), m_takesJson(json == Json::Yes) {
        m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        m_options << m_dir;
        if (m_takesJson) m_options << m_json;
        m_options << extra << m_help;
        m_parser.addOptions(m_options);
    }

    // Raises UsageError with the parser's message on an unknown option or a missing value, and
    // HelpRequested on --help.
    void parse(const QStringList& arguments);
    // The command's usage line, its summary and every option it takes.
    QString helpText() const;
    // "usage: varneloctl NAME ARGUMENTS", from the first half of the command's description.
    static QString usageLine(const Command& command);

    QString dir() const { return m_parser.value(m_dir); }
    bool json() const { return m_takesJson && m_parser.isSet(m_json); }
    QStringList positional() const { return m_parser.positionalArguments(); }
    // The positional arguments; raises UsageError unless there are exactly `count`.
    QStringList positional(qsizetype count) const;
    QCommandLineParser& parser() { return m_parser; }

private:
    QString m_command;
    QString m_description;
    bool m_takesJson;
    QCommandLineParser m_parser;
    QList<QCommandLineOption> m_options;
    QCommandLineOption m_dir{QStringLiteral("dir"), QStringLiteral("Folder of the settings and the tables."),
                             QStringLiteral("DIR")};
    QCommandLineOption m_json{QStringLiteral("json"), QStringLiteral("Print JSON.")};
    QCommandLineOption m_help{{QStringLiteral("h"), QStringLiteral("help")},
                              QStringLiteral("Show this help.")};
};

} // namespace varnelo::cli
