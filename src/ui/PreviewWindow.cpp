#include "ui/PreviewWindow.h"

#include "common/Error.h"
#include "report/drawing/Renderer.h"

#include <algorithm>
#include <cmath>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPromise>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QThreadPool>
#include <QToolBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace varnelo::ui {

namespace {

constexpr int kZoomSteps[] = {10, 25, 50, 75, 100, 125, 150, 200, 300, 400};
constexpr int kPageMargin = 8; // around the page inside the scroll area

QIcon themeIcon(const QString& name, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(name, QApplication::style()->standardIcon(fallback));
}

} // namespace

const QString PreviewWindow::kPreparingText = u"Rapor hazırlanıyor…"_s;
const QString PreviewWindow::kNoPagesText = u"Gösterilecek sayfa yok."_s;
const QString PreviewWindow::kErrorsHeader = u"Aşağıdaki hata(lar) oluştu:"_s;

PreviewWindow::PreviewWindow(mailing::ReportMail mail, QWidget* parent) : QMainWindow(parent) {
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(u"previewWindow"_s);
    setWindowTitle(u"Önizle: "_s + mail.jobName);

    auto action = [this](const QString& text, const QIcon& icon, QList<QKeySequence> keys, auto slot) {
        auto* a = new QAction(icon, text, this);
        a->setShortcuts(keys);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    m_first = action(u"İlk sayfa"_s, themeIcon(u"go-first"_s, QStyle::SP_MediaSkipBackward),
                     {Qt::Key_Home, Qt::CTRL | Qt::Key_Home}, [this] { showPage(0); });
    m_previous = action(u"Önceki sayfa"_s, themeIcon(u"go-previous"_s, QStyle::SP_ArrowBack),
                        {Qt::Key_PageUp}, [this] { showPage(m_page - 1); });
    m_next = action(u"Sonraki sayfa"_s, themeIcon(u"go-next"_s, QStyle::SP_ArrowForward), {Qt::Key_PageDown},
                    [this] { showPage(m_page + 1); });
    m_last = action(u"Son sayfa"_s, themeIcon(u"go-last"_s, QStyle::SP_MediaSkipForward),
                    {Qt::Key_End, Qt::CTRL | Qt::Key_End}, [this] { showPage(pageCount() - 1); });
    m_zoomIn = action(u"Yakınlaştır"_s, QIcon::fromTheme(u"zoom-in"_s),
                      {QKeySequence::ZoomIn, Qt::CTRL | Qt::Key_Equal}, [this] {
                          const int* step =
                              std::upper_bound(std::begin(kZoomSteps), std::end(kZoomSteps), m_zoom);
                          setZoomPercent(step == std::end(kZoomSteps) ? kMaxZoom : *step);
                      });
    m_zoomOut = action(u"Uzaklaştır"_s, QIcon::fromTheme(u"zoom-out"_s), {QKeySequence::ZoomOut}, [this] {
        const int* step = std::lower_bound(std::begin(kZoomSteps), std::end(kZoomSteps), m_zoom);
        setZoomPercent(step == std::begin(kZoomSteps) ? kMinZoom : *(step - 1));
    });
    m_fitWidth = new QAction(QIcon::fromTheme(u"zoom-fit-width"_s), u"Sayfaya sığdır"_s, this);
    m_fitWidth->setCheckable(true);
    m_fitWidth->setChecked(true);
    connect(m_fitWidth, &QAction::toggled, this, &PreviewWindow::setFitWidth);
    m_savePdf = action(u"PDF olarak kaydet"_s, themeIcon(u"document-save-as"_s, QStyle::SP_DialogSaveButton),
                       {QKeySequence::Save}, [this] { savePdf(); });

    // A window to look at and put away: Escape and Ctrl+W close it, as a viewer's do.
    auto* close = action(u"Kapat"_s, QIcon(), {Qt::Key_Escape, Qt::CTRL | Qt::Key_W, QKeySequence::Close},
                         [this] { this->close(); });
    addAction(close);

    m_pageNumber = new QLabel;
    m_pageNumber->setObjectName(u"pageNumber"_s);
    m_pageNumber->setContentsMargins(6, 0, 6, 0);
    m_zoomBox = new QSpinBox;
    m_zoomBox->setObjectName(u"zoomPercent"_s);
    m_zoomBox->setRange(kMinZoom, kMaxZoom);
    m_zoomBox->setPrefix(u"%"_s); // Turkish puts the sign first
    m_zoomBox->setKeyboardTracking(false);
    m_zoomBox->setToolTip(u"Yakınlık"_s);
    m_zoomBox->setFocusPolicy(Qt::ClickFocus);
    connect(m_zoomBox, &QSpinBox::valueChanged, this, [this](int value) {
        if (value != m_zoom) setZoomPercent(value);
    });

    auto* tools = addToolBar(u"Önizle"_s);
    tools->setObjectName(u"previewTools"_s);
    tools->setMovable(false);
    tools->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tools->addActions({m_first, m_previous});
    tools->addWidget(m_pageNumber);
    tools->addActions({m_next, m_last});
    tools->addSeparator();
    tools->addAction(m_zoomOut);
    tools->addWidget(m_zoomBox);
    tools->addActions({m_zoomIn, m_fitWidth});
    tools->addSeparator();
    tools->addAction(m_savePdf);

    // The run's errors: a bar above the page in the tool tip's colours, never a modal box.
    auto* bar = new QFrame;
    bar->setObjectName(u"messageBar"_s);
    bar->setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::ToolTipBase);
    bar->setForegroundRole(QPalette::ToolTipText);
    auto* barRow = new QHBoxLayout(bar);
    auto* icon = new QLabel;
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop);
    barRow->addWidget(icon);
    m_message = new QLabel;
    m_message->setForegroundRole(QPalette::ToolTipText);
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    barRow->addWidget(m_message, 1);
    bar->hide();
    m_messageBar = bar;

    m_view = new QLabel;
    m_view->setObjectName(u"pageView"_s);
    m_view->setAlignment(Qt::AlignCenter);
    m_view->setMargin(kPageMargin);
    m_scroll = new QScrollArea;
    m_scroll->setWidget(m_view);
    m_scroll->setWidgetResizable(true);
    m_scroll->setAlignment(Qt::AlignCenter);
    m_scroll->installEventFilter(this);
    m_scroll->setFocusPolicy(Qt::StrongFocus);

    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_messageBar);
    column->addWidget(m_scroll, 1);
    setCentralWidget(central);
    statusBar();

    if (const QScreen* s = screen()) resize(s->availableSize() * 0.7);
    m_scroll->setFocus();

    connect(&m_watcher, &QFutureWatcher<preview::ReportPreview>::finished, this, &PreviewWindow::finish);
    start(mail);
    render();
    updateControls();
}

PreviewWindow::~PreviewWindow() {
    // The run cannot be interrupted inside a report; a job of several stops after the current one.
    m_cancelled->store(true);
}

void PreviewWindow::start(const mailing::ReportMail& mail) {
    m_running = true;
    auto promise = std::make_shared<QPromise<preview::ReportPreview>>();
    m_watcher.setFuture(promise->future());
    promise->start();
    // The worker holds only plain values and its own database; its result goes to the watcher,
    // which does not outlive this window.
    QThreadPool::globalInstance()->start([promise, mail, cancelled = m_cancelled] {
        preview::ReportPreview preview;
        {
            reportdb::ReportDatabase database; // closes on the thread that opened it
            preview = preview::prepareReportPreview(mail, database, cancelled.get());
        }
        promise->addResult(std::move(preview));
        promise->finish();
    });
}

void PreviewWindow::finish() {
    m_running = false;
    QFuture<preview::ReportPreview> future = m_watcher.future();
    if (future.resultCount() > 0) m_preview = future.takeResult();
    showMessages(m_preview.errors);
    m_page = pageCount() > 0 ? 0 : -1;
    if (fitsWidth()) m_zoom = fitWidthZoom();
    render();
    updateControls();
    emit runFinished();
}

void PreviewWindow::showMessages(const QStringList& messages) {
    m_message->setText(messages.isEmpty() ? QString() : kErrorsHeader + u'\n' + messages.join(u'\n'));
    m_messageBar->setVisible(!messages.isEmpty());
}

bool PreviewWindow::fitsWidth() const {
    return m_fitWidth->isChecked();
}

void PreviewWindow::showPage(int index) {
    if (pageCount() == 0) return;
    index = std::clamp(index, 0, pageCount() - 1);
    if (index == m_page) return;
    m_page = index;
    if (fitsWidth()) m_zoom = fitWidthZoom(); // pages may differ in width
    render();
    updateControls();
}

void PreviewWindow::setZoomPercent(int percent) {
    percent = std::clamp(percent, kMinZoom, kMaxZoom);
    const QSignalBlocker block(m_fitWidth);
    m_fitWidth->setChecked(false);
    if (percent == m_zoom) return updateControls();
    m_zoom = percent;
    render();
    updateControls();
}

void PreviewWindow::setFitWidth(bool fit) {
    if (m_fitWidth->isChecked() != fit) return m_fitWidth->setChecked(fit); // comes back here
    if (fit && m_page >= 0 && fitWidthZoom() != m_zoom) {
        m_zoom = fitWidthZoom();
        render();
    }
    updateControls();
}

int PreviewWindow::fitWidthZoom() const {
    if (m_page < 0) return m_zoom;
    // Taken as if the vertical scroll bar were there: a page that made it come and go would
    // otherwise change its size with every resize.
    const int available = m_scroll->width() - 2 * m_scroll->frameWidth() - 2 * kPageMargin -
                          m_scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll);
    const double pageWidth = m_preview.pages.pages[size_t(m_page)].widthPx();
    return std::clamp(int(std::floor(available * 100.0 / pageWidth)), kMinZoom, kMaxZoom);
}

// Only the page on the screen is drawn, at the zoom and the screen's pixel ratio.
void PreviewWindow::render() {
    if (m_page < 0) {
        m_shown = QImage();
        m_view->setPixmap(QPixmap());
        m_view->setText(m_running ? kPreparingText : kNoPagesText);
        m_scroll->setBackgroundRole(QPalette::Window);
        return;
    }
    const qreal ratio = devicePixelRatioF();
    m_shown = report::renderPage(m_preview.pages.pages[size_t(m_page)], 96.0 * m_zoom / 100.0 * ratio);
    m_shown.setDevicePixelRatio(ratio);
    m_view->setPixmap(QPixmap::fromImage(m_shown));
    m_scroll->setBackgroundRole(QPalette::Dark);
}

void PreviewWindow::updateControls() {
    const int count = pageCount();
    m_pageNumber->setText(u"Sayfa %1 / %2"_s.arg(m_page + 1).arg(count));
    m_first->setEnabled(m_page > 0);
    m_previous->setEnabled(m_page > 0);
    m_next->setEnabled(m_page >= 0 && m_page < count - 1);
    m_last->setEnabled(m_page >= 0 && m_page < count - 1);
    const bool pages = count > 0;
    m_zoomIn->setEnabled(pages && m_zoom < kMaxZoom);
    m_zoomOut->setEnabled(pages && m_zoom > kMinZoom);
    m_fitWidth->setEnabled(pages);
    m_zoomBox->setEnabled(pages);
    m_savePdf->setEnabled(pages);
    const QSignalBlocker block(m_zoomBox);
    m_zoomBox->setValue(m_zoom);
}

void PreviewWindow::savePdf() {
    if (pageCount() == 0) return;
    const QString suggested = QDir::home().filePath(preview::previewPdfName(m_preview));
    QString path = saveFileRunner ? saveFileRunner(suggested)
                                  : QFileDialog::getSaveFileName(this, u"PDF olarak kaydet"_s, suggested,
                                                                 u"PDF belgeleri (*.pdf)"_s);
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().isEmpty()) path += u".pdf"_s;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        preview::writePreviewPdf(m_preview, path);
        QApplication::restoreOverrideCursor();
        statusBar()->showMessage(u"Kaydedildi: "_s + QDir::toNativeSeparators(path));
    } catch (const Error& e) {
        QApplication::restoreOverrideCursor();
        showMessages(QStringList(m_preview.errors) << e.message());
    }
}

bool PreviewWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll && event->type() == QEvent::Resize && fitsWidth() && m_page >= 0 &&
        fitWidthZoom() != m_zoom) {
        m_zoom = fitWidthZoom();
        render();
        updateControls();
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace varnelo::ui
