#pragma once

#include "platform/CPanelDialog.h"

namespace vexalo {

class CVXMFCButton;

// The panel of the Select tab (title "Star Selection"). It explains how to pick another star;
// the picking is a click into the focus view while this panel is the current one.
//
// Controls, by objectName: "1102" the explanation (string 1101), "1103" help ("?").
class CSelectDialog : public CPanelDialog {
    Q_OBJECT

public:
    enum ControlId {
        IDC_EXPLANATION = 1102,
        IDC_HELP = 1103,
    };
    static constexpr int kTemplateId = 1100;
    static constexpr const char* kHelpTopic = "selection.html";

    explicit CSelectDialog(QWidget* parent = nullptr);

    // The panel's commands, also reached through its controls.
    void OnCommand(int controlId) override;

protected:
    bool OnInitDialog() override;

private:
    void OnHelp();

    CVXMFCButton* m_help = nullptr;
};

}  // namespace vexalo
