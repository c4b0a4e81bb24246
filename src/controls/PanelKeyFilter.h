#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace vexalo {

// The panels' common key filter: Escape is consumed (it never closes anything) and Enter moves
// the focus to the next control, like Tab. Installed on the panel and on every widget inside it,
// also on those added later. Owned by the panel. Keys in a window of their own, such as the open
// list of a combo box, are left to that window, so Enter and Escape still choose and close there.
class CPanelKeyFilter : public QObject {
    Q_OBJECT

public:
    static CPanelKeyFilter* Install(QWidget* panel);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    explicit CPanelKeyFilter(QWidget* panel);
    void Watch(QObject* object);

    QPointer<QWidget> m_panel;
};

}  // namespace vexalo
