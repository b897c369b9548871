// Reading the address lists that operators type into the recipients, copy and blind-copy fields.
#pragma once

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

// Deliberately loose, as the forms check what operators type: something on both sides of an "@"
// and no blank anywhere catches the typing slips; whether the mailbox exists is for the server.
bool isPlausibleAddress(const QString& address);

// The entries of an address list on one line, "Name <address>" or the bare address, joined by
// ", ", as the job lists show them.
QString addressListLine(const QString& text);

} // namespace varnelo::mailing
