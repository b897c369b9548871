#include "mailing/SendMail.h"

#include "mailing/Recipients.h"

namespace varnelo::mailing {

MimeMessage composeMessage(const MailRequest& request) {
    MimeMessage message;
    if (request.form == store::DeliveryForm::HtmlBody) {
        message.html = true;
        QList<QStringList> reports = request.htmlReports;
        if (reports.isEmpty() && !request.fileNames.isEmpty()) reports << request.fileNames;
        for (const QStringList& files : std::as_const(reports))
            if (!files.isEmpty())
                message.htmlDocuments.append({readHtmlDocument(files.first()), files.mid(1)});
    } else {
        // The display name after "=" is the engine's; the file travels under its own name.
        for (const QString& entry : request.fileNames)
            message.attachments << entry.section(u'=', 0, 0);
    }
    message.fromAddress = request.fromAddress;
    message.fromName = request.fromName;
    message.to = parseAddressList(request.recipients);
    message.cc = parseAddressList(request.cc);
    message.bcc = parseAddressList(request.bcc);
    message.subject = request.subject;
    message.messageId = newMessageId(request.fromAddress, ehloName(request.smtp.localName));
    message.checkHeaderTexts();
    // Every entry of a stored job is checked again: no RCPT may carry anything but one address.
    message.to = readAddressList(kRecipientsField, request.recipients);
    message.cc = readAddressList(kCcField, request.cc);
    message.bcc = readAddressList(kBccField, request.bcc);
    checkSenderInjection(request.fromAddress);
    // Opened once before the session: a missing file must not leave a half message on the wire.
    message.checkFiles();
    return message;
}

QString sendMail(const MailRequest& request) {
    const MimeMessage message = composeMessage(request);
    QStringList envelope;
    for (const MailAddress& a : message.to)
        envelope << a.address;
    for (const MailAddress& a : message.cc)
        envelope << a.address;
    for (const MailAddress& a : message.bcc)
        envelope << a.address;
    // A refused token fails at AUTH, before MAIL FROM: a second session cannot send twice.
    for (bool retried = false;; retried = true) {
        SmtpClient client(request.smtp);
        try {
            client.connectToServer();
            const SmtpReply accepted =
                client.sendMail(message.fromAddress, envelope, [&](QIODevice& out) { message.writeTo(out); });
            client.disconnectFromServer();
            return accepted.lastLine;
        } catch (const TokenRefused& e) {
            if (retried || !request.smtp.refusedToken) throw;
            request.smtp.refusedToken(e.token());
        }
    }
}

} // namespace varnelo::mailing
