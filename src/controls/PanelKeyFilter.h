#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace vexalo {

// The key filter of the main window and of every panel, installed on the window and on every
// widget inside it, also on those added later; owned by the window. Two modes:
//  - Panel: Escape and Cancel are consumed (they never close anything) and Enter moves the
//    focus to the next control, like Tab;
//  - MainWindow: Escape, Cancel and Enter are consumed, so that no key closes the window or
//    presses its default button.
// A control inside a window that has a key filter of its own (a panel inside the main window)
// is left to that filter: the innermost filter decides. Keys in a window of their own, such as
// the open list of a combo box or a message box, are left to that window, so Enter and Escape
// still choose and close there.
class CPanelKeyFilter : public QObject {
    Q_OBJECT

public:
    enum class Mode { Panel, MainWindow };

    static CPanelKeyFilter* Install(QWidget* window, Mode mode = Mode::Panel);

    Mode FilterMode() const { return m_mode; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    CPanelKeyFilter(QWidget* window, Mode mode);
    void Watch(QObject* object);
    // The widget is this filter's to decide: inside its window, in the same top-level window,
    // and no nearer window with a filter of its own holds it.
    bool Owns(const QWidget* widget) const;

    QPointer<QWidget> m_window;
    Mode m_mode;
};

}  // namespace vexalo
