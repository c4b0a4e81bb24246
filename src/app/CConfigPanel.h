#pragma once

#include "platform/CPanelDialog.h"

namespace vexalo {

class CConfigDialog;
class IConfigDialogOwner;
class ISettingsStore;

// The Config. tab in the panel area: a panel whose window is the Configuration tab
// (CConfigDialog), made the first time the tab is shown, which fills its list from the store
// then. Its window is destroyed with the main window and stores the list and the active name.
class CConfigPanel : public CPanelDialog {
    Q_OBJECT

public:
    static constexpr int kTemplateId = 1054;

    CConfigPanel(ISettingsStore& store, IConfigDialogOwner& owner, QWidget* parent = nullptr);
    ~CConfigPanel() override;

    // The Configuration tab once the panel's window exists, else null.
    CConfigDialog* ConfigDialog() const { return m_dialog; }

    void OnTimer(int timerId) override;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(bool saveAndValidate) override;

private:
    ISettingsStore& m_store;
    IConfigDialogOwner& m_owner;
    CConfigDialog* m_dialog = nullptr;
};

}  // namespace vexalo
