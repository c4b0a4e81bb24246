#include "analysis/ui/CAnalysisDialog.h"

#include <QAbstractButton>

namespace vexalo {

CAnalysisDialog::CAnalysisDialog(QWidget* parent) : CPanelDialog(kTemplateId, parent) {}

void CAnalysisDialog::ShowAlignPending(bool pending) {
    if (auto* align = ControlAs<QAbstractButton>(kAlignButton)) {
        align->setText(pending ? QStringLiteral("Pending...") : QStringLiteral("Align"));
        align->setEnabled(!pending);
    }
}

bool CAnalysisDialog::OnInitDialog() {
    AddGroupBox(QStringLiteral("Focus Analysis"), 7, 6, 175, 184);
    return true;
}

}  // namespace vexalo
