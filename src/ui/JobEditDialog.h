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
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTimeEdit;
class QToolButton;

namespace varnelo::ui {

class JobEditDialog : public QDialog {
    Q_OBJECT
public:
    JobEditDialog(app::Shell& shell, QWidget* parent = nullptr);

    static const QString kOpeningCaption;
    static const QString kReportHint;

    QLineEdit* nameEdit() const { return m_name; }
    QLineEdit* reportEdit() const { return m_report; }
    QToolButton* reportButton() const { return m_reportButton; }
    QCheckBox* endDateBox() const { return m_endFlag; }
    QDateEdit* endDateEdit() const { return m_end; }
    QButtonGroup* periodGroup() const { return m_period; }
    QStackedWidget* periodPages() const { return m_pages; }
    QSpinBox* dayOfMonth() const { return m_dayOfMonth; }
    QComboBox* formatCombo() const { return m_format; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }

    QPlainTextEdit* descriptionEdit() const { return m_description; }
    QLineEdit* senderEdit() const { return m_sender; }
    QLineEdit* subjectEdit() const { return m_subject; }
    QPlainTextEdit* recipientsEdit() const { return m_recipients; }
    QPlainTextEdit* ccEdit() const { return m_cc; }
    QPlainTextEdit* bccEdit() const { return m_bcc; }
    QTimeEdit* timeEdit(int slot) const { return m_times[slot]; }

    // The report file picker; tests replace it. Gives the chosen path or empty text.
    std::function<QString()> pickReportFile;
    // Asks whether to save although a report file is missing; tests replace it.
    std::function<bool(const QString& question)> confirmMissingReport;

    // Checks the editors, shows each error under its field and tells whether the job may be
    // saved; a missing report file is only a question. Save runs it before closing.
    bool validate();
    // The error shown under a field (named as the job table names it; "SAAT" for the times),
    // empty when there is none.
    QString errorText(const QString& field) const;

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
    QTimeEdit* m_times[3];
    QCheckBox* m_active;
    QButtonGroup* m_period;
    QStackedWidget* m_pages;
    QCheckBox* m_days[7];
    QSpinBox* m_dayOfMonth;
    QLineEdit* m_sender;
    QLineEdit* m_senderName;
    QLineEdit* m_subject;
    QPlainTextEdit* m_recipients;
    QPlainTextEdit* m_cc;
    QPlainTextEdit* m_bcc;
    QComboBox* m_format;
    QPushButton* m_save;
    QPushButton* m_cancel;
    QHash<QString, QLabel*> m_errors;
};

} // namespace varnelo::ui
