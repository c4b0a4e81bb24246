/*
 * Builds the panel of view settings and turns changes in its controls into redraw requests to the
 * parent. OnInitDialog creates the controls and fills them from the members; after that
 * DoDataExchange carries values from controls to members (true) or back (false). Zoom steps and
 * check boxes post their redraw at once, while limit edits are found by polling in OnTimer and
 * posted when they have settled. The range of each limit spin depends on the other limit, so a new
 * pair of limits needs its ranges set before its positions.
 */
#include "display/CViewDialog.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <algorithm>

#include "controls/ButtonImages.h"
#include "controls/CNumSpinCtrl.h"
#include "controls/CVXMFCButton.h"
#include "controls/ToolTips.h"
#include "resources/VexaloImages.h"

namespace vexalo {

namespace {

// The limit spins step whole numbers: one at first, five once an arrow has been held for two
// seconds.
const std::vector<SpinAcceleration> kLimitAcceleration = {{0, 1}, {2, 5}};

// The position of an integer spin: the number in its box when that is a whole number within the
// spin's range, otherwise the position it had before (an unreadable or out-of-range text does
// not move it).
int SpinPosition(const CNumSpinCtrl& spin, int previous) {
    // ok stays false without a buddy box, and toInt also clears it for an empty text or a number
    // too large for int, so all of these give the previous position.
    bool ok = false;
    const int value = spin.GetBuddy() != nullptr ? spin.GetBuddy()->text().trimmed().toInt(&ok) : 0;
    const double low = std::min(spin.GetMinimum(), spin.GetMaximum());
    const double high = std::max(spin.GetMinimum(), spin.GetMaximum());
    // With a black limit of 45 the white range is 46..100: while "80" is being typed, the lone "8"
    // is out of range and the white limit stays at its previous value.
    if (!ok || value < low || value > high) {
        return previous;
    }
    return value;
}

// Moves an integer spin to a position, held within its range.
void SetSpinPosition(CNumSpinCtrl& spin, int position) {
    // The ends are put in order first because std::clamp has undefined behaviour when low is above
    // high.
    const int low = static_cast<int>(std::min(spin.GetMinimum(), spin.GetMaximum()));
    const int high = static_cast<int>(std::max(spin.GetMinimum(), spin.GetMaximum()));
    const int shown = std::clamp(position, low, high);
    spin.SetValue(shown);
    spin.SyncIntegerPosition(shown);
}

void SetSpinRange(CNumSpinCtrl& spin, int low, int high) {
    spin.SetRange(low, high);
    spin.ConfigureRange();
}

}  // namespace

// No controls exist yet: their pointers are null until OnInitDialog runs.
CViewDialog::CViewDialog(QWidget* parent) : CPanelDialog(kTemplateId, parent) {}

// ---------------------------------------------------------------------------------------------
// The window

CVXMFCButton* CViewDialog::AddButton(int id, const QString& text, int imageId, int x, int y,
                                     int width, int height) {
    CVXMFCButton* button = AddPushButton(id, text, x, y, width, height);
    button->SetImage(imageId);
    button->SetImageTextGap(0);
    return button;
}

// The pattern also accepts an empty text and numbers of any length, so the range is checked later,
// in SpinPosition.
QLineEdit* CViewDialog::AddLimitBox(int id, int x, int y, int width, int height) {
    auto* box = AddControl<QLineEdit>(id, x, y, width, height);
    // Digits only, as a numeric edit box takes them.
    box->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), box));
    return box;
}

// The box must be created before its spin, since SpinPosition reads the number through this buddy
// link.
CNumSpinCtrl* CViewDialog::AddLimitSpin(int id, QLineEdit* buddy, int x, int y, int width,
                                        int height) {
    auto* spin = AddControl<CNumSpinCtrl>(id, x, y, width, height);
    spin->SetStep(1.0);
    spin->SetDecimals(0);
    spin->SetBuddy(buddy);
    return spin;
}

bool CViewDialog::OnInitDialog() {
    RegisterVexaloImages();

    AddGroupBox(QStringLiteral("Focus View"), 7, 6, 175, 130);

    AddStatic(0, QStringLiteral("Black limit"), 21, 22, 55, 10);
    m_blackBox = AddLimitBox(IDC_BLACK_LIMIT, 80, 20, 30, 12);
    m_blackSpin = AddLimitSpin(IDC_BLACK_SPIN, m_blackBox, 110, 19, 11, 14);
    AddStatic(0, QStringLiteral("White limit"), 21, 40, 55, 10);
    m_whiteBox = AddLimitBox(IDC_WHITE_LIMIT, 80, 38, 30, 12);
    m_whiteSpin = AddLimitSpin(IDC_WHITE_SPIN, m_whiteBox, 110, 37, 11, 14);

    m_autoContrastCheck =
        AddCheckBox(IDC_AUTO_CONTRAST, QStringLiteral("Auto contrast"), 21, 56, 140, 13);
    m_negativeCheck = AddCheckBox(IDC_NEGATIVE, QStringLiteral("Negative image"), 21, 72, 140, 13);

    m_zoomOut =
        AddButton(IDC_ZOOM_OUT, QStringLiteral("Zoom Out"), ImageId::kZoomOut, 13, 92, 53, 16);
    m_zoomActual =
        AddButton(IDC_ZOOM_ACTUAL, QStringLiteral("Actual"), ImageId::kZoomActual, 68, 92, 53, 16);
    m_zoomIn = AddButton(IDC_ZOOM_IN, QStringLiteral("Zoom In"), ImageId::kZoomIn, 123, 92, 53, 16);
    // The help button shows only its image.
    m_help = AddButton(IDC_HELP, QStringLiteral("?"), ImageId::kHelp, 157, 114, 20, 16);
    m_help->setText(QString());

    // The range comes before the position because SetSpinPosition clamps to the range in force.
    // With the default limits 45 and 60, black gets 0..59 and white 46..100.
    SetSpinRange(*m_blackSpin, kLowestLimit, m_whiteLimit - 1);
    SetSpinPosition(*m_blackSpin, m_blackLimit);
    m_blackSpin->SetAccel(kLimitAcceleration);
    SetSpinRange(*m_whiteSpin, m_blackLimit + 1, kHighestLimit);
    SetSpinPosition(*m_whiteSpin, m_whiteLimit);
    m_whiteSpin->SetAccel(kLimitAcceleration);
    m_autoContrastCheck->SetCheck(m_autoContrast != 0 ? CVXMFCButton::kChecked
                                                      : CVXMFCButton::kUnchecked);
    m_negativeCheck->SetCheck(m_negative != 0 ? CVXMFCButton::kChecked : CVXMFCButton::kUnchecked);
    // The tips are attached through the control pointers, so this has to follow the creation of
    // the controls.
    CreateToolTips();
    return true;
}

void CViewDialog::CreateToolTips() {
    const QString blackTip = QStringLiteral(
        "Set the black limit for the image view on a scale 0 to 100 with the image adjusted to "
        "have an average of 50");
    const QString whiteTip = QStringLiteral(
        "Set the white limit for the image view on a scale 0 to 100 with the image adjusted to "
        "have an average of 50");
    SetToolTip(m_help, QStringLiteral("Help for the View tab"));
    SetToolTip(m_blackBox, blackTip);
    SetToolTip(m_blackSpin, blackTip);
    SetToolTip(m_whiteBox, whiteTip);
    SetToolTip(m_whiteSpin, whiteTip);
    SetToolTip(m_autoContrastCheck,
               QStringLiteral("Use automatically calculated black/white limits"));
    SetToolTip(m_negativeCheck,
               QStringLiteral("Show the image as a negative which can help to see fainter parts "
                              "of the diffraction patterns"));
    SetToolTip(m_zoomOut, QStringLiteral("Zoom out the image view"));
    SetToolTip(m_zoomActual, QStringLiteral("Zoom to the actual pixel size in the image view"));
    SetToolTip(m_zoomIn, QStringLiteral("Zoom in the image view"));
}

// ---------------------------------------------------------------------------------------------
// Data exchange and limits

void CViewDialog::DoDataExchange(bool saveAndValidate) {
    if (saveAndValidate) {
        // Both limits are checked against the ranges left by the previous update, and only then
        // are the ranges renewed: raising black from 45 to 50 makes the white range 51..100.
        m_blackLimit = SpinPosition(*m_blackSpin, m_blackLimit);
        m_whiteLimit = SpinPosition(*m_whiteSpin, m_whiteLimit);
        // Each spin keeps short of the other's value.
        SetLimitRanges(m_whiteLimit, m_blackLimit);
        m_autoContrast = m_autoContrastCheck->GetCheck() == CVXMFCButton::kChecked ? 1 : 0;
        m_negative = m_negativeCheck->GetCheck() == CVXMFCButton::kChecked ? 1 : 0;
    } else {
        // This direction leaves the spin ranges alone, so a position outside the present range is
        // clamped in the spin. New limits therefore go through SetViewLimits, which moves the
        // ranges first.
        SetSpinPosition(*m_blackSpin, m_blackLimit);
        SetSpinPosition(*m_whiteSpin, m_whiteLimit);
        m_autoContrastCheck->SetCheck(m_autoContrast != 0 ? CVXMFCButton::kChecked
                                                          : CVXMFCButton::kUnchecked);
        m_negativeCheck->SetCheck(m_negative != 0 ? CVXMFCButton::kChecked
                                                  : CVXMFCButton::kUnchecked);
    }
}

// White comes first in the arguments, as in SetViewLimits; both are int, so a swapped call would
// still compile.
void CViewDialog::SetLimitRanges(int white, int black) {
    SetSpinRange(*m_blackSpin, kLowestLimit, white - 1);
    SetSpinRange(*m_whiteSpin, black + 1, kHighestLimit);
}

void CViewDialog::SetViewLimits(int white, int black) {
    // Before the controls exist only the members are stored, and OnInitDialog shows them later.
    if (HasWindow() && m_blackSpin != nullptr && m_whiteSpin != nullptr) {
        // Going from 45 and 60 to 70 and 80 shows why the ranges lead: the old black range ends at
        // 59 and would hold the new 70 down to 59.
        SetLimitRanges(white, black);
        SetSpinPosition(*m_blackSpin, black);
        SetSpinPosition(*m_whiteSpin, white);
    }
    // With members and spins in agreement, the next tick does not take the new limits for an edit
    // by hand.
    m_blackLimit = black;
    m_whiteLimit = white;
}

bool CViewDialog::LimitsChangedOnTick() {
    // The old values are kept because UpdateData(true) overwrites the members with what the spins
    // show.
    const int black = m_blackLimit;
    const int white = m_whiteLimit;
    UpdateData(true);
    const bool changed = black != m_blackLimit || white != m_whiteLimit;
    if (m_autoContrast != 0 && changed) {
        // A limit set by hand ends the automatic contrast.
        m_autoContrast = 0;
        // The cleared flag must reach the check box, or the next UpdateData(true) would read it as
        // checked and turn automatic contrast on again.
        UpdateData(false);
    }
    if (m_autoContrast != 0) {
        return false;
    }
    return changed;
}

void CViewDialog::OnTimer(int timerId) {
    if (timerId != 0 || !HasWindow()) {
        return;
    }
    // If black goes from 45 to 46 on one tick and to 47 on the next, both ticks only set
    // m_limitsPending; the third finds 47 unchanged and posts a single redraw.
    if (LimitsChangedOnTick()) {
        // Still changing: wait for a tick without a change.
        m_limitsPending = 1;
    } else if (m_limitsPending != 0) {
        PostMessageToParent(UM_REDRAW_VIEW);
        m_limitsPending = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Commands

void CViewDialog::OnCommand(int controlId) {
    // The zoom bounds are enforced here, as OnZoom does not test them: at zoom 4 another Zoom In
    // does nothing.
    switch (controlId) {
        case IDC_ZOOM_OUT:
            if (m_zoom > kLowestZoom) {
                OnZoom(m_zoom - 1);
            }
            break;
        case IDC_ZOOM_ACTUAL:
            OnZoom(0);
            break;
        case IDC_ZOOM_IN:
            if (m_zoom < kHighestZoom) {
                OnZoom(m_zoom + 1);
            }
            break;
        case IDC_AUTO_CONTRAST:
        case IDC_NEGATIVE:
            OnCheckBox();
            break;
        case IDC_HELP:
            OnHelp();
            break;
        default:
            break;
    }
}

// An unchanged zoom, such as Actual at zoom 0, posts no redraw. No control displays the zoom, so
// the member is all there is to update.
void CViewDialog::OnZoom(int newZoom) {
    if (newZoom == m_zoom) {
        return;
    }
    m_zoom = newZoom;
    PostMessageToParent(UM_REDRAW_VIEW);
}

// The members are brought up to date before the message is posted, so the redraw finds the new
// settings.
void CViewDialog::OnCheckBox() {
    UpdateData(true);
    PostMessageToParent(UM_REDRAW_VIEW);
}

void CViewDialog::OnHelp() {
    // The topic travels as a raw pointer; kHelpTopic points to a string literal, so it stays valid
    // however long the receiver keeps it.
    SendMessageToParent(UM_SHOW_HELP, 1, reinterpret_cast<LParam>(kHelpTopic));
}

}  // namespace vexalo
