// The desktop program's own options, run as a process: answers on the streams, never a box.
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QRegularExpression>

using namespace Qt::StringLiterals;
using varnelo::test::TempDir;

namespace {

TEST(DesktopCommandLine, AnswersAndMistakesEndTheProgram) {
    TempDir home;
    const QString missing = home.file(u"nonexistent"_s);
    struct Case {
        QStringList arguments;
        int exitCode;
        QString out; // a pattern standard output matches from its start (empty: nothing printed)
        QString err; // standard error contains it (empty: nothing printed)
    };
    const QList<Case> cases{
        {{u"--version"_s}, 0, u"varnelo [0-9]+\\.[0-9]+\n$"_s, {}},
        {{u"--help"_s}, 0, u"usage: varnelo \\[--dir DIR\\]\n"_s, {}},
        // Asked for, help wins over a mistake elsewhere on the line.
        {{u"--bogus"_s, u"-h"_s}, 0, u"usage: varnelo \\[--dir DIR\\]\n"_s, {}},
        {{u"--dir"_s, missing}, 1, {}, u"varnelo: The folder %1 does not exist.\n"_s.arg(missing)},
        {{u"--bogus"_s}, 2, {}, u"usage: varnelo [--dir DIR]"_s},
        {{u"--dir"_s}, 2, {}, u"usage: varnelo [--dir DIR]"_s},
        {{u"stray"_s}, 2, {}, u"varnelo: Unexpected argument 'stray'."_s},
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home.path());
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VARNELO_PROGRAM), c.arguments);
        // A box would wait for a click that never comes.
        ASSERT_TRUE(process.waitForFinished(30000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.exitCode);
        if (c.out.isEmpty())
            EXPECT_TRUE(out.isEmpty()) << out.toStdString();
        else
            EXPECT_TRUE(QRegularExpression(u'^' + c.out).match(out).hasMatch()) << out.toStdString();
        if (c.err.isEmpty())
            EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        else
            EXPECT_TRUE(err.contains(c.err)) << err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(missing));
}

} // namespace
