#pragma once

#include "app/CFocuserFailureWatch.h"
#include "focuser/CFocuserControl.h"

namespace vexalo {

class CASCOMFocuser;
class CVexaloDlg;

// The main window as the focuser control sees it: the Focuser tab's values and linked flag,
// the Analysis tab's reverse direction and stack count, the focus error of the last pass, the
// sequence messages in the string-table box, and the sequence mode handed to the next pass.
//
// It also hands the control the focuser binding through a failure watch: when a call of the
// linked focuser fails (its server went away, it stopped answering), the window, once the
// handler in progress has returned, ends any running sequence, halts the focuser if it still
// can, unlinks it, returns the Focuser tab to unlinked and says what failed.
class CWindowFocuserHost : public IFocuserControlHost {
public:
    CWindowFocuserHost(CVexaloDlg& window, CASCOMFocuser& focuser);

    // What the focuser control calls.
    IFocuserOperations& Operations() { return m_watch; }

    FocuserValues PullValues() override;
    FocuserValues Values() const override;
    void SetFocuserRate(double rate) override;
    double CurrentFocusError() const override;
    void ShowSequenceMessage(int stringId) override;
    void ShowFocuserError(const std::string& text) override;
    void ShowSequenceFailure(const std::string& text) override;
    void SequenceChanged(FocusSequenceMode mode, int calibrationPass) override;

private:
    void FailureSeen();
    void HandleLostFocuser();

    CVexaloDlg& m_window;
    CFocuserFailureWatch m_watch;
    bool m_lostPending = false;  // HandleLostFocuser is queued
    bool m_handlingLost = false;
    // A sequence ended on the failure being handled: its message is part of the one box.
    bool m_sequenceEndedByLoss = false;
    FocusSequenceMode m_lastMode = FocusSequenceMode::Idle;
};

}  // namespace vexalo
