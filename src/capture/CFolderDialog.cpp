#include "capture/CFolderDialog.h"

namespace vexalo {

CFolderDialog::CFolderDialog(QWidget* parent) : CPanelDialog(kTemplateId, parent) {}

void CFolderDialog::EnableOpenButton(bool enable) {
    if (QWidget* open = Control(kOpenButton)) {
        open->setEnabled(enable);
    }
}

bool CFolderDialog::OnInitDialog() {
    AddGroupBox(QStringLiteral("Image Capture"), 7, 6, 175, 111);
    AddGroupBox(QStringLiteral("Vexalo Mask"), 7, 120, 175, 66);
    return true;
}

}  // namespace vexalo
