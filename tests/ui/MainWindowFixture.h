// The main window over a core in a temporary folder, with a recording prompter, a fixed clock
// and a send function the tests choose.
#pragma once

#include "support/Recorder.h"
#include "support/TempDir.h"
#include "ui/MainWindow.h"

#include <gtest/gtest.h>
#include <QTest>

namespace varnelo::test {

using namespace Qt::StringLiterals;
using varnelo::store::MemTable;

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    app::Shell::Options shellOptions() {
        app::Shell::Options options;
        options.keyPath = dir.file(u"secret.key"_s);
        options.clock = &clock;
        options.dateTimeText = app::DateTimeText::turkish();
        return options;
    }

    void start() {
        window.reset();
        shell = std::make_unique<app::Shell>(dir.path(), prompter, shellOptions());
        shell->setSendJob([this](const store::Job& t, app::SendDone done) {
            sent << t.name;
            if (sendJob)
                sendJob(t, std::move(done));
            else
                done(app::SendOutcome{true, u"250 Ok"_s, {}, 1});
        });
        window = std::make_unique<ui::MainWindow>(*shell);
        window->exitProgram = [this] { ++exits; };
        window->editDialogRunner = [this] {
            if (onEdit) onEdit(shell->jobs());
            return editResult;
        };
        shell->startUp();
        window->show();
    }

    void addJob(const QString& name, QVariant active = true) {
        onEdit = [name, active](MemTable& t) {
            t.field(u"TANIM").setString(name);
            t.field(u"AKTIF_PASIF").setValue(active);
        };
        window->newJobAction()->trigger();
        onEdit = nullptr;
        idle();
    }

    // The enable rules are evaluated when the event loop is about to wait.
    static void idle() { QTest::qWait(5); }

    test::TempDir dir;
    test::FixedClock clock;
    test::RecordingPrompter prompter;
    std::unique_ptr<app::Shell> shell;
    std::unique_ptr<ui::MainWindow> window;
    std::function<void(MemTable&)> onEdit;
    bool editResult = true;
    QStringList sent;
    int exits = 0; // times the window ended the program
    // How a send ends; unset: delivered at once.
    std::function<void(const store::Job&, app::SendDone)> sendJob;
};

} // namespace varnelo::test
