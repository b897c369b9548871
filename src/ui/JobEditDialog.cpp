#include "ui/JobEditDialog.h"

#include "common/Error.h"
#include "mailing/Recipients.h"
#include "store/Job.h"
#include "store/Tables.h"
#include "ui/TableModel.h"

#include <algorithm>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using varnelo::store::MemTable;

namespace varnelo::ui {

namespace {

const char* const kDayNames[] = {"Pazartesi", "Salı", "Çarşamba", "Perşembe", "Cuma", "Cumartesi", "Pazar"};

// A date editor can show no date: its lowest date stands for the empty value.
const QDate kNoDate(1899, 12, 30);

QDateEdit* dateEdit() {
    auto* edit = new QDateEdit;
    edit->setCalendarPopup(true);
    edit->setMinimumDate(kNoDate);
    edit->setSpecialValueText(u" "_s);
    edit->setDisplayFormat(u"dd.MM.yyyy"_s);
    return edit;
}

// A text box sized in lines of its own font that grows with the dialog, and that stops at the
// field's length while typing or pasting.
class Memo : public QPlainTextEdit {
public:
    Memo(int lines, int minimumLines, bool scrollBar) : m_lines(lines), m_minimumLines(minimumLines) {
        setTabChangesFocus(true);
        setVerticalScrollBarPolicy(scrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        connect(document(), &QTextDocument::contentsChange, this, [this](int position, int, int added) {
            m_lastInsert = {position, added};
        });
    }

    // Only what is typed or pasted from now on is held to the length.
    void setMaxLength(int length) {
        m_maxLength = length;
        connect(this, &QPlainTextEdit::textChanged, this, &Memo::cutToLength);
    }

    QSize sizeHint() const override { return {fontMetrics().averageCharWidth() * 32, heightOf(m_lines)}; }
    QSize minimumSizeHint() const override {
        return {fontMetrics().averageCharWidth() * 12, heightOf(m_minimumLines)};
    }

private:
    int heightOf(int lines) const {
        const QMargins margins = contentsMargins();
        return lines * fontMetrics().lineSpacing() + 2 * int(document()->documentMargin()) + margins.top() +
               margins.bottom();
    }

    void cutToLength() {
        const qsizetype excess = toPlainText().size() - m_maxLength;
        if (excess <= 0) return;
        const int last = document()->characterCount() - 1;
        const int end = std::min(m_lastInsert.first + m_lastInsert.second, last);
        const int begin = std::max(end - int(excess), std::min(m_lastInsert.first, end));
        QTextCursor cursor(document());
        cursor.setPosition(begin);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }

    int m_lines;
    int m_minimumLines;
    int m_maxLength = 0;
    std::pair<int, int> m_lastInsert{0, 0};
};

// Its size hint is that of the editors it holds: it scrolls only when the screen is too small
// for them, not because a scroll area's own hint is capped.
class EditorsArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override {
        const int frame = 2 * frameWidth();
        return widget() ? widget()->sizeHint() + QSize(frame, frame) : QScrollArea::sizeHint();
    }
};

const QString kNoRecipient = u"En az bir alıcı girin."_s;
const QString kInvalidAddress = u"Geçersiz adres: %1"_s;
const QString kNoSender = u"Gönderen adresini girin."_s;
const QString kNoTime = u"En az bir saat seçin."_s;
const QString kNoReport = u"Rapor dosyasını seçin."_s;
const QString kMissingReport = u"Rapor dosyası bulunamadı: %1"_s;
const QString kTooLong = u"En fazla %1 karakter girilebilir (%2 girildi)."_s;
const QString kMidnightSlot = u"Kullanılan saat 00:00 olamaz."_s;
const QString kNoDeliveryForm = u"Gönderi formatını seçin."_s;
const QString kNoName = u"Tanım girin."_s;
const QString kNoEndDate = u"Bitiş tarihini girin."_s;
const QString kEndBeforeStart = u"Bitiş tarihi başlangıç tarihinden önce olamaz."_s;
const QString kUnstorable = u"Bu alan şu karakterleri saklayamaz: %1"_s;

// 00:00 to the minute marks an unused slot.
bool isMidnight(QTime t) {
    return t.hour() == 0 && t.minute() == 0;
}

} // namespace

const QString JobEditDialog::kNewJobCaption = u"Yeni İş Emri"_s;
const QString JobEditDialog::kDiscardQuestion = u"Yapılan değişiklikler kaydedilmeden kapatılsın mı?"_s;
const QString JobEditDialog::kReportHint = u"; ile ayırarak birden fazla rapor ekleyebilirsiniz"_s;

JobEditDialog::JobEditDialog(app::Shell& shell, QWidget* parent) : QDialog(parent), m_shell(shell) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setSizeGripEnabled(true);

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    m_name = new QLineEdit;
    m_name->setMaxLength(store::jobFieldSize(u"TANIM"));
    form->addRow(u"Tanım :"_s, withError(m_name, nullptr, u"TANIM"_s));
    m_description = new Memo(2, 2, false);
    form->addRow(u"Açıklama :"_s, withError(m_description, nullptr, u"ACIKLAMA"_s));
    m_report = new QLineEdit;
    m_report->setMaxLength(store::jobFieldSize(u"RAPORYOLU"));
    m_report->setToolTip(kReportHint);
    m_reportButton = new QToolButton;
    m_reportButton->setText(u"..."_s);
    auto* reportRow = new QHBoxLayout;
    reportRow->addWidget(m_report, 1);
    reportRow->addWidget(m_reportButton);
    form->addRow(u"Rapor :"_s, withError(nullptr, reportRow, u"RAPORYOLU"_s));
    m_start = dateEdit();
    form->addRow(u"Başlangıç :"_s, m_start);
    m_endFlag = new QCheckBox(u"Bitiş :"_s);
    m_end = dateEdit();
    m_end->setEnabled(false);
    form->addRow(m_endFlag, withError(m_end, nullptr, u"BITIS"_s));
    auto* timesRow = new QHBoxLayout;
    for (int i = 0; i < 3; ++i) {
        m_timeUsed[i] = new QCheckBox(u"Saat %1"_s.arg(i + 1));
        m_times[i] = new QTimeEdit;
        m_times[i]->setDisplayFormat(u"HH:mm:ss"_s);
        timesRow->addWidget(m_timeUsed[i]);
        timesRow->addWidget(m_times[i]);
        if (i < 2) timesRow->addSpacing(style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing));
    }
    timesRow->addStretch();
    form->addRow(withError(nullptr, timesRow, u"SAAT"_s));
    m_active = new QCheckBox(u"Aktif"_s);
    form->addRow(QString(), m_active);

    auto* periodBox = new QGroupBox(u"Yineleme Dönemi"_s);
    auto* periodRow = new QHBoxLayout(periodBox);
    auto* radios = new QVBoxLayout;
    m_period = new QButtonGroup(this);
    auto* daily = new QRadioButton(u"Günlük"_s);
    auto* monthly = new QRadioButton(u"Aylık"_s);
    m_period->addButton(daily, 0);
    m_period->addButton(monthly, 1);
    radios->addWidget(daily);
    radios->addWidget(monthly);
    radios->addStretch();
    periodRow->addLayout(radios);
    m_pages = new QStackedWidget;
    auto* weekdays = new QWidget;
    auto* weekdayGrid = new QGridLayout(weekdays);
    weekdayGrid->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 7; ++i) {
        m_days[i] = new QCheckBox(QString::fromUtf8(kDayNames[i]));
        weekdayGrid->addWidget(m_days[i], i / 3, i % 3);
    }
    m_weekdayNote = new QLabel(u"Hiç gün seçilmezse hergün anlamına gelir."_s);
    m_weekdayNote->setWordWrap(true);
    // A palette role keeps the hint readable on a dark palette too.
    m_weekdayNote->setForegroundRole(QPalette::PlaceholderText);
    weekdayGrid->addWidget(m_weekdayNote, 3, 0, 1, 3);
    m_pages->addWidget(weekdays);
    auto* monthPage = new QWidget;
    auto* monthRow = new QHBoxLayout(monthPage);
    monthRow->setContentsMargins(0, 0, 0, 0);
    m_dayOfMonth = new QSpinBox;
    m_dayOfMonth->setRange(1, 31);
    monthRow->addWidget(new QLabel(u"Her ayın "_s));
    monthRow->addWidget(m_dayOfMonth);
    monthRow->addWidget(new QLabel(u".  günü"_s));
    monthRow->addStretch();
    m_pages->addWidget(monthPage);
    periodRow->addWidget(m_pages, 1);

    auto* sendBox = new QGroupBox(u"Gönderi Ayarları"_s);
    auto* sendForm = new QFormLayout(sendBox);
    sendForm->setLabelAlignment(Qt::AlignRight);
    m_sender = new QLineEdit;
    m_senderName = new QLineEdit;
    m_subject = new QLineEdit;
    m_sender->setMaxLength(store::jobFieldSize(u"GONDEREN"));
    m_senderName->setMaxLength(store::jobFieldSize(u"GONDERENADI"));
    m_subject->setMaxLength(store::jobFieldSize(u"KONU"));
    m_recipients = new Memo(4, 3, true);
    m_cc = new Memo(2, 2, true);
    m_bcc = new Memo(2, 2, true);
    m_format = new QComboBox;
    m_format->addItem(QIcon(u":/icons/0.svg"_s), u"PDF Dosyası (Dosya Eki)"_s, 0);
    m_format->addItem(u"Excel Dosyası (Dosya Eki)"_s, 1);
    m_format->addItem(u"HTML (Mail İçeriği)"_s, 2);
    sendForm->addRow(u"Gönderen Mail:"_s, withError(m_sender, nullptr, u"GONDEREN"_s));
    sendForm->addRow(u"Gönderen Adı :"_s, withError(m_senderName, nullptr, u"GONDERENADI"_s));
    sendForm->addRow(u"Konu :"_s, withError(m_subject, nullptr, u"KONU"_s));
    sendForm->addRow(u"Alıcılar :"_s, withError(m_recipients, nullptr, u"ALICILAR"_s));
    sendForm->addRow(u"CC :"_s, withError(m_cc, nullptr, u"CC"_s));
    sendForm->addRow(u"BCC :"_s, withError(m_bcc, nullptr, u"BCC"_s));
    sendForm->addRow(u"Gönderi Formatı :"_s, withError(m_format, nullptr, u"DOSYAFORMATI"_s));

    // Two columns keep the dialog low enough for a small or scaled screen.
    auto* left = new QVBoxLayout;
    left->setContentsMargins(0, 0, 0, 0);
    left->addLayout(form);
    left->addWidget(periodBox);
    left->addStretch();
    auto* editors = new QWidget;
    auto* columns = new QHBoxLayout(editors);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->addLayout(left, 1);
    columns->addWidget(sendBox, 1);
    m_scroll = new EditorsArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setWidget(editors);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    m_save = m_buttons->button(QDialogButtonBox::Save);
    m_cancel = m_buttons->button(QDialogButtonBox::Cancel);
    m_save->setText(u"&Kaydet"_s);
    m_cancel->setText(u"&Vazgeç"_s);
    m_save->setDefault(true);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &JobEditDialog::save);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_scroll, 1);
    layout->addWidget(m_buttons);

    pickReportFile = [this](const QString& folder) {
        return QFileDialog::getOpenFileName(this, u"Rapor Dosyası Seç"_s, folder, u"Rapor Dosyası (*.fr3)"_s);
    };
    connect(m_reportButton, &QToolButton::clicked, this, &JobEditDialog::chooseReportFile);
    confirmMissingReport = [this](const QString& question) {
        return QMessageBox::warning(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No) == QMessageBox::Yes;
    };
    confirmDiscard = [this](const QString& question) {
        return QMessageBox::question(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };

    fill();
    // Cut before the text reaches the row, and only what the operator types: a longer stored
    // text opens whole and is named on save.
    const std::pair<QString, QPlainTextEdit*> memos[] = {
        {u"ACIKLAMA"_s, m_description}, {u"ALICILAR"_s, m_recipients}, {u"CC"_s, m_cc}, {u"BCC"_s, m_bcc}};
    for (const auto& [name, edit] : memos)
        static_cast<Memo*>(edit)->setMaxLength(store::jobFieldSize(name));
    bindEditors();
    // What the day editor shows is what gets saved, also for a row that holds no day or one
    // out of its range.
    if (store::readJob(m_shell.jobs()).dayOfMonth != m_dayOfMonth->value())
        change([this](store::Job& job) { job.dayOfMonth = m_dayOfMonth->value(); });
    // A job without a form goes out as a PDF attachment; the dialog says so rather than nothing.
    if (m_format->currentIndex() < 0) m_format->setCurrentIndex(m_format->findData(0));
    updateCaption();
    m_changed = false; // what the dialog filled in itself is no change of the operator's
}

void JobEditDialog::reject() {
    if (m_changed && !confirmDiscard(kDiscardQuestion)) return;
    QDialog::reject();
}

void JobEditDialog::setVisible(bool visible) {
    // Sized before showing so that the dialog is centred with its final size.
    const bool first = visible && !testAttribute(Qt::WA_Resized);
    if (first)
        if (const QScreen* s = screen()) fitInto(s->availableGeometry());
    QDialog::setVisible(visible);
    // The first keys typed go to the first field.
    if (first) m_name->setFocus(Qt::OtherFocusReason);
}

void JobEditDialog::fitInto(const QRect& available) {
    ensurePolished();
    QSize room = available.size();
    // The window frame is known only once shown; until then allow for a title bar.
    const QSize frame = frameGeometry().size() - geometry().size();
    room -= frame.isEmpty() ? QSize(0, style()->pixelMetric(QStyle::PM_TitleBarHeight)) : frame;
    resize(sizeHint().expandedTo(minimumSizeHint()).boundedTo(room));
}

QWidget* JobEditDialog::withError(QWidget* editor, QLayout* editorLayout, const QString& field) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    if (editor) column->addWidget(editor);
    if (editorLayout) column->addLayout(editorLayout);
    auto* error = new QLabel;
    error->setObjectName(u"error-"_s + field);
    error->setWordWrap(true);
    error->hide();
    column->addWidget(error);
    m_errors.insert(field, error);
    return box;
}

QString JobEditDialog::errorText(const QString& field) const {
    const QLabel* label = m_errors.value(field);
    return label ? label->text() : QString();
}

bool JobEditDialog::validate() {
    QHash<QString, QString> errors;
    // Every entry must be one address: the send refuses a job whose list holds anything else.
    auto checkList = [&errors](const QString& name, const QString& text) {
        try {
            mailing::readAddressList(text);
        } catch (const mailing::InvalidAddress& e) {
            errors.insert(name, kInvalidAddress.arg(e.entry()));
        }
    };
    if (mailing::parseAddressList(m_recipients->toPlainText()).isEmpty())
        errors.insert(u"ALICILAR"_s, kNoRecipient);
    else
        checkList(u"ALICILAR"_s, m_recipients->toPlainText());
    checkList(u"CC"_s, m_cc->toPlainText());
    checkList(u"BCC"_s, m_bcc->toPlainText());

    // The sender goes to the server as it stands, so it must be one bare address; its name has
    // a field of its own.
    const QString sender = m_sender->text().trimmed();
    const QList<mailing::MailAddress> senders = mailing::parseAddressList(sender);
    if (sender.isEmpty())
        errors.insert(u"GONDEREN"_s, kNoSender);
    else if (senders.size() != 1 || !senders.first().displayName.isEmpty() ||
             senders.first().address != sender || !mailing::isPlausibleAddress(sender))
        errors.insert(u"GONDEREN"_s, kInvalidAddress.arg(sender));

    bool usedSlot = false;
    for (int i = 0; i < 3; ++i)
        if (m_timeUsed[i]->isChecked()) {
            usedSlot = true;
            if (isMidnight(m_times[i]->time())) errors.insert(u"SAAT"_s, kMidnightSlot);
        }
    if (!usedSlot) errors.insert(u"SAAT"_s, kNoTime);

    // A job without a name reads "Yeni İş Emri" in its caption and nothing in the list.
    if (m_name->text().trimmed().isEmpty()) errors.insert(u"TANIM"_s, kNoName);
    // Ticked without a date, or before the start, the job would run forever or never.
    if (m_endFlag->isChecked()) {
        if (m_end->date() == kNoDate)
            errors.insert(u"BITIS"_s, kNoEndDate);
        else if (m_start->date() != kNoDate && m_end->date() < m_start->date())
            errors.insert(u"BITIS"_s, kEndBeforeStart);
    }

    if (m_format->currentIndex() < 0) errors.insert(u"DOSYAFORMATI"_s, kNoDeliveryForm);

    // Multi-line editors have no length limit of their own.
    const std::pair<QString, QPlainTextEdit*> memos[] = {
        {u"ACIKLAMA"_s, m_description}, {u"ALICILAR"_s, m_recipients}, {u"CC"_s, m_cc}, {u"BCC"_s, m_bcc}};
    for (const auto& [name, edit] : memos) {
        const qsizetype length = edit->toPlainText().size();
        if (length > store::jobFieldSize(name) && !errors.contains(name))
            errors.insert(name, kTooLong.arg(store::jobFieldSize(name)).arg(length));
    }

    // The job table keeps texts in a single-byte code page; what it cannot hold would be
    // saved as "?".
    const std::pair<QString, QString> texts[] = {{u"TANIM"_s, m_name->text()},
                                                 {u"ACIKLAMA"_s, m_description->toPlainText()},
                                                 {u"RAPORYOLU"_s, m_report->text()},
                                                 {u"GONDEREN"_s, m_sender->text()},
                                                 {u"GONDERENADI"_s, m_senderName->text()},
                                                 {u"KONU"_s, m_subject->text()},
                                                 {u"ALICILAR"_s, m_recipients->toPlainText()},
                                                 {u"CC"_s, m_cc->toPlainText()},
                                                 {u"BCC"_s, m_bcc->toPlainText()}};
    for (const auto& [name, text] : texts)
        if (const QStringList lost = store::unstorableCharacters(text);
            !lost.isEmpty() && !errors.contains(name))
            errors.insert(name, kUnstorable.arg(lost.join(u", "_s)));

    QString missing;
    const QStringList paths = store::templatePaths(m_report->text());
    if (paths.isEmpty()) errors.insert(u"RAPORYOLU"_s, kNoReport);
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.isFile() || !info.isReadable()) {
            missing = path;
            break;
        }
    }
    // Only a missing file, with nothing else wrong, is left to the operator.
    const bool onlyMissing = !missing.isEmpty() && !errors.contains(u"RAPORYOLU"_s);
    if (onlyMissing) errors.insert(u"RAPORYOLU"_s, kMissingReport.arg(missing));

    const QColor red = TableModel::alertColor(palette(), QPalette::Window);
    for (auto it = m_errors.begin(); it != m_errors.end(); ++it) {
        QLabel* label = it.value();
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, red);
        label->setPalette(colours);
        label->setText(errors.value(it.key()));
        label->setVisible(!label->text().isEmpty());
    }
    // The messages take room: the dialog grows to show them, as far as its screen allows.
    if (isVisible() && !errors.isEmpty())
        if (const QScreen* s = screen()) {
            // The labels just shown count only once the layouts have taken them in.
            m_scroll->widget()->layout()->activate();
            m_scroll->updateGeometry(); // its hint is the editors': the dialog's layout must ask again
            layout()->activate();
            const QSize before = size();
            fitInto(s->availableGeometry());
            resize(size().expandedTo(before));
        }
    if (errors.size() > (onlyMissing ? 1 : 0)) return false;
    if (onlyMissing)
        return confirmMissingReport(
            kMissingReport.arg(missing) +
            u"\nDosya bulunana kadar gönderimler başarısız olur; yine de kaydedilsin mi?"_s);
    return true;
}

void JobEditDialog::save() {
    if (validate()) accept();
}

void JobEditDialog::change(const std::function<void(store::Job&)>& edit) {
    store::MemTable& jobs = m_shell.jobs();
    store::Job job = store::readJob(jobs);
    edit(job);
    store::writeJob(jobs, job);
    m_changed = true;
}

// The end-date editor, the time editors and the period page follow the row, so a monthly job
// opens on its page.
void JobEditDialog::fill() {
    const store::Job job = store::readJob(m_shell.jobs());
    m_name->setText(job.name);
    m_description->setPlainText(job.description);
    m_report->setText(job.templatePath);
    m_start->setDate(job.startDate.value_or(kNoDate));
    m_end->setDate(job.endDate.value_or(kNoDate));
    m_endFlag->setChecked(job.hasEndDate);
    m_end->setEnabled(m_endFlag->isChecked());
    for (int i = 0; i < 3; ++i) {
        m_times[i]->setTime(job.timeOfSlot(i));
        m_timeUsed[i]->setChecked(!isMidnight(job.timeOfSlot(i)));
        m_times[i]->setEnabled(m_timeUsed[i]->isChecked());
    }
    m_active->setChecked(job.active);
    if (job.schedule) {
        const int kind = static_cast<int>(*job.schedule);
        if (QAbstractButton* b = m_period->button(kind)) b->setChecked(true);
        m_pages->setCurrentIndex(kind == 1 ? 1 : 0);
    }
    for (int i = 0; i < 7; ++i)
        m_days[i]->setChecked(job.weekdays[size_t(i)]);
    m_dayOfMonth->setValue(job.dayOfMonth.value_or(1));
    m_sender->setText(job.senderAddress);
    m_senderName->setText(job.senderName);
    m_subject->setText(job.subject);
    m_recipients->setPlainText(job.recipients);
    m_cc->setPlainText(job.cc);
    m_bcc->setPlainText(job.bcc);
    m_format->setCurrentIndex(job.deliveryForm ? m_format->findData(qint64(*job.deliveryForm)) : -1);
}

void JobEditDialog::bindEditors() {
    using store::Job;
    auto bindLine = [this](QLineEdit* edit, QString Job::*member) {
        connect(edit, &QLineEdit::textChanged, this,
                [this, member](const QString& t) { change([&](Job& job) { job.*member = t; }); });
    };
    auto bindMemo = [this](QPlainTextEdit* edit, QString Job::*member) {
        connect(edit, &QPlainTextEdit::textChanged, this,
                [this, edit, member] { change([&](Job& job) { job.*member = edit->toPlainText(); }); });
    };
    auto bindDate = [this](QDateEdit* edit, std::optional<QDate> Job::*member) {
        connect(edit, &QDateEdit::dateChanged, this, [this, member](QDate d) {
            change([&](Job& job) { job.*member = d == kNoDate ? std::nullopt : std::optional(d); });
        });
    };
    auto bindFlag = [this](QCheckBox* box, const std::function<bool&(Job&)>& flag) {
        connect(box, &QCheckBox::toggled, this,
                [this, flag](bool on) { change([&](Job& job) { flag(job) = on; }); });
    };

    bindLine(m_name, &Job::name);
    connect(m_name, &QLineEdit::textChanged, this, &JobEditDialog::updateCaption);
    bindMemo(m_description, &Job::description);
    bindLine(m_report, &Job::templatePath);
    bindDate(m_start, &Job::startDate);
    bindDate(m_end, &Job::endDate);
    bindFlag(m_endFlag, [](Job& job) -> bool& { return job.hasEndDate; });
    connect(m_endFlag, &QCheckBox::toggled, m_end, &QWidget::setEnabled);
    // An empty date's calendar would open in 1899: ticking the box starts it at the first day
    // the job could end.
    connect(m_endFlag, &QCheckBox::toggled, this, [this](bool on) {
        if (!on || m_end->date() != kNoDate) return;
        const QDate today = m_shell.clock().now().date();
        m_end->setDate(m_start->date() != kNoDate ? std::max(today, m_start->date()) : today);
    });
    for (int i = 0; i < 3; ++i) {
        connect(m_times[i], &QTimeEdit::timeChanged, this, [this, i](QTime t) {
            if (m_timeUsed[i]->isChecked()) change([&](Job& job) { job.times[size_t(i)] = t; });
        });
        // An unused slot is stored as 00:00; its editor keeps the time for when it is used again.
        connect(m_timeUsed[i], &QCheckBox::toggled, this, [this, i](bool used) {
            m_times[i]->setEnabled(used);
            change([&](Job& job) { job.times[size_t(i)] = used ? m_times[i]->time() : QTime(0, 0); });
        });
    }
    bindFlag(m_active, [](Job& job) -> bool& { return job.active; });
    connect(m_period, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (!checked) return;
        change([&](Job& job) { job.schedule = store::ScheduleKind(id); });
        m_pages->setCurrentIndex(id);
    });
    for (int i = 0; i < 7; ++i)
        bindFlag(m_days[i], [i](Job& job) -> bool& { return job.weekdays[size_t(i)]; });
    connect(m_dayOfMonth, &QSpinBox::valueChanged, this,
            [this](int v) { change([&](Job& job) { job.dayOfMonth = v; }); });
    bindLine(m_sender, &Job::senderAddress);
    bindLine(m_senderName, &Job::senderName);
    bindLine(m_subject, &Job::subject);
    bindMemo(m_recipients, &Job::recipients);
    bindMemo(m_cc, &Job::cc);
    bindMemo(m_bcc, &Job::bcc);
    connect(m_format, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0) return;
        const int form = m_format->itemData(index).toInt();
        change([&](Job& job) { job.deliveryForm = store::DeliveryForm(form); });
    });
}

void JobEditDialog::updateCaption() {
    setWindowTitle(m_name->text().trimmed().isEmpty() ? kNewJobCaption : m_name->text());
}

QString JobEditDialog::reportFolder() const {
    const QStringList paths = store::templatePaths(m_report->text());
    if (!paths.isEmpty() && QFileInfo(paths.first()).absoluteDir().exists())
        return QFileInfo(paths.first()).absolutePath();
    try {
        return m_shell.readSetting(u"Arayuz"_s, u"RaporKlasoru"_s);
    } catch (const Error&) {
        return QString(); // the picker's own start is good enough
    }
}

void JobEditDialog::chooseReportFile() {
    const QString path = pickReportFile(reportFolder());
    if (path.isEmpty()) return;
    m_report->setText(path); // replaces a list of paths rather than adding to it
    try {
        m_shell.writeSetting(u"Arayuz"_s, u"RaporKlasoru"_s, QFileInfo(path).absolutePath());
    } catch (const Error&) {
        // Not remembering the folder costs the operator a few clicks next time, nothing more.
    }
}

} // namespace varnelo::ui
