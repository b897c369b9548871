// The desktop program: single-instance guard, the main window, the scheduler, the message loop.
#include "app/Folders.h"
#include "app/Log.h"
#include "app/RuntimeDir.h"
#include "common/Error.h"
#include "common/RunFolders.h"
#include "common/StopSignals.h"
#include "mailing/MailSendQueue.h"
#include "report/job/TempFolder.h"
#include "scheduler/DueJobs.h"
#include "store/Tables.h"
#include "ui/CommandLine.h"
#include "ui/MainWindow.h"
#include "ui/MessageBoxPrompter.h"
#include "ui/SingleInstance.h"
#include "ui/Translations.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QSocketNotifier>

using namespace Qt::StringLiterals;

int main(int argc, char** argv) {
    {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        QTextStream out(stdout);
        if (const std::optional<int> code = varnelo::ui::answerHelpOrVersion(arguments, out)) return *code;
    }
    varnelo::app::ensureRuntimeDir();
    QApplication app(argc, argv);
    varnelo::app::Folders folders;
    {
        QTextStream err(stderr);
        QString dirOption;
        if (const std::optional<int> code =
                varnelo::ui::parseCommandLine(QCoreApplication::arguments(), dirOption, err))
            return *code;
        try {
            folders = varnelo::app::resolveFolders(dirOption, QCoreApplication::applicationDirPath());
        } catch (const varnelo::Error& e) {
            err << "varnelo: " << e.message() << '\n';
            return 1;
        }
    }
    // Taken before the window or the tables are set up and held for the life of the process.
    varnelo::ui::SingleInstance instance;
    const bool first = instance.acquire();
    varnelo::ui::installQtTranslation();
    if (!first) {
        // The running program shows its window; only one that does not answer gets the old box.
        if (const std::optional<QString> runningOn = instance.askRunningToShow()) {
            // One window per user: a start for another folder must not pass for one that opened it.
            if (!runningOn->isEmpty() && QDir(*runningOn) != QDir(folders.dataDir)) {
                QTextStream(stderr) << "varnelo: Varnelo already runs on "
                                    << QDir::toNativeSeparators(*runningOn)
                                    << "; its window was brought to the front.\n";
                return 1;
            }
            return 0;
        }
        QString text = varnelo::ui::SingleInstance::alreadyRunningText();
        text.replace(QChar(13), QChar(10)); // a carriage return alone does not break a Qt label
        QMessageBox box(QMessageBox::NoIcon, varnelo::app::kProductName, text, QMessageBox::Ok);
        box.exec();
        return 0;
    }
    QApplication::setApplicationName(varnelo::app::kProductName);
    QApplication::setQuitOnLastWindowClosed(false);

    varnelo::app::installLogFile(varnelo::app::defaultLogFilePath());
    qCInfo(varnelo::app::lcStore).noquote() << u"Settings %1, tables in %2 (%3)"_s.arg(
        folders.settingsFile, folders.dataDir, varnelo::app::folderRuleText(folders.rule));
    varnelo::ui::MessageBoxPrompter prompter;
    try {
        varnelo::app::createFolders(folders);
    } catch (const varnelo::Error& e) {
        prompter.showError(e.message());
        return 1;
    }
    varnelo::app::Shell shell(folders, prompter);
    {
        QString temp;
        try {
            temp = varnelo::report::privateTempFolder();
        } catch (const varnelo::Error&) {
            // Not our folder: left alone; the sends say why.
        }
        varnelo::removeRunLeftovers({folders.dataDir + varnelo::store::kJobFileName,
                                     folders.dataDir + varnelo::store::kHistoryFileName,
                                     folders.settingsFile},
                                    temp);
    }
    // Sends run on a worker thread, one at a time, so the window stays responsive.
    varnelo::mailing::MailSendQueue sender(shell);
    sender.install();
    varnelo::ui::MainWindow window(shell);
    window.attachSender(sender);
    QApplication::setWindowIcon(window.windowIcon()); // the dialogs and the message boxes too
    prompter.setParent(&window);
    try {
        instance.listen([&window] { window.bringToFront(); }, folders.dataDir);
    } catch (const varnelo::Error& e) {
        qWarning().noquote() << e.message(); // later starts get the box; this one runs on
    }
    // The timer runs from the creation of the window; its first pass comes two minutes later.
    varnelo::scheduler::DueJobs dueJobs(
        shell, [&shell](const varnelo::store::Job& job, varnelo::app::SendDone done) {
            shell.sendJob(job, std::move(done));
        });
    window.attachScheduler(dueJobs);
    // While this program runs, varneloctl run-due leaves the folder's slots to it.
    dueJobs.holdSchedulerLock(shell.dataDir());
    shell.startUp();
    // SIGTERM and SIGINT (logout, systemctl stop, Ctrl+C) end the program as its quit does, once
    // the send under way has finished and is recorded: no new send starts meanwhile.
    varnelo::StopSignals::install();
    QSocketNotifier stopNotifier(varnelo::StopSignals::fd(), QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
        stopNotifier.setEnabled(false);
        qCInfo(varnelo::app::lcScheduler).noquote()
            << "Stopped by" << varnelo::StopSignals::name(varnelo::StopSignals::received())
            << "; ending after the send under way";
        dueJobs.timer().stop();
        dueJobs.stop();
        window.quit(); // stops "Tümünü Şimdi Gönder" after its send under way too
        // exit(), not quit(): quit() gives up when a window refuses to close, as the tray's does.
        auto quitWhenIdle = [&] {
            if (!dueJobs.isRunning() && !sender.isBusy()) QCoreApplication::exit(0);
        };
        QObject::connect(&dueJobs, &varnelo::scheduler::DueJobs::passFinished, &app, quitWhenIdle);
        QObject::connect(&sender, &varnelo::mailing::MailSendQueue::busyChanged, &app, quitWhenIdle);
        quitWhenIdle();
    });
    window.show();
    const int code = app.exec();
    instance.stopListening();
    return code;
}
