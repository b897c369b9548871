// Our own MIME writer, hand-written because the message is fixed byte for byte: header order,
// address forms, encoded words, part layout and line lengths are what the operators' servers and
// mail readers receive, and no maintained Qt-side library writes that form while streaming.
#pragma once

#include "mailing/Recipients.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class QIODevice;

namespace varnelo::mailing {

class MimeMessage {
public:
    QString fromAddress;
    QString fromName;
    QList<MailAddress> to;
    QList<MailAddress> cc;
    QList<MailAddress> bcc; // envelope only: never written into the message
    QString subject;
    QDateTime date; // invalid: the moment of writing
    // "<...>" as RFC 5322 3.6.4 writes it; empty: a new one each time the message is written.
    QByteArray messageId;

    // Attachment form (formats 0 and 1): each file travels as a base64 attachment.
    QStringList attachments;

    // HTML form (format 2): each report's document text, lines ended by CRLF, and its pictures
    // inline. The documents' bodies follow one another in the one HTML part.
    struct HtmlDocument {
        QString text;
        QStringList pictures;
    };
    bool html = false;
    QList<HtmlDocument> htmlDocuments;

    // Refuses header texts that hold CR, LF or NUL, before any session starts.
    void checkHeaderTexts() const;
    // Opens every file once so a missing one fails the send before the server sees anything.
    void checkFiles() const;
    // Streams the message: files are read in chunks while written. Throws varnelo::Error.
    void writeTo(QIODevice& out) const;
    QByteArray toBytes() const; // for tests and small messages

private:
    QStringList allFiles() const; // the attachments and every picture
};

// The building blocks, open to tests.
QString contentTypeForFile(const QString& fileName);
QByteArray headerDate(const QDateTime& moment);
// A Message-ID no other message gets: 128 random bits and the time, at the sender address's
// domain, or at fallbackDomain (then "localhost") when that is missing or no valid id-right.
QByteArray newMessageId(const QString& senderAddress, const QString& fallbackDomain);
QByteArray encodedWords(const QString& text);        // RFC 2047 B words in utf-8, joined by CRLF SP
QByteArray quotedPrintable(const QByteArray& bytes); // RFC 2045 6.7, CRLF as hard line breaks
// Reads the exported HTML document as UTF-8 and re-ends its lines with CRLF.
QString readHtmlDocument(const QString& path);
// The content id a picture gets, and the document with its picture references turned to cid:.
QByteArray pictureContentId(const QString& fileName, int index);
QString htmlWithContentIds(QString html, const QStringList& pictures);
// The same with the content ids given, one per picture.
QString htmlWithContentIds(QString html, const QStringList& pictures, const QList<QByteArray>& ids);
// Several documents as one: the first one's head, then every document's body content in turn.
QString joinedHtml(const QStringList& documents);

} // namespace varnelo::mailing
