// The bash completion, run by bash, against what each command's --help lists: every command and
// every option is offered, and none that the command does not take.
#include "cli/CtlProcess.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

using namespace Qt::StringLiterals;
using varnelo::test::ctl;

namespace {

// bash-completion's helpers reduced to what the script needs; each call prints one line of the
// words offered.
const QString kDriver = uR"(
_init_completion() { words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; cur=${words[cword]}; prev=${words[cword-1]}; }
_filedir() { :; }
source "$1"; shift
for line in "$@"; do
    read -r -a COMP_WORDS <<< "$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _varneloctl
    echo "${COMPREPLY[*]}"
done
)"_s;

// The words the completion offers for each command line (the last word is being completed).
QStringList offered(const QStringList& lines) {
    const QString bash = QStandardPaths::findExecutable(u"bash"_s);
    if (bash.isEmpty()) return {};
    QProcess process;
    process.start(bash, QStringList{u"-c"_s, kDriver, u"driver"_s,
                                    QStringLiteral(VARNELO_SOURCE_DIR) +
                                        u"/share/bash-completion/completions/varneloctl"_s} +
                            lines);
    process.waitForFinished(60000);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n').mid(0, lines.size());
}

QStringList sorted(QStringList words) {
    words.sort();
    return words;
}

struct Help {
    QStringList options;      // long forms, as offered
    QStringList valueOptions; // those that take a value
};

Help helpOf(const QString& command) {
    const QString text = QString::fromUtf8(ctl({command, u"--help"_s}).out);
    Help help;
    static const QRegularExpression line(u"^  (?:-\\w, )?(--[\\w-]+)( [A-Z]+)?"_s,
                                         QRegularExpression::MultilineOption);
    for (const QRegularExpressionMatch& m : line.globalMatch(text.section(u"\noptions:\n"_s, 1))) {
        help.options << m.captured(1);
        if (!m.captured(2).isEmpty()) help.valueOptions << m.captured(1);
    }
    return help;
}

TEST(Completion, OffersEveryCommandAndEveryOptionItsHelpLists) {
    if (QStandardPaths::findExecutable(u"bash"_s).isEmpty()) GTEST_SKIP() << "no bash";
    QStringList commands;
    for (const QString& line : QString::fromUtf8(ctl({u"--help"_s}).out)
                                   .section(u"commands:\n"_s, 1)
                                   .split(u'\n', Qt::SkipEmptyParts))
        commands << line.trimmed().section(u' ', 0, 0);
    ASSERT_GE(commands.size(), 11);
    EXPECT_EQ(sorted(offered({u"varneloctl "_s}).value(0).split(u' ')), sorted(commands));

    for (const QString& command : commands) {
        SCOPED_TRACE(command.toStdString());
        const Help help = helpOf(command);
        ASSERT_TRUE(help.options.contains(u"--dir"_s));
        QStringList lines{u"varneloctl %1 --"_s.arg(command)};
        // After an option that takes a value, the next word is that value, not an option.
        for (const QString& option : help.valueOptions)
            lines << u"varneloctl %1 %2 "_s.arg(command, option);
        const QStringList replies = offered(lines);
        ASSERT_EQ(replies.size(), lines.size());
        EXPECT_EQ(sorted(replies.at(0).split(u' ', Qt::SkipEmptyParts)), sorted(help.options));
        for (qsizetype i = 1; i < lines.size(); ++i)
            EXPECT_FALSE(replies.at(i).contains(u"--"_s))
                << lines.at(i).toStdString() << ": " << replies.at(i).toStdString();
    }
}

} // namespace
