/*
 * Puts one event filter on a window's widget tree and decides there what Escape, Cancel and Enter
 * do. Watch covers the tree at construction, and ChildAdded events extend it to later widgets. A
 * key press or shortcut override is consumed only after the key test and Owns both agree.
 */
#include "controls/PanelKeyFilter.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

namespace vexalo {

CPanelKeyFilter* CPanelKeyFilter::Install(QWidget* window, Mode mode) {
    return new CPanelKeyFilter(window, mode);
}

CPanelKeyFilter::CPanelKeyFilter(QWidget* window, Mode mode)
    : QObject(window), m_window(window), m_mode(mode) {
    Watch(window);
}

void CPanelKeyFilter::Watch(QObject* object) {
    object->installEventFilter(this);
    for (QObject* child : object->children()) {
        if (child->isWidgetType()) {
            Watch(child);
        }
    }
}

bool CPanelKeyFilter::Owns(const QWidget* widget) const {
    if (widget == nullptr || m_window == nullptr || widget->window() != m_window->window()) {
        return false;
    }
    // The match with m_window comes before the search because this filter is itself a direct child
    // of m_window; the other order would refuse every widget.
    for (const QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
        if (at == m_window) {
            return true;
        }
        if (at->findChild<CPanelKeyFilter*>(QString(), Qt::FindDirectChildrenOnly) != nullptr) {
            return false;  // a nearer window filters its own keys
        }
    }
    return false;  // no longer inside the window
}

bool CPanelKeyFilter::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(e)->child();
        if (child != nullptr && child->isWidgetType()) {
            Watch(child);
        }
        return false;
    }
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::ShortcutOverride) {
        return false;
    }
    const int key = static_cast<QKeyEvent*>(e)->key();
    const bool escape = key == Qt::Key_Escape || key == Qt::Key_Cancel;
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if ((!escape && !enter) || !Owns(qobject_cast<QWidget*>(watched))) {
        return false;
    }
    // Qt follows an accepted ShortcutOverride with a KeyPress of the same key, so acting on
    // KeyPress alone moves the focus once. The Tab re-enters this filter and falls through the key
    // test.
    if (enter && m_mode == Mode::Panel && e->type() == QEvent::KeyPress) {
        // Enter behaves as Tab: the focus moves on to the next control.
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QCoreApplication::sendEvent(watched, &tab);
    }
    e->accept();
    return true;
}

}  // namespace vexalo
