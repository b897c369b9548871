// "Bağlantıyı Sına": the four steps of the SMTP connection test, each with its state icon and
// text as it finishes. The test runs on a thread of its own with its own client, so the window
// stays responsive while a server keeps it waiting.
#pragma once

#include "mailing/ConnectionTest.h"

#include <optional>
#include <QDialog>
#include <QList>

class QDialogButtonBox;
class QLabel;

namespace varnelo::ui {

class ConnectionTestDialog : public QDialog {
    Q_OBJECT
public:
    explicit ConnectionTestDialog(QWidget* parent = nullptr);

    // Starts a run over settings; the rows are reset first. Ignored while one is running.
    void start(const mailing::SmtpSettings& settings);
    bool isRunning() const { return m_running; }

    // Per step in order: its state icon and its text.
    QLabel* iconLabel(int step) const { return m_rows.at(step).icon; }
    QLabel* textLabel(int step) const { return m_rows.at(step).text; }
    // The state each step ended in; nullopt while it has not.
    std::optional<mailing::StepState> stepState(int step) const { return m_rows.at(step).state; }
    QDialogButtonBox* buttons() const { return m_buttons; }

signals:
    void stepFinished(int step);
    void testFinished();

private:
    void showStep(const QString& name, int state, const QString& text);
    void setRowIcon(int step);

    struct Row {
        QLabel* icon;
        QLabel* text;
        std::optional<mailing::StepState> state;
    };
    QList<Row> m_rows;
    QLabel* m_summary;
    QDialogButtonBox* m_buttons;
    bool m_running = false;
};

} // namespace varnelo::ui
