// The job edit dialog's rules, offscreen; one screenshot test that grabs the main window and the
// dialog to PNG files in the build directory.
#include "support/Recorder.h"
#include "support/TempDir.h"
#include "ui/JobEditDialog.h"
#include "ui/MainWindow.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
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

    // Fills what saving asks for through the editors: a name, a recipient, a sender, a report
    // file, a delivery form; the new row's 08:30 is its time.
    void makeValid(JobEditDialog& dialog) {
        dir.write(u"Satis.fr3"_s, QByteArray("<report/>"));
        if (dialog.nameEdit()->text().isEmpty()) dialog.nameEdit()->setText(u"Satış"_s);
        dialog.formatCombo()->setCurrentIndex(0);
        dialog.recipientsEdit()->setPlainText(u"Ali Veli <ali@example.com>\nmuhasebe@example.com"_s);
        dialog.senderEdit()->setText(u"rapor@example.com"_s);
        dialog.reportEdit()->setText(dir.file(u"Satis.fr3"_s));
    }

    test::TempDir dir;
    test::FixedClock clock;
    test::RecordingPrompter prompter;
    std::unique_ptr<app::Shell> shell;
};

const QStringList kErrorFields{u"BITIS"_s,    u"TANIM"_s,    u"ACIKLAMA"_s,    u"RAPORYOLU"_s,
                               u"SAAT"_s,     u"GONDEREN"_s, u"GONDERENADI"_s, u"KONU"_s,
                               u"ALICILAR"_s, u"CC"_s,       u"BCC"_s,         u"DOSYAFORMATI"_s};

TEST_F(JobEditDialogTest, CaptionIsTheJobsName) {
    shell->jobs().append();
    JobEditDialog dialog(*shell);
    EXPECT_EQ(dialog.windowTitle(), u"Yeni İş Emri"_s);
    QTest::keyClicks(dialog.nameEdit(), u"S"_s);
    EXPECT_EQ(dialog.windowTitle(), u"S"_s);
    EXPECT_EQ(shell->jobs().field(u"TANIM").asString(), u"S"_s); // bound to the pending row
    QTest::keyClick(dialog.nameEdit(), Qt::Key_Backspace);
    EXPECT_EQ(dialog.windowTitle(), u"Yeni İş Emri"_s);
    dialog.nameEdit()->setText(u"Satış"_s);
    shell->jobs().post();

    shell->jobs().edit();
    JobEditDialog edit(*shell);
    EXPECT_EQ(edit.windowTitle(), u"Satış"_s);
    QTest::keyClicks(edit.nameEdit(), u"x"_s);
    EXPECT_EQ(edit.windowTitle(), u"Satışx"_s);
}

TEST_F(JobEditDialogTest, EndDateAndPeriodPageRules) {
    shell->jobs().append();
    JobEditDialog dialog(*shell);
    EXPECT_FALSE(dialog.endDateEdit()->isEnabled());
    EXPECT_EQ(dialog.periodPages()->currentIndex(), 0);
    dialog.endDateBox()->click();
    EXPECT_TRUE(dialog.endDateEdit()->isEnabled());
    EXPECT_TRUE(shell->jobs().field(u"SONSUZ").asBoolean());
    // Ticked, an empty end starts at today (its calendar would open in 1899), or at the start.
    EXPECT_EQ(dialog.endDateEdit()->date(), clock.moment.date());
    dialog.endDateBox()->click();
    dialog.endDateEdit()->setDate(dialog.endDateEdit()->minimumDate());
    dialog.startDateEdit()->setDate(QDate(2027, 3, 1));
    dialog.endDateBox()->click();
    EXPECT_EQ(dialog.endDateEdit()->date(), QDate(2027, 3, 1));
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
    EXPECT_FALSE(shell->jobs().field(u"SONSUZ").asBoolean());
}

// The picker starts in the folder of the first template, else in the last folder chosen, which
// the settings file keeps for the next dialog.
TEST_F(JobEditDialogTest, ReportPickerStartsInAKnownFolderAndReplacesTheText) {
    const QString a = dir.file(u"a"_s), b = dir.file(u"b"_s);
    ASSERT_TRUE(QDir().mkpath(a) && QDir().mkpath(b));
    shell->jobs().append();
    JobEditDialog dialog(*shell);
    QStringList starts;
    QString answer;
    dialog.pickReportFile = [&](const QString& folder) {
        starts << folder;
        return answer;
    };
    dialog.reportEdit()->clear();
    dialog.reportButton()->click();
    dialog.reportEdit()->setText(a + u"/x.fr3;"_s + b + u"/y.fr3"_s);
    EXPECT_EQ(dialog.reportEdit()->toolTip(), u"; ile ayırarak birden fazla rapor ekleyebilirsiniz"_s);
    dialog.reportButton()->click();
    EXPECT_EQ(dialog.reportEdit()->text(), a + u"/x.fr3;"_s + b + u"/y.fr3"_s); // nothing chosen
    answer = b + u"/Satis.fr3"_s;
    dialog.reportButton()->click();
    EXPECT_EQ(shell->jobs().field(u"RAPORYOLU").asString(), answer);
    EXPECT_EQ(shell->readSetting(u"Arayuz"_s, u"RaporKlasoru"_s), b);
    dialog.reportEdit()->setText(dir.file(u"yok/z.fr3"_s));
    dialog.reportButton()->click();
    EXPECT_EQ(starts, (QStringList{QString(), a, a, b}));
    shell->jobs().cancel();

    shell->jobs().append();
    JobEditDialog next(*shell);
    next.pickReportFile = dialog.pickReportFile;
    next.reportEdit()->clear();
    next.reportButton()->click();
    EXPECT_EQ(starts.last(), b);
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

// What the operator typed is thrown away only when confirmed; "no" keeps the dialog open with
// the text, however it was asked to close.
TEST_F(JobEditDialogTest, ClosingAChangedDialogAsks) {
    const std::function<void(JobEditDialog&)> closers[] = {
        [](JobEditDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); },
        [](JobEditDialog& d) { d.cancelButton()->click(); },
        [](JobEditDialog& d) { d.close(); },
    };
    for (const auto& close : closers) {
        shell->jobs().append();
        JobEditDialog dialog(*shell);
        QStringList questions;
        bool answer = false;
        dialog.confirmDiscard = [&](const QString& q) {
            questions << q;
            return answer;
        };
        dialog.show();
        QTest::keyClicks(dialog.nameEdit(), u"Satis"_s);
        close(dialog);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.nameEdit()->text(), u"Satis"_s);
        answer = true;
        close(dialog);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(questions, QStringList(2, JobEditDialog::kDiscardQuestion));
        shell->jobs().cancel();
    }
}

// A new job opens ready to type into, with the form an empty one stands for (PDF), and that is
// no change to ask about.
TEST_F(JobEditDialogTest, ANewJobOpensOnItsNameWithPdfChosen) {
    shell->jobs().append();
    JobEditDialog dialog(*shell);
    bool asked = false;
    dialog.confirmDiscard = [&](const QString&) { return asked = true; };
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_EQ(QApplication::focusWidget(), dialog.nameEdit());
    EXPECT_EQ(dialog.formatCombo()->currentData().toInt(), 0);
    EXPECT_EQ(shell->jobs().field(u"DOSYAFORMATI").asInteger(), 0);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(asked);
    EXPECT_FALSE(dialog.isVisible());
}

// The messages under the fields make the dialog taller rather than hiding under a scroll bar.
TEST_F(JobEditDialogTest, MessagesMakeTheDialogGrow) {
    shell->jobs().append();
    JobEditDialog dialog(*shell);
    dialog.show();
    const int before = dialog.height();
    for (int i = 0; i < 3; ++i)
        dialog.timeUsedBox(i)->setChecked(false);
    dialog.formatCombo()->setCurrentIndex(-1);
    EXPECT_FALSE(dialog.validate());
    EXPECT_GT(dialog.height(), before);
    EXPECT_FALSE(dialog.scrollArea()->verticalScrollBar()->isVisible());
}

// Each fault keeps the job from being saved and is named under its own field only.
TEST_F(JobEditDialogTest, EachErrorIsShownUnderItsField) {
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
         u"BCC"_s, u"Geçersiz adres: Müdür <mudur@>"_s},
        // What the server would take as parameters, two addresses or none.
        {"a parameter after the address",
         [](JobEditDialog& d) { d.recipientsEdit()->setPlainText(u"a@x.example> NOTIFY=SUCCESS"_s); },
         u"ALICILAR"_s, u"Geçersiz adres: a@x.example> NOTIFY=SUCCESS"_s},
        {"two addresses in one entry",
         [](JobEditDialog& d) { d.ccEdit()->setPlainText(u"<a@x.example> <b@x.example>"_s); }, u"CC"_s,
         u"Geçersiz adres: <a@x.example> <b@x.example>"_s},
        {"an empty path among others",
         [](JobEditDialog& d) { d.bccEdit()->setPlainText(u"a@x.example; <>"_s); }, u"BCC"_s,
         u"Geçersiz adres: <>"_s},
        {"two @", [](JobEditDialog& d) { d.recipientsEdit()->setPlainText(u"ops@@firma"_s); }, u"ALICILAR"_s,
         u"Geçersiz adres: ops@@firma"_s},
        {"no sender", [](JobEditDialog& d) { d.senderEdit()->clear(); }, u"GONDEREN"_s,
         u"Gönderen adresini girin."_s},
        {"sender with a name",
         [](JobEditDialog& d) { d.senderEdit()->setText(u"Rapor <rapor@example.com>"_s); }, u"GONDEREN"_s,
         u"Geçersiz adres: Rapor <rapor@example.com>"_s},
        {"two senders", [](JobEditDialog& d) { d.senderEdit()->setText(u"a@example.com;b@example.com"_s); },
         u"GONDEREN"_s, u"Geçersiz adres: a@example.com;b@example.com"_s},
        {"no time used",
         [](JobEditDialog& d) {
             for (int i = 0; i < 3; ++i)
                 d.timeUsedBox(i)->setChecked(false);
         },
         u"SAAT"_s, u"En az bir saat seçin."_s},
        {"a used slot at 00:00", [](JobEditDialog& d) { d.timeUsedBox(2)->setChecked(true); }, u"SAAT"_s,
         u"Kullanılan saat 00:00 olamaz."_s},
        {"a used slot within the minute 00:00",
         [](JobEditDialog& d) { d.timeEdit(0)->setTime(QTime(0, 0, 30)); }, u"SAAT"_s,
         u"Kullanılan saat 00:00 olamaz."_s},
        {"no report", [](JobEditDialog& d) { d.reportEdit()->setText(u" ; "_s); }, u"RAPORYOLU"_s,
         u"Rapor dosyasını seçin."_s},
        {"no delivery form", [](JobEditDialog& d) { d.formatCombo()->setCurrentIndex(-1); },
         u"DOSYAFORMATI"_s, u"Gönderi formatını seçin."_s},
        {"no name", [](JobEditDialog& d) { d.nameEdit()->setText(u"  "_s); }, u"TANIM"_s, u"Tanım girin."_s},
        {"an end ticked without a date",
         [](JobEditDialog& d) {
             d.endDateBox()->setChecked(true);
             d.endDateEdit()->setDate(d.endDateEdit()->minimumDate()); // the empty value
         },
         u"BITIS"_s, u"Bitiş tarihini girin."_s},
        {"an end before the start",
         [](JobEditDialog& d) {
             d.startDateEdit()->setDate(QDate(2026, 12, 1));
             d.endDateBox()->setChecked(true);
             d.endDateEdit()->setDate(QDate(2026, 11, 30));
         },
         u"BITIS"_s, u"Bitiş tarihi başlangıç tarihinden önce olamaz."_s},
        // What the job table's code page cannot hold, each character once; what it holds (Turkish
        // letters, the euro, the dash) is not named.
        {"a tick in the name", [](JobEditDialog& d) { d.nameEdit()->setText(u"Satış ✓"_s); }, u"TANIM"_s,
         u"Bu alan şu karakterleri saklayamaz: ✓"_s},
        {"an emoji and a macron in the subject",
         [](JobEditDialog& d) { d.subjectEdit()->setText(u"Özet 😀 — ā € ā 😀"_s); }, u"KONU"_s,
         u"Bu alan şu karakterleri saklayamaz: 😀, ā"_s},
        {"a sender name", [](JobEditDialog& d) { d.senderNameEdit()->setText(u"Ālī Güneş"_s); },
         u"GONDERENADI"_s, u"Bu alan şu karakterleri saklayamaz: Ā, ī"_s},
        {"a Cyrillic letter in an address",
         [](JobEditDialog& d) { d.ccEdit()->setPlainText(u"ali@ex\u0430mple.com"_s); }, u"CC"_s,
         u"Bu alan şu karakterleri saklayamaz: \u0430"_s},
        {"the description", [](JobEditDialog& d) { d.descriptionEdit()->setPlainText(u"Çeyrek ≈ ‰5"_s); },
         u"ACIKLAMA"_s, u"Bu alan şu karakterleri saklayamaz: ≈"_s},
        {"a report path",
         [this](JobEditDialog& d) { d.reportEdit()->setText(dir.file(u"Şube→Satış.fr3"_s)); }, u"RAPORYOLU"_s,
         u"Bu alan şu karakterleri saklayamaz: →"_s},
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

// Lines a text box shows in its current height.
int visibleLines(const QPlainTextEdit* edit) {
    return edit->viewport()->height() / edit->fontMetrics().lineSpacing();
}

// Whether the widget lies wholly inside the dialog's own area.
bool inside(const QWidget* w, const QDialog& dialog) {
    return dialog.rect().contains(QRect(w->mapTo(&dialog, QPoint(0, 0)), w->size()));
}

// The dialog fits a 1366x768 screen and a 1920x1080 one at 2x (960x540 logical pixels) without
// scrolling; on a screen smaller still it limits itself to the screen and the editors scroll.
TEST_F(JobEditDialogTest, FitsSmallAndScaledScreens) {
    shell->jobs().append();
    JobEditDialog dialog(*shell);
    EXPECT_FALSE(dialog.testAttribute(Qt::WA_SetFont));
    for (const QWidget* w : dialog.findChildren<QWidget*>()) {
        EXPECT_FALSE(w->testAttribute(Qt::WA_SetFont)) << w->metaObject()->className();
        EXPECT_TRUE(w->styleSheet().isEmpty()) << w->metaObject()->className();
    }
    EXPECT_LT(dialog.minimumSize().width(), dialog.maximumSize().width()); // resizable
    const QSize hint = dialog.sizeHint();
    EXPECT_LE(hint.width(), 940);
    EXPECT_LE(hint.height(), 500);
    const QList<QAbstractButton*> buttons = dialog.buttonBox()->buttons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(dialog.saveButton()->text(), u"&Kaydet"_s);
    EXPECT_EQ(dialog.cancelButton()->text(), u"&Vazgeç"_s);

    const struct {
        QSize screen;
        bool scrolls;
    } screens[] = {{{1366, 768}, false}, {{960, 540}, false}, {{640, 360}, true}};
    for (const auto& s : screens) {
        SCOPED_TRACE(testing::Message() << s.screen.width() << "x" << s.screen.height());
        dialog.fitInto(QRect(QPoint(0, 0), s.screen));
        dialog.show();
        QTest::qWait(10);
        EXPECT_LE(dialog.width(), s.screen.width());
        EXPECT_LE(dialog.height(), s.screen.height());
        EXPECT_TRUE(inside(dialog.saveButton(), dialog));
        EXPECT_TRUE(inside(dialog.cancelButton(), dialog));
        EXPECT_EQ(dialog.scrollArea()->verticalScrollBar()->isVisible(), s.scrolls);
        if (!s.scrolls) {
            EXPECT_FALSE(dialog.scrollArea()->horizontalScrollBar()->isVisible());
            EXPECT_GE(visibleLines(dialog.recipientsEdit()), 3);
            EXPECT_GE(visibleLines(dialog.ccEdit()), 2);
            EXPECT_GE(visibleLines(dialog.bccEdit()), 2);
        }
        dialog.hide();
    }

    // The address boxes take what a larger dialog offers.
    dialog.fitInto(QRect(0, 0, 940, 500));
    dialog.show();
    QTest::qWait(10);
    const int recipients = dialog.recipientsEdit()->height(), cc = dialog.ccEdit()->height();
    dialog.resize(1300, 720);
    QTest::qWait(10);
    EXPECT_GT(dialog.recipientsEdit()->height(), recipients);
    EXPECT_GT(dialog.ccEdit()->height(), cc);
}

TEST_F(JobEditDialogTest, PaletteColoursOnly) {
    shell->jobs().append();
    JobEditDialog dialog(*shell);
    EXPECT_EQ(dialog.weekdayNote()->foregroundRole(), QPalette::PlaceholderText);
    QPalette dark;
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::PlaceholderText, QColor(160, 160, 160));
    dialog.setPalette(dark);
    dialog.validate(); // the new row has no recipient
    EXPECT_EQ(dialog.weekdayNote()->palette().color(dialog.weekdayNote()->foregroundRole()),
              QColor(160, 160, 160));
    // On a dark window the error text is a light red.
    EXPECT_GT(
        dialog.findChild<QLabel*>(u"error-ALICILAR"_s)->palette().color(QPalette::WindowText).lightness(),
        128);
}

// A slot's tick box says whether it is used; an unused one is stored as 00:00 and its editor
// keeps its time for when it is ticked again.
TEST_F(JobEditDialogTest, TimeSlotsAreTickedWhenUsed) {
    MemTable& jobs = shell->jobs();
    jobs.append(); // 08:30 in the first slot
    jobs.field(u"SAAT3"_s).setValue(QTime(17, 15));
    JobEditDialog dialog(*shell);
    const bool ticked[] = {true, false, true};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dialog.timeUsedBox(i)->text(), u"Saat %1"_s.arg(i + 1));
        EXPECT_EQ(dialog.timeUsedBox(i)->isChecked(), ticked[i]) << i;
        EXPECT_EQ(dialog.timeEdit(i)->isEnabled(), ticked[i]) << i;
    }

    dialog.timeUsedBox(1)->click();
    EXPECT_TRUE(dialog.timeEdit(1)->isEnabled());
    dialog.timeEdit(1)->setTime(QTime(14, 0));
    EXPECT_EQ(store::readJob(jobs).timeOfSlot(1), QTime(14, 0));
    dialog.timeUsedBox(0)->click();
    EXPECT_FALSE(dialog.timeEdit(0)->isEnabled());
    EXPECT_EQ(dialog.timeEdit(0)->time(), QTime(8, 30));
    EXPECT_EQ(store::readJob(jobs).timeOfSlot(0), QTime(0, 0));
    dialog.timeUsedBox(0)->click();
    EXPECT_EQ(store::readJob(jobs).timeOfSlot(0), QTime(8, 30));
}

// The day editor and the row agree from the start, also for a row holding no day or one out of
// range.
TEST_F(JobEditDialogTest, DayOfMonthShownIsDayOfMonthStored) {
    const struct {
        QVariant stored;
        int shown;
    } cases[] = {{QVariant(), 1}, {0, 1}, {15, 15}, {40, 31}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        MemTable& jobs = shell->jobs();
        jobs.append();
        jobs.field(u"ZAMAN"_s).setValue(1);
        jobs.field(u"AYINGUNU"_s).setValue(c.stored);
        JobEditDialog dialog(*shell);
        EXPECT_EQ(dialog.periodPages()->currentIndex(), 1);
        EXPECT_EQ(dialog.dayOfMonth()->value(), c.shown);
        EXPECT_EQ(jobs.field(u"AYINGUNU"_s).asInteger(), c.shown);
        jobs.cancel();
    }
}

// Multi-line texts stop at their field's length however the text comes in; the rest of what is
// there stays.
TEST_F(JobEditDialogTest, TextBoxesStopAtTheFieldLength) {
    shell->jobs().append();
    JobEditDialog dialog(*shell);
    QPlainTextEdit* description = dialog.descriptionEdit();
    description->setPlainText(u"Özet "_s + QString(248, u'a'));
    description->moveCursor(QTextCursor::End);
    QTest::keyClicks(description, u"bcdef"_s);
    EXPECT_EQ(description->toPlainText(), u"Özet "_s + QString(248, u'a') + u"bc"_s);
    description->moveCursor(QTextCursor::Start);
    description->insertPlainText(u"XYZ"_s);
    EXPECT_EQ(description->toPlainText(), u"Özet "_s + QString(248, u'a') + u"bc"_s);
    EXPECT_EQ(shell->jobs().field(u"ACIKLAMA"_s).asString(), description->toPlainText());

    const QString addresses = QString(u"x@example.com\n"_s).repeated(40);
    dialog.recipientsEdit()->insertPlainText(addresses);
    EXPECT_EQ(dialog.recipientsEdit()->toPlainText(), addresses.left(500));
    dialog.recipientsEdit()->selectAll();
    dialog.recipientsEdit()->insertPlainText(u"ali@example.com"_s); // replacing is always possible
    EXPECT_EQ(shell->jobs().field(u"ALICILAR"_s).asString(), u"ali@example.com"_s);
}

TEST_F(JobEditDialogTest, TextsTheCodePageHoldsAreSaved) {
    shell->jobs().append();
    JobEditDialog dialog(*shell);
    makeValid(dialog);
    dialog.nameEdit()->setText(u"ĞÜŞİÖÇ ğüşıöç € ‰ — “tırnak”"_s);
    dialog.subjectEdit()->setText(u"Satış Özeti ½ ©"_s);
    EXPECT_TRUE(dialog.validate());
    EXPECT_EQ(shell->jobs().field(u"TANIM"_s).asString(), dialog.nameEdit()->text());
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
