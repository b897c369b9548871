#include "ui/MainWindow.h"

#include "mailing/MailSendQueue.h"
#include "ui/ConnectionDialog.h"
#include "ui/JobEditDialog.h"
#include "ui/JobListView.h"
#include "ui/TableModel.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

static void initIconResources() {
    Q_INIT_RESOURCE(icons);
}

namespace varnelo::ui {

namespace {

// A ribbon group: its controls side by side, its caption under them, a line on its right.
QFrame* ribbonGroup(const QString& caption, QLayout* content) {
    auto* frame = new QFrame;
    frame->setFrameStyle(QFrame::NoFrame);
    frame->setObjectName(u"ribbonGroup"_s);
    frame->setStyleSheet(u"QFrame#ribbonGroup { border-right: 1px solid #c5d2e3; }"_s);
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(4, 2, 6, 0);
    box->setSpacing(0);
    box->addLayout(content);
    box->addStretch();
    auto* label = new QLabel(caption);
    label->setAlignment(Qt::AlignHCenter);
    label->setStyleSheet(u"color: #3e5f8a;"_s);
    box->addWidget(label);
    return frame;
}

QToolButton* largeButton(QAction* action) {
    auto* button = new QToolButton;
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIconSize(QSize(32, 32));
    button->setAutoRaise(true);
    button->setMinimumWidth(56);
    return button;
}

} // namespace

void installFontSubstitutions() {
    // The windows were laid out for Tahoma; Liberation Sans is the closest metric match we ship.
    static const bool done = [] {
        QFont::insertSubstitutions(u"Tahoma"_s, {u"Liberation Sans"_s, u"DejaVu Sans"_s});
        return true;
    }();
    Q_UNUSED(done);
}

MainWindow::MainWindow(app::Shell& shell, QWidget* parent)
    : QMainWindow(parent), m_shell(shell), m_commands(shell, *this) {
    initIconResources();
    installFontSubstitutions();
    setWindowTitle(app::kProductName);
    setFont(QFont(u"Tahoma"_s, 8));

    m_newJob = makeAction(u"Yeni İş Emri"_s, 1, &app::JobCommands::ANewJob);
    m_editJob = makeAction(u"Düzenle"_s, 0, &app::JobCommands::AEditJob);
    m_copyJob = makeAction(u"Çoğalt"_s, 6, &app::JobCommands::ACopyJob);
    m_deleteJob = makeAction(u"Sil"_s, 2, &app::JobCommands::ADeleteJob);
    m_sendNow = makeAction(u"Şimdi Gönder"_s, 4, &app::JobCommands::Action2);
    m_sendAll = makeAction(u"Tümünü Şimdi Gönder"_s, 5, &app::JobCommands::Action3);
    m_chooseDatabase = new QAction(QIcon(u":/icons/3.svg"_s), u"Veritabanı Seç"_s, this);
    m_chooseDatabase->setObjectName(u"Action1"_s);
    connect(m_chooseDatabase, &QAction::triggered, this, &MainWindow::chooseDatabase);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildRibbon());
    layout->addWidget(buildGrid(), 1);
    setCentralWidget(central);

    // Placed over the right-hand part of the ribbon.
    m_versionLabel = new QLabel(u"Versiyon: V1.49"_s, central);
    m_versionLabel->setObjectName(u"cxLabel1"_s);
    m_versionLabel->setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = m_versionLabel->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Highlight));
    m_versionLabel->setPalette(palette);
    m_versionLabel->adjustSize();
    m_versionLabel->move(541, 32);
    m_versionLabel->raise();

    auto* bar = new QStatusBar(this);
    bar->setObjectName(u"dxRibbonStatusBar1"_s);
    bar->setFixedHeight(23);
    bar->setSizeGripEnabled(false);
    m_statusPanel = new QLabel(bar);
    m_statusPanel->setFixedWidth(250);
    bar->addWidget(m_statusPanel);
    setStatusBar(bar);
    connect(&m_shell, &app::Shell::statusTextChanged, m_statusPanel, &QLabel::setText);
    connect(&m_shell, &app::Shell::mailFieldsLoaded, this, &MainWindow::loadMailFields);

    // Re-evaluated once the events of a change have been handled, as an idle-time update would.
    m_actionUpdate.setSingleShot(true);
    m_actionUpdate.setInterval(0);
    connect(&m_actionUpdate, &QTimer::timeout, this, &MainWindow::updateActions);
    for (store::MemTable* table : {&m_shell.TRec(), &m_shell.TEvents()}) {
        connect(table, &store::MemTable::reset, &m_actionUpdate, qOverload<>(&QTimer::start));
        connect(table, &store::MemTable::rowInserted, &m_actionUpdate, qOverload<>(&QTimer::start));
        connect(table, &store::MemTable::rowRemoved, &m_actionUpdate, qOverload<>(&QTimer::start));
        connect(table, &store::MemTable::currentChanged, &m_actionUpdate, qOverload<>(&QTimer::start));
    }
    updateActions();

    resize(kClientWidth, kClientHeight);
    move(251, 106);
}

MainWindow::~MainWindow() = default;

QAction* MainWindow::makeAction(const QString& caption, int image, void (app::JobCommands::*command)()) {
    auto* action = new QAction(QIcon(u":/icons/%1.svg"_s.arg(image)), caption, this);
    connect(action, &QAction::triggered, this,
            [this, command] { m_commands.execute([&] { (m_commands.*command)(); }); });
    return action;
}

QWidget* MainWindow::buildRibbon() {
    m_ribbon = new QTabWidget;
    m_ribbon->setObjectName(u"ribbon"_s);
    m_ribbon->setFixedHeight(122);
    m_ribbon->setDocumentMode(true);

    auto* tasks = new QWidget;
    auto* tasksRow = new QHBoxLayout(tasks);
    tasksRow->setContentsMargins(2, 2, 2, 2);
    auto* jobButtons = new QHBoxLayout;
    for (QAction* a : {m_newJob, m_editJob, m_copyJob, m_deleteJob})
        jobButtons->addWidget(largeButton(a));
    tasksRow->addWidget(ribbonGroup(u"Görev Tanım"_s, jobButtons));
    auto* applyButtons = new QHBoxLayout;
    for (QAction* a : {m_sendNow, m_sendAll})
        applyButtons->addWidget(largeButton(a));
    tasksRow->addWidget(ribbonGroup(u"Uygula"_s, applyButtons));
    tasksRow->addStretch();
    m_ribbon->addTab(tasks, u"Görevler"_s);

    auto* definitions = new QWidget;
    auto* definitionsRow = new QHBoxLayout(definitions);
    definitionsRow->setContentsMargins(2, 2, 2, 2);
    auto* fields = new QGridLayout;
    fields->setHorizontalSpacing(6);
    fields->setVerticalSpacing(3);
    m_host = new QLineEdit;
    m_host->setFixedWidth(297 - 60);
    m_user = new QLineEdit;
    m_user->setFixedWidth(150 - 60);
    m_password = new QLineEdit;
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setFixedWidth(150 - 60);
    m_port = new QLineEdit;
    m_port->setFixedWidth(60);
    m_ssl = new QCheckBox(u"SSL Güvenlik Gerektirir"_s);
    fields->addWidget(new QLabel(u"Sunucu :  "_s), 0, 0);
    fields->addWidget(m_host, 0, 1, 1, 3);
    fields->addWidget(new QLabel(u"Kullanıcı : "_s), 1, 0);
    fields->addWidget(m_user, 1, 1);
    fields->addWidget(new QLabel(u"Parola :"_s), 2, 0);
    fields->addWidget(m_password, 2, 1);
    fields->addWidget(new QLabel(u"Port :       "_s), 1, 2);
    fields->addWidget(m_port, 1, 3);
    fields->addWidget(m_ssl, 2, 2, 1, 2);
    definitionsRow->addWidget(ribbonGroup(u"Mail Sunucusu Ayarları"_s, fields));
    auto* dbButtons = new QHBoxLayout;
    dbButtons->addWidget(largeButton(m_chooseDatabase));
    definitionsRow->addWidget(ribbonGroup(u"Veritabanı"_s, dbButtons));
    definitionsRow->addStretch();
    m_ribbon->addTab(definitions, u"Tanımlar"_s);

    // Each keystroke of the operator writes its key; filling the fields at start does not.
    auto bind = [this](QLineEdit* edit, QString key, QString app::MailFields::*member) {
        connect(edit, &QLineEdit::textEdited, this, [this, key, member](const QString& text) {
            m_shell.mailFields().*member = text;
            writeSetting(key, text);
        });
    };
    bind(m_host, u"Host"_s, &app::MailFields::host);
    bind(m_user, u"User"_s, &app::MailFields::user);
    bind(m_password, u"Pass"_s, &app::MailFields::pass);
    bind(m_port, u"Port"_s, &app::MailFields::port);
    connect(m_ssl, &QCheckBox::clicked, this, [this](bool checked) {
        m_shell.mailFields().ssl = checked ? 1 : 0;
        writeSetting(u"SSL"_s, checked ? u"1"_s : u"0"_s);
    });
    return m_ribbon;
}

QWidget* MainWindow::buildGrid() {
    m_grid = new QTabWidget;
    m_grid->setObjectName(u"grid"_s);
    const app::DateTimeText& text = m_shell.dateTimeText();

    m_jobModel = new TableModel(m_shell.TRec(),
                                {{u"TANIM"_s, 131},
                                 {u"ZAMAN"_s, 90},
                                 {u"BASLANGIC"_s, 61},
                                 {u"BITIS"_s, 57},
                                 {u"SAAT1"_s, 45},
                                 {u"SAAT2"_s, 46},
                                 {u"SAAT3"_s, 52},
                                 {u"AKTIF_PASIF"_s, 35}},
                                text, this);
    m_jobModel->setValueTexts(u"ZAMAN"_s, {{0, u"Günlük"_s}, {1, u"Aylık"_s}});
    m_jobModel->setStrikeOutField(u"AKTIF_PASIF"_s);
    m_jobList = new JobListView;
    m_jobList->setObjectName(u"jobList"_s);
    m_jobList->setModel(m_jobModel);
    for (int c = 0; c < m_jobModel->columns().size(); ++c)
        m_jobList->setColumnWidth(c, m_jobModel->columns().at(c).width);
    connect(m_jobList, &QAbstractItemView::doubleClicked, m_editJob, &QAction::trigger);
    connect(m_jobList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                store::MemTable& jobs = m_shell.TRec();
                if (current.isValid() && jobs.hasCurrentRow() && jobs.currentIndex() != current.row())
                    m_commands.execute([&] { jobs.moveTo(current.row()); });
            });
    connect(&m_shell.TRec(), &store::MemTable::currentChanged, this, &MainWindow::syncCurrentRow);
    connect(m_jobModel, &QAbstractItemModel::modelReset, this, &MainWindow::syncCurrentRow);
    connect(m_jobModel, &QAbstractItemModel::rowsInserted, this, &MainWindow::syncCurrentRow);
    m_grid->addTab(m_jobList, u"İş Emri Listesi"_s);

    m_historyModel =
        new TableModel(m_shell.TEvents(), {{u"SONHAREKET"_s, 136}, {u"RAPORADI"_s, 251}}, text, this);
    m_historyModel->setEditable(true);
    m_historyModel->setErrorHandler([this](const QString& message) { m_shell.showError(message); });
    m_historyView = new QTableView;
    m_historyView->setObjectName(u"historyView"_s);
    m_historyView->setModel(m_historyModel);
    m_historyView->verticalHeader()->hide();
    m_historyView->verticalHeader()->setDefaultSectionSize(20);
    m_historyView->setColumnWidth(0, 136);
    m_historyView->setColumnWidth(1, 251);
    m_grid->addTab(m_historyView, u"Geçmiş"_s);
    return m_grid;
}

void MainWindow::syncCurrentRow() {
    const store::MemTable& jobs = m_shell.TRec();
    const int row = jobs.hasCurrentRow() ? jobs.currentIndex() : -1;
    if (row < 0 || row >= m_jobModel->rowCount() || m_jobList->currentIndex().row() == row) return;
    m_jobList->setCurrentIndex(m_jobModel->index(row, std::max(0, m_jobList->currentIndex().column())));
}

void MainWindow::attachSender(mailing::MailSendQueue& sender) {
    connect(&sender, &mailing::MailSendQueue::progress, this,
            [this](const QString& job, mailing::SendStep step, qint64 bytes) {
                switch (step) {
                case mailing::SendStep::Report:
                    m_statusPanel->setText(job + u": rapor hazırlanıyor"_s);
                    break;
                case mailing::SendStep::Export:
                    m_statusPanel->setText(job + u": dışa aktarılıyor"_s);
                    break;
                case mailing::SendStep::Smtp:
                    m_statusPanel->setText(job + u": gönderiliyor (%1 KB)"_s.arg(bytes / 1024));
                    break;
                }
            });
}

void MainWindow::loadMailFields() {
    const app::MailFields& f = m_shell.mailFields();
    m_host->setText(f.host);
    m_user->setText(f.user);
    m_password->setText(f.pass);
    m_port->setText(f.port);
    m_ssl->setChecked(f.ssl == 1);
}

void MainWindow::updateActions() {
    const bool row = m_commands.hasCurrentRow();
    for (QAction* a : {m_editJob, m_deleteJob, m_sendNow, m_sendAll})
        if (a->isEnabled() != row) a->setEnabled(row);
}

void MainWindow::writeSetting(const QString& key, const QString& value) {
    m_commands.execute([&] { m_shell.WriteStringToIni(u"MailSettings"_s, key, value); });
}

void MainWindow::chooseDatabase() {
    const QString current = m_shell.connectionString();
    const QString answer =
        connectionDialogRunner ? connectionDialogRunner(current) : ConnectionDialog::ask(current, this);
    m_commands.execute([&] { m_shell.chooseConnectionString(answer); });
}

bool MainWindow::runJobEditDialog() {
    if (editDialogRunner) return editDialogRunner();
    JobEditDialog dialog(m_shell, this);
    return dialog.exec() != QDialog::Rejected;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The process keeps sending on schedule with no window on the screen.
    event->ignore();
    hide();
}

} // namespace varnelo::ui
