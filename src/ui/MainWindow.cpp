#include "ui/MainWindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QStatusBar>

using namespace Qt::StringLiterals;

namespace varnelo::ui {

MainWindow::MainWindow(app::Shell& shell, QWidget* parent) : QMainWindow(parent), m_shell(shell) {
    setWindowTitle(app::kProductName);
    setFont(QFont(u"Tahoma"_s, 8));

    auto* central = new QWidget(this);
    setCentralWidget(central);

    // Placed over the right-hand part of the ribbon, which comes with the job commands.
    m_versionLabel = new QLabel(u"Versiyon: V1.49"_s, central);
    m_versionLabel->setObjectName(u"cxLabel1"_s);
    m_versionLabel->setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = m_versionLabel->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Highlight));
    m_versionLabel->setPalette(palette);
    m_versionLabel->move(541, 32);

    auto* bar = new QStatusBar(this);
    bar->setObjectName(u"dxRibbonStatusBar1"_s);
    bar->setFixedHeight(23);
    bar->setSizeGripEnabled(false);
    m_statusPanel = new QLabel(bar);
    m_statusPanel->setFixedWidth(250);
    bar->addWidget(m_statusPanel);
    setStatusBar(bar);
    connect(&m_shell, &app::Shell::statusTextChanged, m_statusPanel, &QLabel::setText);

    // The client area is what the size refers to; the status bar is part of it.
    resize(kClientWidth, kClientHeight);
    move(251, 106);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The process keeps sending on schedule with no window on the screen.
    event->ignore();
    hide();
}

} // namespace varnelo::ui
