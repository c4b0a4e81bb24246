#pragma once

#include <QFrame>
#include <functional>

namespace vexalo {

// The focus view (control 1042) in the view area of the main window. It paints through the
// painter function its owner sets (the focus-view rendering) and reports left clicks (star
// selection).
class CFocusViewFrame : public QFrame {
    Q_OBJECT

public:
    using Painter = std::function<void(QPainter& painter, const QRect& rect)>;

    explicit CFocusViewFrame(QWidget* parent = nullptr);

    void SetPainter(Painter painter) { m_painter = std::move(painter); }

signals:
    void leftButtonPressed(const QPoint& position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    Painter m_painter;
};

}  // namespace vexalo
