#pragma once

#include "capture/CCaptureController.h"

namespace vexalo {

class CVexaloDlg;

// The main window as the capture controller sees it: the capture settings of the Image Capture
// tab, the progress panel of the detection, message 222 with the folder browser, and the
// analysis pass of each complete image.
class CWindowCaptureHost : public ICaptureHost {
public:
    explicit CWindowCaptureHost(CVexaloDlg& window) : m_window(window) {}

    IMessagePoster& Poster() override;
    void CaptureControlsToMembers() override;
    void CaptureMembersToControls() override;
    CaptureSetup CurrentCaptureSetup() const override;
    void StoreDetectedCaptureMode(const std::string& captureName) override;
    void CaptureFolderUnavailable(const std::string& reason) override;
    void CaptureFolderLost(const std::string& folder) override;
    void ShowDetectionProgress() override;
    void StepDetectionProgress() override;
    void EndDetectionProgress() override;
    void DetectionFinished() override;
    void AnalyseCapturedImage(const std::string& path) override;

private:
    // Message 222, the Capture tab to the front and its folder browser.
    void AskForAnotherFolder();

    CVexaloDlg& m_window;
};

}  // namespace vexalo
