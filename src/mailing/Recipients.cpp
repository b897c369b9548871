#include "mailing/Recipients.h"

#include <algorithm>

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

// One entry as typed: quotes, comments and angle brackets still in place.
MailAddress readEntry(const QString& raw) {
    QString name;    // phrase before "<", quotes and escapes removed
    QString address; // inside "<...>", or the whole entry when there are no brackets
    QString bare;    // the entry outside quotes and comments, for the bracket-less form
    QString comment; // the last comment's text: the name of a bare "addr (Name)" entry
    bool angle = false, sawAngle = false;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c == u'"' && !angle) {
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
            (angle ? address : name) += raw.at(++i);
            continue;
        }
        if (c == u'<' && !angle) {
            angle = sawAngle = true;
            continue;
        }
        if (c == u'>' && angle) {
            angle = false;
            continue;
        }
        if (angle) {
            address += c;
        } else {
            name += c;
            bare += c;
        }
    }
    if (sawAngle) return {name.simplified(), address.trimmed()};
    return {comment, bare.simplified()};
}

} // namespace

QList<MailAddress> parseAddressList(const QString& text) {
    QList<MailAddress> entries;
    QString current;
    auto finish = [&] {
        const QString trimmed = current.trimmed();
        current.clear();
        if (trimmed.isEmpty()) return;
        MailAddress entry = readEntry(trimmed);
        if (entry.address.isEmpty()) return; // "<>" or a name with no address
        entries << entry;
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

bool isPlausibleAddress(const QString& address) {
    const qsizetype at = address.indexOf(u'@');
    return at > 0 && at < address.size() - 1 &&
           std::none_of(address.begin(), address.end(), [](QChar c) { return c.isSpace(); });
}

QString addressListLine(const QString& text) {
    QStringList entries;
    for (const MailAddress& a : parseAddressList(text))
        entries << (a.displayName.isEmpty() ? a.address : a.displayName + u" <"_s + a.address + u'>');
    return entries.join(u", "_s);
}

} // namespace varnelo::mailing
