// The job edit dialog's rules and the connection dialog, offscreen; one screenshot test that
// grabs the main window and the dialog to PNG files in the build directory.
#include "support/Recorder.h"
#include "support/TempDir.h"
#include "ui/ConnectionDialog.h"
#include "ui/JobEditDialog.h"
#include "ui/MainWindow.h"

#include <gtest/gtest.h>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace varnelo;
using varnelo::store::MemTable;
using varnelo::ui::JobEditDialog;

namespace {

class JobEditDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        app::Shell::Options options;
        options.keyPath = dir.file(u"secret.key"_s);
        options.clock = &clock;
        options.dateTimeText = app::DateTimeText::turkish();
        shell = std::make_unique<app::Shell>(dir.path(), prompter, options);
        shell->FormCreate();
    }

    test::TempDir dir;
    test::FixedClock clock;
    test::RecordingPrompter prompter;
    std::unique_ptr<app::Shell> shell;
};

TEST_F(JobEditDialogTest, CaptionFollowsTheNameAndTheMode) {
    shell->TRec().Append();
    JobEditDialog dialog(*shell);
    EXPECT_EQ(dialog.windowTitle(), u"Gövev Emri %s"_s);
    EXPECT_EQ(dialog.size(), QSize(427, 638));
    QTest::keyClicks(dialog.nameEdit(), u"S"_s);
    EXPECT_EQ(dialog.windowTitle(), u"Görev Emri S (Yeni Ekle)"_s);
    EXPECT_EQ(shell->TRec().FieldByName(u"TANIM").asString(), u"S"_s); // bound to the pending row
    shell->TRec().Post();

    shell->TRec().Edit();
    JobEditDialog edit(*shell);
    EXPECT_EQ(edit.windowTitle(), u"Gövev Emri %s"_s);
    QTest::keyClicks(edit.nameEdit(), u"x"_s);
    EXPECT_EQ(edit.windowTitle(), u"Görev Emri Sx (Düzelt)"_s);
}

TEST_F(JobEditDialogTest, EndDateAndPeriodPageRules) {
    shell->TRec().Append();
    JobEditDialog dialog(*shell);
    EXPECT_FALSE(dialog.endDateEdit()->isEnabled());
    EXPECT_EQ(dialog.periodPages()->currentIndex(), 0);
    dialog.endDateBox()->click();
    EXPECT_TRUE(dialog.endDateEdit()->isEnabled());
    EXPECT_TRUE(shell->TRec().FieldByName(u"SONSUZ").asBoolean());
    dialog.endDateBox()->click();
    EXPECT_FALSE(dialog.endDateEdit()->isEnabled());

    dialog.periodGroup()->button(1)->click();
    EXPECT_EQ(dialog.periodPages()->currentIndex(), 1);
    EXPECT_EQ(shell->TRec().FieldByName(u"ZAMAN").asInteger(), 1);
    dialog.dayOfMonth()->setValue(20);
    dialog.periodGroup()->button(0)->click();
    EXPECT_EQ(dialog.periodPages()->currentIndex(), 0);
    dialog.formatCombo()->setCurrentIndex(1);
    shell->TRec().Post();
    EXPECT_EQ(shell->TRec().FieldByName(u"AYINGUNU").asInteger(), 20);
    EXPECT_EQ(shell->TRec().FieldByName(u"DOSYAFORMATI").asInteger(), 1);
    EXPECT_TRUE(shell->TRec().FieldByName(u"BITIS").isNull());
}

TEST_F(JobEditDialogTest, ReportPickerReplacesTheWholeText) {
    shell->TRec().Append();
    JobEditDialog dialog(*shell);
    dialog.reportEdit()->setText(u"/a.fr3;/b.fr3"_s);
    EXPECT_EQ(dialog.reportEdit()->toolTip(), u"; ile ayırarak birden fazla rapor ekleyebilirsiniz"_s);
    dialog.pickReportFile = [] { return QString(); };
    dialog.reportButton()->click();
    EXPECT_EQ(dialog.reportEdit()->text(), u"/a.fr3;/b.fr3"_s);
    dialog.pickReportFile = [] { return u"/srv/Satis.fr3"_s; };
    dialog.reportButton()->click();
    EXPECT_EQ(shell->TRec().FieldByName(u"RAPORYOLU").asString(), u"/srv/Satis.fr3"_s);
}

TEST_F(JobEditDialogTest, EscapeAndCloseBoxCancelSaveAccepts) {
    shell->TRec().Append();
    {
        JobEditDialog dialog(*shell);
        QTimer::singleShot(0, &dialog, [&dialog] { QTest::keyClick(&dialog, Qt::Key_Escape); });
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    }
    {
        JobEditDialog dialog(*shell);
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.close(); });
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    }
    {
        JobEditDialog dialog(*shell);
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.saveButton()->click(); });
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    }
}

TEST(ConnectionDialog, BuildsAndReadsStrings) {
    ui::ConnectionDialog pg(
        u"Provider=PostgreSQL;Host=db;Port=5433;Database=sales;User ID=rep;Password=\"a;b\""_s);
    EXPECT_EQ(pg.kind(), ui::ConnectionDialog::PostgreSql);
    EXPECT_EQ(pg.edit(u"pg-password"_s)->text(), u"a;b"_s);
    EXPECT_EQ(pg.connectionString(),
              u"Provider=PostgreSQL;Host=db;Port=5433;Database=sales;User ID=rep;Password=\"a;b\""_s);

    ui::ConnectionDialog empty{QString()};
    EXPECT_EQ(empty.kind(), ui::ConnectionDialog::SqliteFile);
    empty.edit(u"file"_s)->setText(u"/srv/satış.db"_s);
    EXPECT_EQ(empty.connectionString(), u"Provider=SQLite;Data Source=/srv/satış.db"_s);

    ui::ConnectionDialog odd(u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb"_s);
    EXPECT_EQ(odd.kind(), ui::ConnectionDialog::Raw);
    EXPECT_EQ(odd.connectionString(), u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb"_s);
}

TEST(ConnectionDialog, TestButtonReportsTheResult) {
    test::TempDir dir;
    dir.write(u"ok.db"_s, QByteArray());
    ui::ConnectionDialog dialog(u"Data Source="_s + dir.file(u"ok.db"_s));
    QList<std::pair<bool, QString>> results;
    dialog.showResult = [&](bool ok, const QString& message) { results.append({ok, message}); };
    dialog.testButton()->click();
    dialog.edit(u"file"_s)->setText(dir.file(u"missing.db"_s));
    dialog.testButton()->click();
    ASSERT_EQ(results.size(), 2);
    EXPECT_TRUE(results[0].first);
    EXPECT_FALSE(results[1].first);
    EXPECT_TRUE(results[1].second.contains(u"does not exist"_s)) << results[1].second.toStdString();
}

TEST(ConnectionDialog, CancelGivesTheCurrentString) {
    QTimer::singleShot(0, [] {
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    EXPECT_EQ(ui::ConnectionDialog::ask(u"Provider=SQLite;Data Source=/x.db"_s, nullptr),
              u"Provider=SQLite;Data Source=/x.db"_s);
}

// Look at these files after a run; current ones live in docs/ for the README.
TEST_F(JobEditDialogTest, Screenshots) {
    MemTable& jobs = shell->TRec();
    const struct {
        const char* name;
        bool active;
    } rows[] = {{"Günlük Satış Raporu", true}, {"Aylık Stok Özeti", true}, {"Eski Bölge Raporu", false}};
    for (const auto& row : rows) {
        jobs.Append();
        jobs.FieldByName(u"TANIM").setString(QString::fromUtf8(row.name));
        jobs.FieldByName(u"AKTIF_PASIF").setBoolean(row.active);
        jobs.FieldByName(u"SAAT2").setValue(QTime(12, 0));
        jobs.Post();
    }
    ui::MainWindow window(*shell);
    window.loadMailFields();
    window.show();
    QTest::qWait(50);
    const QString out = QStringLiteral(VARNELO_BINARY_DIR);
    EXPECT_TRUE(window.grab().save(out + u"/main-window.png"_s));

    jobs.moveTo(0);
    jobs.Edit();
    JobEditDialog dialog(*shell, &window);
    dialog.show();
    QTest::qWait(50);
    EXPECT_TRUE(dialog.grab().save(out + u"/job-edit-dialog.png"_s));
    jobs.Cancel();
}

} // namespace

#include "scheduler/DueJobs.h"

namespace {

// The edit dialog's own event loop delivers the scheduler's tick: the pass sends what is due and
// leaves the dialog's pending row alone.
TEST_F(JobEditDialogTest, PassRunsWhileTheDialogIsOpen) {
    MemTable& jobs = shell->TRec();
    jobs.Append();
    jobs.FieldByName(u"TANIM").setString(u"due at 08:30"_s);
    jobs.Post();
    QStringList sent;
    scheduler::DueJobs due(*shell, [&sent](MemTable& t, app::SendDone done) {
        sent << t.FieldByName(u"TANIM").asString();
        done(app::SendOutcome{true, u"250 Ok"_s, {}, 1});
    });

    jobs.Append(); // the dialog's new row, active with 08:30 by default
    JobEditDialog dialog(*shell);
    QTest::keyClicks(dialog.nameEdit(), u"typing"_s);
    QTimer::singleShot(0, &dialog, [&] {
        due.Timer1Timer();
        EXPECT_EQ(jobs.state(), MemTable::State::Insert);
        dialog.saveButton()->click();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(sent, QStringList{u"due at 08:30"_s});
    jobs.Post();
    EXPECT_EQ(jobs.recordCount(), 2);
    EXPECT_EQ(jobs.FieldByName(u"TANIM").asString(), u"typing"_s);
}

} // namespace
