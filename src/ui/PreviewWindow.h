// The preview of a job's report: the pages a send would mail, run on a worker thread with a
// report database of its own, shown one page at a time with paging, zoom and a PDF copy.
// Nothing is mailed and nothing is recorded.
#pragma once

#include "preview/ReportPreview.h"

#include <atomic>
#include <functional>
#include <memory>
#include <QFutureWatcher>
#include <QImage>
#include <QMainWindow>

class QAction;
class QLabel;
class QScrollArea;
class QSpinBox;

namespace varnelo::ui {

class PreviewWindow : public QMainWindow {
    Q_OBJECT
public:
    static const QString kPreparingText;
    static const QString kNoPagesText;
    static const QString kErrorsHeader;
    static constexpr int kMinZoom = 10;
    static constexpr int kMaxZoom = 400; // an A4 page is some 60 MB at this size

    // Starts the run at once; the window deletes itself when closed.
    explicit PreviewWindow(mailing::ReportMail mail, QWidget* parent = nullptr);
    ~PreviewWindow() override;

    bool isRunning() const { return m_running; }
    int pageCount() const { return int(m_preview.pages.pages.size()); }
    int currentPage() const { return m_page; } // from 0; -1 without pages
    int zoomPercent() const { return m_zoom; }
    bool fitsWidth() const;
    // What is on the screen: the current page at the zoom (null while there is none).
    QImage shownImage() const { return m_shown; }

    void showPage(int index);
    void setZoomPercent(int percent);
    void setFitWidth(bool fit);
    // Asks for a path (saveFileRunner or a file dialog) and writes the PDF there.
    void savePdf();

    QLabel* pageNumberLabel() const { return m_pageNumber; }
    QLabel* pageView() const { return m_view; }
    QWidget* messageBar() const { return m_messageBar; }
    QLabel* messageLabel() const { return m_message; }
    QAction* firstPageAction() const { return m_first; }
    QAction* previousPageAction() const { return m_previous; }
    QAction* nextPageAction() const { return m_next; }
    QAction* lastPageAction() const { return m_last; }
    QAction* zoomInAction() const { return m_zoomIn; }
    QAction* zoomOutAction() const { return m_zoomOut; }
    QAction* fitWidthAction() const { return m_fitWidth; }
    QAction* savePdfAction() const { return m_savePdf; }

    // The path to save to, given the suggested one; empty cancels. Tests replace the dialog.
    std::function<QString(const QString& suggested)> saveFileRunner;

signals:
    void runFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start(const mailing::ReportMail& mail);
    void finish();
    void showMessages(const QStringList& messages);
    void render();
    int fitWidthZoom() const;
    void updateControls();

    std::shared_ptr<std::atomic_bool> m_cancelled = std::make_shared<std::atomic_bool>(false);
    preview::ReportPreview m_preview;
    bool m_running = false;
    int m_page = -1;
    int m_zoom = 100;
    QImage m_shown;
    QScrollArea* m_scroll = nullptr;
    QLabel* m_view = nullptr;
    QLabel* m_pageNumber = nullptr;
    QSpinBox* m_zoomBox = nullptr;
    QWidget* m_messageBar = nullptr;
    QLabel* m_message = nullptr;
    QAction* m_first = nullptr;
    QAction* m_previous = nullptr;
    QAction* m_next = nullptr;
    QAction* m_last = nullptr;
    QAction* m_zoomIn = nullptr;
    QAction* m_zoomOut = nullptr;
    QAction* m_fitWidth = nullptr;
    QAction* m_savePdf = nullptr;
    // Last, so it goes first: no result reaches a window being taken apart.
    QFutureWatcher<preview::ReportPreview> m_watcher;
};

} // namespace varnelo::ui
