#include "ui/ConnectionTestDialog.h"

#include <algorithm>
#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using varnelo::mailing::StepState;

namespace varnelo::ui {

namespace {

// Lives on the window's thread; the worker emits through it, and a queued signal to a dialog
// that has gone meanwhile is simply dropped.
class StepRelay final : public QObject {
    Q_OBJECT
signals:
    void step(const QString& name, int state, const QString& text);
};

QIcon stateIcon(std::optional<StepState> state) {
    QStyle* style = QApplication::style();
    if (!state)
        return QIcon::fromTheme(u"content-loading-symbolic"_s, style->standardIcon(QStyle::SP_BrowserReload));
    switch (*state) {
    case StepState::Ok:
        return QIcon::fromTheme(u"emblem-ok-symbolic"_s, style->standardIcon(QStyle::SP_DialogApplyButton));
    case StepState::Failed:
        return QIcon::fromTheme(u"dialog-error"_s, style->standardIcon(QStyle::SP_MessageBoxCritical));
    case StepState::Skipped:
        break;
    }
    return QIcon::fromTheme(u"go-next-symbolic"_s, style->standardIcon(QStyle::SP_ArrowRight));
}

} // namespace

ConnectionTestDialog::ConnectionTestDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(u"Bağlantıyı Sına"_s);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(2, 1);
    const QStringList names = mailing::connectionStepNames();
    for (int i = 0; i < names.size(); ++i) {
        Row row{new QLabel, new QLabel, std::nullopt};
        row.text->setWordWrap(true);
        row.text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row.text->setMinimumWidth(fontMetrics().horizontalAdvance(u'x') * 50);
        auto* name = new QLabel(names.at(i) + u':');
        grid->addWidget(row.icon, i, 0, Qt::AlignTop);
        grid->addWidget(name, i, 1, Qt::AlignTop);
        grid->addWidget(row.text, i, 2, Qt::AlignTop);
        m_rows.append(row);
    }
    m_summary = new QLabel;
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    m_buttons->button(QDialogButtonBox::Close)->setText(u"Kapat"_s);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* column = new QVBoxLayout(this);
    column->addLayout(grid);
    column->addWidget(m_summary);
    column->addStretch();
    column->addWidget(m_buttons);
}

void ConnectionTestDialog::start(const mailing::SmtpSettings& settings) {
    if (m_running) return;
    m_running = true;
    for (int i = 0; i < m_rows.size(); ++i) {
        m_rows[i].state.reset();
        m_rows[i].text->clear();
        setRowIcon(i);
    }
    m_summary->setText(u"Sınanıyor…"_s);

    auto* relay = new StepRelay;
    connect(relay, &StepRelay::step, this, &ConnectionTestDialog::showStep, Qt::QueuedConnection);
    QThread* thread = QThread::create([relay, settings] {
        mailing::runConnectionTest(settings, [relay](const mailing::ConnectionStep& step) {
            emit relay->step(step.name, int(step.state), step.text);
        });
    });
    // The thread outlives a dialog closed early; it ends with its time-outs and cleans up after itself.
    connect(thread, &QThread::finished, relay, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void ConnectionTestDialog::showStep(const QString& name, int state, const QString& text) {
    const int i = int(mailing::connectionStepNames().indexOf(name));
    if (i < 0) return;
    m_rows[i].state = StepState(state);
    m_rows[i].text->setText(text);
    setRowIcon(i);
    // A wrapped message takes more lines: the dialog grows to show it whole, never shrinks.
    if (layout()) {
        layout()->activate();
        const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : 0;
        resize(width(), std::max({this->height(), height, sizeHint().height()}));
    }
    emit stepFinished(i);
    if (i + 1 < m_rows.size()) return;
    m_running = false;
    bool failed = false;
    for (const Row& row : m_rows)
        failed = failed || row.state == StepState::Failed;
    m_summary->setText(failed ? u"Bağlantı sınaması başarısız."_s : u"Bağlantı sınaması başarılı."_s);
    emit testFinished();
}

void ConnectionTestDialog::setRowIcon(int step) {
    const Row& row = m_rows.at(step);
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize);
    row.icon->setPixmap(stateIcon(row.state).pixmap(size, size));
    row.icon->setToolTip(row.state ? mailing::stateText(*row.state) : u"bekliyor"_s);
}

} // namespace varnelo::ui

#include "ConnectionTestDialog.moc"
