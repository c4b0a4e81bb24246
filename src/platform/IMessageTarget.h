#pragma once

#include <QEvent>

#include "platform/IMessagePoster.h"
#include "platform/VexaloMessages.h"

class QObject;

namespace vexalo {

// The receiver of the message protocol: the main window. Panels reach it through their parent
// chain (FindMessageTarget) and send to it; worker threads post to it.
class IMessageTarget : public IMessagePoster {
public:
    ~IMessageTarget() override = default;

    // A direct, synchronous call of the handler on the user-interface thread; the request is
    // complete when the call returns.
    virtual LResult SendMessage(UserMessage message, WParam wParam = 0, LParam lParam = 0) = 0;
    // Queues the message behind the events already waiting; the handler runs later on the
    // user-interface thread. Safe from any thread.
    void PostMessage(UserMessage message, WParam wParam = 0, LParam lParam = 0) override = 0;
    // A control command (a button click) handled synchronously, and one queued.
    virtual void SendCommand(int controlId) = 0;
    virtual void PostCommand(int controlId) = 0;
};

// The nearest object in the parent chain of `from` (from included) that is a message target;
// null when there is none.
IMessageTarget* FindMessageTarget(QObject* from);

// The queued form of a message or a command (message kCommandMessage, wParam the control id).
class CWindowMessageEvent : public QEvent {
public:
    CWindowMessageEvent(int message, WParam wParam, LParam lParam);

    static QEvent::Type Type();

    int Message() const { return m_message; }
    WParam WParameter() const { return m_wParam; }
    LParam LParameter() const { return m_lParam; }

private:
    int m_message;
    WParam m_wParam;
    LParam m_lParam;
};

}  // namespace vexalo
