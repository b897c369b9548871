// The desktop program's sender: report mails run one at a time on a worker thread, so the window
// keeps repainting and answering while a report is prepared or a server is slow. The reports
// themselves run in report processes.
#pragma once

#include "mailing/MailSend.h"

#include <atomic>
#include <memory>
#include <QObject>
#include <QThread>

namespace varnelo::mailing {

class MailSendQueue : public QObject {
    Q_OBJECT
public:
    explicit MailSendQueue(app::Shell& shell, SendOptions options = {}, QObject* parent = nullptr);
    // Waits for the send under way, if any; sends still queued are dropped unsent.
    ~MailSendQueue() override;

    // Queues a send of the job; `done` is called later on this object's thread with the
    // outcome. Sends run in the order they were queued.
    void send(const store::Job& job, app::SendDone done);
    // Makes shell.sendJob send through this queue.
    void install();

    bool isBusy() const { return m_pending > 0; }

signals:
    // From the worker, delivered on this object's thread: what the current send is doing.
    void progress(const QString& jobName, varnelo::mailing::SendStep step, qint64 bytesSent);
    void busyChanged(bool busy);

private:
    class Worker;
    app::Shell& m_shell;
    SendOptions m_options;
    QThread m_thread;
    Worker* m_worker = nullptr;
    int m_pending = 0;
    std::shared_ptr<std::atomic_bool> m_stopping = std::make_shared<std::atomic_bool>(false);
};

} // namespace varnelo::mailing
