#include "parfocal/CParfocalDialog.h"

#include "controls/ButtonImages.h"
#include "controls/CVXMFCButton.h"
#include "controls/ToolTips.h"
#include "resources/VexaloImages.h"

namespace vexalo {

CParfocalDialog::CParfocalDialog(QWidget* parent) : CPanelDialog(kTemplateId, parent) {}

bool CParfocalDialog::OnInitDialog() {
    RegisterVexaloImages();

    AddGroupBox(QStringLiteral("Parfocal"), 7, 6, 175, 168);
    // The help button shows only its image.
    m_help = AddPushButton(IDC_HELP, QStringLiteral("?"), 156, 152, 20, 16);
    m_help->SetImage(ImageId::kHelp);
    m_help->SetImageTextGap(0);
    m_help->setText(QString());
    SetToolTip(m_help, QStringLiteral("Help for the Parfocal tab"));
    return true;
}

void CParfocalDialog::OnCommand(int controlId) {
    if (controlId == IDC_HELP) {
        OnHelp();
    }
}

void CParfocalDialog::OnHelp() {
    SendMessageToParent(UM_SHOW_HELP, 1, reinterpret_cast<LParam>(kHelpTopic));
}

}  // namespace vexalo
