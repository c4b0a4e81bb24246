/*
 * Finds the message receiver by climbing the QObject parents and defines the event that carries a
 * queued message.
 */
#include "platform/IMessageTarget.h"

#include <QObject>

namespace vexalo {

IMessageTarget* FindMessageTarget(QObject* from) {
    for (QObject* object = from; object != nullptr; object = object->parent()) {
        if (auto* target = dynamic_cast<IMessageTarget*>(object)) {
            return target;
        }
    }
    return nullptr;
}

CWindowMessageEvent::CWindowMessageEvent(int message, WParam wParam, LParam lParam)
    : QEvent(Type()), m_message(message), m_wParam(wParam), m_lParam(lParam) {}

QEvent::Type CWindowMessageEvent::Type() {
    // Registered on the first call and then kept, so the constructor and later comparisons use the
    // same number.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace vexalo
