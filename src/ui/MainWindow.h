// The main window: a ribbon-like strip with the job commands and the SMTP fields, the job list
// and the history below it, the status bar with the progress of sends, a tray icon where the
// desktop has a tray. Closing hides it to the tray, or ends the program where there is none. All behaviour
// lives in the core (app::Shell, app::JobCommands); this class binds widgets to it.
#pragma once

#include "app/JobCommands.h"
#include "app/Shell.h"
#include "ui/JobListModel.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

class QAction;
class QCheckBox;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QProgressBar;
class QSortFilterProxyModel;
class QSystemTrayIcon;
class QTabWidget;
class QTableView;

namespace varnelo::mailing {
class MailSendQueue;
}
namespace varnelo::scheduler {
class DueJobs;
}

namespace varnelo::ui {

class JobListView;
class PreviewWindow;
class SignInControls;
class TableModel;
class TestSendCommand;

class MainWindow : public QMainWindow, private app::JobEditHost {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 777;
    static constexpr int kClientHeight = 467;

    explicit MainWindow(app::Shell& shell, QWidget* parent = nullptr);
    ~MainWindow() override;

    QLabel* versionLabel() const { return m_versionLabel; }
    QLabel* statusPanel() const { return m_statusPanel; }
    QTabWidget* ribbon() const { return m_ribbon; }
    QTabWidget* grid() const { return m_grid; }
    JobListView* jobList() const { return m_jobList; }
    QTableView* historyView() const { return m_historyView; }
    TableModel* jobModel() const { return m_jobModel; }
    app::JobCommands& commands() { return m_commands; }

    QAction* newJobAction() const { return m_newJob; }
    QAction* editJobAction() const { return m_editJob; }
    QAction* copyJobAction() const { return m_copyJob; }
    QAction* deleteJobAction() const { return m_deleteJob; }
    QAction* chooseDatabaseAction() const { return m_chooseDatabase; }
    QAction* sendNowAction() const { return m_sendNow; }
    QAction* sendAllAction() const { return m_sendAll; }
    TestSendCommand* testSend() const { return m_testSend; }
    QAction* previewAction() const { return m_preview; }
    // The preview opened last, while it is open.
    PreviewWindow* previewWindow() const;
    QAction* quitAction() const { return m_quit; }

    QLineEdit* hostField() const { return m_host; }
    QLineEdit* userField() const { return m_user; }
    QLineEdit* passwordField() const { return m_password; }
    QLineEdit* portField() const { return m_port; }
    QCheckBox* sslBox() const { return m_ssl; }
    QCheckBox* startTlsBox() const { return m_startTls; }
    // Shown while SSL is off and a user name is set: the password would cross the wire in clear.
    QWidget* sslWarning() const { return m_sslWarning; }
    // Sign-in kind, OAuth settings and "Bağlantıyı Sına".
    SignInControls* signInControls() const { return m_signIn; }

    // A send all's progress in the status bar and the action that stops it after the current job.
    QProgressBar* sendAllProgressBar() const { return m_sendAllBar; }
    QAction* stopSendAllAction() const { return m_stopSendAll; }
    // nullptr when the desktop has no system tray.
    QSystemTrayIcon* trayIcon() const { return m_tray; }

    static const QString kSslWarningText;
    static const QString kSendFailedTitle;
    static const QString kQuitPendingText;
    static const QString kTrayHintText;

    // Shows what the sender is doing in the status bar.
    void attachSender(mailing::MailSendQueue& sender);
    // The next sends are worked out again after each pass.
    void attachScheduler(scheduler::DueJobs& dueJobs);
    // A desktop notification through the tray icon; nothing without a tray.
    void notifySendFailed(const QString& jobName, const QString& message);
    // Shows the window again (it may have been hidden by closing it) and raises it.
    void bringToFront();
    // Ends the program once the send under way has ended: a send all stops after its current
    // job, a send is never cut off. An open job edit dialog is cancelled.
    void quit();
    bool isQuitting() const { return m_quitting; }
    // Makes or removes the tray icon; at start the desktop says whether it has a tray.
    void useTray(bool available);

    // Fills the SMTP fields from the shell after start-up; this is not an operator change.
    void loadMailFields();
    // The enable rules, evaluated after the events of each change of the tables.
    void updateActions();

    // How the job edit dialog and the connection dialog are shown; tests replace them.
    std::function<bool()> editDialogRunner;
    std::function<QString(const QString& current)> connectionDialogRunner;
    // How the program ends once it may; unset: the application's event loop is left.
    std::function<void()> exitProgram;
    // Where the window's size and place are kept between starts: beside the settings file, in
    // a file of its own (the Windows program's settings file knows nothing of them).
    QString windowStatePath() const;
    int trayHintsShown() const { return m_trayHints; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool runJobEditDialog() override;
    QWidget* buildRibbon();
    QWidget* buildGrid();
    void setupShortcuts();
    QAction* makeAction(const QString& caption, int image, void (app::JobCommands::*command)());
    void writeSetting(const QString& key, const QString& value);
    void chooseDatabase();
    void openPreview();
    void syncCurrentRow();
    void updateSslWarning();
    void showSendAllProgress(int sent, int total, const QString& jobName);
    void showStatus(const QString& text);
    void setupTray();
    bool sendRunning() const;
    void quitWhenIdle();
    void watchAppDir();
    void watchTableFiles();
    void reloadChangedTables();

    app::Shell& m_shell;
    app::JobCommands m_commands;
    QTabWidget* m_ribbon = nullptr;
    QTabWidget* m_grid = nullptr;
    JobListView* m_jobList = nullptr;
    QTableView* m_historyView = nullptr;
    JobListModel* m_jobModel = nullptr;
    QSortFilterProxyModel* m_jobProxy = nullptr;
    TableModel* m_historyModel = nullptr;
    QLabel* m_versionLabel = nullptr;
    QLabel* m_statusPanel = nullptr;
    QAction* m_newJob = nullptr;
    QAction* m_editJob = nullptr;
    QAction* m_copyJob = nullptr;
    QAction* m_deleteJob = nullptr;
    QAction* m_sendNow = nullptr;
    QAction* m_sendAll = nullptr;
    TestSendCommand* m_testSend = nullptr;
    QAction* m_preview = nullptr;
    QPointer<PreviewWindow> m_previewWindow;
    QAction* m_chooseDatabase = nullptr;
    QAction* m_quit = nullptr;
    QAction* m_editOnEnter = nullptr;
    QLineEdit* m_host = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_port = nullptr;
    QCheckBox* m_ssl = nullptr;
    int m_trayHints = 0;
    void saveWindowState() const;
    void restoreWindowState();
    QCheckBox* m_startTls = nullptr; // [MailSettings] TLS: with SSL, STARTTLS on the plain port
    QWidget* m_sslWarning = nullptr;
    SignInControls* m_signIn = nullptr;
    QWidget* m_sendAllBox = nullptr;
    QProgressBar* m_sendAllBar = nullptr;
    QAction* m_stopSendAll = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    bool m_senderBusy = false;
    bool m_quitting = false;
    scheduler::DueJobs* m_dueJobs = nullptr; // the scheduler, once attached
    bool m_exited = false;
    QFileSystemWatcher* m_dirWatcher = nullptr;
    QTimer m_reload;
    QTimer m_actionUpdate;
    QTimer m_nextSendRefresh;
};

} // namespace varnelo::ui
