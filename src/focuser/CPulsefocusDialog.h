#pragma once

#include "platform/CPanelDialog.h"

namespace vexalo {

// The panel of the Focuser tab (title "ASCOM Focuser"): linking a focuser, calibration, pulses,
// pixel steps and auto-focus. The main window loads and saves the three focusing values with
// the configuration.
class CPulsefocusDialog : public CPanelDialog {
    Q_OBJECT

public:
    static constexpr int kTemplateId = 1057;

    explicit CPulsefocusDialog(QWidget* parent = nullptr);

    double m_focuserRate = 0.0;  // FocusRate, focuser units per pixel
    double m_tolerance = 1.0;    // FocusTolerance, pixels
    double m_pixelStep = 1.0;    // FocusStep, pixels
    int m_linked = 0;            // a focuser is linked
    int m_lastLinked = -1;       // the state last used to enable the controls
    int m_lastIdle = -1;
    int m_lastMoving = -1;

protected:
    bool OnInitDialog() override;
};

}  // namespace vexalo
