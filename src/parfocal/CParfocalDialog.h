#pragma once

#include <string>
#include <vector>

#include "platform/CPanelDialog.h"

namespace vexalo {

class CVXMFCButton;

// The panel of the Parfocal tab (title "Parfocal"): the filters with their focus offsets.
// Until the filter records are kept here, the panel keeps their stored texts ("Parfocal01",
// "Parfocal02", ...) as loaded, so that a save writes them back unchanged.
//
// Controls, by objectName: "1085" help ("?").
class CParfocalDialog : public CPanelDialog {
    Q_OBJECT

public:
    enum ControlId {
        IDC_HELP = 1085,
    };
    static constexpr int kTemplateId = 1056;
    static constexpr const char* kHelpTopic = "parfocal.html";

    explicit CParfocalDialog(QWidget* parent = nullptr);

    // The panel's commands, also reached through its controls.
    void OnCommand(int controlId) override;

    std::vector<std::string> m_recordTexts;  // records 1, 2, ... in their stored text form

protected:
    bool OnInitDialog() override;

private:
    void OnHelp();

    CVXMFCButton* m_help = nullptr;
};

}  // namespace vexalo
