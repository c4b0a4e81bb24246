#pragma once

#include <cstdint>
#include <string>

#include "capture/CCaptureWatcher.h"
#include "platform/IMessagePoster.h"

namespace vexalo {

// The capture settings the controller works from, as the owner holds them.
struct CaptureSetup {
    int captureSource = 2;    // 1 capture folder (0 behaves the same without a capture name),
                              // 2 single image file
    std::string folder;       // ImageFolder
    int deleteImages = 1;     // DeleteImages
    std::string captureName;  // CompositeImage
    double minimumWaitSeconds = 0.25;  // WaitTime
};

// How the watcher watches, from the program's command line.
struct WatchOptions {
    bool addedOnly = false;                             // /A
    std::uint32_t notifyFilter = kDefaultNotifyFilter;  // without last-write changes with /D
    std::string namePattern;                            // /I text, or "~" + text for /X
};

// What the controller needs from its owner: the main window, or the command-line tool.
class ICaptureHost {
public:
    virtual ~ICaptureHost() = default;
    // Where the watcher thread and the controller post their messages.
    virtual IMessagePoster& Poster() = 0;
    // The controls' values into the members (the shown panel and the main window), and back.
    virtual void CaptureControlsToMembers() = 0;
    virtual void CaptureMembersToControls() = 0;
    virtual CaptureSetup CurrentCaptureSetup() const = 0;
    // A detection found the capture mode: CaptureMode becomes 1, CompositeImage the name.
    virtual void StoreDetectedCaptureMode(const std::string& captureName) = 0;
    // The folder cannot be watched (reason for the user): tell the user and let them choose
    // another folder.
    virtual void CaptureFolderUnavailable(const std::string& reason) = 0;
    // The folder being watched can no longer be read (removed, unmounted, permission taken),
    // or its path has come to name another folder (a link re-pointed, the folder replaced).
    // The watcher's LastError() says which, for the user.
    virtual void CaptureFolderLost(const std::string& folder) = 0;
    // The detection's progress: shown with four steps, one step per new name, removed.
    virtual void ShowDetectionProgress() = 0;
    virtual void StepDetectionProgress() = 0;
    virtual void EndDetectionProgress() = 0;
    // A detection has finished and watching has restarted (the window brings the Analysis tab
    // to the front).
    virtual void DetectionFinished() = 0;
    // One analysis pass of this complete image.
    virtual void AnalyseCapturedImage(const std::string& path) = 0;
};

// The operations that start, stop and switch the capture watcher, capture-mode detection
// included, shared by the program's main window and `vexalo-cli watch`. Every method runs on
// the owner's thread, in the handler of the message named.
class CCaptureController {
public:
    CCaptureController(ICaptureHost& host, CCaptureWatcher& watcher, WatchOptions options);

    // UM_APPLY_CAPTURE_SETUP with wParam w: start, restart or stop the watcher for the current
    // setup; w = 1 (and a folder set) also starts a detection.
    void ApplyCaptureSetup(WParam w);
    // UM_DETECT_CAPTURE_MODE.
    void StartDetection(WParam w = 0);

    // Marks the wParam of the restart message a stop posts when it has completed; the bits
    // above it number the stop request. Such a restart is dropped when a newer stop was asked
    // for after it, or when the watcher was started again in the meantime: it would only stop
    // what that newer start began (at start-up, the restart of the settings load would
    // otherwise end the detection that follows it).
    static constexpr WParam kRestartAfterStop = 0x10000;
    static constexpr int kRestartRequestShift = 17;
    // UM_DETECTION_PROGRESS.
    void DetectionProgress();
    // UM_DETECTION_COMPLETE.
    void FinishDetection();
    // UM_CANCEL_DETECTION.
    void CancelDetection();
    // UM_APPLY_DELETE_IMAGES.
    void ApplyDeleteImages();
    // UM_IMAGE_READY: the completed image goes to the host for one analysis pass.
    void ImageReady();
    // UM_CAPTURE_FOLDER_LOST: the thread ended by itself.
    void FolderLost();

    // Runs the handler above of a capture message, for an owner whose message loop routes by
    // number; false (and nothing done) for any other message.
    bool HandleMessage(UserMessage message, WParam wParam);

    // The minimum wait between images. An analysis pass has ended: the analysis and speech
    // latches clear.
    void AnalysisEnded();
    // The speech thread has spoken a result: it clears the speech latch.
    void SpeechEnded();
    // On each tick of the 250 ms timer while the wait timer is not running: true when the wait
    // timer must start now (the wait latch is set and the analysis latch is clear).
    bool WaitShouldStart() const;
    // The wait timer fired: the wait latch clears.
    void WaitEnded();

    bool Detecting() const { return m_watcher.m_detecting.load() != 0; }
    CCaptureWatcher& Watcher() { return m_watcher; }
    const WatchOptions& Options() const { return m_options; }

private:
    bool StartWatcher(const CaptureSetup& setup);
    // Asks the thread to stop and to post `message` again once it has.
    void StopAndRepeat(WParam w, UserMessage message);
    // A restart posted by a completed stop, after which the watcher was started again.
    bool IsObsoleteRestart(WParam w) const;

    ICaptureHost& m_host;
    CCaptureWatcher& m_watcher;
    WatchOptions m_options;
    // The rename mode the last detection found, and the folder it was found for: watching that
    // folder again starts with it, and no rename changes it then.
    bool m_detected = false;
    int m_detectedRenameMode = 0;
    std::string m_detectedFolder;
    int m_starts = 0;           // successful starts of the watcher thread
    int m_startsAtStop = 0;     // m_starts when the last restarting stop was requested
    WParam m_stopRequests = 0;  // restarting stops asked for so far
};

}  // namespace vexalo
