#pragma once

#include "platform/CPanelDialog.h"

class QLineEdit;

namespace vexalo {

class CNumSpinCtrl;
class CVXMFCButton;

// The panel of the View tab (title "Focus View"): the display settings of the focus view. The
// main window reads the members when it paints and loads and saves them with the
// configuration.
//
// The panel draws nothing itself: every applied change posts UM_REDRAW_VIEW to the main window.
// A typed or spun limit is applied on the first tick of timer 0 after its value stopped
// changing, and typing a limit switches automatic contrast off.
//
// Controls, by objectName: "1022" the black limit box with its spin "1025", "1027" the white
// limit box with its spin "1029", "1031" Auto contrast, "1037" Negative image, "1032" Zoom Out,
// "1033" Actual, "1034" Zoom In, "1045" help ("?"). The limit spins step whole numbers and keep
// black below white: black 0..white - 1, white black + 1..100.
class CViewDialog : public CPanelDialog {
    Q_OBJECT

public:
    enum ControlId {
        IDC_BLACK_LIMIT = 1022,
        IDC_BLACK_SPIN = 1025,
        IDC_WHITE_LIMIT = 1027,
        IDC_WHITE_SPIN = 1029,
        IDC_AUTO_CONTRAST = 1031,
        IDC_ZOOM_OUT = 1032,
        IDC_ZOOM_ACTUAL = 1033,
        IDC_ZOOM_IN = 1034,
        IDC_NEGATIVE = 1037,
        IDC_HELP = 1045,
    };
    static constexpr int kTemplateId = 1055;
    static constexpr const char* kHelpTopic = "view.html";
    static constexpr int kLowestLimit = 0;
    static constexpr int kHighestLimit = 100;
    static constexpr int kLowestZoom = -4;
    static constexpr int kHighestZoom = 4;

    explicit CViewDialog(QWidget* parent = nullptr);

    // Stores the limits in the members; when the window exists the spins follow first with
    // their ranges (black 0..white - 1, white black + 1..100), then with their positions.
    void SetViewLimits(int white, int black);

    // The panel's commands, also reached through its controls.
    void OnCommand(int controlId) override;

    // Timer 0: applies a limit edit one tick after its value stopped changing.
    void OnTimer(int timerId) override;

    int m_blackLimit = 45;    // BlackLimit, 0..100
    int m_whiteLimit = 60;    // WhiteLimit, 0..100
    int m_autoContrast = 1;   // AutoContrast
    int m_negative = 1;       // Negative
    int m_zoom = 0;           // Zoom, -4..4
    int m_limitsPending = 0;  // a limit edit waits to be applied

protected:
    bool OnInitDialog() override;
    void DoDataExchange(bool saveAndValidate) override;

private:
    CVXMFCButton* AddButton(int id, const QString& text, int imageId, int x, int y, int width,
                            int height);
    QLineEdit* AddLimitBox(int id, int x, int y, int width, int height);
    CNumSpinCtrl* AddLimitSpin(int id, QLineEdit* buddy, int x, int y, int width, int height);
    void CreateToolTips();
    void SetLimitRanges(int white, int black);
    bool LimitsChangedOnTick();

    void OnZoom(int newZoom);
    void OnCheckBox();
    void OnHelp();

    QLineEdit* m_blackBox = nullptr;
    CNumSpinCtrl* m_blackSpin = nullptr;
    QLineEdit* m_whiteBox = nullptr;
    CNumSpinCtrl* m_whiteSpin = nullptr;
    CVXMFCButton* m_autoContrastCheck = nullptr;
    CVXMFCButton* m_negativeCheck = nullptr;
    CVXMFCButton* m_zoomOut = nullptr;
    CVXMFCButton* m_zoomActual = nullptr;
    CVXMFCButton* m_zoomIn = nullptr;
    CVXMFCButton* m_help = nullptr;
};

}  // namespace vexalo
