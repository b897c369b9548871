// What one send of a report mail came to, and which kind of send it was. Every attempt ends in
// one of these; the history, the log, the retries and the operator's boxes are fed from it.
#pragma once

#include "store/HistoryEntry.h"

#include <functional>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace varnelo::app {

// The history's codes, used wherever a send is started or shown.
using store::HistoryStatus;
using store::SendKind;

struct SendOutcome {
    bool delivered = false;
    QString reply;      // delivered: the server's reply to the end of the data
    QStringList errors; // failed: the messages, each once, as the engine's box shows them
    qint64 durationMs = 0;
    // failed: a refusal that trying again cannot change (the server's 5xx to the envelope or the
    // message, an address that is not one); such a slot is given up instead of retried
    bool permanent = false;

    QString message() const { return delivered ? reply : errors.join(u'\n'); }
    static SendOutcome failure(const QString& message) {
        SendOutcome outcome;
        outcome.errors << message;
        return outcome;
    }
};

// Called once per send with its outcome, on the thread that started the send.
using SendDone = std::function<void(const SendOutcome&)>;

// The job a send was for, as it was when the send started.
struct JobRef {
    qint32 recId = 0;
    QString identity; // KIMLIK; empty for a job that has none yet
    QString name;     // TANIM
};

// An attempt recorded in the history before its send starts; its row is found again by token.
struct Attempt {
    JobRef job;
    SendKind kind = SendKind::Scheduled;
    QDateTime slot;      // a scheduled send: the due moment it serves
    bool repeat = false; // it repeats an attempt whose outcome is unknown
    QString token;       // the ISLEM of its row
};

QString sendKindText(SendKind kind);

} // namespace varnelo::app
