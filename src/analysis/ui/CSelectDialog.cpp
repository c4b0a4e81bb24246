#include "analysis/ui/CSelectDialog.h"

namespace vexalo {

CSelectDialog::CSelectDialog(QWidget* parent) : CPanelDialog(kTemplateId, parent) {}

bool CSelectDialog::OnInitDialog() {
    AddGroupBox(QStringLiteral("Star Selection"), 7, 6, 175, 130);
    return true;
}

}  // namespace vexalo
