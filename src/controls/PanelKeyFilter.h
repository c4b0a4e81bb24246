#pragma once

#include <QObject>

class QWidget;

namespace vexalo {

// The panels' common key filter: Escape is consumed (it never closes anything) and Enter moves
// the focus to the next control, like Tab. Installed on the panel and on every widget inside it,
// also on those added later. Owned by the panel.
class CPanelKeyFilter : public QObject {
    Q_OBJECT

public:
    static CPanelKeyFilter* Install(QWidget* panel);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    explicit CPanelKeyFilter(QWidget* panel);
    void Watch(QObject* object);
};

}  // namespace vexalo
