#pragma once

#include "focuser/CFocuserControl.h"

namespace vexalo {

class CVexaloDlg;

// The main window as the focuser control sees it: the Focuser tab's values and linked flag,
// the Analysis tab's reverse direction and stack count, the focus error of the last pass, the
// sequence messages in the string-table box, and the sequence mode handed to the next pass.
class CWindowFocuserHost : public IFocuserControlHost {
public:
    explicit CWindowFocuserHost(CVexaloDlg& window) : m_window(window) {}

    FocuserValues PullValues() override;
    FocuserValues Values() const override;
    void SetFocuserRate(double rate) override;
    double CurrentFocusError() const override;
    void ShowSequenceMessage(int stringId) override;
    void ShowFocuserError(const std::string& text) override;
    void SequenceChanged(FocusSequenceMode mode, int calibrationPass) override;

private:
    CVexaloDlg& m_window;
};

}  // namespace vexalo
