// The send handler of a mail send request: one message from the exported files, delivered in
// one SMTP session. Independent of the report engine: it takes plain values.
#pragma once

#include "mailing/MimeMessage.h"
#include "mailing/SmtpClient.h"
#include "store/Job.h"

#include <QString>
#include <QStringList>

namespace varnelo::mailing {

struct MailRequest {
    // The HTML body with inline pictures; any other form mails the files as attachments.
    store::DeliveryForm form = store::DeliveryForm::PdfAttachment;
    QString fromAddress;
    QString fromName;
    QString recipients; // address lists as typed in the job
    QString cc;
    QString bcc;
    QString subject;
    // The export file list: "path=display name" for attachments, one per report; for HTML with
    // one report, entry 0 is the document and every later entry one of its pictures.
    QStringList fileNames;
    // HTML with several reports: each report's list as fileNames holds one; when set, it is used
    // instead of fileNames. Their bodies go one after another into the one message.
    QList<QStringList> htmlReports;
    SmtpSettings smtp;
};

// Builds the message (reads the HTML document, refuses line breaks in header texts, checks that
// every file opens) without touching the network.
MimeMessage composeMessage(const MailRequest& request);

// Builds and sends; throws varnelo::Error with the operator's message on any failure. No
// connection outlives the call. Returns the server's acceptance of the message as its line read
// ("250 2.0.0 Ok: queued as 1"). Runs on whatever thread calls it; request.smtp.progress hears
// the bytes sent there.
QString sendMail(const MailRequest& request);

} // namespace varnelo::mailing
