#pragma once

#include "platform/CPanelDialog.h"

namespace vexalo {

// The panel of the Select tab (title "Star Selection"). It explains how to pick another star;
// the picking is a click into the focus view while this panel is the current one.
class CSelectDialog : public CPanelDialog {
    Q_OBJECT

public:
    static constexpr int kTemplateId = 1100;

    explicit CSelectDialog(QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
};

}  // namespace vexalo
