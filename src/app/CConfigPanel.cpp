/*
 * Hosts the Configuration tab inside a panel and passes timer ticks and data exchange on to it.
 * The tab exists only from OnInitDialog until the destructor deletes it; while the pointer is null
 * those calls do nothing.
 */
#include "app/CConfigPanel.h"

#include <QVBoxLayout>

#include "settings/CConfigDialog.h"

namespace vexalo {

CConfigPanel::CConfigPanel(ISettingsStore& store, IConfigDialogOwner& owner, QWidget* parent)
    : CPanelDialog(kTemplateId, parent), m_store(store), m_owner(owner) {}

CConfigPanel::~CConfigPanel() {
    // The tab stores its list while the store and the owner still exist.
    delete m_dialog;
    m_dialog = nullptr;
}

void CConfigPanel::OnTimer(int timerId) {
    // Timer 0 is the main window's panel timer.
    if (timerId == 0 && m_dialog != nullptr) {
        m_dialog->OnTimerTick();
    }
}

bool CConfigPanel::OnInitDialog() {
    m_dialog = new CConfigDialog(m_store, m_owner, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_dialog);
    return true;
}

void CConfigPanel::DoDataExchange(bool saveAndValidate) {
    if (m_dialog != nullptr) {
        m_dialog->UpdateData(saveAndValidate);
    }
}

}  // namespace vexalo
