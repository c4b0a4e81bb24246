#pragma once

#include "platform/CPanelDialog.h"

namespace vexalo {

class CVXMFCButton;

// The panel of the Focuser tab (title "ASCOM Focuser"): linking a focuser, calibration, pulses,
// pixel steps and auto-focus. The main window loads and saves the three focusing values with
// the configuration.
//
// Controls, by objectName: "1067" help ("?").
class CPulsefocusDialog : public CPanelDialog {
    Q_OBJECT

public:
    enum ControlId {
        IDC_HELP = 1067,
    };
    static constexpr int kTemplateId = 1057;
    static constexpr const char* kHelpTopic = "autofocus.html";

    explicit CPulsefocusDialog(QWidget* parent = nullptr);

    // The panel's commands, also reached through its controls.
    void OnCommand(int controlId) override;

    double m_focuserRate = 0.0;  // FocusRate, focuser units per pixel
    double m_tolerance = 1.0;    // FocusTolerance, pixels
    double m_pixelStep = 1.0;    // FocusStep, pixels
    int m_linked = 0;            // a focuser is linked
    int m_lastLinked = -1;       // the state last used to enable the controls
    int m_lastIdle = -1;
    int m_lastMoving = -1;

protected:
    bool OnInitDialog() override;

private:
    void OnHelp();

    CVXMFCButton* m_help = nullptr;
};

}  // namespace vexalo
