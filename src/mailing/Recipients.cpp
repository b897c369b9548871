#include "mailing/Recipients.h"

using namespace Qt::StringLiterals;

namespace varnelo::mailing {

namespace {

bool hasClosingQuote(const QString& raw, qsizetype open) {
    for (qsizetype i = open + 1; i < raw.size(); ++i) {
        if (raw.at(i) == u'\\')
            ++i;
        else if (raw.at(i) == u'"')
            return true;
    }
    return false;
}

struct Entry {
    QString raw; // as typed, trimmed
    MailAddress address;
    bool wellFormed = true; // at most one "<...>", nothing after it, no stray ">"
};

// One entry as typed: quotes, comments and angle brackets still in place.
Entry readEntry(const QString& raw) {
    QString name;    // phrase before "<", quotes and escapes removed
    QString address; // inside "<...>", or the whole entry when there are no brackets
    QString bare;    // the entry outside quotes and comments, for the bracket-less form
    QString comment; // the last comment's text: the name of a bare "addr (Name)" entry
    bool angle = false, sawAngle = false, closed = false, wellFormed = true;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c == u'"' && !angle) {
            if (closed) wellFormed = false;
            // An unclosed quote (its line ended) stops short of an address in brackets.
            const QChar end = hasClosingQuote(raw, i) ? u'"' : u'<';
            for (++i; i < raw.size() && raw.at(i) != end; ++i) {
                if (raw.at(i) == u'\\' && i + 1 < raw.size()) ++i;
                name += raw.at(i);
            }
            bare += u' ';
            if (end == u'<') --i;
            continue;
        }
        if (c == u'(') {
            QString text;
            int depth = 1;
            for (++i; i < raw.size(); ++i) {
                const QChar d = raw.at(i);
                if (d == u'\\' && i + 1 < raw.size()) {
                    text += raw.at(++i);
                    continue;
                }
                if (d == u'(') ++depth;
                if (d == u')' && --depth == 0) break;
                text += d;
            }
            comment = text.trimmed();
            if (!angle) bare += u' ';
            continue;
        }
        if (c == u'\\' && i + 1 < raw.size()) {
            if (closed) wellFormed = false;
            (angle ? address : name) += raw.at(++i);
            continue;
        }
        if (c == u'<' && !angle) {
            // A second address in one entry would run together with the first.
            if (sawAngle) wellFormed = false;
            angle = sawAngle = true;
            continue;
        }
        if (c == u'>' && angle) {
            angle = false;
            closed = true;
            continue;
        }
        if (angle) {
            address += c;
        } else {
            // Text after the address, or a ">" without its "<", would travel on into the RCPT
            // command as SMTP parameters.
            if (c == u'>' || (closed && !c.isSpace())) wellFormed = false;
            name += c;
            bare += c;
        }
    }
    if (angle) wellFormed = false;
    if (sawAngle) return {raw, {name.simplified(), address.trimmed()}, wellFormed};
    return {raw, {comment, bare.simplified()}, wellFormed};
}

// The entries with their text as typed; blank ones are dropped, "<>" is kept with no address.
QList<Entry> readEntries(const QString& text) {
    QList<Entry> entries;
    QString current;
    auto finish = [&] {
        const QString trimmed = current.trimmed();
        current.clear();
        if (!trimmed.isEmpty()) entries << readEntry(trimmed);
    };
    bool quoted = false, angle = false;
    int comment = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A line break ends the entry whatever is open: an unclosed quote must not swallow the
        // next line, and no CR or LF may travel on into a header or an SMTP command.
        if (c == u'\r' || c == u'\n') {
            quoted = angle = false;
            comment = 0;
            finish();
            continue;
        }
        if (c == u'\\' && i + 1 < text.size() && text.at(i + 1) != u'\r' && text.at(i + 1) != u'\n') {
            current += c;
            current += text.at(++i);
            continue;
        }
        if (quoted) {
            if (c == u'"') quoted = false;
            current += c;
            continue;
        }
        if (comment > 0) {
            if (c == u'(') ++comment;
            if (c == u')') --comment;
            current += c;
            continue;
        }
        if (c == u'"')
            quoted = true;
        else if (c == u'(')
            comment = 1;
        else if (c == u'<')
            angle = true;
        else if (c == u'>')
            angle = false;
        else if ((c == u',' || c == u';') && !angle) {
            finish();
            continue;
        } else if (c == u':' && !angle) {
            current.clear(); // group name
            continue;
        }
        current += c;
    }
    finish();
    return entries;
}

// RFC 5322 3.2.3 atext, with RFC 6532's letters beyond ASCII.
bool isAtext(QChar c) {
    if (c.unicode() >= 0x80) return c.isLetterOrNumber() || c.isMark();
    return c.isLetterOrNumber() || QStringView(u"!#$%&'*+-/=?^_`{|}~").contains(c);
}

bool isDotAtom(QStringView text) {
    if (text.isEmpty() || text.front() == u'.' || text.back() == u'.') return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'.') {
            if (text.at(i - 1) == u'.') return false;
        } else if (!isAtext(text.at(i))) {
            return false;
        }
    }
    return true;
}

// RFC 5322 3.2.4: printable text and blanks, '"' and '\' only quoted with '\'.
bool isQuotedString(QStringView text) {
    if (text.size() < 2 || text.front() != u'"' || text.back() != u'"') return false;
    for (qsizetype i = 1; i + 1 < text.size(); ++i) {
        char16_t c = text.at(i).unicode();
        if (c == u'\\') {
            if (i + 2 >= text.size()) return false; // it would quote the closing '"'
            c = text.at(++i).unicode();
        } else if (c == u'"') {
            return false;
        }
        if ((c < 0x20 && c != u'\t') || c == 0x7f) return false;
    }
    return true;
}

// RFC 5322 3.4.1 domain-literal: printable ASCII but "[", "]" and "\" inside the brackets.
bool isDomainLiteral(QStringView text) {
    if (text.size() < 2 || text.front() != u'[' || text.back() != u']') return false;
    for (const QChar c : text.mid(1, text.size() - 2))
        if (c.unicode() < 33 || c.unicode() > 126 || c == u'[' || c == u']' || c == u'\\') return false;
    return true;
}

QString fieldMessage(const QString& field, const QString& entry) {
    return u"%1 alanında geçersiz adres: \"%2\""_s.arg(field, entry);
}

} // namespace

QList<MailAddress> parseAddressList(const QString& text) {
    QList<MailAddress> addresses;
    for (const Entry& e : readEntries(text))
        if (!e.address.address.isEmpty()) addresses << e.address; // "<>" or a name with no address
    return addresses;
}

QList<MailAddress> readAddressList(const QString& text) {
    QList<MailAddress> addresses;
    for (const Entry& e : readEntries(text)) {
        if (!e.wellFormed || !isPlausibleAddress(e.address.address))
            throw InvalidAddress(u"Geçersiz adres: \"%1\""_s.arg(e.raw), e.raw);
        addresses << e.address;
    }
    return addresses;
}

QList<MailAddress> readAddressList(const QString& field, const QString& text) {
    try {
        return readAddressList(text);
    } catch (const InvalidAddress& e) {
        throw InvalidAddress(fieldMessage(field, e.entry()), e.entry());
    }
}

bool isPlausibleAddress(const QString& address) {
    // A quoted local part may hold an "@" of its own: the domain follows the last one.
    const qsizetype at = address.lastIndexOf(u'@');
    if (at <= 0) return false;
    const QStringView local = QStringView(address).left(at), domain = QStringView(address).mid(at + 1);
    return (isDotAtom(local) || isQuotedString(local)) && (isDotAtom(domain) || isDomainLiteral(domain));
}

void checkSenderAddress(const QString& sender) {
    const QString trimmed = sender.trimmed();
    if (!trimmed.isEmpty() && !isPlausibleAddress(trimmed))
        throw InvalidAddress(fieldMessage(kSenderField, trimmed), trimmed);
}

void checkSenderInjection(const QString& sender) {
    const QString trimmed = sender.trimmed();
    for (const QChar c : trimmed)
        if (c.isSpace() || c == u'<' || c == u'>' || c.category() == QChar::Other_Control)
            throw InvalidAddress(fieldMessage(kSenderField, trimmed), trimmed);
}

void checkJobAddresses(const store::Job& job) {
    readAddressList(kRecipientsField, job.recipients);
    readAddressList(kCcField, job.cc);
    readAddressList(kBccField, job.bcc);
    checkSenderAddress(job.senderAddress);
}

QString addressListLine(const QString& text) {
    QStringList entries;
    for (const MailAddress& a : parseAddressList(text))
        entries << (a.displayName.isEmpty() ? a.address : a.displayName + u" <"_s + a.address + u'>');
    return entries.join(u", "_s);
}

} // namespace varnelo::mailing
