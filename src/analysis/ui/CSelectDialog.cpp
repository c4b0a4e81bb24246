/*
 * Fills the star selection panel when its window is created, and turns a press of its help button
 * into a UM_SHOW_HELP message to the parent.
 */
#include "analysis/ui/CSelectDialog.h"

#include <QAbstractButton>
#include <QLabel>

#include "controls/ButtonImages.h"
#include "controls/CVXMFCButton.h"
#include "controls/ToolTips.h"
#include "resources/StringTable.h"
#include "resources/VexaloImages.h"

namespace vexalo {

CSelectDialog::CSelectDialog(QWidget* parent) : CPanelDialog(kTemplateId, parent) {}

bool CSelectDialog::OnInitDialog() {
    RegisterVexaloImages();

    AddGroupBox(QStringLiteral("Star Selection"), 7, 6, 175, 156);
    // The string table breaks lines with CR LF; a Qt label breaks them at LF alone.
    QString text = LoadVexaloString(strings::kStarSelectionText);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QLabel* explanation = AddStatic(IDC_EXPLANATION, text, 16, 18, 157, 116);
    // Left to detect the format itself, the label could take the text for rich text, where LF is
    // mere white space and the line breaks would be lost.
    explanation->setTextFormat(Qt::PlainText);
    explanation->setWordWrap(true);
    explanation->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_help = AddPushButton(IDC_HELP, QString(), 157, 140, 20, 16);
    m_help->SetImage(ImageId::kHelp);
    m_help->SetImageTextGap(0);
    SetToolTip(m_help, QStringLiteral("Help for the Star Selection tab"));
    return true;
}

void CSelectDialog::OnCommand(int controlId) {
    if (controlId == IDC_HELP) {
        OnHelp();
    }
}

void CSelectDialog::OnHelp() {
    // The pointer travels as an integer; the topic is a static constant, so it stays valid until
    // the message is handled.
    SendMessageToParent(UM_SHOW_HELP, 1, reinterpret_cast<LParam>(kHelpTopic));
}

}  // namespace vexalo
