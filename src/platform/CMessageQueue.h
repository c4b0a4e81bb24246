#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/IMessagePoster.h"

namespace vexalo {

// A thread-safe queue of posted messages for a program without a window: worker threads post,
// the main thread takes them out in order.
class CMessageQueue : public IMessagePoster {
public:
    struct Message {
        UserMessage message;
        WParam wParam;
        LParam lParam;
    };

    void PostMessage(UserMessage message, WParam wParam = 0, LParam lParam = 0) override;
    // The oldest message, waiting at most `wait` for one; empty when none came.
    std::optional<Message> Take(std::chrono::milliseconds wait);
    // Ends every current and the next wait in Take without a message (for a signal handler's
    // watcher, not from the handler itself).
    void Interrupt();

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Message> m_messages;
    // Set by Interrupt for the next Take; the epoch ends the waits in progress.
    bool m_interrupted = false;
    unsigned long m_interruptEpoch = 0;
};

}  // namespace vexalo
