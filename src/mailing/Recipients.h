// Reading the address lists that operators type into the recipients, copy and blind-copy fields.
#pragma once

#include "common/Error.h"
#include "store/Job.h"

#include <QList>
#include <QString>

namespace varnelo::mailing {

struct MailAddress {
    QString displayName; // empty when the entry is a bare address
    QString address;
    bool operator==(const MailAddress&) const = default;
};

// RFC 5322 address-list reading, forgiving as operators type: "," and ";" end an entry, a line
// break ends one too (the field is multi-line), "name:" group prefixes are dropped, quoted
// strings and (comments) are kept whole, a backslash quotes the next character. Entries that are
// blank or read "<>" are dropped; the rest keep their order.
QList<MailAddress> parseAddressList(const QString& text);

// An entry that is no address. Sending again cannot mend it: the job must be edited.
class InvalidAddress : public Error {
public:
    InvalidAddress(QString message, QString entry) : Error(std::move(message)), m_entry(std::move(entry)) {}
    const QString& entry() const { return m_entry; }

private:
    QString m_entry;
};

// The list as parseAddressList reads it, but every entry must be one RFC 5322 addr-spec, bare or
// in "<...>" after an optional name: anything else ("<>", two addresses in one entry, text after
// the ">", a second "@") raises InvalidAddress "Geçersiz adres: "entry"" naming the entry as typed.
// Whatever reaches an RCPT command has passed this.
QList<MailAddress> readAddressList(const QString& text);
// The same for one field of a job; the message names the field too:
// "Alıcılar alanında geçersiz adres: "ops@@firma"".
QList<MailAddress> readAddressList(const QString& field, const QString& text);

// The fields as the job dialog labels them.
inline const QString kRecipientsField = QStringLiteral("Alıcılar");
inline const QString kCcField = QStringLiteral("CC");
inline const QString kBccField = QStringLiteral("BCC");
inline const QString kSenderField = QStringLiteral("Gönderen Mail");

// One RFC 5322 addr-spec (RFC 6532 letters allowed): a dot-atom or quoted local part, one "@", a
// dot-atom or [literal] domain. Whether the mailbox exists is for the server.
bool isPlausibleAddress(const QString& address);

// The sender goes into MAIL FROM as it stands: when given, one bare address (blanks around it
// aside). Raises InvalidAddress naming the field.
void checkSenderAddress(const QString& sender);
// What a send insists on for a stored sender: nothing that would end the path or add SMTP
// parameters (blanks, "<", ">", control characters). A sender without a domain, which some
// relays complete, still goes out as it did.
void checkSenderInjection(const QString& sender);

// What a job may hold before it is saved or imported: recipients, CC and BCC as readAddressList
// takes them, and the sender as checkSenderAddress does. Raises InvalidAddress naming the field
// and the entry. An empty recipients field is not checked here.
void checkJobAddresses(const store::Job& job);

// The entries of an address list on one line, "Name <address>" or the bare address, joined by
// ", ", as the job lists show them.
QString addressListLine(const QString& text);

} // namespace varnelo::mailing
