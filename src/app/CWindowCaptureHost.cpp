/*
 * Carries out capture requests on the main window: it exchanges control values, shows detection
 * progress, asks for another folder and starts analysis passes. CurrentCaptureSetup reads the
 * folder panel's members, not its controls, so newly typed values reach it only after an exchange.
 * Detection progress is shown, stepped and then ended, which also removes the progress panel.
 */
#include "app/CWindowCaptureHost.h"

#include <QLabel>
#include <QProgressBar>

#include "app/CVexaloDlg.h"
#include "capture/CFolderDialog.h"
#include "platform/CProgressDualDlg.h"

namespace vexalo {

namespace {

// "Vexalo was unable to connect to the Image Capture Folder. ..."
constexpr int kFolderUnavailableString = 222;
constexpr int kDetectionSteps = 4;

}  // namespace

IMessagePoster& CWindowCaptureHost::Poster() {
    return m_window;
}

void CWindowCaptureHost::CaptureControlsToMembers() {
    // Only the shown panel is exchanged; without one, the main window's own exchange still runs.
    if (CPanelDialog* panel = m_window.CurrentPanel()) {
        panel->UpdateData(true);
    }
    m_window.UpdateData(true);
}

void CWindowCaptureHost::CaptureMembersToControls() {
    if (CPanelDialog* panel = m_window.CurrentPanel()) {
        panel->UpdateData(false);
    }
    m_window.UpdateData(false);
}

CaptureSetup CWindowCaptureHost::CurrentCaptureSetup() const {
    const CFolderDialog& folder = m_window.FolderPanel();
    CaptureSetup setup;
    setup.captureSource = folder.m_captureSource;
    setup.folder = folder.m_captureFolder;
    setup.deleteImages = folder.m_deleteImages;
    setup.captureName = folder.m_captureName;
    setup.minimumWaitSeconds = folder.m_minimumWait;
    return setup;
}

void CWindowCaptureHost::StoreDetectedCaptureMode(const std::string& captureName) {
    CFolderDialog& folder = m_window.FolderPanel();
    // Only the members change here; the controls show the new mode after the next exchange towards
    // them.
    folder.m_captureSource = 1;
    folder.m_captureName = captureName;
}

void CWindowCaptureHost::AskForAnotherFolder() {
    // Both sends are direct calls, so the message and the tab command have been handled before the
    // folder browser opens.
    m_window.SendMessage(UM_MESSAGE_BOX, kFolderUnavailableString, kBoxIconExclamation);
    m_window.SendCommand(ids::kTabCapture);
    m_window.FolderPanel().BrowseForFolder();
}

void CWindowCaptureHost::CaptureFolderUnavailable(const std::string& /*reason*/) {
    AskForAnotherFolder();
}

void CWindowCaptureHost::CaptureFolderLost(const std::string& /*folder*/) {
    // The folder that was being watched is gone: the user must choose it again or another.
    AskForAnotherFolder();
}

void CWindowCaptureHost::ShowDetectionProgress() {
    m_window.FolderPanel().SetDetectionRunning(true);
    m_window.CreateProgressPanel();
    CProgressDualDlg* progress = m_window.ProgressPanel();
    // The detection state is already set at this point, so EndDetectionProgress is needed even
    // when no panel appears.
    if (progress == nullptr || !progress->HasWindow()) {
        return;
    }
    progress->Label(2)->hide();
    progress->Bar(2)->hide();
    progress->Label(1)->setText(QStringLiteral("Detect Mode..."));
    // The range is 0 to 4 with a step of 1, so four calls of StepDetectionProgress fill the bar.
    progress->SetRange(1, 0, kDetectionSteps);
    progress->SetStep(1, 1);
    progress->SetPos(1, 0);
    progress->repaint();
}

void CWindowCaptureHost::StepDetectionProgress() {
    if (CProgressDualDlg* progress = m_window.ProgressPanel()) {
        progress->StepIt(1);
        // Draws the step at once, without waiting for the event loop.
        progress->Bar(1)->repaint();
    }
}

void CWindowCaptureHost::EndDetectionProgress() {
    m_window.FolderPanel().SetDetectionRunning(false);
    m_window.SendMessage(UM_DESTROY_PROGRESS);
}

void CWindowCaptureHost::DetectionFinished() {
    // Posted, not sent, so the tab changes only after control returns to the event loop.
    m_window.PostCommand(ids::kTabAnalysis);
}

void CWindowCaptureHost::AnalyseCapturedImage(const std::string& path) {
    m_window.RunAnalysisPass(path);
}

}  // namespace vexalo
