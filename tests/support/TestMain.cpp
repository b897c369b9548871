// Every test binary runs inside a Qt application object, offscreen, like the widget tests need.
// Each test process gets a temporary location of its own: the exports' private folder lives
// there, and CTest runs tests in parallel processes that would otherwise share it.
#include "app/RuntimeDir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <sys/stat.h>

// The psqlODBC driver leaks a few diagnostic records when a statement meets a connection that
// the server has closed (the restart tests do that on purpose); the leak is the driver's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:psqlodbcw.so\n";
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    varnelo::app::ensureRuntimeDir();
    char folder[] = "/tmp/varnelo-test-XXXXXX";
    if (::mkdtemp(folder)) {
        ::chmod(folder, 0711); // the PostgreSQL test server runs as another user below it
        ::setenv("TMPDIR", folder, 1);
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    QDir(QString::fromLocal8Bit(folder)).removeRecursively();
    return result;
}
