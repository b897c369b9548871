// Sends one after another through Shell::sendJob, whose sender may end a send before it returns
// (varneloctl, tests) or later from the event loop (the desktop program's worker). A loop covers
// both without growing the stack; the scheduler's pass and "Tümünü Şimdi Gönder" run on it.
#pragma once

#include "app/SendOutcome.h"

#include <functional>
#include <memory>

namespace varnelo::app {

class SendSequence : public std::enable_shared_from_this<SendSequence> {
public:
    // Starts send `index`, handing `done` to the sender; false skips the index without an outcome.
    // What it raises becomes a failed outcome of that index.
    using Start = std::function<bool(int index, SendDone done)>;
    using Finished = std::function<void(int index, const SendOutcome& outcome)>;

    // `ended` runs once, after the last outcome or after a stop. Owners keep the sequence in a
    // shared_ptr; a sender that answers after the owner let it go is ignored.
    static std::shared_ptr<SendSequence> create(int count, Start start, Finished finished,
                                                std::function<void()> ended);

    void run();
    // No send starts after the one under way.
    void stop() { m_stopped = true; }
    bool isStopped() const { return m_stopped; }
    int count() const { return m_count; }
    int finishedCount() const { return m_finished; }

private:
    SendSequence(int count, Start start, Finished finished, std::function<void()> ended);
    void pump();

    int m_count;
    Start m_start;
    Finished m_onFinished;
    std::function<void()> m_onEnded;
    int m_next = 0;
    int m_finished = 0;
    bool m_waiting = false;
    bool m_pumping = false;
    bool m_stopped = false;
    bool m_ended = false;
};

} // namespace varnelo::app
