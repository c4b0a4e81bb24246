#include "app/CWindowFocuserHost.h"

#include "analysis/ui/CAnalysisDialog.h"
#include "analysis/ui/CAnalysisPassRunner.h"
#include "app/CVexaloDlg.h"
#include "focuser/CASCOMFocuser.h"
#include "focuser/CPulsefocusDialog.h"
#include "platform/MessageBoxes.h"
#include "resources/StringTable.h"

namespace vexalo {

CWindowFocuserHost::CWindowFocuserHost(CVexaloDlg& window, CASCOMFocuser& focuser)
    : m_window(window), m_watch(focuser) {
    m_watch.SetFailureHandler([this] { FailureSeen(); });
}

void CWindowFocuserHost::FailureSeen() {
    // The link sequence reports its own failures, and so does an unlink of a focuser that went.
    if (m_handlingLost || m_window.FocuserPanel().m_linked == 0) {
        m_watch.Clear();
        return;
    }
    if (m_lostPending) {
        return;
    }
    // Not inside the failing call: the control finishes what it was doing on failure defaults
    // (they move nothing), then the window takes the focuser away.
    m_lostPending = true;
    QMetaObject::invokeMethod(
        &m_window, [this] { HandleLostFocuser(); }, Qt::QueuedConnection);
}

void CWindowFocuserHost::HandleLostFocuser() {
    m_lostPending = false;
    const std::optional<CFocuserFailureWatch::Failure> failure = m_watch.FirstFailure();
    CPulsefocusDialog& panel = m_window.FocuserPanel();
    if (!failure || panel.m_linked == 0) {
        m_watch.Clear();
        return;
    }
    m_handlingLost = true;
    CFocuserControl& control = m_window.FocuserControl();
    const bool running = control.Mode() != FocusSequenceMode::Idle || m_sequenceEndedByLoss;
    m_sequenceEndedByLoss = false;
    // Halt if it still can (a focuser that went answers nothing: the call fails within the
    // driver's time-out), ending any sequence; then let go of it.
    control.Halt();
    control.Unlink();
    m_handlingLost = false;
    m_watch.Clear();
    panel.m_linked = 0;
    panel.RefreshControls();

    std::string text = "The focuser " + m_window.FocuserId() + " failed: its " + failure->member +
                       " call did not succeed";
    if (!failure->detail.empty()) {
        text += " (" + failure->detail + ")";
    }
    text += ".\r\n\r\n";
    if (running) {
        text += "The running calibration or auto-focus was stopped. ";
    }
    text += "The focuser has been unlinked; click \"Link\" once it answers again.";
    ShowFocuserError(text);
}

FocuserValues CWindowFocuserHost::PullValues() {
    // A value just typed into the shown tab counts for the move that follows.
    m_window.PullFromControls();
    return Values();
}

FocuserValues CWindowFocuserHost::Values() const {
    const CPulsefocusDialog& focuser = m_window.FocuserPanel();
    const CAnalysisDialog& analysis = m_window.AnalysisPanel();
    FocuserValues values;
    values.rate = focuser.m_focuserRate;
    values.tolerance = focuser.m_tolerance;
    values.pixelStep = focuser.m_pixelStep;
    values.linked = focuser.m_linked != 0;
    values.focusInDown = analysis.m_reverseDirection != 0;
    values.stackCount = analysis.m_stackCount;
    return values;
}

void CWindowFocuserHost::SetFocuserRate(double rate) {
    m_window.FocuserPanel().m_focuserRate = rate;
    m_window.PushToControls();
}

double CWindowFocuserHost::CurrentFocusError() const {
    // The error of the newest pass that ended; a pass that measured nothing, or read no image,
    // has none.
    return m_window.AnalysisRunner().LastResult().focusError;
}

void CWindowFocuserHost::ShowSequenceMessage(int stringId) {
    m_window.SendMessage(UM_MESSAGE_BOX, static_cast<WParam>(stringId),
                         kBoxOk | kBoxIconExclamation);
}

void CWindowFocuserHost::ShowFocuserError(const std::string& text) {
    ShowMessageBox(&m_window, QString::fromUtf8(kMessageBoxCaption), QString::fromStdString(text),
                   kBoxOk | kBoxIconExclamation);
}

void CWindowFocuserHost::ShowSequenceFailure(const std::string& text) {
    // A sequence that ended on the failure of a focuser being taken away says so in the one
    // box of the loss, not in a second one.
    if (m_lostPending || m_handlingLost) {
        m_sequenceEndedByLoss = true;
        return;
    }
    ShowFocuserError(text);
}

void CWindowFocuserHost::SequenceChanged(FocusSequenceMode mode, int calibrationPass) {
    const bool starting = m_lastMode == FocusSequenceMode::Idle && mode != FocusSequenceMode::Idle;
    m_lastMode = mode;
    m_window.SetFocusSequence(mode, calibrationPass);
    if (starting && Values().linked) {
        // A sequence may start without a single call to the focuser (an auto-focus without a
        // measured error sends an empty first pulse): one question tells whether it answers.
        m_watch.GetBool("IsMoving");
    }
}

}  // namespace vexalo
