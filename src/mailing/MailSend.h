// One send of one job: the mail send request `TxxMailSend`, built by `SendJob` from a job row and
// the window's SMTP fields, runs the report, exports it into the private temporary folder, hands
// the file list to the send handler and removes the files again.
#pragma once

#include "app/Shell.h"
#include "mailing/SendMail.h"

#include <QSslCertificate>

namespace varnelo::mailing {

// What a program may set for every send; tests hand in their own CA and short time-outs.
struct SendOptions {
    QList<QSslCertificate> extraCaCertificates;
    int connectTimeoutMs = 30'000;
    int replyTimeoutMs = 60'000;
};

class TxxMailSend {
public:
    TxxMailSend(app::Shell& shell, QString FileName);

    // Runs the request once. Only the failure to open an existing template leaves it; every
    // other failure is shown in the engine's error box.
    void DoIt();

    int DosyaFormati = 0;
    QString FromAddress;
    QString FromName;
    QString RecipientsEMailAddresses;
    QString Cc;
    QString Bcc;
    QString Subject;
    SmtpSettings Fsmpt;

    const QString& fileName() const { return FFileName; }

protected:
    void RunReport();
    void MESendMail(const QStringList& FileNames);

private:
    app::Shell& m_shell;
    QString FFileName;
};

// Sends the job in the current row of dataSet (the job table or the scheduler's snapshot).
// Raises "'%s' is not a valid integer value" for a port that is not a whole number, and the
// file-open failure of a template that exists but cannot be opened.
void SendJob(app::Shell& shell, store::MemTable& dataSet, const SendOptions& options = {});

// Makes shell.SendJob send through this layer.
void installSendJob(app::Shell& shell, SendOptions options = {});

// The port field's text as the original's integer conversion reads it.
int portFromText(const QString& text);

} // namespace varnelo::mailing
