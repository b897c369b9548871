// The main window's widgets over the core's Shell: caption, version label, status bar, and the
// rule that closing only hides the window.
#pragma once

#include "app/Shell.h"

#include <QMainWindow>

class QLabel;

namespace varnelo::ui {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 777;
    static constexpr int kClientHeight = 467;

    explicit MainWindow(app::Shell& shell, QWidget* parent = nullptr);

    QLabel* versionLabel() const { return m_versionLabel; }
    QLabel* statusPanel() const { return m_statusPanel; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    app::Shell& m_shell;
    QLabel* m_versionLabel;
    QLabel* m_statusPanel;
};

} // namespace varnelo::ui
