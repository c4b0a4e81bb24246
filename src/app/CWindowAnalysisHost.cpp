/*
 * Connects an analysis pass to the main window by forwarding its requests to the window, the
 * panels and the capture controller. PrepareSession copies the tab values into the session before
 * a pass, and PassEnded brings the alignment back to the Analysis tab afterwards. Both use the
 * Align count taken at the start, so PrepareSession has to run first.
 */
#include "app/CWindowAnalysisHost.h"

#include <QPlainTextEdit>

#include "analysis/ui/CAnalysisDialog.h"
#include "app/CVexaloDlg.h"
#include "capture/CCaptureController.h"
#include "capture/CFolderDialog.h"
#include "parfocal/CParfocalDialog.h"

namespace vexalo {

IMessagePoster& CWindowAnalysisHost::Poster() {
    return m_window;
}

bool CWindowAnalysisHost::ExitRequested() const {
    return m_window.ExitRequested();
}

void CWindowAnalysisHost::CreateProgressPanel() {
    m_window.CreateProgressPanel();
}

CProgressDualDlg* CWindowAnalysisHost::ProgressPanel() {
    return m_window.ProgressPanel();
}

void CWindowAnalysisHost::SetResultsText(const std::string& text) {
    // The report breaks its lines with CR LF, as the results box of the original platform.
    QString shown = QString::fromStdString(text);
    // Only the LF remains as the break, so "A\r\nB" shows as two lines; a lone CR would vanish
    // without leaving a break.
    shown.remove(QLatin1Char('\r'));
    m_window.ResultsBox()->setPlainText(shown);
}

void CWindowAnalysisHost::EnableOpenButton(bool enable) {
    m_window.FolderPanel().EnableOpenButton(enable);
}

void CWindowAnalysisHost::PrepareSession(CAnalysisSession& session) {
    const CFolderDialog& folder = m_window.FolderPanel();
    const CAnalysisDialog& analysis = m_window.AnalysisPanel();
    AnalysisSettings settings;
    // Only 0 selects Standard; 1 or any other value gives Plus.
    settings.maskType = folder.m_maskType == 0 ? MaskType::Standard : MaskType::Plus;
    settings.maskRotation = analysis.m_maskRotation;
    settings.annulusRadius = analysis.m_annulusRadius;
    settings.annulusWidth = analysis.m_annulusWidth;
    settings.stackCount = analysis.m_stackCount;
    settings.pixelAspectRatio = analysis.m_aspectRatio;
    settings.autoDetectMask = analysis.m_autoAlign != 0;
    settings.focusInDown = analysis.m_reverseDirection != 0;
    settings.estimate =
        analysis.m_fittedEstimate != 0 ? FocusEstimate::Fitted : FocusEstimate::Zones;
    session.SetSettings(settings);
    session.SetActiveOffset(m_window.ParfocalPanel().ActiveOffset());
    session.SetFocusSequence(m_window.SequenceMode(), m_window.CalibrationPass());
    m_alignRequestsAtStart = m_window.AlignRequests();
    // The pending flag is read here but not cleared, so the request survives a pass that ends
    // without aligning.
    if (m_window.AlignPending()) {
        session.RequestAlign();
    }
}

void CWindowAnalysisHost::AnalysisLatchesClear() {
    m_window.CaptureController().AnalysisEnded();
}

void CWindowAnalysisHost::RedrawView() {
    m_window.SendMessage(UM_REDRAW_VIEW);
}

void CWindowAnalysisHost::SpeakResult(const std::string& spoken) {
    m_window.SpeakResult(spoken);
}

void CWindowAnalysisHost::PassEnded(const CAnalysisSession& session,
                                    const AnalysisPassResult& result) {
    CAnalysisDialog& analysis = m_window.AnalysisPanel();
    if (result.aligned) {
        // The detection found the mask's rotation and the annulus: they are the settings now.
        const AnalysisSettings& s = session.Settings();
        analysis.m_maskRotation = s.maskRotation;
        analysis.m_annulusRadius = s.annulusRadius;
        analysis.m_annulusWidth = s.annulusWidth;
        // Without this push the controls would keep the old values, and the next read from them
        // would overwrite the detected ones.
        if (analysis.HasWindow()) {
            analysis.UpdateData(false);
        }
        // With a count of 3 at the start, a press during the pass makes it 4, and the request
        // stays pending.
        if (m_window.AlignRequests() == m_alignRequestsAtStart) {
            m_window.ClearAlignPending();
        }
    }
    // Updated after every pass, aligned or not.
    analysis.m_alignedOnce = session.AlignedOnce() ? 1 : 0;
}

}  // namespace vexalo
