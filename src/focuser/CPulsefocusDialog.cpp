#include "focuser/CPulsefocusDialog.h"

namespace vexalo {

CPulsefocusDialog::CPulsefocusDialog(QWidget* parent) : CPanelDialog(kTemplateId, parent) {}

bool CPulsefocusDialog::OnInitDialog() {
    AddGroupBox(QStringLiteral("ASCOM Focuser"), 7, 6, 175, 72);
    AddGroupBox(QStringLiteral("Auto Focus"), 7, 82, 175, 52);
    AddGroupBox(QStringLiteral("Pixel Step Focus"), 7, 138, 175, 50);
    return true;
}

}  // namespace vexalo
