// A run's mark tells a live run from one that is gone, whatever reuse of process ids happened.
#include "common/ProcessMark.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QStringList>

using namespace Qt::StringLiterals;
using namespace varnelo;

TEST(ProcessMark, TellsTheLiveFromTheGone) {
    const QString self = process_mark::current();
    const QStringList parts = self.split(u':');
    ASSERT_EQ(parts.size(), 4) << self.toStdString();
    EXPECT_TRUE(process_mark::isCurrent(self));
    EXPECT_TRUE(process_mark::isAlive(self));

    QProcess child;
    child.start(u"sleep"_s, {u"30"_s});
    ASSERT_TRUE(child.waitForStarted(30000));
    const QString pid = QString::number(child.processId());
    const QString childMark =
        QStringList{parts[0], parts[1], pid, process_mark::startTimeOf(child.processId())}.join(u':');
    EXPECT_TRUE(process_mark::isAlive(childMark));
    EXPECT_FALSE(process_mark::isCurrent(childMark));
    child.kill();
    child.waitForFinished(30000);

    const struct {
        const char* what;
        QString mark;
        bool alive;
    } cases[] = {
        {"ended", childMark, false},
        {"the pid, started at another moment", QStringList{parts[0], parts[1], parts[2], u"1"_s}.join(u':'),
         false},
        {"an earlier boot", QStringList{parts[0], u"00000000"_s, parts[2], parts[3]}.join(u':'), false},
        // Another machine's run cannot be looked at: it is left alone.
        {"another machine", QStringList{u"elsewhere"_s, parts[1], u"1"_s, u"1"_s}.join(u':'), true},
        {"unreadable", u"garbage"_s, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(process_mark::isAlive(c.mark), c.alive) << c.what;
}
