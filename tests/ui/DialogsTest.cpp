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
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimeEdit>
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
        shell->startUp();
    }

    // Fills what saving asks for through the editors: a recipient, a sender, a report file; the
    // new row's 08:30 is its time.
    void makeValid(JobEditDialog& dialog) {
        dir.write(u"Satis.fr3"_s, QByteArray("<report/>"));
        dialog.recipientsEdit()->setPlainText(u"Ali Veli <ali@example.com>\nmuhasebe@example.com"_s);
        dialog.senderEdit()->setText(u"rapor@example.com"_s);
        dialog.reportEdit()->setText(dir.file(u"Satis.fr3"_s));
    }

    test::TempDir dir;
    test::FixedClock clock;
    test::RecordingPrompter prompter;
    std::unique_ptr<app::Shell> shell;
};

const QStringList kErrorFields{u"ACIKLAMA"_s, u"RAPORYOLU"_s, u"SAAT"_s, u"GONDEREN"_s,
                               u"ALICILAR"_s, u"CC"_s,        u"BCC"_s};

TEST_F(JobEditDialogTest, CaptionFollowsTheNameAndTheMode) {
    shell->jobs().append();
    JobEditDialog dialog(*shell);
    EXPECT_EQ(dialog.windowTitle(), u"Gövev Emri %s"_s);
    EXPECT_EQ(dialog.size(), QSize(427, 638));
    QTest::keyClicks(dialog.nameEdit(), u"S"_s);
    EXPECT_EQ(dialog.windowTitle(), u"Görev Emri S (Yeni Ekle)"_s);
    EXPECT_EQ(shell->jobs().field(u"TANIM").asString(), u"S"_s); // bound to the pending row
    shell->jobs().post();

    shell->jobs().edit();
    JobEditDialog edit(*shell);
    EXPECT_EQ(edit.windowTitle(), u"Gövev Emri %s"_s);
    QTest::keyClicks(edit.nameEdit(), u"x"_s);
    EXPECT_EQ(edit.windowTitle(), u"Görev Emri Sx (Düzelt)"_s);
}

TEST_F(JobEditDialogTest, EndDateAndPeriodPageRules) {
    shell->jobs().append();
    JobEditDialog dialog(*shell);
    EXPECT_FALSE(dialog.endDateEdit()->isEnabled());
    EXPECT_EQ(dialog.periodPages()->currentIndex(), 0);
    dialog.endDateBox()->click();
    EXPECT_TRUE(dialog.endDateEdit()->isEnabled());
    EXPECT_TRUE(shell->jobs().field(u"SONSUZ").asBoolean());
    dialog.endDateBox()->click();
    EXPECT_FALSE(dialog.endDateEdit()->isEnabled());

    dialog.periodGroup()->button(1)->click();
    EXPECT_EQ(dialog.periodPages()->currentIndex(), 1);
    EXPECT_EQ(shell->jobs().field(u"ZAMAN").asInteger(), 1);
    dialog.dayOfMonth()->setValue(20);
    dialog.periodGroup()->button(0)->click();
    EXPECT_EQ(dialog.periodPages()->currentIndex(), 0);
    dialog.formatCombo()->setCurrentIndex(1);
    shell->jobs().post();
    EXPECT_EQ(shell->jobs().field(u"AYINGUNU").asInteger(), 20);
    EXPECT_EQ(shell->jobs().field(u"DOSYAFORMATI").asInteger(), 1);
    EXPECT_TRUE(shell->jobs().field(u"BITIS").isNull());
}

TEST_F(JobEditDialogTest, ReportPickerReplacesTheWholeText) {
    shell->jobs().append();
    JobEditDialog dialog(*shell);
    dialog.reportEdit()->setText(u"/a.fr3;/b.fr3"_s);
    EXPECT_EQ(dialog.reportEdit()->toolTip(), u"; ile ayırarak birden fazla rapor ekleyebilirsiniz"_s);
    dialog.pickReportFile = [] { return QString(); };
    dialog.reportButton()->click();
    EXPECT_EQ(dialog.reportEdit()->text(), u"/a.fr3;/b.fr3"_s);
    dialog.pickReportFile = [] { return u"/srv/Satis.fr3"_s; };
    dialog.reportButton()->click();
    EXPECT_EQ(shell->jobs().field(u"RAPORYOLU").asString(), u"/srv/Satis.fr3"_s);
}

TEST_F(JobEditDialogTest, EscapeAndCloseBoxCancelSaveAccepts) {
    shell->jobs().append();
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
        makeValid(dialog);
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.saveButton()->click(); });
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    }
}

// Each fault keeps the job from being saved and is named under its own field only.
TEST_F(JobEditDialogTest, EachErrorIsShownUnderItsField) {
    const QString longList = QString(u"x@example.com;"_s).repeated(36).left(501);
    const struct {
        const char* what;
        std::function<void(JobEditDialog&)> change;
        QString field;
        QString error;
    } cases[] = {
        {"no recipient", [](JobEditDialog& d) { d.recipientsEdit()->clear(); }, u"ALICILAR"_s,
         u"En az bir alıcı girin."_s},
        {"blank entries only", [](JobEditDialog& d) { d.recipientsEdit()->setPlainText(u" ;\n, <>"_s); },
         u"ALICILAR"_s, u"En az bir alıcı girin."_s},
        {"no @", [](JobEditDialog& d) { d.recipientsEdit()->setPlainText(u"a@example.com; yanlis-adres"_s); },
         u"ALICILAR"_s, u"Geçersiz adres: yanlis-adres"_s},
        {"nothing before @",
         [](JobEditDialog& d) { d.ccEdit()->setPlainText(u"x@example.com, @example.com"_s); }, u"CC"_s,
         u"Geçersiz adres: @example.com"_s},
        {"nothing after @", [](JobEditDialog& d) { d.bccEdit()->setPlainText(u"Müdür <mudur@>"_s); },
         u"BCC"_s, u"Geçersiz adres: mudur@"_s},
        {"no sender", [](JobEditDialog& d) { d.senderEdit()->clear(); }, u"GONDEREN"_s,
         u"Gönderen adresini girin."_s},
        {"sender with a name",
         [](JobEditDialog& d) { d.senderEdit()->setText(u"Rapor <rapor@example.com>"_s); }, u"GONDEREN"_s,
         u"Geçersiz adres: Rapor <rapor@example.com>"_s},
        {"two senders", [](JobEditDialog& d) { d.senderEdit()->setText(u"a@example.com;b@example.com"_s); },
         u"GONDEREN"_s, u"Geçersiz adres: a@example.com;b@example.com"_s},
        {"no time",
         [](JobEditDialog& d) {
             for (int i = 0; i < 3; ++i)
                 d.timeEdit(i)->setTime(QTime(0, 0));
         },
         u"SAAT"_s, u"En az bir saat seçin."_s},
        {"no report", [](JobEditDialog& d) { d.reportEdit()->setText(u" ; "_s); }, u"RAPORYOLU"_s,
         u"Rapor dosyasını seçin."_s},
        {"recipients too long", [&](JobEditDialog& d) { d.recipientsEdit()->setPlainText(longList); },
         u"ALICILAR"_s, u"En fazla 500 karakter girilebilir (501 girildi)."_s},
        {"description too long",
         [](JobEditDialog& d) { d.descriptionEdit()->setPlainText(QString(256, u'a')); }, u"ACIKLAMA"_s,
         u"En fazla 255 karakter girilebilir (256 girildi)."_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        shell->jobs().append();
        JobEditDialog dialog(*shell);
        makeValid(dialog);
        ASSERT_TRUE(dialog.validate());
        c.change(dialog);
        EXPECT_FALSE(dialog.validate());
        for (const QString& field : kErrorFields)
            EXPECT_EQ(dialog.errorText(field), field == c.field ? c.error : QString()) << field.toStdString();
        auto* label = dialog.findChild<QLabel*>(u"error-"_s + c.field);
        ASSERT_NE(label, nullptr);
        EXPECT_FALSE(label->isHidden());
        EXPECT_EQ(label->palette().color(QPalette::WindowText).hue(), 0); // red
        shell->jobs().cancel();
    }
}

TEST_F(JobEditDialogTest, InvalidJobKeepsTheDialogOpenAndTheErrorGoesWhenMended) {
    shell->jobs().append();
    JobEditDialog dialog(*shell);
    bool stayedOpen = false;
    QTimer::singleShot(0, &dialog, [&] {
        dialog.saveButton()->click();
        stayedOpen = dialog.isVisible();
        EXPECT_EQ(dialog.errorText(u"ALICILAR"_s), u"En az bir alıcı girin."_s);
        makeValid(dialog);
        dialog.saveButton()->click();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(stayedOpen);
    for (const QString& field : kErrorFields)
        EXPECT_TRUE(dialog.errorText(field).isEmpty()) << field.toStdString();
}

// A report file that is not there (yet) is the operator's call, asked only when nothing else is wrong.
TEST_F(JobEditDialogTest, MissingReportFileIsAQuestion) {
    shell->jobs().append();
    JobEditDialog dialog(*shell);
    makeValid(dialog);
    const QString missing = dir.file(u"Yok.fr3"_s);
    dialog.reportEdit()->setText(dir.file(u"Satis.fr3"_s) + u";"_s + missing);
    QStringList questions;
    bool answer = false;
    dialog.confirmMissingReport = [&](const QString& question) {
        questions << question;
        return answer;
    };
    EXPECT_FALSE(dialog.validate());
    EXPECT_EQ(dialog.errorText(u"RAPORYOLU"_s), u"Rapor dosyası bulunamadı: "_s + missing);
    answer = true;
    EXPECT_TRUE(dialog.validate());
    ASSERT_EQ(questions.size(), 2);
    EXPECT_TRUE(questions[0].startsWith(u"Rapor dosyası bulunamadı: "_s + missing));

    dialog.senderEdit()->clear();
    EXPECT_FALSE(dialog.validate());
    EXPECT_EQ(questions.size(), 2);
}

// Single-line texts stop at their field's length while typing instead of being cut on save.
TEST_F(JobEditDialogTest, LineEditorsStopAtTheFieldLength) {
    shell->jobs().append();
    JobEditDialog dialog(*shell);
    const std::pair<QLineEdit*, int> editors[] = {
        {dialog.nameEdit(), 50}, {dialog.subjectEdit(), 150}, {dialog.senderEdit(), 150}};
    for (const auto& [edit, size] : editors) {
        QTest::keyClicks(edit, QString(size + 5, u'k'));
        EXPECT_EQ(edit->text().size(), size);
    }
    EXPECT_EQ(shell->jobs().field(u"KONU").asString(), QString(150, u'k'));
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

// OK on an untouched dialog must give back the very string it opened on, and every key the
// connection layer reads shows in its editor.
TEST(ConnectionDialog, OkWithoutAChangeGivesTheStringBack) {
    using K = ui::ConnectionDialog::Kind;
    const struct {
        QString text;
        K kind;
        QList<std::pair<QString, QString>> shown;
    } cases[] = {
        {u"Provider=SQLite;Database=/srv/sales.db"_s, K::SqliteFile, {{u"file"_s, u"/srv/sales.db"_s}}},
        {u"Data Source=/srv/sales.sqlite3"_s, K::SqliteFile, {{u"file"_s, u"/srv/sales.sqlite3"_s}}},
        {u"provider=sqlite; datasource = \"/srv/a;b.db\" ;Mode=ReadOnly"_s,
         K::SqliteFile,
         {{u"file"_s, u"/srv/a;b.db"_s}}},
        {u"Provider=PostgreSQL;Data Source=dbhost;Port=5433;Database=sales;Username=rep;Password=pw"_s,
         K::PostgreSql,
         {{u"pg-host"_s, u"dbhost"_s},
          {u"pg-port"_s, u"5433"_s},
          {u"pg-database"_s, u"sales"_s},
          {u"pg-user"_s, u"rep"_s},
          {u"pg-password"_s, u"pw"_s}}},
        {u"Provider=PGNP;Server=db;Initial Catalog=sales;UID=rep;PWD={p;w}"_s,
         K::PostgreSql,
         {{u"pg-host"_s, u"db"_s},
          {u"pg-database"_s, u"sales"_s},
          {u"pg-user"_s, u"rep"_s},
          {u"pg-password"_s, u"p;w"_s}}},
        {u"Provider=PostgreSQL;Host=db;User=rep;Password=\"a\"\"b\""_s,
         K::PostgreSql,
         {{u"pg-user"_s, u"rep"_s}, {u"pg-password"_s, u"a\"b"_s}}},
        {u"Provider=SQLOLEDB.1;Persist Security Info=False;Data Source=mssql,1444;Initial Catalog=sales;UID=rep;PWD=pw"_s,
         K::SqlServer,
         {{u"mssql-host"_s, u"mssql,1444"_s},
          {u"mssql-database"_s, u"sales"_s},
          {u"mssql-user"_s, u"rep"_s},
          {u"mssql-password"_s, u"pw"_s}}},
        {u"Provider=MSOLEDBSQL;DataSource=mssql;Database=sales;User ID=rep;Password=pw"_s,
         K::SqlServer,
         {{u"mssql-host"_s, u"mssql"_s}, {u"mssql-database"_s, u"sales"_s}}},
        {u"Driver={FreeTDS};Server=mssql;Port=1433;UID=rep;PWD=pw"_s, K::Odbc, {}},
        {u"DSN=satis;UID=rep"_s, K::Odbc, {}},
        {u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb"_s, K::Raw, {}},
        {u"Data Source=x.mdb"_s, K::Raw, {}},
        {QString(), K::SqliteFile, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ui::ConnectionDialog dialog(c.text);
        EXPECT_EQ(dialog.kind(), c.kind);
        for (const auto& [editor, value] : c.shown)
            EXPECT_EQ(dialog.edit(editor)->text(), value) << editor.toStdString();
        EXPECT_EQ(dialog.connectionString(), c.text);

        QTimer::singleShot(0, [] {
            if (auto* d = qobject_cast<ui::ConnectionDialog*>(QApplication::activeModalWidget()))
                d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        EXPECT_EQ(ui::ConnectionDialog::ask(c.text, nullptr), c.text);
    }
}

// A change rewrites only the pairs behind the changed editors, under the keys the string used.
TEST(ConnectionDialog, ChangeKeepsTheKeysItCannotShow) {
    const struct {
        QString text;
        QString editor;
        QString value;
        QString expected;
    } cases[] = {
        {u"Provider=PostgreSQL;Data Source=dbhost;Database=sales;Username=rep;Password=pw"_s,
         u"pg-password"_s, u"yeni;şifre"_s,
         u"Provider=PostgreSQL;Data Source=dbhost;Database=sales;Username=rep;Password=\"yeni;şifre\""_s},
        {u"Provider=PostgreSQL;Host=db;Database=sales"_s, u"pg-port"_s, u"5433"_s,
         u"Provider=PostgreSQL;Host=db;Database=sales;Port=5433"_s},
        {u"Provider=PostgreSQL;Host=db;Port=5433;Database=sales"_s, u"pg-port"_s, QString(),
         u"Provider=PostgreSQL;Host=db;Database=sales"_s},
        {u"Provider=SQLOLEDB.1;Integrated Security=False;Data Source=mssql;UID=rep;PWD=pw"_s, u"mssql-user"_s,
         u"admin"_s, u"Provider=SQLOLEDB.1;Integrated Security=False;Data Source=mssql;UID=admin;PWD=pw"_s},
        {u"Provider=SQLite;Database=/srv/sales.db"_s, u"file"_s, u"/srv/2026.db"_s,
         u"Provider=SQLite;Database=/srv/2026.db"_s},
        {u"Data Source=/srv/sales.db"_s, u"file"_s, u"/srv/sales"_s,
         u"Provider=SQLite;Data Source=/srv/sales"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ui::ConnectionDialog dialog(c.text);
        dialog.edit(c.editor)->setText(c.value);
        EXPECT_EQ(dialog.connectionString(), c.expected);
    }

    // Another kind starts from its own editors; coming back to the first gives the string back.
    ui::ConnectionDialog dialog(u"Provider=PostgreSQL;Server=db;Database=sales"_s);
    dialog.setKind(ui::ConnectionDialog::SqliteFile);
    dialog.edit(u"file"_s)->setText(u"/srv/sales.db"_s);
    EXPECT_EQ(dialog.connectionString(), u"Provider=SQLite;Data Source=/srv/sales.db"_s);
    dialog.setKind(ui::ConnectionDialog::PostgreSql);
    EXPECT_EQ(dialog.connectionString(), u"Provider=PostgreSQL;Server=db;Database=sales"_s);
}

// Look at these files after a run; current ones live in docs/ for the README.
TEST_F(JobEditDialogTest, Screenshots) {
    MemTable& jobs = shell->jobs();
    const struct {
        const char* name;
        bool active;
    } rows[] = {{"Günlük Satış Raporu", true}, {"Aylık Stok Özeti", true}, {"Eski Bölge Raporu", false}};
    for (const auto& row : rows) {
        jobs.append();
        jobs.field(u"TANIM").setString(QString::fromUtf8(row.name));
        jobs.field(u"AKTIF_PASIF").setBoolean(row.active);
        jobs.field(u"SAAT2").setValue(QTime(12, 0));
        jobs.post();
    }
    ui::MainWindow window(*shell);
    window.loadMailFields();
    window.show();
    QTest::qWait(50);
    const QString out = QStringLiteral(VARNELO_BINARY_DIR);
    EXPECT_TRUE(window.grab().save(out + u"/main-window.png"_s));

    jobs.moveTo(0);
    jobs.edit();
    JobEditDialog dialog(*shell, &window);
    dialog.show();
    QTest::qWait(50);
    EXPECT_TRUE(dialog.grab().save(out + u"/job-edit-dialog.png"_s));
    jobs.cancel();
}

} // namespace

#include "scheduler/DueJobs.h"

namespace {

// The edit dialog's own event loop delivers the scheduler's tick: the pass sends what is due and
// leaves the dialog's pending row alone.
TEST_F(JobEditDialogTest, PassRunsWhileTheDialogIsOpen) {
    MemTable& jobs = shell->jobs();
    jobs.append();
    jobs.field(u"TANIM").setString(u"due at 08:30"_s);
    jobs.post();
    QStringList sent;
    scheduler::DueJobs due(*shell, [&sent](const store::Job& t, app::SendDone done) {
        sent << t.name;
        done(app::SendOutcome{true, u"250 Ok"_s, {}, 1});
    });

    jobs.append(); // the dialog's new row, active with 08:30 by default
    JobEditDialog dialog(*shell);
    QTest::keyClicks(dialog.nameEdit(), u"typing"_s);
    makeValid(dialog);
    QTimer::singleShot(0, &dialog, [&] {
        due.tick();
        EXPECT_EQ(jobs.state(), MemTable::State::Insert);
        dialog.saveButton()->click();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(sent, QStringList{u"due at 08:30"_s});
    jobs.post();
    EXPECT_EQ(jobs.recordCount(), 2);
    EXPECT_EQ(jobs.field(u"TANIM").asString(), u"typing"_s);
}

} // namespace
