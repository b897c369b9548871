#include "ui/MainWindow.h"

#include "app/JobText.h"
#include "mailing/MailSendQueue.h"
#include "scheduler/DueJobs.h"
#include "store/Tables.h"
#include "ui/ConnectionDialog.h"
#include "ui/HistoryPanel.h"
#include "ui/JobEditDialog.h"
#include "ui/JobListModel.h"
#include "ui/JobListView.h"
#include "ui/PreviewWindow.h"
#include "ui/RibbonGroup.h"
#include "ui/SignInControls.h"
#include "ui/TableModel.h"
#include "ui/TestSendCommand.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGridLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

static void initIconResources() {
    Q_INIT_RESOURCE(icons);
}

namespace varnelo::ui {

namespace {

// Plain digits only: the locale's group separators, signs and a leading zero would otherwise
// pass, and the value goes to the settings file as typed, keystroke by keystroke.
class PortValidator final : public QIntValidator {
public:
    explicit PortValidator(QObject* parent) : QIntValidator(1, 65535, parent) {}
    State validate(QString& input, int& pos) const override {
        if (input.startsWith(u'0')) return Invalid;
        for (QChar c : input)
            if (c < u'0' || c > u'9') return Invalid;
        // The base class calls a too large number of five digits unfinished and lets it stand.
        if (input.size() > 5 || input.toInt() > top()) return Invalid;
        return QIntValidator::validate(input, pos);
    }
};

QToolButton* largeButton(QAction* action) {
    auto* button = new QToolButton;
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIconSize(QSize(32, 32));
    button->setAutoRaise(true);
    button->setMinimumWidth(56);
    return button;
}

QIcon themeIcon(const QString& name, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(name, QApplication::style()->standardIcon(fallback));
}

} // namespace

const QString MainWindow::kSslWarningText = u"Uyarı: SSL kapalı; parola şifrelenmeden gönderilir."_s;
const QString MainWindow::kSendFailedTitle = u"Varnelo: gönderilemedi"_s;
const QString MainWindow::kTrayHintText =
    u"Varnelo bildirim alanında çalışmaya devam ediyor; zamanlanmış gönderimler sürecek. Çıkmak için simgenin menüsünden \"Çıkış\"ı seçin."_s;
const QString MainWindow::kQuitPendingText = u"Gönderim bitince çıkılacak…"_s;

MainWindow::MainWindow(app::Shell& shell, QWidget* parent)
    : QMainWindow(parent), m_shell(shell), m_commands(shell, *this) {
    initIconResources();
    setWindowTitle(app::kProductName);
    setWindowIcon(QIcon(u":/icons/varnelo.svg"_s));

    m_newJob = makeAction(u"Yeni İş Emri"_s, 1, &app::JobCommands::newJob);
    m_editJob = makeAction(u"Düzenle"_s, 0, &app::JobCommands::editJob);
    m_copyJob = makeAction(u"Çoğalt"_s, 6, &app::JobCommands::copyJob);
    m_deleteJob = makeAction(u"Sil"_s, 2, &app::JobCommands::deleteJob);
    m_sendNow = makeAction(u"Şimdi Gönder"_s, 4, &app::JobCommands::sendNow);
    m_sendAll = makeAction(u"Tümünü Şimdi Gönder"_s, 5, &app::JobCommands::sendAllNow);
    m_testSend = new TestSendCommand(m_shell, m_commands, this);
    m_preview = new QAction(themeIcon(u"document-print-preview"_s, QStyle::SP_FileDialogContentsView),
                            u"Önizle"_s, this);
    m_preview->setObjectName(u"previewAction"_s);
    connect(m_preview, &QAction::triggered, this, &MainWindow::openPreview);
    m_chooseDatabase = new QAction(QIcon(u":/icons/3.svg"_s), u"Veritabanı Seç"_s, this);
    m_chooseDatabase->setObjectName(u"chooseDatabaseAction"_s);
    connect(m_chooseDatabase, &QAction::triggered, this, &MainWindow::chooseDatabase);
    setupShortcuts();
    m_stopSendAll = new QAction(themeIcon(u"process-stop"_s, QStyle::SP_BrowserStop), u"Durdur"_s, this);
    m_stopSendAll->setObjectName(u"stopSendAll"_s);
    m_stopSendAll->setToolTip(u"Gönderilmekte olan rapordan sonra durdur"_s);
    m_stopSendAll->setEnabled(false);
    connect(m_stopSendAll, &QAction::triggered, this, [this] {
        m_commands.stopSendAll();
        m_stopSendAll->setEnabled(false);
        m_sendAllBar->setFormat(u"%v / %m (durduruluyor)"_s);
    });
    m_commands.sendsChanged = [this] { m_actionUpdate.start(); };
    m_commands.sendAllProgress = [this](int sent, int total, const QString& jobName) {
        showSendAllProgress(sent, total, jobName);
    };

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildRibbon());
    layout->addWidget(buildGrid(), 1);
    setCentralWidget(central);

    // In the ribbon's tab row, right-aligned: over the buttons it would hide one as soon as the
    // font or the set of buttons grows.
    m_versionLabel = new QLabel(u"Versiyon: V"_s + QStringLiteral(VARNELO_VERSION));
    m_versionLabel->setObjectName(u"cxLabel1"_s);
    m_versionLabel->setContentsMargins(0, 0, 8, 0);
    QPalette palette = m_versionLabel->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Highlight));
    m_versionLabel->setPalette(palette);
    m_ribbon->setCornerWidget(m_versionLabel, Qt::TopRightCorner);

    auto* bar = new QStatusBar(this);
    bar->setObjectName(u"dxRibbonStatusBar1"_s);
    bar->setFixedHeight(23);
    bar->setSizeGripEnabled(false);
    m_statusPanel = new QLabel(bar);
    // The outcome and its reason take the window's width; a longer text is cut at the window's
    // edge, never widening it, and stands whole in the tool tip.
    m_statusPanel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(m_statusPanel, 1);
    m_sendAllBox = new QWidget(bar);
    auto* sendAllRow = new QHBoxLayout(m_sendAllBox);
    sendAllRow->setContentsMargins(0, 0, 0, 0);
    sendAllRow->setSpacing(2);
    m_sendAllBar = new QProgressBar;
    m_sendAllBar->setObjectName(u"sendAllProgress"_s);
    m_sendAllBar->setFixedSize(140, 17);
    m_sendAllBar->setFormat(u"%v / %m"_s);
    sendAllRow->addWidget(m_sendAllBar);
    auto* stopButton = new QToolButton;
    stopButton->setDefaultAction(m_stopSendAll);
    stopButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    stopButton->setIconSize(QSize(16, 16));
    stopButton->setAutoRaise(true);
    stopButton->setFixedHeight(21);
    sendAllRow->addWidget(stopButton);
    m_sendAllBox->hide();
    bar->addPermanentWidget(m_sendAllBox);
    setStatusBar(bar);
    connect(&m_shell, &app::Shell::statusTextChanged, this, &MainWindow::showStatus);
    connect(&m_shell, &app::Shell::mailFieldsLoaded, this, &MainWindow::loadMailFields);
    connect(&m_shell, &app::Shell::scheduledSendFailed, this, &MainWindow::notifySendFailed);

    // Re-evaluated once the events of a change have been handled, as an idle-time update would.
    m_actionUpdate.setSingleShot(true);
    m_actionUpdate.setInterval(0);
    connect(&m_actionUpdate, &QTimer::timeout, this, &MainWindow::updateActions);
    for (store::MemTable* table : {&m_shell.jobs(), &m_shell.history()}) {
        connect(table, &store::MemTable::reset, &m_actionUpdate, qOverload<>(&QTimer::start));
        connect(table, &store::MemTable::rowInserted, &m_actionUpdate, qOverload<>(&QTimer::start));
        connect(table, &store::MemTable::rowRemoved, &m_actionUpdate, qOverload<>(&QTimer::start));
        connect(table, &store::MemTable::currentChanged, &m_actionUpdate, qOverload<>(&QTimer::start));
    }
    updateActions();
    setupTray();
    watchAppDir();

    restoreWindowState();
}

QString MainWindow::windowStatePath() const {
    return QFileInfo(m_shell.iniPath()).absolutePath() + u"/window-state.ini"_s;
}

void MainWindow::saveWindowState() const {
    QSettings state(windowStatePath(), QSettings::IniFormat);
    state.setValue(u"MainWindow/geometry"_s, saveGeometry());
    state.setValue(u"MainWindow/trayHintShown"_s,
                   m_trayHints > 0 || state.value(u"MainWindow/trayHintShown"_s).toBool());
}

void MainWindow::restoreWindowState() {
    const QSettings state(windowStatePath(), QSettings::IniFormat);
    if (restoreGeometry(state.value(u"MainWindow/geometry"_s).toByteArray())) return;
    // First start: wide enough for every column of the job list, within the screen.
    QHeaderView* header = m_jobList->horizontalHeader();
    int columns = m_jobList->verticalHeader()->isVisible() ? m_jobList->verticalHeader()->width() : 0;
    for (int c = 0; c < header->count(); ++c)
        if (!header->isSectionHidden(c))
            columns += std::max({header->sectionSizeHint(c),
                                 static_cast<const QAbstractItemView*>(m_jobList)->sizeHintForColumn(c),
                                 header->fontMetrics().averageCharWidth() * 20});
    // The list's frame and scroll bar, and the margins around the grid's tabs.
    const int chrome = m_jobList->verticalScrollBar()->sizeHint().width() + 2 * m_jobList->frameWidth() + 32;
    const QRect screen = this->screen()->availableGeometry();
    resize(std::min(std::max(kClientWidth, columns + chrome), screen.width() * 9 / 10),
           std::min(kClientHeight, screen.height() * 8 / 10));
}

MainWindow::~MainWindow() = default;

QAction* MainWindow::makeAction(const QString& caption, int image, void (app::JobCommands::*command)()) {
    auto* action = new QAction(QIcon(u":/icons/%1.svg"_s.arg(image)), caption, this);
    connect(action, &QAction::triggered, this,
            [this, command] { m_commands.execute([&] { (m_commands.*command)(); }); });
    return action;
}

void MainWindow::setupShortcuts() {
    m_newJob->setShortcut(QKeySequence(Qt::Key_Insert));
    m_editJob->setShortcut(QKeySequence(Qt::Key_F2));
    m_sendNow->setShortcut(QKeySequence(Qt::Key_F5));
    m_quit = new QAction(u"Çıkış"_s, this);
    m_quit->setObjectName(u"quitAction"_s);
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(m_quit, &QAction::triggered, this, &MainWindow::quit);
    // Held by the window as well as by the ribbon's buttons, which the other ribbon tab hides.
    addActions({m_newJob, m_editJob, m_sendNow, m_quit});
    // Delete and Enter mean their own things in a field or the history grid: only the list
    // (and the button itself) takes them.
    m_deleteJob->setShortcut(QKeySequence(Qt::Key_Delete));
    m_deleteJob->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_editOnEnter = new QAction(this);
    m_editOnEnter->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    m_editOnEnter->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(m_editOnEnter, &QAction::triggered, m_editJob, &QAction::trigger);

    m_newJob->setToolTip(u"Yeni bir iş emri tanımla (Insert)"_s);
    m_editJob->setToolTip(u"Seçili iş emrini düzenle (F2, Enter)"_s);
    m_copyJob->setToolTip(u"Seçili iş emrinin bir kopyasını oluştur"_s);
    m_deleteJob->setToolTip(u"Seçili iş emrini sil (Delete)"_s);
    m_sendNow->setToolTip(u"Seçili iş emrinin raporunu şimdi gönder (F5)"_s);
    m_sendAll->setToolTip(u"Etkin tüm iş emirlerinin raporlarını sırayla şimdi gönder"_s);
    m_chooseDatabase->setToolTip(u"Raporların okunacağı veritabanı bağlantısını seç"_s);
    m_preview->setToolTip(u"Seçili iş emrinin raporunu göndermeden görüntüle"_s);
    m_testSend->action()->setToolTip(
        u"Seçili iş emrinin raporunu yalnızca girilen adrese deneme olarak gönder"_s);
}

void MainWindow::attachScheduler(scheduler::DueJobs& dueJobs) {
    m_dueJobs = &dueJobs;
    connect(&dueJobs, &scheduler::DueJobs::passFinished, m_jobModel, &JobListModel::refresh);
    connect(&dueJobs, &scheduler::DueJobs::passFinished, this, [this] {
        if (m_quitting) QMetaObject::invokeMethod(this, &MainWindow::quitWhenIdle, Qt::QueuedConnection);
    });
}

QWidget* MainWindow::buildRibbon() {
    m_ribbon = new QTabWidget;
    m_ribbon->setObjectName(u"ribbon"_s);
    // As high as its contents in the desktop's font, and no higher.
    m_ribbon->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_ribbon->setDocumentMode(true);

    auto* tasks = new QWidget;
    auto* tasksRow = new QHBoxLayout(tasks);
    tasksRow->setContentsMargins(2, 2, 2, 2);
    auto* jobButtons = new QHBoxLayout;
    for (QAction* a : {m_newJob, m_editJob, m_copyJob, m_deleteJob})
        jobButtons->addWidget(largeButton(a));
    tasksRow->addWidget(ribbonGroup(u"Görev Tanım"_s, jobButtons));
    auto* applyButtons = new QHBoxLayout;
    for (QAction* a : {m_sendNow, m_sendAll, m_preview, m_testSend->action()})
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
    m_port->setValidator(new PortValidator(m_port));
    m_ssl = new QCheckBox(u"SSL Güvenlik Gerektirir"_s);
    m_startTls = new QCheckBox(u"STARTTLS"_s);
    m_startTls->setToolTip(u"Bağlantı şifresiz başlar ve STARTTLS ile şifrelenir (genellikle port 587)"_s);
    fields->addWidget(new QLabel(u"Sunucu :  "_s), 0, 0);
    fields->addWidget(m_host, 0, 1, 1, 3);
    fields->addWidget(new QLabel(u"Kullanıcı : "_s), 1, 0);
    fields->addWidget(m_user, 1, 1);
    fields->addWidget(new QLabel(u"Parola :"_s), 2, 0);
    fields->addWidget(m_password, 2, 1);
    fields->addWidget(new QLabel(u"Port :       "_s), 1, 2);
    fields->addWidget(m_port, 1, 3);
    auto* tlsRow = new QHBoxLayout;
    tlsRow->addWidget(m_ssl);
    tlsRow->addWidget(m_startTls);
    fields->addLayout(tlsRow, 2, 2, 1, 2);
    m_signIn = new SignInControls(m_shell);
    fields->addWidget(m_signIn, 0, 4, 3, 1);
    // OAuth signs in with a token, never with the password.
    connect(m_signIn, &SignInControls::kindChanged, m_password, &QWidget::setDisabled);
    definitionsRow->addWidget(ribbonGroup(u"Mail Sunucusu Ayarları"_s, fields));
    auto* dbButtons = new QHBoxLayout;
    dbButtons->addWidget(largeButton(m_chooseDatabase));
    definitionsRow->addWidget(ribbonGroup(u"Veritabanı"_s, dbButtons));
    // Level with the SSL box and below the version label; the groups do not move when it shows.
    m_sslWarning = new QWidget;
    m_sslWarning->setObjectName(u"sslWarning"_s);
    auto* warningRow = new QHBoxLayout(m_sslWarning);
    warningRow->setContentsMargins(6, 0, 0, 0);
    warningRow->setSpacing(4);
    auto* warningIcon = new QLabel;
    warningIcon->setPixmap(themeIcon(u"dialog-warning"_s, QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    warningRow->addWidget(warningIcon, 0, Qt::AlignTop);
    auto* warningText = new QLabel(kSslWarningText);
    warningText->setWordWrap(true);
    warningRow->addWidget(warningText, 1);
    m_sslWarning->setFixedWidth(200);
    m_sslWarning->hide();
    auto* warningColumn = new QVBoxLayout;
    warningColumn->setContentsMargins(0, 0, 0, 24);
    warningColumn->addStretch();
    warningColumn->addWidget(m_sslWarning);
    definitionsRow->addLayout(warningColumn);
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
    // STARTTLS is a way of SSL: it means something only with SSL ticked.
    connect(m_ssl, &QCheckBox::toggled, m_startTls, &QWidget::setEnabled);
    connect(m_startTls, &QCheckBox::clicked, this, [this](bool checked) {
        m_shell.mailFields().tls = checked ? u"1"_s : u"0"_s;
        writeSetting(u"TLS"_s, m_shell.mailFields().tls);
    });
    connect(m_user, &QLineEdit::textChanged, this, &MainWindow::updateSslWarning);
    connect(m_ssl, &QCheckBox::toggled, this, &MainWindow::updateSslWarning);
    return m_ribbon;
}

QWidget* MainWindow::buildGrid() {
    m_grid = new QTabWidget;
    m_grid->setObjectName(u"grid"_s);
    const app::DateTimeText& text = m_shell.dateTimeText();

    m_jobModel = new JobListModel(m_shell, this);
    m_jobProxy = new QSortFilterProxyModel(this);
    m_jobProxy->setSourceModel(m_jobModel);
    m_jobProxy->setSortRole(TableModel::SortRole);
    m_jobProxy->setSortLocaleAware(true);
    m_jobList = new JobListView;
    m_jobList->setObjectName(u"jobList"_s);
    m_jobList->setModel(m_jobProxy);
    m_jobList->setSortingEnabled(true);
    // The table's own order until a header is clicked; a third click brings it back.
    m_jobList->horizontalHeader()->setSortIndicatorClearable(true);
    m_jobList->sortByColumn(-1, Qt::AscendingOrder);
    QHeaderView* jobHeader = m_jobList->horizontalHeader();
    jobHeader->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_jobList->setSharedColumns({JobListModel::Name, JobListModel::Recipients});
    connect(m_jobList, &QAbstractItemView::doubleClicked, m_editJob, &QAction::trigger);
    m_jobList->addActions({m_deleteJob, m_editOnEnter});
    connect(m_jobList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                store::MemTable& jobs = m_shell.jobs();
                const int row = m_jobProxy->mapToSource(current).row();
                if (current.isValid() && jobs.hasCurrentRow() && jobs.currentIndex() != row)
                    m_commands.execute([&] { jobs.moveTo(row); });
            });
    connect(&m_shell.jobs(), &store::MemTable::currentChanged, this, &MainWindow::syncCurrentRow);
    connect(m_jobModel, &QAbstractItemModel::modelReset, this, &MainWindow::syncCurrentRow);
    connect(m_jobModel, &QAbstractItemModel::rowsInserted, this, &MainWindow::syncCurrentRow);
    // The next send moves with the clock as well as with the tables.
    m_nextSendRefresh.setInterval(60 * 1000);
    connect(&m_nextSendRefresh, &QTimer::timeout, m_jobModel, &JobListModel::refresh);
    m_nextSendRefresh.start();
    m_grid->addTab(m_jobList, u"İş Emri Listesi"_s);

    m_historyModel = new TableModel(m_shell.history(),
                                    {{u"SONHAREKET"_s, 0, u"Tarih"_s},
                                     {u"RAPORADI"_s, 0, u"Rapor"_s},
                                     {u"DURUM"_s, 0, u"Sonuç"_s, true},
                                     {u"TUR"_s, 0, u"Tür"_s, true},
                                     {u"MESAJ"_s, 0, u"Mesaj"_s, true}},
                                    text, this);
    // Rows written before outcomes were recorded have no DURUM; they were delivered sends.
    m_historyModel->setValueTexts(
        u"DURUM"_s,
        {{int(app::HistoryStatus::Delivered), app::historyStatusText(app::HistoryStatus::Delivered)},
         {int(app::HistoryStatus::Failed), app::historyStatusText(app::HistoryStatus::Failed)},
         {int(app::HistoryStatus::InProgress), app::historyStatusText(app::HistoryStatus::InProgress)},
         {int(app::HistoryStatus::Unknown), app::historyStatusText(app::HistoryStatus::Unknown)},
         {int(app::HistoryStatus::GivenUp), app::historyStatusText(app::HistoryStatus::GivenUp)}},
        app::historyStatusText(app::HistoryStatus::Delivered));
    QMap<qint64, QString> kinds;
    for (const app::SendKind kind : {app::SendKind::Scheduled, app::SendKind::SendNow, app::SendKind::SendAll,
                                     app::SendKind::Command, app::SendKind::Test})
        kinds.insert(qint64(kind), app::historyKindText(kind));
    m_historyModel->setValueTexts(u"TUR"_s, kinds);
    m_historyModel->setAlertRows(u"DURUM"_s,
                                 {int(app::HistoryStatus::Failed), int(app::HistoryStatus::Unknown),
                                  int(app::HistoryStatus::GivenUp)});
    m_historyModel->setToolTipField(u"MESAJ"_s);
    m_historyModel->setEditable(true);
    m_historyModel->setErrorHandler([this](const QString& message) { m_shell.showError(message); });
    auto* history = new HistoryPanel(m_historyModel, 1);
    m_historyView = history->view();
    m_grid->addTab(history, u"Geçmiş"_s);
    return m_grid;
}

void MainWindow::syncCurrentRow() {
    const store::MemTable& jobs = m_shell.jobs();
    const int row = jobs.hasCurrentRow() ? jobs.currentIndex() : -1;
    if (row < 0 || row >= m_jobModel->rowCount() ||
        m_jobProxy->mapToSource(m_jobList->currentIndex()).row() == row)
        return;
    const int column = std::max(0, m_jobList->currentIndex().column());
    m_jobList->setCurrentIndex(m_jobProxy->mapFromSource(m_jobModel->index(row, column)));
}

void MainWindow::attachSender(mailing::MailSendQueue& sender) {
    connect(&sender, &mailing::MailSendQueue::progress, this,
            [this](const QString& job, mailing::SendStep step, qint64 bytes) {
                QString text;
                switch (step) {
                case mailing::SendStep::Report:
                    text = job + u": rapor hazırlanıyor"_s;
                    break;
                case mailing::SendStep::Export:
                    text = job + u": dışa aktarılıyor"_s;
                    break;
                case mailing::SendStep::Smtp:
                    text = job + u": SMTP, %1 gönderildi"_s.arg(bytes < 1024 ? u"%1 B"_s.arg(bytes)
                                                                             : u"%L1 KB"_s.arg(bytes / 1024));
                    break;
                }
                showStatus(text);
            });
    // What the last recorded send left stays once the sender is idle.
    connect(&sender, &mailing::MailSendQueue::busyChanged, this, [this](bool busy) {
        m_senderBusy = busy;
        if (!busy) showStatus(m_shell.statusText());
        // The outcome is handed over after this signal; a send all may go on to its next job.
        if (!busy && m_quitting)
            QMetaObject::invokeMethod(this, &MainWindow::quitWhenIdle, Qt::QueuedConnection);
    });
}

// The panel is narrow; the tool tip holds the whole text.
void MainWindow::showStatus(const QString& text) {
    if (m_quitting) return; // why the program is still there matters more now
    m_statusPanel->setText(text);
    m_statusPanel->setToolTip(text);
}

void MainWindow::showSendAllProgress(int sent, int total, const QString& jobName) {
    const bool running = m_commands.isSendingAll();
    if (!running) m_sendAllBar->setFormat(u"%v / %m"_s);
    m_sendAllBar->setRange(0, std::max(total, 1));
    m_sendAllBar->setValue(sent);
    m_sendAllBar->setToolTip(jobName);
    m_sendAllBox->setVisible(running);
    m_stopSendAll->setEnabled(running && !m_commands.isStoppingSendAll());
    updateActions();
    if (!running && m_quitting)
        QMetaObject::invokeMethod(this, &MainWindow::quitWhenIdle, Qt::QueuedConnection);
}

void MainWindow::updateSslWarning() {
    m_sslWarning->setVisible(!m_ssl->isChecked() && !m_user->text().isEmpty());
}

void MainWindow::setupTray() {
    useTray(QSystemTrayIcon::isSystemTrayAvailable());
}

void MainWindow::useTray(bool available) {
    if (!available) {
        if (m_tray) delete m_tray->contextMenu();
        delete std::exchange(m_tray, nullptr);
        return;
    }
    if (m_tray) return;
    m_tray = new QSystemTrayIcon(windowIcon(), this);
    m_tray->setToolTip(app::kProductName);
    auto* menu = new QMenu(this);
    menu->addAction(u"Göster"_s, this, &MainWindow::bringToFront);
    menu->addAction(m_sendAll);
    menu->addSeparator();
    menu->addAction(u"Çıkış"_s, this, &MainWindow::quit);
    m_tray->setContextMenu(menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) bringToFront();
    });
    m_tray->show();
}

void MainWindow::bringToFront() {
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void MainWindow::notifySendFailed(const QString& jobName, const QString& message) {
    if (m_tray) m_tray->showMessage(kSendFailedTitle, jobName + u": "_s + message, QSystemTrayIcon::Warning);
}

// varneloctl saves the tables by writing a new file and renaming it over the old one, which
// the folder's watch sees; the watches on the files see a program that writes in place.
void MainWindow::watchAppDir() {
    m_dirWatcher = new QFileSystemWatcher(this);
    QString dir = m_shell.dataDir();
    if (dir.size() > 1 && dir.endsWith(u'/')) dir.chop(1);
    m_dirWatcher->addPath(dir);
    // The settings file's folder, when it is another (the XDG config home).
    const QString settingsDir = QFileInfo(m_shell.iniPath()).absolutePath();
    if (QDir(settingsDir) != QDir(dir) && QFileInfo(settingsDir).isDir()) m_dirWatcher->addPath(settingsDir);
    m_reload.setSingleShot(true);
    m_reload.setInterval(200); // a save is a burst of events: lock, temporary file, rename
    connect(m_dirWatcher, &QFileSystemWatcher::directoryChanged, &m_reload, qOverload<>(&QTimer::start));
    connect(m_dirWatcher, &QFileSystemWatcher::fileChanged, &m_reload, qOverload<>(&QTimer::start));
    connect(&m_reload, &QTimer::timeout, this, &MainWindow::reloadChangedTables);
    watchTableFiles();
}

void MainWindow::watchTableFiles() {
    const QStringList watched = m_dirWatcher->files();
    // A file replaced by a rename is watched again here; one written in place tells by itself.
    const QString paths[] = {m_shell.dataDir() + store::kJobFileName,
                             m_shell.dataDir() + store::kHistoryFileName, m_shell.iniPath()};
    for (const QString& path : paths)
        if (!watched.contains(path) && QFileInfo::exists(path)) m_dirWatcher->addPath(path);
}

void MainWindow::reloadChangedTables() {
    // A question or a dialog may be about the current row: it must not move under them.
    if (QApplication::activeModalWidget()) {
        m_reload.start();
        return;
    }
    m_shell.reloadJobsIfChanged();
    m_shell.reloadHistoryIfChanged();
    // The settings too: `varneloctl settings set` or an editor may have changed them.
    m_commands.execute([this] { m_shell.reloadSettingsIfChanged(); });
    watchTableFiles();
}

void MainWindow::loadMailFields() {
    const app::MailFields& f = m_shell.mailFields();
    m_host->setText(f.host);
    m_user->setText(f.user);
    m_password->setText(f.pass);
    m_port->setText(f.port);
    m_ssl->setChecked(f.ssl == 1);
    m_startTls->setEnabled(f.ssl == 1);
    m_startTls->setChecked(f.tls == u"1"_s);
    m_signIn->load();
}

void MainWindow::updateActions() {
    const bool row = m_commands.hasCurrentRow();
    for (QAction* a : {m_editJob, m_deleteJob, m_preview})
        if (a->isEnabled() != row) a->setEnabled(row);
    // One send all at a time, and no single sends in between its jobs; a job under way is not
    // queued a second time.
    const bool send = row && !m_commands.isSendingAll() && !m_quitting;
    const std::pair<QAction*, bool> rules[] = {{m_sendNow, send && !m_commands.isCurrentJobSending()},
                                               {m_sendAll, send},
                                               {m_testSend->action(), send}};
    for (const auto& [action, enabled] : rules)
        if (action->isEnabled() != enabled) action->setEnabled(enabled);
}

void MainWindow::writeSetting(const QString& key, const QString& value) {
    m_commands.execute([&] { m_shell.writeSetting(u"MailSettings"_s, key, value); });
}

void MainWindow::chooseDatabase() {
    const QString current = m_shell.connectionString();
    const QString answer =
        connectionDialogRunner ? connectionDialogRunner(current) : ConnectionDialog::ask(current, this);
    m_commands.execute([&] { m_shell.chooseConnectionString(answer); });
}

PreviewWindow* MainWindow::previewWindow() const {
    return m_previewWindow;
}

// The report as the next send would prepare it, in a window of its own; nothing is mailed.
void MainWindow::openPreview() {
    m_commands.execute([&] {
        const store::Job job = store::readJob(m_shell.jobs());
        auto* preview = new PreviewWindow(mailing::reportMailFor(m_shell, job), this);
        m_previewWindow = preview;
        preview->show();
    });
}

bool MainWindow::runJobEditDialog() {
    if (editDialogRunner) return editDialogRunner();
    JobEditDialog dialog(m_shell, this);
    return dialog.exec() != QDialog::Rejected;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // With a tray the process keeps sending on schedule with no window on the screen. Without
    // one, when the session ends or once a quit was asked for, closing ends the program.
    saveWindowState();
    if (m_tray && !m_quitting && !qApp->isSavingSession()) {
        event->ignore();
        hide();
        // Once: a window that goes away without the program is no surprise after it.
        if (!QSettings(windowStatePath(), QSettings::IniFormat)
                 .value(u"MainWindow/trayHintShown"_s)
                 .toBool()) {
            ++m_trayHints;
            m_tray->showMessage(app::kProductName, kTrayHintText, QSystemTrayIcon::Information);
            saveWindowState();
        }
        return;
    }
    quit();
    event->setAccepted(m_exited);
}

void MainWindow::quit() {
    // What the edit dialog holds is dropped, as its Cancel does.
    for (JobEditDialog* dialog : findChildren<JobEditDialog*>())
        dialog->discard();
    if (!m_quitting && sendRunning()) showStatus(kQuitPendingText);
    m_quitting = true;
    updateActions(); // no new sends once the program is on its way out
    if (m_stopSendAll->isEnabled())
        m_stopSendAll->trigger();
    else
        m_commands.stopSendAll();
    // A pass ends after its send under way: one started after the exit would be cut off.
    if (m_dueJobs) {
        m_dueJobs->timer().stop();
        m_dueJobs->stop();
    }
    quitWhenIdle();
}

bool MainWindow::sendRunning() const {
    return m_senderBusy || m_commands.isSendingAll() || (m_dueJobs && m_dueJobs->isRunning());
}

void MainWindow::quitWhenIdle() {
    if (!m_quitting || m_exited || sendRunning()) return;
    // A question or an error box of the last send is the operator's to read first.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && !qobject_cast<JobEditDialog*>(modal)) {
        QTimer::singleShot(200, this, &MainWindow::quitWhenIdle);
        return;
    }
    m_exited = true;
    if (exitProgram)
        exitProgram();
    else
        // Not quit(): that closes every window first and gives up when one refuses, and with a
        // tray the process would stay, holding the scheduler's lock, with no window to show it.
        QCoreApplication::exit(0);
}

} // namespace varnelo::ui
