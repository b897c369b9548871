// The main window's shell and the single-instance guard, offscreen.
#include "support/Recorder.h"
#include "support/TempDir.h"
#include "ui/MainWindow.h"
#include "ui/SingleInstance.h"

#include <QCloseEvent>
#include <QLabel>
#include <QStatusBar>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace varnelo;

TEST(MainWindow, ShellLooksAsDescribed) {
    test::TempDir dir;
    test::RecordingPrompter prompter;
    app::Shell shell(dir.path(), prompter);
    ui::MainWindow window(shell);
    window.show();
    EXPECT_EQ(window.windowTitle(), u"Varnelo"_s);
    EXPECT_EQ(window.size(), QSize(777, 467));
    EXPECT_EQ(window.versionLabel()->text(), u"Versiyon: V1.49"_s);
    EXPECT_EQ(window.versionLabel()->pos(), QPoint(541, 32));
    EXPECT_EQ(window.statusBar()->height(), 23);
    EXPECT_EQ(window.statusPanel()->width(), 250);
    EXPECT_EQ(window.statusPanel()->text(), QString());
}

TEST(MainWindow, CloseOnlyHides) {
    test::TempDir dir;
    test::RecordingPrompter prompter;
    app::Shell shell(dir.path(), prompter);
    ui::MainWindow window(shell);
    window.show();
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.isVisible());
}

TEST(MainWindow, RecordedSendShowsInStatusBar) {
    test::TempDir dir;
    test::RecordingPrompter prompter;
    test::FixedClock clock;
    app::Shell::Options options;
    options.clock = &clock;
    options.dateTimeText = app::DateTimeText::turkish();
    app::Shell shell(dir.path(), prompter, options);
    ui::MainWindow window(shell);
    shell.FormCreate();
    shell.TRec().Append();
    shell.TRec().FieldByName(u"TANIM").setString(u"Günlük Satış"_s);
    shell.TRec().Post();
    shell.AppendSendHistory(shell.TRec());
    EXPECT_EQ(window.statusPanel()->text(), u"Günlük Satış - 13.12.2026 08:32:05"_s);
}

TEST(SingleInstance, SecondInstanceIsRefusedUntilTheFirstEnds) {
    test::TempDir dir;
    auto first = std::make_unique<ui::SingleInstance>(dir.path());
    ASSERT_TRUE(first->acquire());
    ui::SingleInstance second(dir.path());
    EXPECT_FALSE(second.acquire());
    first.reset();
    EXPECT_TRUE(second.acquire());
    EXPECT_EQ(ui::SingleInstance::alreadyRunningText(),
              u"Program Zaten Açık!\rÖnce Görev Yöneticisinden Programı Kapatınız."_s);
}
