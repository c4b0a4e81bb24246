#pragma once

#include "platform/CPanelDialog.h"

class QLineEdit;
class QPushButton;

namespace vexalo {

class CNumSpinCtrl;
class CVXMFCButton;

// The panel of the Focuser tab (title "ASCOM Focuser"): linking a focuser, calibration, pulses,
// pixel steps and auto-focus. The panel holds the linked flag and the three focusing values;
// every action is a message to the main window, which does the work. The panel only decides
// which controls are enabled, and refuses pulses, steps and Auto while no rate is set.
//
// Controls, by objectName: "1071" Link, "1094" Unlink, "1075" Calibrate, "1091" ASCOM (the
// standards' web site), "1068" rate box with its spin "1069", "1080" tolerance box with "1081",
// "1066" 1-Pulse, "1077" Auto, "1079" Cancel, "1095" pixel step box with "1096", "1097" In,
// "1098" Out, "1067" help ("?").
//
// The enabling follows (linked, idle, moving), refreshed after every button, at initialisation
// and on every tick of timer 0 while the tab is shown: Link only when not linked; Unlink
// whenever linked (it cancels a running sequence and halts the focuser first); Cancel when
// linked and a sequence runs; every other focusing control when linked, idle and not moving.
class CPulsefocusDialog : public CPanelDialog {
    Q_OBJECT

public:
    enum ControlId {
        IDC_PULSE = 1066,
        IDC_HELP = 1067,
        IDC_RATE = 1068,
        IDC_RATE_SPIN = 1069,
        IDC_LINK = 1071,
        IDC_CALIBRATE = 1075,
        IDC_AUTO = 1077,
        IDC_CANCEL = 1079,
        IDC_TOLERANCE = 1080,
        IDC_TOLERANCE_SPIN = 1081,
        IDC_ASCOM = 1091,
        IDC_UNLINK = 1094,
        IDC_STEP = 1095,
        IDC_STEP_SPIN = 1096,
        IDC_IN = 1097,
        IDC_OUT = 1098,
    };
    static constexpr int kTemplateId = 1057;
    static constexpr const char* kHelpTopic = "autofocus.html";
    static constexpr const char* kAscomSite = "https://ascom-standards.org";

    explicit CPulsefocusDialog(QWidget* parent = nullptr);

    // The panel's commands, also reached through its buttons.
    void OnCommand(int controlId) override;
    // Timer 0: the enabling follows the focuser.
    void OnTimer(int timerId) override;
    // Applies the enabling for the current (linked, idle, moving) when it changed.
    void RefreshControls();

    double m_focuserRate = 0.0;  // FocusRate, focuser units per pixel
    double m_tolerance = 1.0;    // FocusTolerance, pixels
    double m_pixelStep = 1.0;    // FocusStep, pixels
    int m_linked = 0;            // a focuser is linked
    int m_lastLinked = -1;       // the state last used to enable the controls
    int m_lastIdle = -1;
    int m_lastMoving = -1;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(bool saveAndValidate) override;

private:
    CVXMFCButton* AddButton(int id, const QString& text, int imageId, int x, int y);
    CNumSpinCtrl* AddValueSpin(int boxId, int spinId, int x, int y, double minimum, double maximum,
                               bool digitsOnly, QLineEdit*& box);
    void CreateToolTips();
    // False, after message 272, when no rate is set.
    bool RateIsSet();
    // Sends a focuser message and then refreshes the enabling.
    LResult SendFocuserMessage(UserMessage message, WParam wParam = 0, LParam lParam = 0);

    CVXMFCButton* m_link = nullptr;
    CVXMFCButton* m_unlink = nullptr;
    CVXMFCButton* m_calibrate = nullptr;
    QPushButton* m_ascom = nullptr;
    QLineEdit* m_rateBox = nullptr;
    CNumSpinCtrl* m_rateSpin = nullptr;
    QLineEdit* m_toleranceBox = nullptr;
    CNumSpinCtrl* m_toleranceSpin = nullptr;
    CVXMFCButton* m_pulse = nullptr;
    CVXMFCButton* m_auto = nullptr;
    CVXMFCButton* m_cancel = nullptr;
    QLineEdit* m_stepBox = nullptr;
    CNumSpinCtrl* m_stepSpin = nullptr;
    CVXMFCButton* m_in = nullptr;
    CVXMFCButton* m_out = nullptr;
    CVXMFCButton* m_help = nullptr;
};

}  // namespace vexalo
