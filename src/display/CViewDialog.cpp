#include "display/CViewDialog.h"

namespace vexalo {

CViewDialog::CViewDialog(QWidget* parent) : CPanelDialog(kTemplateId, parent) {}

void CViewDialog::SetViewLimits(int white, int black) {
    m_blackLimit = black;
    m_whiteLimit = white;
}

bool CViewDialog::OnInitDialog() {
    AddGroupBox(QStringLiteral("Focus View"), 7, 6, 175, 130);
    return true;
}

}  // namespace vexalo
