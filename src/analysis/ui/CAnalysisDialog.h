#pragma once

#include "platform/CPanelDialog.h"

class QLabel;
class QLineEdit;

namespace vexalo {

class CNumSpinCtrl;
class CVXMFCButton;

// The panel of the Analysis tab (title "Focus Analysis"): the settings of the focus analysis
// and the Align button. The analysis reads the members directly; the main window loads and
// saves them with the configuration.
//
// Controls, by objectName: the edit boxes "1016" rotation, "1018" pixel aspect ratio (percent),
// "1019" annulus inner radius, "1020" annulus width, "1047" stack count, each with its spin
// ("1021", "1024", "1026", "1028", "1048") and its label ("1016.label", ...); the check boxes
// "1014" reverse direction, "1015" voice feedback, "1046" auto-align at start-up, "1059" fitted
// estimate; "1043" Align and "1030" help ("?").
//
// Every timer-0 tick takes the controls into the members. A change of the rotation, radius or
// width is applied (UM_ZONES_CHANGED, then UM_REDRAW_VIEW, both posted) one tick after the value
// stopped changing, so holding a spin rebuilds the zones once. Stack count, aspect ratio and the
// check boxes are only taken: the next analysis pass uses them. A click of the fitted-estimate
// box also posts UM_REDRAW_VIEW, so that the focus view shows the other estimate's numbers of
// the last pass at once.
class CAnalysisDialog : public CPanelDialog {
    Q_OBJECT

public:
    enum ControlId {
        IDC_REVERSE_DIRECTION = 1014,
        IDC_VOICE_FEEDBACK = 1015,
        IDC_ROTATION = 1016,
        IDC_ASPECT = 1018,
        IDC_RADIUS = 1019,
        IDC_WIDTH = 1020,
        IDC_ROTATION_SPIN = 1021,
        IDC_ASPECT_SPIN = 1024,
        IDC_RADIUS_SPIN = 1026,
        IDC_WIDTH_SPIN = 1028,
        IDC_HELP = 1030,
        IDC_ALIGN = 1043,
        IDC_AUTO_ALIGN = 1046,
        IDC_STACK = 1047,
        IDC_STACK_SPIN = 1048,
        IDC_FITTED_ESTIMATE = 1059,
    };
    static constexpr int kTemplateId = 1053;
    static constexpr int kAlignButton = IDC_ALIGN;
    static constexpr const char* kHelpTopic = "analysis.html";
    // The ranges of the spins other than the rotation's.
    static constexpr int kAspectLowest = 66;  // percent
    static constexpr int kAspectHighest = 150;
    static constexpr int kRadiusLowest = 16;
    static constexpr int kRadiusHighest = 256;
    static constexpr int kWidthLowest = 4;
    static constexpr int kWidthHighest = 32;
    static constexpr int kStackLowest = 1;
    static constexpr int kStackHighest = 15;

    explicit CAnalysisDialog(QWidget* parent = nullptr);

    // The aspect ratio as the percentage the spin shows: ratio x 100, rounded half up.
    static int AspectPercent(double ratio);

    // The Align button (when it exists): "Pending..." and disabled while an alignment is
    // pending, otherwise "Align" and enabled.
    void ShowAlignPending(bool pending);

    // The mask rotation range (it follows the mask type). The rotation is clamped into it; when
    // the window exists, the rotation spin gets the range and shows the clamped rotation.
    void SetRotationRange(int minimum, int maximum);

    // The panel's commands, also reached through its controls.
    void OnCommand(int controlId) override;

    // Timer 0: the controls into the members, and the debounced geometry change.
    void OnTimer(int timerId) override;

    int m_autoAlign = 1;         // AutoDetectMask
    int m_reverseDirection = 1;  // FocusInDown
    int m_voiceFeedback = 1;     // VoiceFeedback
    int m_fittedEstimate = 0;    // FittedEstimate: the result gives the fitted estimate
    int m_alignedOnce = 0;       // the start-up alignment was done
    int m_rotationMinimum = -5;  // the mask rotation range, from MaskType
    int m_rotationMaximum = 65;
    int m_maskRotation = 0;      // MaskRotation, degrees
    int m_annulusRadius = 32;    // AnnulusRadius, 16..256 pixels
    int m_annulusWidth = 8;      // AnnulusWidth, 4..32 pixels
    int m_stackCount = 1;        // StackCount, 1..15
    double m_aspectRatio = 1.0;  // Resample / 100
    int m_geometryPending = 0;   // a geometry edit waits to be applied

protected:
    bool OnInitDialog() override;
    void DoDataExchange(bool saveAndValidate) override;

private:
    struct SpinField {
        QLineEdit* box = nullptr;
        CNumSpinCtrl* spin = nullptr;
    };

    SpinField AddSpinField(int boxId, int spinId, const QString& label, bool negative, int y);
    CVXMFCButton* AddCheckBox(int id, const QString& text, int y);
    void CreateToolTips();
    void ControlsToMembers();
    void MembersToControls();
    // The rotation spin's range from the members.
    void ShowRotationRange();
    // Takes the controls into the members; true when the rotation, radius or width changed.
    bool TakeControls();

    void OnCheckBox();
    void OnAlign();
    void OnHelp();

    SpinField m_rotation;
    SpinField m_aspect;
    SpinField m_radius;
    SpinField m_width;
    SpinField m_stack;
    CVXMFCButton* m_reverseCheck = nullptr;
    CVXMFCButton* m_voiceCheck = nullptr;
    CVXMFCButton* m_autoAlignCheck = nullptr;
    CVXMFCButton* m_fittedCheck = nullptr;
    CVXMFCButton* m_align = nullptr;
    CVXMFCButton* m_help = nullptr;
};

}  // namespace vexalo
