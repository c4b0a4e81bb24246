/*
 * Draws through a function set by the owner and turns left presses into a signal.
 */
#include "app/CFocusViewFrame.h"

#include <QMouseEvent>
#include <QPainter>

namespace vexalo {

CFocusViewFrame::CFocusViewFrame(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
}

void CFocusViewFrame::paintEvent(QPaintEvent* event) {
    if (m_painter) {
        QPainter painter(this);
        m_painter(painter, contentsRect());
    }
    // The frame is drawn last, over the painter's picture.
    QFrame::paintEvent(event);
}

void CFocusViewFrame::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Widget coordinates, frame included; the main window subtracts the contentsRect offset.
        emit leftButtonPressed(event->position().toPoint());
    }
    QFrame::mousePressEvent(event);
}

}  // namespace vexalo
