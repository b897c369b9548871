#include "app/SendSequence.h"

#include "common/Error.h"

namespace varnelo::app {

std::shared_ptr<SendSequence> SendSequence::create(int count, Start start, Finished finished,
                                                   std::function<void()> ended) {
    return std::shared_ptr<SendSequence>(
        new SendSequence(count, std::move(start), std::move(finished), std::move(ended)));
}

SendSequence::SendSequence(int count, Start start, Finished finished, std::function<void()> ended)
    : m_count(count), m_start(std::move(start)), m_onFinished(std::move(finished)),
      m_onEnded(std::move(ended)) {}

void SendSequence::run() {
    pump();
}

void SendSequence::pump() {
    if (m_pumping) return; // a send that ended before its start returned: the loop goes on
    // The owner may drop its pointer when the sequence ends; the loop must outlive that.
    const std::shared_ptr<SendSequence> self = shared_from_this();
    m_pumping = true;
    while (!m_waiting) {
        if (m_stopped || m_next >= m_count) {
            m_pumping = false;
            if (!m_ended) {
                m_ended = true;
                m_onEnded();
            }
            return;
        }
        const int index = m_next++;
        m_waiting = true;
        const std::weak_ptr<SendSequence> weak = self;
        auto done = [weak, index](const SendOutcome& outcome) {
            const std::shared_ptr<SendSequence> sequence = weak.lock();
            if (!sequence) return;
            ++sequence->m_finished;
            sequence->m_onFinished(index, outcome);
            sequence->m_waiting = false;
            sequence->pump();
        };
        try {
            if (!m_start(index, done)) m_waiting = false;
        } catch (const Error& e) {
            done(SendOutcome::failure(e.message()));
        } catch (const std::exception& e) {
            done(SendOutcome::failure(QString::fromLocal8Bit(e.what())));
        }
    }
    m_pumping = false;
}

} // namespace varnelo::app
