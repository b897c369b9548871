// The job list and the history tab: the cells worked out for a job, sorting that keeps the
// table's current row, the keyboard, the history's order and its choice of one job.
#include "app/JobCommands.h"
#include "scheduler/DueJobs.h"
#include "ui/HistoryPanel.h"
#include "ui/JobListModel.h"
#include "ui/JobListView.h"
#include "ui/MainWindowFixture.h"
#include "ui/TableModel.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>

using namespace Qt::StringLiterals;
using namespace varnelo;
using varnelo::store::MemTable;
using varnelo::test::MainWindowTest;
using Col = varnelo::ui::JobListModel::ColumnIndex;

namespace {

QStringList headersOf(const QAbstractItemModel* model) {
    QStringList headers;
    for (int c = 0; c < model->columnCount(); ++c)
        headers << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    return headers;
}

QStringList column(const QAbstractItemModel* model, int c) {
    QStringList texts;
    for (int r = 0; r < model->rowCount(); ++r)
        texts << model->index(r, c).data().toString();
    return texts;
}

void clickHeader(QTableView* view, int section) {
    QHeaderView* header = view->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

class JobListTest : public MainWindowTest {
protected:
    QAbstractItemModel* list() const { return window->jobList()->model(); }
    QString cell(int row, int c, int role = Qt::DisplayRole) const {
        return list()->index(row, c).data(role).toString();
    }
    QString currentJob() { return shell->jobs().field(u"TANIM").asString(); }
};

TEST_F(JobListTest, CellsShowTheJobItsLastAndNextSend) {
    // 13 December 2026, 08:32, is a Sunday.
    onEdit = [](MemTable& t) {
        t.field(u"TANIM").setString(u"Satış"_s);
        for (QStringView day : {u"PAZARTESI", u"CARSAMBA", u"CUMA"})
            t.field(day).setBoolean(true);
        t.field(u"SAAT2").setValue(QTime(17, 0));
        t.field(u"BITIS").setValue(QDate(2027, 1, 31));
        t.field(u"SONSUZ").setBoolean(true);
        t.field(u"DOSYAFORMATI").setInteger(1);
        t.field(u"ALICILAR").setString(u"a@example.com;\r\nMüdür <b@example.com>"_s);
    };
    window->newJobAction()->trigger();
    idle();
    EXPECT_EQ(headersOf(list()),
              (QStringList{u"Tanım"_s, u"Zamanlama"_s, u"Başlangıç"_s, u"Bitiş"_s, u"Aktif"_s, u"Format"_s,
                           u"Alıcılar"_s, u"Son Gönderim"_s, u"Sonraki Gönderim"_s}));
    QStringList cells;
    for (int c = 0; c < list()->columnCount(); ++c)
        cells << cell(0, c);
    EXPECT_EQ(cells,
              (QStringList{u"Satış"_s, u"Pzt, Çar, Cum 08:30 · 17:00"_s, u"13.12.2026"_s, u"31.01.2027"_s,
                           QString(), u"Excel"_s, u"a@example.com, Müdür <b@example.com>"_s, QString(),
                           u"14.12.2026 08:30:00"_s}));
    EXPECT_EQ(list()->index(0, Col::Active).data(Qt::CheckStateRole).toInt(), Qt::Checked);

    // A failed send shows in the error colour, its reason as the tip.
    sendJob = [](const store::Job&, app::SendDone done) { done(app::SendOutcome::failure(u"421 meşgul"_s)); };
    window->sendNowAction()->trigger();
    idle();
    EXPECT_EQ(cell(0, Col::LastSend), u"13.12.2026 08:32:05 · Gönderilemedi"_s);
    EXPECT_EQ(cell(0, Col::LastSend, Qt::ToolTipRole), u"421 meşgul"_s);
    EXPECT_EQ(list()->index(0, Col::LastSend).data(Qt::ForegroundRole).value<QColor>(),
              ui::TableModel::alertColor(QApplication::palette()));

    // A pass serves Monday's first slot: the list shows the send and the slot after it.
    sendJob = nullptr;
    scheduler::DueJobs due(
        *shell, [this](const store::Job& job, app::SendDone done) { shell->sendJob(job, std::move(done)); });
    window->attachScheduler(due);
    clock.moment = QDateTime(QDate(2026, 12, 14), QTime(8, 31));
    due.runPass();
    idle();
    EXPECT_EQ(cell(0, Col::LastSend), u"14.12.2026 08:31:00 · Gönderildi"_s);
    EXPECT_FALSE(list()->index(0, Col::LastSend).data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(cell(0, Col::NextSend), u"14.12.2026 17:00:00"_s);

    // The end of a pass reads the marks again, though no table changed.
    const QString key = shell->jobs().field(u"KIMLIK").asString();
    shell->writeSetting(u"LastEvents"_s, key, u"14.12.2026 17:00:00"_s);
    emit due.passFinished();
    EXPECT_EQ(cell(0, Col::NextSend), u"16.12.2026 08:30:00"_s);

    // An end date that does not apply is not shown; nor is a next send past the end date.
    shell->jobs().setValueAt(0, shell->jobs().fieldIndex(u"SONSUZ"), false);
    EXPECT_EQ(cell(0, Col::End), QString());
    shell->jobs().setValueAt(0, shell->jobs().fieldIndex(u"SONSUZ"), true);
    shell->jobs().setValueAt(0, shell->jobs().fieldIndex(u"BITIS"), QDate(2026, 12, 15));
    EXPECT_EQ(cell(0, Col::NextSend), QString());
}

TEST_F(JobListTest, SortingKeepsTheTablesCurrentRow) {
    const struct {
        QString name;
        QDate start;
    } jobs[] = {{u"b"_s, QDate(2027, 1, 2)}, {u"a"_s, QDate(2026, 12, 15)}, {u"c"_s, QDate(2026, 12, 1)}};
    for (const auto& job : jobs) {
        addJob(job.name);
        shell->jobs().setValueAt(shell->jobs().currentIndex(), shell->jobs().fieldIndex(u"BASLANGIC"),
                                 job.start);
    }
    ui::JobListView* view = window->jobList();
    EXPECT_EQ(column(list(), Col::Name), (QStringList{u"b"_s, u"a"_s, u"c"_s}))
        << "the table's order at first";

    clickHeader(view, Col::Name);
    EXPECT_EQ(column(list(), Col::Name), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
    clickHeader(view, Col::Name);
    EXPECT_EQ(column(list(), Col::Name), (QStringList{u"c"_s, u"b"_s, u"a"_s}));

    // The view's row to the table and back.
    view->setCurrentIndex(list()->index(0, 0));
    EXPECT_EQ(currentJob(), u"c"_s);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(list()->index(2, 1)).center());
    EXPECT_EQ(currentJob(), u"a"_s);
    shell->jobs().moveTo(0);
    EXPECT_EQ(view->currentIndex().siblingAtColumn(0).data().toString(), u"b"_s);
    EXPECT_EQ(view->currentIndex().row(), 1);
    addJob(u"d"_s);
    EXPECT_EQ(view->currentIndex().siblingAtColumn(0).data().toString(), u"d"_s);
    EXPECT_EQ(currentJob(), u"d"_s);

    // Dates sort as dates, not as their text.
    clickHeader(view, Col::Start);
    EXPECT_EQ(column(list(), Col::Name), (QStringList{u"c"_s, u"d"_s, u"a"_s, u"b"_s}));
    EXPECT_EQ(currentJob(), u"d"_s);
}

TEST_F(JobListTest, KeyboardRunsTheCommands) {
    addJob(u"a"_s);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ui::JobListView* view = window->jobList();
    view->setFocus();
    int edits = 0;
    onEdit = [&edits](MemTable&) { ++edits; };
    editResult = false;
    prompter.answer = false;
    const struct {
        Qt::Key key;
        int edits;
        QString question;
    } keys[] = {{Qt::Key_Insert, 1, {}},
                {Qt::Key_Return, 2, {}},
                {Qt::Key_Enter, 3, {}},
                {Qt::Key_F2, 4, {}},
                {Qt::Key_Delete, 4, app::JobCommands::kDeleteQuestion},
                {Qt::Key_F5, 4, app::JobCommands::kSendQuestion}};
    for (const auto& k : keys) {
        SCOPED_TRACE(QKeySequence(k.key).toString().toStdString());
        prompter.questions.clear();
        QTest::keyClick(view, k.key);
        EXPECT_EQ(edits, k.edits);
        EXPECT_EQ(prompter.questions, k.question.isEmpty() ? QStringList() : QStringList{k.question});
    }
    EXPECT_EQ(shell->jobs().recordCount(), 1);
    prompter.questions.clear();

    // From a field of the ribbon the window's keys still work; Delete and Enter are the field's.
    window->ribbon()->setCurrentIndex(1);
    QLineEdit* host = window->hostField();
    host->setFocus();
    QTest::keyClicks(host, u"ab"_s);
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Delete, Qt::Key_Return})
        QTest::keyClick(host, key);
    EXPECT_EQ(host->text(), u"a"_s);
    EXPECT_TRUE(prompter.questions.isEmpty());
    QTest::keyClick(host, Qt::Key_F2);
    QTest::keyClick(host, Qt::Key_F5);
    EXPECT_EQ(edits, 5);
    EXPECT_EQ(prompter.questions, QStringList{app::JobCommands::kSendQuestion});

    for (QAction* a :
         {window->newJobAction(), window->editJobAction(), window->copyJobAction(), window->deleteJobAction(),
          window->sendNowAction(), window->sendAllAction(), window->chooseDatabaseAction()})
        EXPECT_FALSE(a->toolTip().isEmpty() || a->toolTip() == a->text()) << a->text().toStdString();
    EXPECT_EQ(window->newJobAction()->toolTip(), u"Yeni bir iş emri tanımla (Insert)"_s);
}

TEST_F(JobListTest, HistoryNewestFirstSortableAndByJob) {
    addJob(u"Stok"_s);
    addJob(u"Satış"_s);
    auto sendAt = [this](int row, int hour, bool ok) {
        clock.moment = QDateTime(QDate(2026, 12, 13), QTime(hour, 0));
        sendJob = [ok](const store::Job&, app::SendDone done) {
            done(ok ? app::SendOutcome{true, u"250 Ok"_s, {}, 1} : app::SendOutcome::failure(u"421"_s));
        };
        window->jobList()->setCurrentIndex(list()->index(row, 0));
        window->sendNowAction()->trigger();
        idle();
    };
    sendAt(1, 8, true);
    sendAt(0, 9, true);
    sendAt(1, 10, false);
    // The job goes; its rows stay under the name they were written with.
    window->jobList()->setCurrentIndex(list()->index(0, 0));
    window->deleteJobAction()->trigger();
    idle();
    ASSERT_EQ(shell->jobs().recordCount(), 1);

    QTableView* view = window->historyView();
    const QAbstractItemModel* history = view->model();
    EXPECT_EQ(headersOf(history), (QStringList{u"Tarih"_s, u"Rapor"_s, u"Sonuç"_s, u"Tür"_s, u"Mesaj"_s}));
    EXPECT_EQ(column(history, 0),
              (QStringList{u"13.12.2026 10:00:00"_s, u"13.12.2026 09:00:00"_s, u"13.12.2026 08:00:00"_s}));
    EXPECT_EQ(column(history, 1), (QStringList{u"Satış"_s, u"Stok"_s, u"Satış"_s}));
    EXPECT_EQ(column(history, 2), (QStringList{u"Gönderilemedi"_s, u"Gönderildi"_s, u"Gönderildi"_s}));
    EXPECT_EQ(column(history, 4), (QStringList{u"421"_s, u"250 Ok"_s, u"250 Ok"_s}));

    QComboBox* filter = view->parentWidget()->findChild<QComboBox*>(u"historyJobFilter"_s);
    ASSERT_NE(filter, nullptr);
    QStringList items;
    for (int i = 0; i < filter->count(); ++i)
        items << filter->itemText(i);
    EXPECT_EQ(items, (QStringList{ui::HistoryPanel::kAllJobs, u"Satış"_s, u"Stok"_s}));
    filter->setCurrentIndex(2);
    EXPECT_EQ(column(history, 1), QStringList{u"Stok"_s});
    filter->setCurrentIndex(1);
    EXPECT_EQ(column(history, 0), (QStringList{u"13.12.2026 10:00:00"_s, u"13.12.2026 08:00:00"_s}));
    sendAt(0, 11, true); // a new row keeps the choice
    EXPECT_EQ(filter->currentText(), u"Satış"_s);
    EXPECT_EQ(history->rowCount(), 3);

    clickHeader(view, 0);
    EXPECT_EQ(column(history, 0),
              (QStringList{u"13.12.2026 08:00:00"_s, u"13.12.2026 10:00:00"_s, u"13.12.2026 11:00:00"_s}));
    filter->setCurrentIndex(0);
    EXPECT_EQ(history->rowCount(), 4);
}

} // namespace

// Wide enough, every cell shows whole and the list fills the width; narrower, the name and
// the recipients keep a readable width and the list scrolls sideways instead of cutting them.
TEST_F(JobListTest, ColumnsFillTheWidthAndNeverCutToNothing) {
    onEdit = [](MemTable& t) {
        t.field(u"TANIM").setString(u"Bölge Satış Özeti"_s);
        t.field(u"ALICILAR").setString(u"satis.mudur@firma.example; bolge@firma.example"_s);
        t.field(u"BASLANGIC").setValue(QDate(2026, 12, 15));
        for (QStringView day : {u"PAZARTESI", u"SALI", u"CARSAMBA", u"PERSEMBE", u"CUMA"})
            t.field(day).setBoolean(true);
    };
    window->newJobAction()->trigger();
    idle();
    ui::JobListView* view = window->jobList();
    QHeaderView* header = view->horizontalHeader();
    const int readable = header->fontMetrics().averageCharWidth() * 20;
    auto settle = [&](int width) {
        window->resize(width, 600);
        QTest::qWait(20);
    };

    settle(1900);
    int total = 0;
    for (int c = 0; c < header->count(); ++c)
        total += header->sectionSize(c);
    EXPECT_EQ(total, view->viewport()->width());
    for (int c = 0; c < header->count(); ++c) {
        const QString text = list()->index(0, c).data().toString();
        EXPECT_GE(header->sectionSize(c), view->fontMetrics().horizontalAdvance(text)) << c;
    }

    settle(500);
    EXPECT_GE(header->sectionSize(Col::Name), readable);
    EXPECT_GE(header->sectionSize(Col::Recipients), readable);
    EXPECT_TRUE(view->horizontalScrollBar()->maximum() > 0);
}
