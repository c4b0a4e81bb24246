/*
 * Gives the panels their shared life cycle, data exchange, messages to the parent and control
 * factories. Create must succeed before UpdateData does anything. The factories name each control
 * after its identifier, which is how Control finds it again, and route button clicks to OnCommand.
 * A derived panel plugs in through OnInitDialog, DoDataExchange, OnCommand and OnTimer.
 */
#include "platform/CPanelDialog.h"

#include <QGroupBox>
#include <QLabel>

#include "controls/ButtonImages.h"
#include "controls/CVXMFCButton.h"
#include "controls/PanelKeyFilter.h"
#include "platform/IMessageTarget.h"

namespace vexalo {

CPanelDialog::CPanelDialog(int templateId, QWidget* parent)
    : QWidget(parent), m_templateId(templateId) {
    setObjectName(QString::number(templateId));
    hide();
}

CPanelDialog::~CPanelDialog() = default;

bool CPanelDialog::Create(QWidget* parent) {
    if (m_hasWindow) {
        return true;
    }
    // Reparenting is skipped when the parent is already right, because setParent hides the widget
    // and resets its window flags.
    if (parent != nullptr && parentWidget() != parent) {
        setParent(parent);
    }
    hide();
    if (!OnInitDialog()) {
        return false;
    }
    // Set only after OnInitDialog succeeds, so an UpdateData call made while the controls are
    // being built is refused.
    m_hasWindow = true;
    CPanelKeyFilter::Install(this);
    return true;
}

bool CPanelDialog::UpdateData(bool saveAndValidate) {
    // The depth check stops recursion: a control that signals a change while DoDataExchange fills
    // it cannot start a second exchange.
    if (!m_hasWindow || m_exchangeDepth > 0) {
        return false;
    }
    ++m_exchangeDepth;
    DoDataExchange(saveAndValidate);
    // Lowered before the signal, so a slot connected to dataExchanged may call UpdateData itself.
    --m_exchangeDepth;
    emit dataExchanged(saveAndValidate);
    return true;
}

void CPanelDialog::OnTimer(int /*timerId*/) {}

void CPanelDialog::OnCommand(int /*controlId*/) {}

LResult CPanelDialog::SendMessageToParent(UserMessage message, WParam wParam, LParam lParam) {
    // The search starts at the parent, so the panel never finds itself as the target.
    IMessageTarget* target = FindMessageTarget(parent());
    return target != nullptr ? target->SendMessage(message, wParam, lParam) : 0;
}

void CPanelDialog::PostMessageToParent(UserMessage message, WParam wParam, LParam lParam) {
    if (IMessageTarget* target = FindMessageTarget(parent())) {
        target->PostMessage(message, wParam, lParam);
    }
}

QWidget* CPanelDialog::Control(int id) const {
    // findChild searches recursively, so controls nested inside other widgets are found as well.
    return findChild<QWidget*>(QString::number(id));
}

QRect CPanelDialog::MapDialogRect(int x, int y, int width, int height) const {
    return Units().Rect(x, y, width, height);
}

bool CPanelDialog::OnInitDialog() {
    return true;
}

void CPanelDialog::DoDataExchange(bool /*saveAndValidate*/) {}

void CPanelDialog::PlaceControl(QWidget* control, int id, int x, int y, int width, int height) {
    // Controls with identifier 0 get no name and cannot be looked up with Control.
    if (id != 0) {
        control->setObjectName(QString::number(id));
    }
    control->setGeometry(MapDialogRect(x, y, width, height));
}

QGroupBox* CPanelDialog::AddGroupBox(const QString& caption, int x, int y, int width, int height) {
    auto* box = AddControl<QGroupBox>(0, x, y, width, height);
    box->setTitle(caption);
    return box;
}

QLabel* CPanelDialog::AddStatic(int id, const QString& text, int x, int y, int width, int height) {
    auto* label = AddControl<QLabel>(id, x, y, width, height);
    label->setText(text);
    return label;
}

CVXMFCButton* CPanelDialog::AddPushButton(int id, const QString& text, int x, int y, int width,
                                          int height) {
    // Built directly, because AddControl can pass only the parent to a constructor; PlaceControl
    // still does the naming and placing.
    auto* button = new CVXMFCButton(text, CVXMFCButton::Style::PushButton, this);
    PlaceControl(button, id, x, y, width, height);
    button->SetFlatStyle(CVXMFCButton::FlatStyle::SemiFlat);
    button->SetDrawFocus(false);
    connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
    return button;
}

CVXMFCButton* CPanelDialog::AddCheckBox(int id, const QString& text, int x, int y, int width,
                                        int height) {
    auto* check = new CVXMFCButton(text, CVXMFCButton::Style::AutoCheckBox, this);
    PlaceControl(check, id, x, y, width, height);
    check->SetFlatStyle(CVXMFCButton::FlatStyle::NoBorder);
    check->SetImage(ImageId::kCheckOff);
    check->SetCheckedImage(ImageId::kCheckOn);
    // The clicked signal is not emitted by setChecked, so showing a member's value in the box does
    // not run OnCommand.
    connect(check, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
    return check;
}

}  // namespace vexalo
