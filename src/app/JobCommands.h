// The job list window's commands without the widgets: new, edit, copy, delete, send now, send
// all now and the database choice, with their questions and enable rules.
#pragma once

#include "app/SendSequence.h"
#include "app/Shell.h"

#include <functional>
#include <memory>
#include <optional>
#include <QSet>

namespace varnelo::app {

// Shows the job edit dialog over the pending row of the job table; true unless it closed with
// the Cancel result (the cancel button, Escape or the close box).
class JobEditHost {
public:
    virtual ~JobEditHost() = default;
    virtual bool runJobEditDialog() = 0;
};

class JobCommands {
public:
    JobCommands(Shell& shell, JobEditHost& editHost);
    ~JobCommands();

    // Enable rules, evaluated when the user interface is idle.
    bool hasCurrentRow() const { return m_shell.jobs().hasCurrentRow(); }

    void newJob();
    void editJob();
    void copyJob();
    void deleteJob();
    void sendNow();
    void sendAllNow();

    // A job whose single send is under way is not sent again before it has ended: a second
    // "Şimdi Gönder" would mail it twice.
    bool isCurrentJobSending() const;
    // Called when a single send starts or ends.
    std::function<void()> sendsChanged;

    // Send all runs job after job; it can be stopped after the job under way.
    bool isSendingAll() const { return m_sendAll != nullptr; }
    void stopSendAll();
    bool isStoppingSendAll() const; // stopped, the job under way still running
    // Called before each job of a send all and once at its end (sent == total).
    std::function<void(int sent, int total, const QString& jobName)> sendAllProgress;

    // Runs a command; a failure that leaves it goes to the error display.
    void execute(const std::function<void()>& command) const;

    static const QString kDeleteQuestion;
    static const QString kCopySuffix; // after a copy's name
    static const QString kSendQuestion;
    static const QString kSendInactiveQuestion;
    static const QString kSendAllQuestion;

private:
    struct SendAll;
    void runEditDialog();
    void finishSendNow(const Attempt& attempt, const SendOutcome& outcome);
    void endSendAll();
    // The job as the table holds it now; nothing when it was deleted.
    std::optional<store::Job> currentJob(const JobRef& ref);

    Shell& m_shell;
    JobEditHost& m_editHost;
    std::shared_ptr<SendAll> m_sendAll;
    QSet<QString> m_sendingNow; // the jobs whose single send is under way, by Shell::markKey
};

} // namespace varnelo::app
