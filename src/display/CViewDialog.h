#pragma once

#include "platform/CPanelDialog.h"

namespace vexalo {

// The panel of the View tab (title "Focus View"): the display settings of the focus view. The
// main window reads the members when it paints and loads and saves them with the
// configuration.
class CViewDialog : public CPanelDialog {
    Q_OBJECT

public:
    static constexpr int kTemplateId = 1055;

    explicit CViewDialog(QWidget* parent = nullptr);

    // Stores the limits; the limit spin controls (when they exist) follow with their ranges.
    void SetViewLimits(int white, int black);

    int m_blackLimit = 45;    // BlackLimit, 0..100
    int m_whiteLimit = 60;    // WhiteLimit, 0..100
    int m_autoContrast = 1;   // AutoContrast
    int m_negative = 1;       // Negative
    int m_zoom = 0;           // Zoom, -4..4
    int m_limitsPending = 0;  // a limit edit waits to be applied

protected:
    bool OnInitDialog() override;
};

}  // namespace vexalo
