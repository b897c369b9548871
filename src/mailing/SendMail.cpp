#include "mailing/SendMail.h"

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
    SmtpClient client(request.smtp);
    client.connectToServer();
    const SmtpReply accepted =
        client.sendMail(message.fromAddress, envelope, [&](QIODevice& out) { message.writeTo(out); });
    client.disconnectFromServer();
    return accepted.lastLine;
}

} // namespace varnelo::mailing
