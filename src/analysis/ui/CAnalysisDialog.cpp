/*
 * Builds the settings panel for the focus analysis and keeps its public members and its controls
 * in step. OnInitDialog creates the controls, gives the spins their ranges and then fills them
 * from the members, so the members can be loaded before the window exists. Afterwards data flows
 * mostly the other way: each tick of timer 0 and each check box click runs TakeControls, which
 * copies the controls into the members and reports a change of geometry. m_geometryPending carries
 * such a change to a later, quiet tick, which posts the messages to the parent. Alignment and help
 * are passed to the parent as sent messages.
 */
#include "analysis/ui/CAnalysisDialog.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <algorithm>
#include <cmath>

#include "controls/ButtonImages.h"
#include "controls/CNumSpinCtrl.h"
#include "controls/CVXMFCButton.h"
#include "controls/ToolTips.h"
#include "resources/VexaloImages.h"

namespace vexalo {

namespace {

// The spin's position: its buddy's number, whole and within the spin's range.
int SpinPosition(const CNumSpinCtrl* spin) {
    // The box may hold a number outside the range while the user types, so the result is clamped
    // here: 300 in the radius box is taken as 256. std::clamp needs its bounds in order, hence the
    // min and max of the two limits.
    const long value = std::lround(spin->GetValue());
    const long lowest = std::lround(spin->GetMinimum());
    const long highest = std::lround(spin->GetMaximum());
    return static_cast<int>(
        std::clamp(value, std::min(lowest, highest), std::max(lowest, highest)));
}

void SetSpinPosition(CNumSpinCtrl* spin, int position) {
    spin->SetValue(position);
    spin->SyncIntegerPosition(position);
}

// The members are ints holding 0 or 1; a state other than kChecked reads as 0.
int CheckOf(const CVXMFCButton* button) {
    return button->GetCheck() == CVXMFCButton::kChecked ? 1 : 0;
}

// Nonzero counts as checked, so a loaded value of 2 comes back as 1 when the controls are next
// taken.
void SetCheckOf(CVXMFCButton* button, int member) {
    button->SetCheck(member != 0 ? CVXMFCButton::kChecked : CVXMFCButton::kUnchecked);
}

}  // namespace

// The control pointers stay null until OnInitDialog; methods callable earlier have to allow for
// that.
CAnalysisDialog::CAnalysisDialog(QWidget* parent) : CPanelDialog(kTemplateId, parent) {}

int CAnalysisDialog::AspectPercent(double ratio) {
    // Truncating alone would lose a step: 1.15 * 100.0 is slightly below 115 in binary and would
    // show 114, which the next tick would store as 1.14. With 0.5 added it gives 115 again, so a
    // ratio survives the round trip through the spin.
    return static_cast<int>(std::trunc(ratio * 100.0 + 0.5));
}

void CAnalysisDialog::ShowAlignPending(bool pending) {
    if (auto* align = ControlAs<QAbstractButton>(kAlignButton)) {
        align->setText(pending ? QStringLiteral("Pending...") : QStringLiteral("Align"));
        align->setEnabled(!pending);
    }
}

// The minimum must not exceed the maximum, as std::clamp requires. With a range of -30..30 a
// rotation of 50 becomes 30. Before the window exists only the members change, and OnInitDialog
// hands them to the spin.
void CAnalysisDialog::SetRotationRange(int minimum, int maximum) {
    m_rotationMinimum = minimum;
    m_rotationMaximum = maximum;
    m_maskRotation = std::clamp(m_maskRotation, minimum, maximum);
    if (m_rotation.spin != nullptr) {
        // The spin gets the range too: otherwise the next tick would take the old rotation,
        // still shown, back into the member.
        ShowRotationRange();
        SetSpinPosition(m_rotation.spin, m_maskRotation);
    }
}

// Needs the rotation spin to exist, which the callers ensure. The spin is configured again only
// when a limit really differs.
void CAnalysisDialog::ShowRotationRange() {
    if (m_rotation.spin->GetMinimum() != m_rotationMinimum ||
        m_rotation.spin->GetMaximum() != m_rotationMaximum) {
        m_rotation.spin->SetRange(m_rotationMinimum, m_rotationMaximum);
        m_rotation.spin->ConfigureRange();
    }
}

// ---------------------------------------------------------------------------------------------
// The window

CAnalysisDialog::SpinField CAnalysisDialog::AddSpinField(int boxId, int spinId,
                                                         const QString& label, bool negative,
                                                         int y) {
    // The label sits 2 units below y and the spin 1 above it, to line up with the edit box. The
    // validator only restricts the characters: an empty box, a lone minus sign or a number beyond
    // the range can still be typed, and SpinPosition brings the number into range on reading. The
    // box is the validator's parent and deletes it.
    QLabel* text = AddStatic(0, label, 16, y + 2, 100, 10);
    text->setObjectName(QStringLiteral("%1.label").arg(boxId));
    SpinField field;
    field.box = AddControl<QLineEdit>(boxId, 122, y, 36, 12);
    // Whole numbers without a thousands separator; only the rotation goes below zero.
    field.box->setValidator(new QRegularExpressionValidator(
        QRegularExpression(negative ? QStringLiteral("-?[0-9]*") : QStringLiteral("[0-9]*")),
        field.box));
    field.spin = AddControl<CNumSpinCtrl>(spinId, 158, y - 1, 11, 14);
    field.spin->SetStep(1.0);
    field.spin->SetDecimals(0);
    field.spin->SetBuddy(field.box);
    return field;
}

CVXMFCButton* CAnalysisDialog::AddCheckBox(int id, const QString& text, int y) {
    // The base class method of the same name is hidden by this one, so the call has to be
    // qualified.
    return CPanelDialog::AddCheckBox(id, text, 16, y, 160, 13);
}

bool CAnalysisDialog::OnInitDialog() {
    RegisterVexaloImages();

    AddGroupBox(QStringLiteral("Focus Analysis"), 7, 6, 175, 184);
    m_rotation =
        AddSpinField(IDC_ROTATION, IDC_ROTATION_SPIN, QStringLiteral("Mask rotation"), true, 20);
    m_aspect = AddSpinField(IDC_ASPECT, IDC_ASPECT_SPIN, QStringLiteral("Pixel aspect ratio (%)"),
                            false, 38);
    m_radius = AddSpinField(IDC_RADIUS, IDC_RADIUS_SPIN, QStringLiteral("Annulus inner radius"),
                            false, 56);
    m_width = AddSpinField(IDC_WIDTH, IDC_WIDTH_SPIN, QStringLiteral("Annulus width"), false, 74);
    m_stack =
        AddSpinField(IDC_STACK, IDC_STACK_SPIN, QStringLiteral("Track-and-stack count"), false, 92);

    m_rotation.spin->SetRange(m_rotationMinimum, m_rotationMaximum);
    m_rotation.spin->SetAccel({{0, 1}, {2, 5}});
    m_aspect.spin->SetRange(kAspectLowest, kAspectHighest);
    m_aspect.spin->SetAccel({{0, 1}});
    m_radius.spin->SetRange(kRadiusLowest, kRadiusHighest);
    m_radius.spin->SetAccel({{0, 1}, {2, 5}, {5, 10}});
    m_width.spin->SetRange(kWidthLowest, kWidthHighest);
    m_width.spin->SetAccel({{0, 1}, {2, 5}});
    m_stack.spin->SetRange(kStackLowest, kStackHighest);
    m_stack.spin->SetAccel({{0, 1}});
    // A further spin field needs an entry in this list, a range above, and a line in both
    // ControlsToMembers and MembersToControls.
    for (const SpinField* field : {&m_rotation, &m_aspect, &m_radius, &m_width, &m_stack}) {
        field->spin->ConfigureRange();
    }

    // Four check boxes, 14 units apart, between the spins and the buttons.
    m_reverseCheck = AddCheckBox(IDC_REVERSE_DIRECTION,
                                 QStringLiteral("Reverse focus adjustment direction"), 110);
    m_voiceCheck =
        AddCheckBox(IDC_VOICE_FEEDBACK, QStringLiteral("Voice feedback of focus analysis"), 124);
    m_autoAlignCheck =
        AddCheckBox(IDC_AUTO_ALIGN, QStringLiteral("Auto-align to mask at start-up"), 138);
    m_fittedCheck = AddCheckBox(IDC_FITTED_ESTIMATE, QStringLiteral("Fitted estimate"), 152);

    m_align = AddPushButton(IDC_ALIGN, QStringLiteral("Align"), 16, 168, 60, 16);
    m_align->SetImage(ImageId::kAlign);
    m_align->SetImageTextGap(0);
    m_help = AddPushButton(IDC_HELP, QString(), 157, 168, 20, 16);
    m_help->SetImage(ImageId::kHelp);
    m_help->SetImageTextGap(0);

    // Comes after all spins and check boxes are made, since it uses their pointers without a
    // check.
    MembersToControls();
    // The parent is asked synchronously, because an alignment may already be pending when the
    // panel is created.
    ShowAlignPending(SendMessageToParent(UM_QUERY_ALIGN_PENDING) != 0);
    CreateToolTips();
    return true;
}

void CAnalysisDialog::CreateToolTips() {
    const auto both = [](const SpinField& field, const QString& tip) {
        SetToolTip(field.box, tip);
        SetToolTip(field.spin, tip);
    };
    both(m_rotation,
         QStringLiteral("Rotation angle (degrees) of the mask relative to the top of the camera"));
    both(m_aspect, QStringLiteral(
                       "Aspect ratio (percentage) of the pixel size, e.g., 100 is a square pixel"));
    both(m_radius, QStringLiteral("Radius of the annulus (pixels) for the analysis region"));
    both(m_width, QStringLiteral("Width of the annulus (pixels) for the analysis region"));
    both(m_stack, QStringLiteral("Number of focus images to stack for accuracy and stability"));
    SetToolTip(m_reverseCheck,
               QStringLiteral("Reverse the direction of the focus 'In' and 'Out' adjustments"));
    SetToolTip(m_autoAlignCheck, QStringLiteral("Auto-align to the mask at start-up"));
    SetToolTip(m_fittedCheck,
               QStringLiteral("Measure the focus error by fitting the spike lines over many "
                              "rings instead of the annulus zones: it keeps tracking far from "
                              "focus"));
    SetToolTip(m_voiceCheck,
               QStringLiteral("Voice feedback of the focus error to assist adjustment at the "
                              "scope"));
    SetToolTip(m_align,
               QStringLiteral("Align to the mask using the annulus radius and width settings"));
    SetToolTip(m_help, QStringLiteral("Help for the Analysis tab"));
}

// ---------------------------------------------------------------------------------------------
// Data exchange

void CAnalysisDialog::DoDataExchange(bool saveAndValidate) {
    if (saveAndValidate) {
        ControlsToMembers();
    } else {
        MembersToControls();
    }
}

void CAnalysisDialog::ControlsToMembers() {
    m_maskRotation = SpinPosition(m_rotation.spin);
    // The member holds whole percents only: a loaded ratio of 1.234 shows as 123 and is stored as
    // 1.23 at the next take.
    m_aspectRatio = SpinPosition(m_aspect.spin) / 100.0;
    m_annulusRadius = SpinPosition(m_radius.spin);
    m_annulusWidth = SpinPosition(m_width.spin);
    m_stackCount = SpinPosition(m_stack.spin);
    m_reverseDirection = CheckOf(m_reverseCheck);
    m_voiceFeedback = CheckOf(m_voiceCheck);
    m_autoAlign = CheckOf(m_autoAlignCheck);
    m_fittedEstimate = CheckOf(m_fittedCheck);
}

// Requires the window's controls. A loaded value outside its spin's range is not corrected here
// but when the controls are next read, and for the radius or width that counts as a geometry
// change.
void CAnalysisDialog::MembersToControls() {
    // A configuration loaded since the window was made may bring the other mask's range.
    ShowRotationRange();
    SetSpinPosition(m_rotation.spin, m_maskRotation);
    SetSpinPosition(m_aspect.spin, AspectPercent(m_aspectRatio));
    SetSpinPosition(m_radius.spin, m_annulusRadius);
    SetSpinPosition(m_width.spin, m_annulusWidth);
    SetSpinPosition(m_stack.spin, m_stackCount);
    SetCheckOf(m_reverseCheck, m_reverseDirection);
    SetCheckOf(m_voiceCheck, m_voiceFeedback);
    SetCheckOf(m_autoAlignCheck, m_autoAlign);
    SetCheckOf(m_fittedCheck, m_fittedEstimate);
}

bool CAnalysisDialog::TakeControls() {
    // Copied first because UpdateData overwrites the members. False means either no geometry
    // change or a failed exchange.
    const int rotation = m_maskRotation;
    const int radius = m_annulusRadius;
    const int width = m_annulusWidth;
    if (!UpdateData(true)) {
        return false;
    }
    return rotation != m_maskRotation || radius != m_annulusRadius || width != m_annulusWidth;
}

void CAnalysisDialog::OnTimer(int timerId) {
    if (timerId != 0) {
        return;
    }
    // With the radius going 32, 40, 45, 45 over successive ticks, the second and third set the
    // flag and the fourth posts. The zones message goes first so that the redraw finds the new
    // zones.
    if (TakeControls()) {
        m_geometryPending = 1;
    } else if (m_geometryPending != 0) {
        PostMessageToParent(UM_ZONES_CHANGED);
        PostMessageToParent(UM_REDRAW_VIEW);
        m_geometryPending = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Commands

void CAnalysisDialog::OnCommand(int controlId) {
    switch (controlId) {
        case IDC_REVERSE_DIRECTION:
        case IDC_VOICE_FEEDBACK:
        case IDC_AUTO_ALIGN:
            OnCheckBox();
            break;
        case IDC_FITTED_ESTIMATE:
            // The new check state must be in m_fittedEstimate before the redraw is requested.
            OnCheckBox();
            // The view shows the other estimate of the last pass at once.
            PostMessageToParent(UM_REDRAW_VIEW);
            break;
        case IDC_ALIGN:
            OnAlign();
            break;
        case IDC_HELP:
            OnHelp();
            break;
        default:
            break;
    }
}

void CAnalysisDialog::OnCheckBox() {
    // A geometry edit taken along with the check states is still applied at the next tick.
    if (TakeControls()) {
        // Without the flag the edit would be lost: the members already hold the new values, so the
        // next tick would see no difference.
        m_geometryPending = 1;
    }
}

void CAnalysisDialog::OnAlign() {
    SendMessageToParent(UM_ALIGN_MASK);
}

void CAnalysisDialog::OnHelp() {
    // The topic travels as a pointer inside the integer parameter; it refers to a string literal
    // and so stays valid.
    SendMessageToParent(UM_SHOW_HELP, 1, reinterpret_cast<LParam>(kHelpTopic));
}

}  // namespace vexalo
