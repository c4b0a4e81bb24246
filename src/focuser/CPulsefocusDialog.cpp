/*
 * Shows a focuser control panel and turns its buttons into messages to the parent window, which
 * does the actual focusing and answers with its state. OnInitDialog must build the controls before
 * anything else can read or refresh them. After that a command runs from OnCommand to the parent
 * and ends, for the focuser buttons, in RefreshControls. Three numbers (rate, tolerance, pixel
 * step) live in members and are exchanged with the edit boxes in both directions by
 * DoDataExchange. RefreshControls combines the link flag with the parent's answers to decide which
 * controls are enabled.
 */
#include "focuser/CPulsefocusDialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "controls/ButtonImages.h"
#include "controls/CNumSpinCtrl.h"
#include "controls/CVXMFCButton.h"
#include "controls/ToolTips.h"
#include "platform/MessageBoxes.h"
#include "platform/UrlOpener.h"
#include "resources/StringTable.h"
#include "resources/VexaloImages.h"

namespace vexalo {

namespace {

// How far a held arrow steps: the rate faster than the two pixel values.
const std::vector<SpinAcceleration> kRateAcceleration = {{0, 1}, {2, 10}, {5, 100}};
const std::vector<SpinAcceleration> kPixelAcceleration = {{0, 1}, {2, 5}, {5, 20}};

// The value of a spin's box read as a decimal number; the member keeps its value when the
// text is not a number.
double BoxValue(const QLineEdit* box, double previous) {
    // The conversion follows the C locale whatever the user's settings: "2.5" is read as 2.5,
    // while "2,5" and an empty box fail and give back the previous value.
    bool ok = false;
    const double value = box->text().trimmed().toDouble(&ok);
    return ok ? value : previous;
}

// The value and the integer position are set together so that the next arrow click starts from the
// number on display.
void ShowValue(CNumSpinCtrl& spin, double value) {
    spin.SetValue(value);
    spin.SyncIntegerPosition(value);
}

}  // namespace

CPulsefocusDialog::CPulsefocusDialog(QWidget* parent) : CPanelDialog(kTemplateId, parent) {}

// ---------------------------------------------------------------------------------------------
// The window

CVXMFCButton* CPulsefocusDialog::AddButton(int id, const QString& text, int imageId, int x, int y) {
    // The captioned buttons share one size, 52 by 16, so a caller gives only the position.
    CVXMFCButton* button = AddPushButton(id, text, x, y, 52, 16);
    button->SetImage(imageId);
    return button;
}

// Builds an edit box with a spin against its right edge and returns both, the spin as the result
// and the box through the reference. With x = 105 the box covers 105 to 145 and the spin 145 to
// 156. An arrow step is 0.1, shown with one decimal.
CNumSpinCtrl* CPulsefocusDialog::AddValueSpin(int boxId, int spinId, int x, int y, double minimum,
                                              double maximum, bool digitsOnly, QLineEdit*& box) {
    box = AddControl<QLineEdit>(boxId, x, y + 1, 40, 12);
    if (digitsOnly) {
        // Only digits can be typed; decimal values come from the spin buttons.
        box->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), box));
    }
    auto* spin = AddControl<CNumSpinCtrl>(spinId, x + 40, y, 11, 14);
    spin->SetStep(0.1);
    spin->SetDecimals(1);
    spin->SetRange(minimum, maximum);
    spin->SetBuddy(box);
    spin->ConfigureRange();
    return spin;
}

bool CPulsefocusDialog::OnInitDialog() {
    RegisterVexaloImages();

    AddGroupBox(QStringLiteral("ASCOM Focuser"), 7, 6, 175, 72);
    m_link = AddButton(IDC_LINK, QStringLiteral("Link"), ImageId::kLink, 12, 19);
    m_unlink = AddButton(IDC_UNLINK, QStringLiteral("Unlink"), ImageId::kUnlink, 68, 19);
    m_calibrate =
        AddButton(IDC_CALIBRATE, QStringLiteral("Calibrate"), ImageId::kCalibrate, 12, 37);
    m_ascom = AddControl<QPushButton>(IDC_ASCOM, 144, 18, 24, 28);
    // The badge keeps its pixel size in place of the dialog-unit rectangle.
    const QPixmap badge = AscomBadgePixmap();
    m_ascom->setIcon(QIcon(badge));
    m_ascom->setIconSize(badge.size());
    m_ascom->setFlat(true);
    m_ascom->resize(badge.size());
    // This button is made as a plain QPushButton rather than through AddButton, so its click is
    // connected to OnCommand here.
    connect(m_ascom, &QPushButton::clicked, this, [this] { OnCommand(IDC_ASCOM); });
    AddStatic(0, QStringLiteral("Focuser rate\n(steps or ms per pixel)"), 21, 57, 82, 16);
    // The rate may be negative, so its box takes free text; text that is no number is dealt with
    // when the box is read.
    m_rateSpin = AddValueSpin(IDC_RATE, IDC_RATE_SPIN, 105, 59, -1000.0, 1000.0, false, m_rateBox);
    m_rateSpin->SetAccel(kRateAcceleration);

    AddGroupBox(QStringLiteral("Auto Focus"), 7, 82, 175, 52);
    AddStatic(0, QStringLiteral("Auto focus error\ntolerance (pixels)"), 21, 93, 82, 16);
    m_toleranceSpin =
        AddValueSpin(IDC_TOLERANCE, IDC_TOLERANCE_SPIN, 105, 94, 0.1, 15.0, true, m_toleranceBox);
    m_toleranceSpin->SetAccel(kPixelAcceleration);
    m_pulse = AddButton(IDC_PULSE, QStringLiteral("1-Pulse"), ImageId::kPulse, 12, 114);
    m_auto = AddButton(IDC_AUTO, QStringLiteral("Auto"), ImageId::kAutoFocus, 68, 114);
    m_cancel = AddButton(IDC_CANCEL, QStringLiteral("Cancel"), ImageId::kCancel, 124, 114);

    AddGroupBox(QStringLiteral("Pixel Step Focus"), 7, 138, 175, 50);
    AddStatic(0, QStringLiteral("Pixel step size\n(pixels)"), 21, 148, 82, 16);
    m_stepSpin = AddValueSpin(IDC_STEP, IDC_STEP_SPIN, 105, 149, 0.1, 15.0, true, m_stepBox);
    m_stepSpin->SetAccel(kPixelAcceleration);
    m_in = AddButton(IDC_IN, QStringLiteral("In"), ImageId::kStepIn, 12, 168);
    m_out = AddButton(IDC_OUT, QStringLiteral("Out"), ImageId::kStepOut, 68, 168);
    // The help button shows only its image.
    m_help = AddPushButton(IDC_HELP, QString(), 156, 168, 20, 16);
    m_help->SetImage(ImageId::kHelp);
    m_help->SetImageTextGap(0);

    // The boxes start from the members' values, so values set before the window exists are the
    // ones shown.
    ShowValue(*m_rateSpin, m_focuserRate);
    ShowValue(*m_toleranceSpin, m_tolerance);
    ShowValue(*m_stepSpin, m_pixelStep);
    CreateToolTips();
    // -1 is a value none of the three states can take in a refresh, so the refresh that follows
    // cannot match the remembered states and is certain to set every control.
    m_lastLinked = m_lastIdle = m_lastMoving = -1;
    RefreshControls();
    return true;
}

// Needs the controls to exist already. A box and its spin get the same text, so the tip does not
// depend on which half the mouse is over.
void CPulsefocusDialog::CreateToolTips() {
    SetToolTip(m_ascom, QStringLiteral("Go to the ASCOM website ") + QLatin1String(kAscomSite) +
                            QStringLiteral(" for information and downloads"));
    SetToolTip(m_help, QStringLiteral("Help for the Focuser tab"));
    SetToolTip(m_link,
               QStringLiteral("Choose and connect to an ASCOM focuser installed on your computer"));
    SetToolTip(m_unlink, QStringLiteral("Disconnect from the connected ASCOM focuser"));
    SetToolTip(m_calibrate, QStringLiteral("Calibrate the ASCOM focuser steps or millisecond "
                                           "pulses per pixel of focus error"));
    const QString rateTip = QStringLiteral(
        "ASCOM focuser steps or millisecond pulses per pixel of focus error, set by the Calibrate "
        "button above and/or edited manually to fine-tune");
    SetToolTip(m_rateBox, rateTip);
    SetToolTip(m_rateSpin, rateTip);
    SetToolTip(m_pulse, QStringLiteral("Send a single focusing pulse command to the ASCOM focuser "
                                       "based upon the current focus error"));
    SetToolTip(
        m_in,
        QStringLiteral("Send a single focusing pulse In to the ASCOM focuser based upon the step"));
    SetToolTip(m_out,
               QStringLiteral(
                   "Send a single focusing pulse Out to the ASCOM focuser based upon the step"));
    const QString toleranceTip = QStringLiteral(
        "Focus error tolerance desired for the focus error when using the auto-focus feature, "
        "refer to the Tips for useful hints on using auto-focus");
    SetToolTip(m_toleranceBox, toleranceTip);
    SetToolTip(m_toleranceSpin, toleranceTip);
    const QString stepTip = QStringLiteral(
        "Focus error desired for the single focusing pulse command, refer to the Tips for useful "
        "hints on using auto-focus");
    SetToolTip(m_stepBox, stepTip);
    SetToolTip(m_stepSpin, stepTip);
    SetToolTip(m_auto, QStringLiteral("Start an auto-focus sequence which will stop when the focus "
                                      "error tolerance is reached or an exception is detected"));
    SetToolTip(m_cancel, QStringLiteral("Cancel a running auto-focus or calibration sequence"));
}

void CPulsefocusDialog::DoDataExchange(bool saveAndValidate) {
    if (saveAndValidate) {
        // Each box falls back on its own member: with a rate of 12.5 and the text "abc", the rate
        // stays 12.5 while the other two boxes are still read.
        m_focuserRate = BoxValue(m_rateBox, m_focuserRate);
        m_tolerance = BoxValue(m_toleranceBox, m_tolerance);
        m_pixelStep = BoxValue(m_stepBox, m_pixelStep);
    } else {
        ShowValue(*m_rateSpin, m_focuserRate);
        ShowValue(*m_toleranceSpin, m_tolerance);
        ShowValue(*m_stepSpin, m_pixelStep);
    }
}

// ---------------------------------------------------------------------------------------------
// Commands

void CPulsefocusDialog::OnCommand(int controlId) {
    switch (controlId) {
        case IDC_LINK:
            // The reply is reduced to 0 or 1 because RefreshControls compares the flag with
            // exactly those values; a raw reply of 5 would enable neither Link nor Unlink.
            m_linked = SendFocuserMessage(UM_FOCUSER_LINK) != 0 ? 1 : 0;
            RefreshControls();
            return;
        case IDC_UNLINK:
            // Unlink always works: a running sequence is cancelled and the focuser halted (if it
            // still answers) before it is let go of.
            SendFocuserMessage(UM_FOCUSER_HALT);
            // The flag follows the parent's reply rather than being assumed 0, so a focuser the
            // parent still reports as linked keeps Unlink enabled.
            m_linked = SendFocuserMessage(UM_FOCUSER_UNLINK) != 0 ? 1 : 0;
            RefreshControls();
            return;
        case IDC_CALIBRATE:
            // Calibration works from a rate of 0: no check.
            SendFocuserMessage(UM_FOCUSER_CALIBRATE);
            RefreshControls();
            return;
        case IDC_PULSE:
        case IDC_IN:
        case IDC_OUT:
        case IDC_AUTO: {
            // The boxes are read before the rate is checked; otherwise a rate just typed would be
            // judged by its old value.
            UpdateData(true);
            if (!RateIsSet()) {
                return;
            }
            // The last branch stands for IDC_AUTO. A new case label added to this group needs its
            // own branch here, or it would start an auto-focus.
            const UserMessage message = controlId == IDC_PULSE ? UM_FOCUSER_MOVE
                                        : controlId == IDC_IN  ? UM_FOCUSER_STEP_IN
                                        : controlId == IDC_OUT ? UM_FOCUSER_STEP_OUT
                                                               : UM_FOCUSER_AUTOFOCUS;
            SendFocuserMessage(message);
            RefreshControls();
            return;
        }
        case IDC_CANCEL:
            // The same halt message serves here and before unlinking, but here the link flag is
            // left alone.
            SendFocuserMessage(UM_FOCUSER_HALT);
            RefreshControls();
            return;
        case IDC_HELP:
            SendMessageToParent(UM_SHOW_HELP, 1, reinterpret_cast<LParam>(kHelpTopic));
            return;
        case IDC_ASCOM:
            OpenExternalUrl(QLatin1String(kAscomSite));
            return;
        default:
            return;
    }
}

bool CPulsefocusDialog::RateIsSet() {
    // Only exactly 0 counts as not set; a negative rate such as -3.5 passes. The message box
    // appears here, so a caller just returns on false.
    if (m_focuserRate != 0.0) {
        return true;
    }
    ShowStringMessageBox(this, strings::kFocuserRateMissing, kBoxOk | kBoxIconExclamation);
    return false;
}

LResult CPulsefocusDialog::SendFocuserMessage(UserMessage message, WParam wParam, LParam lParam) {
    // Without a window or a parent the answer is 0, which the link and unlink commands take as not
    // linked.
    if (!HasWindow() || parentWidget() == nullptr) {
        return 0;
    }
    return SendMessageToParent(message, wParam, lParam);
}

void CPulsefocusDialog::OnTimer(int timerId) {
    // Polling lets the controls follow changes that no button here caused, such as a sequence or a
    // move coming to its end.
    if (timerId == 0) {
        RefreshControls();
    }
}

void CPulsefocusDialog::RefreshControls() {
    // The controls exist from the initialisation on, which ends with a refresh; the panel
    // counts as having its window only once the initialisation is over, so that is not asked.
    if (m_link == nullptr) {
        return;
    }
    const int linked = m_linked;
    // These defaults describe an unlinked focuser, for which the parent is not asked at all.
    int idle = 1;
    int moving = 0;
    if (parentWidget() != nullptr && linked == 1) {
        idle = SendMessageToParent(UM_FOCUSER_GET_MODE) == 0 ? 1 : 0;
        // Movement is asked about only when no sequence runs; during one the controls are disabled
        // anyway, and moving stays 0.
        if (idle == 1) {
            moving = SendMessageToParent(UM_FOCUSER_IS_MOVING) != 0 ? 1 : 0;
        }
    }
    // Nothing is touched while the three states are unchanged, which keeps the timer's refreshes
    // cheap. A control enabled or disabled elsewhere would therefore stay that way until a state
    // changes.
    if (linked == m_lastLinked && idle == m_lastIdle && moving == m_lastMoving) {
        return;
    }
    m_lastLinked = linked;
    m_lastIdle = idle;
    m_lastMoving = moving;
    // Linked, idle and still (1, 1, 0) enables the working controls. A plain move (1, 1, 1) leaves
    // just Unlink enabled, and a running sequence (1, 0, 0) leaves Unlink and Cancel.
    const bool ready = linked == 1 && idle == 1 && moving == 0;
    m_link->setEnabled(linked == 0);
    m_cancel->setEnabled(linked == 1 && idle == 0);
    // Unlink stays within reach while linked, also while a sequence runs or the focuser moves.
    m_unlink->setEnabled(linked == 1);
    for (QWidget* control : std::initializer_list<QWidget*>{
             m_calibrate, m_rateBox, m_rateSpin, m_pulse, m_toleranceBox, m_toleranceSpin, m_auto,
             m_in, m_out, m_stepBox, m_stepSpin}) {
        // The boxes are locked along with the buttons, so the numbers cannot be edited while a
        // sequence or move is under way.
        control->setEnabled(ready);
    }
}

}  // namespace vexalo
