#pragma once

#include "analysis/ui/CAnalysisPassRunner.h"

namespace vexalo {

class CVexaloDlg;

// The main window as the analysis pass sees it: the progress panel, the results box, the Open
// button, the settings of the Image Capture and Analysis tabs, the capture watcher's latches,
// the focus view and the voice.
class CWindowAnalysisHost : public IAnalysisPassHost {
public:
    explicit CWindowAnalysisHost(CVexaloDlg& window) : m_window(window) {}

    IMessagePoster& Poster() override;
    bool ExitRequested() const override;
    void CreateProgressPanel() override;
    CProgressDualDlg* ProgressPanel() override;
    void SetResultsText(const std::string& text) override;
    void EnableOpenButton(bool enable) override;
    void PrepareSession(CAnalysisSession& session) override;
    void AnalysisLatchesClear() override;
    void RedrawView() override;
    void SpeakResult(const std::string& spoken) override;

    // After a pass: what the pass changed (the alignment) back into the Analysis tab.
    void PassEnded(const CAnalysisSession& session, const AnalysisPassResult& result);

private:
    CVexaloDlg& m_window;
    // The Align requests counted when the last pass started; one made during the pass stays
    // pending for the next.
    int m_alignRequestsAtStart = 0;
};

}  // namespace vexalo
