/*
 * Hands messages from posting threads to Take through one mutex-guarded deque.
 */
#include "platform/CMessageQueue.h"

namespace vexalo {

void CMessageQueue::PostMessage(UserMessage message, WParam wParam, LParam lParam) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back({message, wParam, lParam});
    }
    // Notified after unlocking, so the woken thread does not run straight into a held mutex.
    m_ready.notify_one();
}

std::optional<CMessageQueue::Message> CMessageQueue::Take(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A pending interrupt comes before queued messages; they stay for a later call.
    if (m_interrupted) {
        m_interrupted = false;
        return std::nullopt;
    }
    const unsigned long epoch = m_interruptEpoch;
    // The predicate absorbs spurious wakeups and notices an Interrupt made during this wait.
    m_ready.wait_for(lock, wait, [&] { return !m_messages.empty() || m_interruptEpoch != epoch; });
    if (m_interruptEpoch != epoch || m_messages.empty()) {
        return std::nullopt;
    }
    Message message = m_messages.front();
    m_messages.pop_front();
    return message;
}

void CMessageQueue::Interrupt() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_interrupted = true;
        ++m_interruptEpoch;
    }
    m_ready.notify_all();
}

}  // namespace vexalo
