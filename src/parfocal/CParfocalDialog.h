#pragma once

#include <string>
#include <vector>

#include "platform/CPanelDialog.h"

namespace vexalo {

// The panel of the Parfocal tab (title "Parfocal"): the filters with their focus offsets.
// Until the filter records are kept here, the panel keeps their stored texts ("Parfocal01",
// "Parfocal02", ...) as loaded, so that a save writes them back unchanged.
class CParfocalDialog : public CPanelDialog {
    Q_OBJECT

public:
    static constexpr int kTemplateId = 1056;

    explicit CParfocalDialog(QWidget* parent = nullptr);

    std::vector<std::string> m_recordTexts;  // records 1, 2, ... in their stored text form

protected:
    bool OnInitDialog() override;
};

}  // namespace vexalo
