#include "parfocal/CParfocalDialog.h"

namespace vexalo {

CParfocalDialog::CParfocalDialog(QWidget* parent) : CPanelDialog(kTemplateId, parent) {}

bool CParfocalDialog::OnInitDialog() {
    AddGroupBox(QStringLiteral("Parfocal"), 7, 6, 175, 168);
    return true;
}

}  // namespace vexalo
