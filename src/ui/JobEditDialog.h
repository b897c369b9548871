// The job edit dialog: its editors write straight into the job table's pending row; it closes
// with a result and the caller posts or cancels that row.
#pragma once

#include "app/Shell.h"

#include <functional>
#include <QDialog>
#include <QHash>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QComboBox;
class QDateEdit;
class QDialogButtonBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QStackedWidget;
class QTimeEdit;
class QToolButton;

namespace varnelo::ui {

class JobEditDialog : public QDialog {
    Q_OBJECT
public:
    JobEditDialog(app::Shell& shell, QWidget* parent = nullptr);

    static const QString kNewJobCaption;
    static const QString kReportHint;

    QLineEdit* nameEdit() const { return m_name; }
    QLineEdit* reportEdit() const { return m_report; }
    QToolButton* reportButton() const { return m_reportButton; }
    QDateEdit* startDateEdit() const { return m_start; }
    QCheckBox* endDateBox() const { return m_endFlag; }
    QDateEdit* endDateEdit() const { return m_end; }
    QButtonGroup* periodGroup() const { return m_period; }
    QStackedWidget* periodPages() const { return m_pages; }
    QSpinBox* dayOfMonth() const { return m_dayOfMonth; }
    QComboBox* formatCombo() const { return m_format; }
    QDialogButtonBox* buttonBox() const { return m_buttons; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    QScrollArea* scrollArea() const { return m_scroll; }
    QLabel* weekdayNote() const { return m_weekdayNote; }

    QPlainTextEdit* descriptionEdit() const { return m_description; }
    QLineEdit* senderEdit() const { return m_sender; }
    QLineEdit* senderNameEdit() const { return m_senderName; }
    QLineEdit* subjectEdit() const { return m_subject; }
    QPlainTextEdit* recipientsEdit() const { return m_recipients; }
    QPlainTextEdit* ccEdit() const { return m_cc; }
    QPlainTextEdit* bccEdit() const { return m_bcc; }
    QTimeEdit* timeEdit(int slot) const { return m_times[slot]; }
    // Whether the slot is used; an unused slot is stored as 00:00.
    QCheckBox* timeUsedBox(int slot) const { return m_timeUsed[slot]; }

    // The report file picker, starting in the given folder; tests replace it. Gives the chosen
    // path or empty text.
    std::function<QString(const QString& folder)> pickReportFile;
    // Asks whether to save although a report file is missing; tests replace it.
    std::function<bool(const QString& question)> confirmMissingReport;
    // Asks whether to close without saving what was changed; tests replace it.
    std::function<bool(const QString& question)> confirmDiscard;
    static const QString kDiscardQuestion;

    // Checks the editors, shows each error under its field and tells whether the job may be
    // saved; a missing report file is only a question. Save runs it before closing.
    bool validate();
    // The error shown under a field (named as the job table names it; "SAAT" for the times),
    // empty when there is none.
    QString errorText(const QString& field) const;

    // Sizes the dialog to its size hint, but no larger than the available screen area given;
    // the editors scroll in what is left. Showing the dialog does this for its own screen.
    void fitInto(const QRect& available);
    // The folder the report file picker starts in.
    QString reportFolder() const;

    void setVisible(bool visible) override;
    // Escape, "Vazgeç" and the close box: what was changed is thrown away only when confirmed.
    void reject() override;
    // Closes as "Vazgeç" does without asking: the program is quitting.
    void discard() { QDialog::reject(); }

private:
    void fill();
    void bindEditors();
    void updateCaption();
    void chooseReportFile();
    // Applies an editor's change to the pending row: only the members it changed are written.
    void change(const std::function<void(store::Job&)>& edit);
    QWidget* withError(QWidget* editor, QLayout* editorLayout, const QString& field);
    void save();

    app::Shell& m_shell;
    QLineEdit* m_name;
    QPlainTextEdit* m_description;
    QLineEdit* m_report;
    QToolButton* m_reportButton;
    QDateEdit* m_start;
    QCheckBox* m_endFlag;
    QDateEdit* m_end;
    QCheckBox* m_timeUsed[3];
    QTimeEdit* m_times[3];
    QCheckBox* m_active;
    QButtonGroup* m_period;
    QStackedWidget* m_pages;
    QCheckBox* m_days[7];
    QLabel* m_weekdayNote;
    QSpinBox* m_dayOfMonth;
    QLineEdit* m_sender;
    QLineEdit* m_senderName;
    QLineEdit* m_subject;
    QPlainTextEdit* m_recipients;
    QPlainTextEdit* m_cc;
    QPlainTextEdit* m_bcc;
    QComboBox* m_format;
    QScrollArea* m_scroll;
    QDialogButtonBox* m_buttons;
    QPushButton* m_save;
    QPushButton* m_cancel;
    QHash<QString, QLabel*> m_errors;
    bool m_changed = false; // by the operator, since the dialog opened
};

} // namespace varnelo::ui
