#include "mailing/MailSendQueue.h"

#include <malloc.h>

using varnelo::app::SendOutcome;

namespace varnelo::mailing {

// Lives on the worker thread; the reports themselves run in report processes.
class MailSendQueue::Worker : public QObject {};

MailSendQueue::MailSendQueue(app::Shell& shell, SendOptions options, QObject* parent)
    : QObject(parent), m_shell(shell), m_options(std::move(options)) {
    m_thread.setObjectName(QStringLiteral("mail sender"));
    m_worker = new Worker;
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

MailSendQueue::~MailSendQueue() {
    m_stopping->store(true);
    // Runs after the send under way.
    m_thread.quit();
    m_thread.wait();
}

void MailSendQueue::send(const store::Job& job, app::SendDone done) {
    ReportMail mail = reportMailFor(m_shell, job, m_options);
    if (++m_pending == 1) emit busyChanged(true);
    // The destructor waits for the worker, so `this` outlives every send that starts; what the
    // worker posts back is dropped by Qt if this object is gone by the time it would run.
    QMetaObject::invokeMethod(
        m_worker,
        [self = this, stopping = m_stopping, mail = std::move(mail), done = std::move(done)]() mutable {
            if (stopping->load()) return;
            const QString name = mail.jobName;
            auto progress = [self, name](SendStep step, qint64 bytes) {
                QMetaObject::invokeMethod(
                    self, [self, name, step, bytes] { emit self->progress(name, step, bytes); },
                    Qt::QueuedConnection);
            };
            SendOutcome outcome = mail.run(progress);
            // A big mail leaves freed heap behind; give it back now rather than hold it until
            // the next send.
            malloc_trim(0);
            QMetaObject::invokeMethod(
                self,
                [self, done = std::move(done), outcome = std::move(outcome)] {
                    if (--self->m_pending == 0) emit self->busyChanged(false);
                    done(outcome);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void MailSendQueue::install() {
    m_shell.setSendJob([this](const store::Job& job, app::SendDone done) { send(job, std::move(done)); });
}

} // namespace varnelo::mailing
