#pragma once

#include "platform/VexaloMessages.h"

namespace vexalo {

// Where worker threads post the messages of the message protocol: the main window in the
// program, a message queue in the command-line tool. Free of any GUI library so that the
// computation core can post.
class IMessagePoster {
public:
    virtual ~IMessagePoster() = default;
    // Queues the message behind those already waiting; it is handled later on the thread that
    // owns the receiver. Safe from any thread.
    virtual void PostMessage(UserMessage message, WParam wParam = 0, LParam lParam = 0) = 0;
};

}  // namespace vexalo
