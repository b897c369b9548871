// Argument parsing shared by the subcommands: --dir, --json and positional arguments.
#pragma once

#include "common/Error.h"

#include <QCommandLineParser>

namespace varnelo::cli {

class Options {
public:
    Options(const QString& command, QList<QCommandLineOption> extra = {}) : m_command(command) {
        m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        m_parser.addOption(m_dir);
        m_parser.addOption(m_json);
        m_parser.addOptions(extra);
    }

    // Raises Error with the parser's message on an unknown option or a missing value.
    void parse(const QStringList& arguments) {
        QStringList argv{m_command};
        argv << arguments;
        if (!m_parser.parse(argv)) throw Error(m_parser.errorText());
    }

    QString dir() const { return m_parser.value(m_dir); }
    bool json() const { return m_parser.isSet(m_json); }
    QStringList positional() const { return m_parser.positionalArguments(); }
    QCommandLineParser& parser() { return m_parser; }

private:
    QString m_command;
    QCommandLineParser m_parser;
    QCommandLineOption m_dir{QStringLiteral("dir"), QStringLiteral("Application directory."),
                             QStringLiteral("DIR")};
    QCommandLineOption m_json{QStringLiteral("json"), QStringLiteral("Print JSON.")};
};

} // namespace varnelo::cli
