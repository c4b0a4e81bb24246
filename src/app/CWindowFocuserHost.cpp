#include "app/CWindowFocuserHost.h"

#include "analysis/ui/CAnalysisDialog.h"
#include "analysis/ui/CAnalysisPassRunner.h"
#include "app/CVexaloDlg.h"
#include "focuser/CPulsefocusDialog.h"
#include "platform/MessageBoxes.h"
#include "resources/StringTable.h"

namespace vexalo {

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

void CWindowFocuserHost::SequenceChanged(FocusSequenceMode mode, int calibrationPass) {
    m_window.SetFocusSequence(mode, calibrationPass);
}

}  // namespace vexalo
