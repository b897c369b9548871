// The main window: a ribbon-like strip with the job commands and the SMTP fields, the job list
// and the history below it, the status bar. Closing only hides it. All behaviour lives in the
// core (app::Shell, app::JobCommands); this class binds widgets to it.
#pragma once

#include "app/JobCommands.h"
#include "app/Shell.h"

#include <QMainWindow>
#include <QTimer>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QTableView;

namespace varnelo::mailing {
class MailSendQueue;
}

namespace varnelo::ui {

class JobListView;
class TableModel;

// Maps the fonts the windows were designed with to the ones installed here; idempotent.
void installFontSubstitutions();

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

    QAction* ANewJob() const { return m_newJob; }
    QAction* AEditJob() const { return m_editJob; }
    QAction* ACopyJob() const { return m_copyJob; }
    QAction* ADeleteJob() const { return m_deleteJob; }
    QAction* Action1() const { return m_chooseDatabase; }
    QAction* Action2() const { return m_sendNow; }
    QAction* Action3() const { return m_sendAll; }

    QLineEdit* hostField() const { return m_host; }
    QLineEdit* userField() const { return m_user; }
    QLineEdit* passwordField() const { return m_password; }
    QLineEdit* portField() const { return m_port; }
    QCheckBox* sslBox() const { return m_ssl; }

    // Shows what the sender is doing in the status bar.
    void attachSender(mailing::MailSendQueue& sender);

    // Fills the SMTP fields from the shell after start-up; this is not an operator change.
    void loadMailFields();
    // The enable rules, evaluated after the events of each change of the tables.
    void updateActions();

    // How the job edit dialog and the connection dialog are shown; tests replace them.
    std::function<bool()> editDialogRunner;
    std::function<QString(const QString& current)> connectionDialogRunner;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool runJobEditDialog() override;
    QWidget* buildRibbon();
    QWidget* buildGrid();
    QAction* makeAction(const QString& caption, int image, void (app::JobCommands::*command)());
    void writeSetting(const QString& key, const QString& value);
    void chooseDatabase();
    void syncCurrentRow();

    app::Shell& m_shell;
    app::JobCommands m_commands;
    QTabWidget* m_ribbon = nullptr;
    QTabWidget* m_grid = nullptr;
    JobListView* m_jobList = nullptr;
    QTableView* m_historyView = nullptr;
    TableModel* m_jobModel = nullptr;
    TableModel* m_historyModel = nullptr;
    QLabel* m_versionLabel = nullptr;
    QLabel* m_statusPanel = nullptr;
    QAction* m_newJob = nullptr;
    QAction* m_editJob = nullptr;
    QAction* m_copyJob = nullptr;
    QAction* m_deleteJob = nullptr;
    QAction* m_sendNow = nullptr;
    QAction* m_sendAll = nullptr;
    QAction* m_chooseDatabase = nullptr;
    QLineEdit* m_host = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_port = nullptr;
    QCheckBox* m_ssl = nullptr;
    QTimer m_actionUpdate;
};

} // namespace varnelo::ui
