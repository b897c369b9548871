// varneloctl timer against a fake systemctl first on PATH that records its calls: the units it
// writes into the user's unit folder, the calls around them, and systemctl's failures.
#include "cli/UserTimer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

using namespace Qt::StringLiterals;
using varnelo::cli::UserTimer;
using varnelo::test::TempDir;

namespace {

// Records each call as one line; fails the call whose arguments contain $FAKE_FAIL as systemd
// does without a user session; answers status as for a timer that is not running.
const QByteArray kFakeSystemctl = R"(#!/bin/sh
printf '%s\n' "$*" >> "$FAKE_LOG"
if [ -n "$FAKE_FAIL" ]; then
    case "$*" in *"$FAKE_FAIL"*) echo "Failed to connect to bus: No medium found" >&2; exit 1 ;; esac
fi
case "$2" in
    status) echo "fake status of $4"; exit 3 ;;
    list-timers) echo "NEXT LEFT LAST PASSED UNIT fake list" ;;
esac
exit 0
)";

struct Result {
    int exitCode;
    QString out;
    QString err;
};

class TimerCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir(temp.path()).mkdir(u"bin"_s);
        temp.write(u"bin/systemctl"_s, kFakeSystemctl);
        QFile::setPermissions(temp.file(u"bin/systemctl"_s),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(temp.path()).mkdir(u"Rapor 100% $HOME"_s);
    }

    Result ctl(const QStringList& arguments, const QString& fail = {}, bool withSystemctl = true) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString bin = temp.file(u"bin"_s);
        env.insert(u"PATH"_s, withSystemctl ? QString(bin + u':' + env.value(u"PATH"_s)) : bin + u"-none"_s);
        env.insert(u"XDG_CONFIG_HOME"_s, temp.file(u"config"_s));
        env.insert(u"FAKE_LOG"_s, temp.file(u"calls.log"_s));
        env.insert(u"FAKE_FAIL"_s, fail);
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VARNELOCTL), QStringList{u"timer"_s} + arguments);
        process.waitForFinished(60000);
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // The calls since the last look.
    QStringList calls() {
        const QStringList lines =
            QString::fromUtf8(temp.read(u"calls.log"_s)).split(u'\n', Qt::SkipEmptyParts);
        const QStringList fresh = lines.mid(seen);
        seen = int(lines.size());
        return fresh;
    }

    QString unitFile(const QString& name) const { return temp.file(u"config/systemd/user/"_s + name); }
    QByteArray unit(const QString& name) const { return temp.read(u"config/systemd/user/"_s + name); }

    TempDir temp;
    int seen = 0;
};

TEST_F(TimerCommandTest, EnableStatusDisable) {
    const QString dir = temp.file(u"Rapor 100% $HOME"_s);
    Result r = ctl({u"enable"_s, u"--dir"_s, dir});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(calls(),
              (QStringList{u"--user daemon-reload"_s, u"--user enable --now varnelo-run-due.timer"_s}));
    EXPECT_TRUE(r.out.contains(unitFile(u"varnelo-run-due.timer"_s))) << r.out.toStdString();

    // systemd reads the folder back exactly: the blank quoted, its specifier and variable signs doubled.
    const QString service = QString::fromUtf8(unit(u"varnelo-run-due.service"_s));
    const QString execStart = u"\nExecStart=%1 run-due --dir \"%2/Rapor 100%% $$HOME\"\n"_s.arg(
        QStringLiteral(VARNELOCTL), temp.path());
    EXPECT_TRUE(service.contains(execStart)) << service.toStdString();
    EXPECT_TRUE(service.contains(u"\nType=oneshot\n"_s) &&
                service.contains(u"\nSyslogIdentifier=varnelo\n"_s));
    EXPECT_FALSE(service.contains(u"@VARNELOCTL@"_s));
    QFile timerSource(QStringLiteral(VARNELO_SOURCE_DIR) + u"/share/systemd/varnelo-run-due.timer"_s);
    ASSERT_TRUE(timerSource.open(QIODevice::ReadOnly));
    EXPECT_TRUE(unit(u"varnelo-run-due.timer"_s).endsWith(timerSource.readAll()));

    const QString analyze = QStandardPaths::findExecutable(u"systemd-analyze"_s);
    if (!analyze.isEmpty()) {
        QProcess verify;
        verify.setProcessChannelMode(QProcess::MergedChannels);
        verify.start(analyze, {u"verify"_s, unitFile(u"varnelo-run-due.service"_s),
                               unitFile(u"varnelo-run-due.timer"_s)});
        ASSERT_TRUE(verify.waitForFinished(60000));
        const QByteArray said = verify.readAll();
        EXPECT_EQ(verify.exitCode(), 0) << said.constData();
        EXPECT_TRUE(said.isEmpty()) << said.constData();
    }

    r = ctl({u"status"_s});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(calls(), (QStringList{u"--user status --no-pager varnelo-run-due.timer"_s,
                                    u"--user list-timers --all --no-pager varnelo-run-due.timer"_s}));
    EXPECT_TRUE(r.out.contains(u"fake status of varnelo-run-due.timer"_s) && r.out.contains(u"fake list"_s));
    EXPECT_TRUE(
        r.out.contains(unitFile(u"varnelo-run-due.service"_s) + u"  (written by varneloctl timer enable)"_s))
        << r.out.toStdString();

    r = ctl({u"disable"_s});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(calls(),
              (QStringList{u"--user disable --now varnelo-run-due.timer"_s, u"--user daemon-reload"_s}));
    EXPECT_FALSE(QFileInfo::exists(unitFile(u"varnelo-run-due.service"_s)));
    EXPECT_FALSE(QFileInfo::exists(unitFile(u"varnelo-run-due.timer"_s)));

    // Without --dir the service runs run-due as a bare call does.
    ASSERT_EQ(ctl({u"enable"_s}).exitCode, 0);
    EXPECT_TRUE(unit(u"varnelo-run-due.service"_s).contains("\nExecStart=" VARNELOCTL " run-due\n"));
}

// A unit someone wrote by hand is neither replaced nor removed.
TEST_F(TimerCommandTest, LeavesUnitsItDidNotWrite) {
    QDir().mkpath(temp.file(u"config/systemd/user"_s));
    const QByteArray own = "[Service]\nExecStart=/usr/local/bin/own-run\n";
    temp.write(u"config/systemd/user/varnelo-run-due.service"_s, own);
    Result r = ctl({u"enable"_s});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(u"was not written by varneloctl"_s)) << r.err.toStdString();
    EXPECT_EQ(calls(), QStringList());

    r = ctl({u"disable"_s});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(unit(u"varnelo-run-due.service"_s), own);
    r = ctl({u"status"_s});
    EXPECT_TRUE(r.out.contains(u"varnelo-run-due.service  (not written by varneloctl)"_s))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(u"varnelo-run-due.timer  (missing)"_s)) << r.out.toStdString();
}

// Without a user systemd every action says what is missing and how to get it, never systemctl's
// bare words; enable leaves no unit behind and disable removes its units all the same.
TEST_F(TimerCommandTest, WithoutAUserSystemdSaysWhatIsMissingAndLeavesNothing) {
    struct Case {
        QString action;
        QString fail;
        bool withSystemctl;
        QString message;
    };
    const QString missing =
        u"The user's systemd instance is not reachable (Failed to connect to bus: No medium found)"_s;
    const QList<Case> cases{
        {u"enable"_s, u"enable"_s, true, missing},
        {u"enable"_s, u"daemon-reload"_s, true, missing},
        {u"status"_s, u"status"_s, true, missing},
        {u"status"_s, {}, false, u"systemctl was not found on PATH"_s},
        {u"enable"_s, {}, false, u"systemctl was not found on PATH"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(c.action + u' ' + c.fail).toStdString());
        const Result r = ctl({c.action}, c.fail, c.withSystemctl);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        if (c.withSystemctl) {
            EXPECT_TRUE(r.err.contains(u"loginctl enable-linger"_s) && r.err.contains(u"XDG_RUNTIME_DIR"_s))
                << r.err.toStdString();
            EXPECT_FALSE(r.err.startsWith(u"Failed to connect to bus"_s));
        }
        EXPECT_FALSE(QFileInfo::exists(unitFile(u"varnelo-run-due.service"_s)));
        EXPECT_FALSE(QFileInfo::exists(unitFile(u"varnelo-run-due.timer"_s)));
    }

    // A second enable that fails puts back the units of the first.
    ASSERT_EQ(ctl({u"enable"_s}).exitCode, 0);
    const QByteArray service = unit(u"varnelo-run-due.service"_s);
    Result r = ctl({u"enable"_s, u"--dir"_s, temp.file(u"Rapor 100% $HOME"_s)}, u"enable"_s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(u"The unit files are as they were before."_s)) << r.err.toStdString();
    EXPECT_EQ(unit(u"varnelo-run-due.service"_s), service);

    calls();
    r = ctl({u"disable"_s}, u"disable"_s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(missing)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(u"Removed "_s + unitFile(u"varnelo-run-due.timer"_s))) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(unitFile(u"varnelo-run-due.service"_s)));
    EXPECT_FALSE(QFileInfo::exists(unitFile(u"varnelo-run-due.timer"_s)));
    EXPECT_EQ(calls(), QStringList{u"--user disable --now varnelo-run-due.timer"_s});
}

// Other failures keep systemctl's own words.
TEST_F(TimerCommandTest, OtherSystemctlFailuresKeepItsWords) {
    temp.write(u"bin/systemctl"_s,
               "#!/bin/sh\necho 'Unit varnelo-run-due.timer has a bad setting.' >&2\nexit 1\n");
    const Result r = ctl({u"enable"_s});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(
        u"systemctl --user daemon-reload failed: Unit varnelo-run-due.timer has a bad setting."_s))
        << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(unitFile(u"varnelo-run-due.timer"_s)));
}

TEST(UserTimer, ExecWordsReadBackAsGiven) {
    const QList<std::pair<QString, QString>> cases{
        {u"/usr/bin/varneloctl"_s, u"/usr/bin/varneloctl"_s},
        {u"/srv/Rapor Klasörü"_s, u"\"/srv/Rapor Klasörü\""_s},
        {u"/srv/100%"_s, u"/srv/100%%"_s},
        {u"/srv/$HOME"_s, u"/srv/$$HOME"_s},
        {u"/srv/a\"b\\c"_s, u"\"/srv/a\\\"b\\\\c\""_s},
        {u"/srv/it's"_s, u"\"/srv/it's\""_s},
        {u"/srv/a\tb"_s, u"\"/srv/a\\x09b\""_s},
        {u";"_s, u"\";\""_s},
        {QString(), u"\"\""_s},
    };
    for (const auto& [word, written] : cases)
        EXPECT_EQ(UserTimer::execWord(word), written) << word.toStdString();
}

} // namespace
