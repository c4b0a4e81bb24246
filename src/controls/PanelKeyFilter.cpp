#include "controls/PanelKeyFilter.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

namespace vexalo {

CPanelKeyFilter* CPanelKeyFilter::Install(QWidget* panel) {
    return new CPanelKeyFilter(panel);
}

CPanelKeyFilter::CPanelKeyFilter(QWidget* panel) : QObject(panel), m_panel(panel) {
    Watch(panel);
}

void CPanelKeyFilter::Watch(QObject* object) {
    object->installEventFilter(this);
    for (QObject* child : object->children()) {
        if (child->isWidgetType()) {
            Watch(child);
        }
    }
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
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || m_panel == nullptr || widget->window() != m_panel->window()) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() == Qt::Key_Escape) {
        e->accept();
        return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        if (e->type() == QEvent::KeyPress) {
            // Enter behaves as Tab: the focus moves on to the next control.
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QCoreApplication::sendEvent(watched, &tab);
        }
        e->accept();
        return true;
    }
    return false;
}

}  // namespace vexalo
