// The desktop program's log file: every attempt line lands in it, in a folder made on demand.
#include "app/Log.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace varnelo;

namespace {

TEST(Log, AttemptLinesGoToTheLogFile) {
    test::TempDir dir;
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir.path()));
    const QString path = app::defaultLogFilePath();
    EXPECT_EQ(path, dir.path() + u"/varnelo/varnelo.log"_s);
    ASSERT_TRUE(app::installLogFile(path));
    qCInfo(app::lcSend).noquote() << u"delivered job \"Günlük\""_s;
    qCWarning(app::lcScheduler).noquote() << u"a pass could not start"_s;
    const QString text = QString::fromUtf8(dir.read(u"varnelo/varnelo.log"_s));
    EXPECT_TRUE(text.contains(u" info varnelo.send: delivered job \"Günlük\"\n"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u" warning varnelo.scheduler: a pass could not start\n"_s))
        << text.toStdString();
    qunsetenv("XDG_STATE_HOME");
}

} // namespace
