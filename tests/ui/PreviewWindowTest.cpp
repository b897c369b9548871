// The report preview opened from the main window, over a real SQLite report database: the pages
// a send would mail, paging and zoom, the PDF copy read back by poppler, the run's messages in
// the window, and a window closed while its run is still going. Nothing is mailed.
#include "ui/PreviewWindow.h"

#include "report/export/ReportRun.h"
#include "report/ReportTestUtil.h"
#include "ui/MainWindowFixture.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QThreadPool>

using namespace Qt::StringLiterals;
using namespace varnelo;
using varnelo::store::MemTable;

namespace {

// One page per region of the sales fixture: 20 customers each, the clock's date in the heading.
const QString kSalesTemplate = uR"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="Q" UserName="Sales" SQL.Text="%SQL%"/>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297">
    <TfrxGroupHeader Name="GH" Top="20" Height="24" Width="718" Condition="Sales.&#34;region&#34;" StartNewPage="True">
      <TfrxMemoView Name="G" Left="0" Top="0" Width="500" Height="20" Text="Bölge: [Sales.&#34;region&#34;] [Date]"/>
    </TfrxGroupHeader>
    <TfrxMasterData Name="MD" Top="60" Height="20" Width="718" DataSet="Q" DataSetName="Sales">
      <TfrxMemoView Name="C" Left="0" Top="0" Width="300" Height="20" Text="[Sales.&#34;customer&#34;]"/>
    </TfrxMasterData>
    <TfrxPageFooter Name="PF" Top="200" Height="22" Width="718">
      <TfrxMemoView Name="P" Left="0" Top="0" Width="300" Height="20" Text="Sayfa [Page#] / [TotalPages#]"/>
    </TfrxPageFooter>
  </TfrxReportPage>
</TfrxReport>
)"_s;

QByteArray salesTemplate(const QString& sql = u"SELECT region, customer FROM sales ORDER BY id"_s) {
    return QString(kSalesTemplate).replace(u"%SQL%"_s, sql).toUtf8();
}

class PreviewTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        shell->chooseConnectionString(test::writeSalesDatabase(dir.file(u"sales.db"_s)));
        dir.write(u"Satis.fr3"_s, salesTemplate());
    }
    void TearDown() override {
        // A run left going must end before its folder goes.
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(1);
    }

    void addReportJob(const QString& reports) {
        onEdit = [reports](MemTable& t) {
            t.field(u"TANIM").setString(u"Satış"_s);
            t.field(u"RAPORYOLU").setString(reports);
            t.field(u"AKTIF_PASIF").setValue(true);
        };
        window->newJobAction()->trigger();
        onEdit = nullptr;
        idle();
    }

    ui::PreviewWindow* openPreview() {
        window->previewAction()->trigger();
        ui::PreviewWindow* preview = window->previewWindow();
        if (preview) {
            EXPECT_TRUE(QTest::qWaitFor([preview] { return !preview->isRunning(); }, 60000));
        }
        return preview;
    }

    // The preview, its run and its saving leave the tables and the mail alone.
    void expectNothingSent(int historyRows = 0) {
        EXPECT_TRUE(sent.isEmpty());
        EXPECT_EQ(shell->history().recordCount(), historyRows);
        EXPECT_TRUE(prompter.errors.isEmpty()) << prompter.errors.join(u'\n').toStdString();
        EXPECT_TRUE(prompter.engineErrors.isEmpty());
    }
};

TEST_F(PreviewTest, ShowsTheJobsPagesWithoutMailing) {
    EXPECT_FALSE(window->previewAction()->isEnabled()); // no job yet
    addReportJob(dir.file(u"Satis.fr3"_s));
    ASSERT_TRUE(window->previewAction()->isEnabled());
    EXPECT_EQ(window->previewAction()->text(), u"Önizle"_s);
    const int historyRows = shell->history().recordCount();

    window->previewAction()->trigger();
    ui::PreviewWindow* preview = window->previewWindow();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->windowTitle(), u"Önizle: Satış"_s);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_TRUE(preview->isWindow());
    // The result comes back through the event loop only: until then the run is going.
    EXPECT_TRUE(preview->isRunning());
    EXPECT_EQ(preview->pageView()->text(), ui::PreviewWindow::kPreparingText);
    EXPECT_FALSE(preview->savePdfAction()->isEnabled());

    ASSERT_TRUE(QTest::qWaitFor([preview] { return !preview->isRunning(); }, 60000));
    EXPECT_EQ(preview->pageCount(), 3);
    EXPECT_EQ(preview->pageNumberLabel()->text(), u"Sayfa 1 / 3"_s);
    EXPECT_FALSE(preview->shownImage().isNull());
    EXPECT_FALSE(preview->messageBar()->isVisible());
    EXPECT_TRUE(preview->savePdfAction()->isEnabled());
    expectNothingSent(historyRows);

    // Escape and Ctrl+W close it.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        if (!window->previewWindow()) window->previewAction()->trigger();
        QPointer<ui::PreviewWindow> shown = window->previewWindow();
        ASSERT_TRUE(shown);
        shown->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(shown.data()));
        QTest::keySequence(shown.data(), keys);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !shown; }, 60000)) << keys.toString().toStdString();
    }
}

TEST_F(PreviewTest, PagingAndZoomChangeWhatIsShown) {
    addReportJob(dir.file(u"Satis.fr3"_s));
    ui::PreviewWindow* preview = openPreview();
    ASSERT_NE(preview, nullptr);
    ASSERT_EQ(preview->pageCount(), 3);
    preview->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(preview));

    // Every page looks different (its region and number); the buttons and keys move alike.
    const QImage first = preview->shownImage();
    struct Step {
        const char* what;
        std::function<void()> act;
        int page;
    };
    const Step steps[] = {
        {"next", [&] { preview->nextPageAction()->trigger(); }, 1},
        {"PgDn", [&] { QTest::keyClick(preview, Qt::Key_PageDown); }, 2},
        {"PgDn on the last page", [&] { QTest::keyClick(preview, Qt::Key_PageDown); }, 2},
        {"PgUp", [&] { QTest::keyClick(preview, Qt::Key_PageUp); }, 1},
        {"Home", [&] { QTest::keyClick(preview, Qt::Key_Home); }, 0},
        {"End", [&] { QTest::keyClick(preview, Qt::Key_End); }, 2},
        {"previous", [&] { preview->previousPageAction()->trigger(); }, 1},
        {"first", [&] { preview->firstPageAction()->trigger(); }, 0},
        {"last", [&] { preview->lastPageAction()->trigger(); }, 2},
    };
    QList<QImage> seen(3);
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(preview->currentPage(), step.page) << step.what;
        EXPECT_EQ(preview->pageNumberLabel()->text(), u"Sayfa %1 / 3"_s.arg(step.page + 1)) << step.what;
        EXPECT_EQ(preview->nextPageAction()->isEnabled(), step.page < 2) << step.what;
        EXPECT_EQ(preview->previousPageAction()->isEnabled(), step.page > 0) << step.what;
        seen[step.page] = preview->shownImage();
    }
    EXPECT_EQ(seen[0], first);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);

    // Zoom: a percentage is that share of the page at 96 dpi; a manual zoom ends fitting.
    EXPECT_TRUE(preview->fitsWidth());
    preview->setZoomPercent(100);
    EXPECT_FALSE(preview->fitsWidth());
    const QSize atHundred = preview->shownImage().size();
    EXPECT_NEAR(atHundred.width(), 210 / 25.4 * 96, 1.5);
    QTest::keyClick(preview, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(preview->zoomPercent(), 125);
    preview->zoomInAction()->trigger();
    EXPECT_EQ(preview->zoomPercent(), 150);
    EXPECT_NEAR(preview->shownImage().width(), atHundred.width() * 1.5, 2);
    QTest::keyClick(preview, Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(preview, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(preview->zoomPercent(), 100);
    EXPECT_EQ(preview->shownImage().size(), atHundred);
    preview->setZoomPercent(1000);
    EXPECT_EQ(preview->zoomPercent(), ui::PreviewWindow::kMaxZoom);
    EXPECT_FALSE(preview->zoomInAction()->isEnabled());

    // Fitting follows the window's width and leaves room for the scroll bar.
    preview->fitWidthAction()->trigger();
    EXPECT_TRUE(preview->fitsWidth());
    preview->resize(500, 600);
    QTest::qWait(20);
    const int narrow = preview->zoomPercent();
    EXPECT_LT(narrow, 100);
    EXPECT_LE(preview->shownImage().width(), preview->pageView()->parentWidget()->width());
    preview->resize(1400, 600);
    QTest::qWait(20);
    EXPECT_GT(preview->zoomPercent(), narrow);
    EXPECT_LE(preview->shownImage().width(), preview->pageView()->parentWidget()->width());
    EXPECT_EQ(preview->currentPage(), 2); // zooming keeps the page
}

TEST_F(PreviewTest, SavesThePdfASendWouldAttach) {
    addReportJob(dir.file(u"Satis.fr3"_s));
    ui::PreviewWindow* preview = openPreview();
    ASSERT_NE(preview, nullptr);
    QString suggested;
    preview->saveFileRunner = [&](const QString& offered) {
        suggested = offered;
        return dir.file(u"kopya"_s);
    };
    preview->savePdfAction()->trigger();
    EXPECT_EQ(QFileInfo(suggested).fileName(), u"Satis.pdf"_s);
    const QString saved = dir.file(u"kopya.pdf"_s); // the extension is added when left out
    ASSERT_TRUE(QFileInfo::exists(saved));
    EXPECT_EQ(test::pdfPageCount(saved), 3);
    EXPECT_EQ(test::runTool(u"qpdf"_s, {u"--check"_s, saved}).exitCode, 0);

    // The send's own export of the job, with the program's settings, is the oracle.
    report::EngineSettings settings;
    settings.format.setQtPatterns(shell->dateTimeText().datePattern(), shell->dateTimeText().timePattern());
    settings.now = clock.now();
    report::ReportRun run = report::runReport(dir.file(u"Satis.fr3"_s), shell->db(), settings);
    QDir().mkpath(dir.file(u"send"_s));
    const std::optional<report::ExportedFile> sendPdf = report::exportRunPdf(run, dir.file(u"send"_s));
    ASSERT_TRUE(sendPdf.has_value());
    const QStringList pages = test::pdfPages(saved);
    EXPECT_EQ(pages, test::pdfPages(sendPdf->path));
    ASSERT_EQ(pages.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(pages[i].contains(u"Bölge: Region %1 13.12.2026"_s.arg(i + 1))) << pages[i].toStdString();
        EXPECT_TRUE(pages[i].contains(u"Sayfa %1 / 3"_s.arg(i + 1)));
    }

    // A path that cannot be written is a message in the window, not a box.
    preview->saveFileRunner = [&](const QString&) { return dir.file(u"yok/kopya.pdf"_s); };
    preview->savePdfAction()->trigger();
    EXPECT_TRUE(preview->messageBar()->isVisible());
    EXPECT_TRUE(preview->messageLabel()->text().contains(u"yok/kopya.pdf"_s))
        << preview->messageLabel()->text().toStdString();
    // A cancelled dialog writes nothing.
    preview->saveFileRunner = [](const QString&) { return QString(); };
    preview->savePdfAction()->trigger();
    expectNothingSent();
}

TEST_F(PreviewTest, ProblemsOfTheRunShowInTheWindow) {
    QDir(dir.path()).mkdir(u"Klasor.fr3"_s);
    dir.write(u"Bozuk.fr3"_s, salesTemplate(u"SELECT region, customer FROM no_such_table"_s));
    const struct {
        QString reports;
        QString message;
    } cases[] = {
        {QString(), u"Bu iş emrinde rapor dosyası seçilmemiş."_s},
        {u" ; "_s, u"Bu iş emrinde rapor dosyası seçilmemiş."_s},
        {dir.file(u"yok.fr3"_s), u"Rapor dosyası bulunamadı: "_s + dir.file(u"yok.fr3"_s)},
        {dir.file(u"Klasor.fr3"_s), u"Klasor.fr3"_s}, // there, but no file to open
        {dir.file(u"Bozuk.fr3"_s), u"no_such_table"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reports.toStdString());
        addReportJob(c.reports);
        ui::PreviewWindow* preview = openPreview();
        ASSERT_NE(preview, nullptr);
        EXPECT_TRUE(preview->messageBar()->isVisible());
        EXPECT_TRUE(preview->messageLabel()->text().startsWith(ui::PreviewWindow::kErrorsHeader));
        EXPECT_TRUE(preview->messageLabel()->text().contains(c.message))
            << preview->messageLabel()->text().toStdString();
        if (preview->pageCount() == 0) {
            EXPECT_EQ(preview->pageNumberLabel()->text(), u"Sayfa 0 / 0"_s);
            EXPECT_EQ(preview->pageView()->text(), ui::PreviewWindow::kNoPagesText);
            EXPECT_FALSE(preview->savePdfAction()->isEnabled());
            EXPECT_FALSE(preview->nextPageAction()->isEnabled());
        }
        preview->close();
    }
    expectNothingSent();
}

// The reports of a job of several follow one another; a missing one is named and skipped.
TEST_F(PreviewTest, ReportsOfAMultiReportJobFollowOneAnother) {
    dir.write(u"Ege.fr3"_s, salesTemplate(u"SELECT region, customer FROM sales WHERE id &lt;= 5"_s));
    addReportJob(dir.file(u"Satis.fr3"_s) + u" ; "_s + dir.file(u"yok.fr3"_s) + u";"_s +
                 dir.file(u"Ege.fr3"_s));
    ui::PreviewWindow* preview = openPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->pageCount(), 4);
    EXPECT_EQ(preview->messageLabel()->text(), ui::PreviewWindow::kErrorsHeader +
                                                   u"\nyok.fr3: Rapor dosyası bulunamadı: "_s +
                                                   dir.file(u"yok.fr3"_s));

    preview->saveFileRunner = [&](const QString& offered) {
        EXPECT_EQ(QFileInfo(offered).fileName(), u"Satis.pdf"_s); // named after the first
        return dir.file(u"hepsi.pdf"_s);
    };
    preview->savePdfAction()->trigger();
    const QStringList pages = test::pdfPages(dir.file(u"hepsi.pdf"_s));
    ASSERT_EQ(pages.size(), 4);
    EXPECT_TRUE(pages[2].contains(u"Sayfa 3 / 3"_s));
    EXPECT_TRUE(pages[3].contains(u"Customer 005"_s));
    EXPECT_TRUE(pages[3].contains(u"Sayfa 1 / 1"_s)); // each report counts its own pages
    expectNothingSent();
}

// A report of some thousand pages is still being prepared when its window goes away; the run
// ends on its own and its result reaches no dead window.
TEST_F(PreviewTest, ClosingWhileTheRunGoesOnIsSafe) {
    dir.write(
        u"Uzun.fr3"_s,
        salesTemplate(u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i &lt; 30000) "
                      "SELECT 'Region 1' AS region, 'Customer ' || i AS customer FROM n"_s));
    addReportJob(dir.file(u"Uzun.fr3"_s));
    window->previewAction()->trigger();
    QPointer<ui::PreviewWindow> preview = window->previewWindow();
    ASSERT_TRUE(preview);
    QTest::qWait(50); // the window keeps handling events meanwhile
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->isRunning());
    preview->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return preview.isNull(); }, 5000));
    EXPECT_EQ(window->previewWindow(), nullptr);
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(20);

    // A new preview of the same job still works.
    dir.write(u"Uzun.fr3"_s, salesTemplate());
    ui::PreviewWindow* again = openPreview();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->pageCount(), 3);
    expectNothingSent();
}

} // namespace
