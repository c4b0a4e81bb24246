#include "focuser/CPulsefocusDialog.h"

#include "controls/ButtonImages.h"
#include "controls/CVXMFCButton.h"
#include "controls/ToolTips.h"
#include "resources/VexaloImages.h"

namespace vexalo {

CPulsefocusDialog::CPulsefocusDialog(QWidget* parent) : CPanelDialog(kTemplateId, parent) {}

bool CPulsefocusDialog::OnInitDialog() {
    RegisterVexaloImages();

    AddGroupBox(QStringLiteral("ASCOM Focuser"), 7, 6, 175, 72);
    AddGroupBox(QStringLiteral("Auto Focus"), 7, 82, 175, 52);
    AddGroupBox(QStringLiteral("Pixel Step Focus"), 7, 138, 175, 50);
    // The help button shows only its image.
    m_help = AddPushButton(IDC_HELP, QStringLiteral("?"), 156, 168, 20, 16);
    m_help->SetImage(ImageId::kHelp);
    m_help->SetImageTextGap(0);
    m_help->setText(QString());
    SetToolTip(m_help, QStringLiteral("Help for the Focuser tab"));
    return true;
}

void CPulsefocusDialog::OnCommand(int controlId) {
    if (controlId == IDC_HELP) {
        OnHelp();
    }
}

void CPulsefocusDialog::OnHelp() {
    SendMessageToParent(UM_SHOW_HELP, 1, reinterpret_cast<LParam>(kHelpTopic));
}

}  // namespace vexalo
