/*
 * Starts, stops and switches the folder watcher in answer to messages handled on the owner's
 * thread. A handler that finds the thread alive asks it to stop, names its own message as the
 * answer and returns; the work is done when that message comes back. A detection uses the same
 * watcher: StartDetection arms it, and FinishDetection stores the result and returns to plain
 * watching through ApplyCaptureSetup. Settings reach the thread as atomic flags, with m_enabled
 * stored last because change records are ignored until it is set.
 */
#include "capture/CCaptureController.h"

#include <utility>

namespace vexalo {

CCaptureController::CCaptureController(ICaptureHost& host, CCaptureWatcher& watcher,
                                       WatchOptions options)
    : m_host(host), m_watcher(watcher), m_options(std::move(options)) {}

bool CCaptureController::StartWatcher(const CaptureSetup& setup) {
    if (!m_watcher.StartWatching(&m_host.Poster(), setup.folder, m_options.addedOnly,
                                 m_options.notifyFilter, m_options.namePattern)) {
        return false;
    }
    // Counted on success alone, so that IsObsoleteRestart can tell that the thread was started
    // again after a stop was requested.
    ++m_starts;
    return true;
}

void CCaptureController::StopAndRepeat(WParam w, UserMessage message) {
    m_startsAtStop = m_starts;
    ++m_stopRequests;
    // The second stop request with w = 1 posts 1 | 0x10000 | (2 << 17) = 0x50001. This needs w to
    // be below 0x10000, or it would run into the mark and the number.
    m_watcher.RequestStop(w | kRestartAfterStop | (m_stopRequests << kRestartRequestShift),
                          message);
}

bool CCaptureController::IsObsoleteRestart(WParam w) const {
    if ((w & kRestartAfterStop) == 0) {
        return false;
    }
    // 0x50001 >> 17 gives 2, so the restart is dropped once m_stopRequests has reached 3.
    return (w >> kRestartRequestShift) != m_stopRequests || m_starts != m_startsAtStop;
}

void CCaptureController::ApplyCaptureSetup(WParam w) {
    if (IsObsoleteRestart(w)) {
        return;
    }
    // Takes the mark and the number off again: 0x50001 becomes 1, so the test for a detection at
    // the end still works after a restart.
    w &= kRestartAfterStop - 1;
    m_host.CaptureControlsToMembers();
    const CaptureSetup setup = m_host.CurrentCaptureSetup();
    if (setup.captureSource == 1 || setup.captureSource == 0) {
        if (m_watcher.ThreadRunning()) {
            if (!m_watcher.ThreadEnded()) {
                // Applied again when the thread has stopped.
                StopAndRepeat(w, UM_APPLY_CAPTURE_SETUP);
                return;
            }
            // A thread that ended by itself never answers a stop: start afresh.
            m_watcher.ReapEndedThread();
        }
        if (StartWatcher(setup)) {
            m_watcher.SetCaptureName(setup.captureSource == 1 ? setup.captureName : std::string());
            m_watcher.m_deleteOldImages.store(setup.deleteImages != 0 ? 1 : 0);
            m_watcher.m_completionWatch.store(1);
            m_watcher.ClearLastName();
            // The capture style found by the detection of this folder holds for the watch.
            const bool decided = m_detected && setup.folder == m_detectedFolder;
            // An undecided watch starts at 0 and leaves TrackRename free to switch the mode on its
            // own evidence.
            m_watcher.m_renameMode.store(decided ? m_detectedRenameMode : 0);
            m_watcher.m_renameModeDecided.store(decided ? 1 : 0);
            m_watcher.m_enabled.store(1);
        } else {
            m_host.CaptureFolderUnavailable(m_watcher.LastError());
        }
    } else if (setup.captureSource == 2) {
        if (m_watcher.ThreadRunning() && !m_watcher.ThreadEnded()) {
            // Message 0 means that nothing is posted when the stop has completed.
            m_watcher.RequestStop(0, 0);
        } else if (m_watcher.ThreadRunning()) {
            m_watcher.ReapEndedThread();
        } else {
            m_watcher.ResetWatcher();
        }
    }
    if (w == 1 && !setup.folder.empty()) {
        // If a thread was started above, StartDetection finds it alive and first goes through a
        // stop and repeat of its own.
        m_host.Poster().PostMessage(UM_DETECT_CAPTURE_MODE);
    }
}

void CCaptureController::StartDetection(WParam w) {
    if (IsObsoleteRestart(w)) {
        return;
    }
    if (m_watcher.ThreadRunning()) {
        if (!m_watcher.ThreadEnded()) {
            StopAndRepeat(0, UM_DETECT_CAPTURE_MODE);
            return;
        }
        m_watcher.ReapEndedThread();
    }
    if (!StartWatcher(m_host.CurrentCaptureSetup())) {
        m_host.CaptureFolderUnavailable(m_watcher.LastError());
        return;
    }
    // The old result is dropped now, so a cancelled detection leaves the next watch undecided.
    m_detected = false;
    m_host.CaptureControlsToMembers();
    m_host.ShowDetectionProgress();
    m_watcher.m_deleteOldImages.store(0);
    m_watcher.ClearFileLists();
    m_watcher.m_detecting.store(1);
    m_watcher.ClearNameArrays();
    m_watcher.ClearLastName();
    m_watcher.SetCaptureName({});
    // Must be off here: TrackCompletedImage would set m_lastName to the current name first, and
    // TrackDetectionNames would then never see a new one.
    m_watcher.m_completionWatch.store(0);
    // Last: the thread classifies nothing before the modes above are in place.
    m_watcher.m_enabled.store(1);
}

void CCaptureController::DetectionProgress() {
    m_host.StepDetectionProgress();
}

void CCaptureController::FinishDetection() {
    m_host.EndDetectionProgress();
    const CaptureSetup setup = m_host.CurrentCaptureSetup();
    m_watcher.m_deleteOldImages.store(setup.deleteImages != 0 ? 1 : 0);
    if (setup.deleteImages == 0) {
        m_watcher.ClearFileLists();
    }
    m_detected = true;
    // The mode and the capture name are read before ApplyCaptureSetup, because the stop it asks
    // for ends in a reset that clears both.
    m_detectedRenameMode = m_watcher.m_renameMode.load();
    m_detectedFolder = setup.folder;
    m_host.StoreDetectedCaptureMode(m_watcher.CaptureName());
    m_host.CaptureMembersToControls();
    ApplyCaptureSetup(0);
    m_host.DetectionFinished();
}

void CCaptureController::CancelDetection() {
    m_host.EndDetectionProgress();
    // The thread goes on watching, with m_completionWatch still 0 until ApplyCaptureSetup sets it.
    m_watcher.m_detecting.store(0);
    m_watcher.ClearNameArrays();
    m_watcher.ClearLastRecentName();
    ApplyDeleteImages();
}

void CCaptureController::ApplyDeleteImages() {
    const CaptureSetup setup = m_host.CurrentCaptureSetup();
    m_watcher.m_deleteOldImages.store(setup.deleteImages != 0 ? 1 : 0);
    if (setup.deleteImages == 0) {
        m_watcher.ClearFileLists();
    }
}

void CCaptureController::ImageReady() {
    m_host.AnalyseCapturedImage(m_watcher.CompletedImage());
}

void CCaptureController::FolderLost() {
    // A late message of a thread already reaped (and perhaps restarted) changes nothing.
    if (!m_watcher.ThreadRunning() || !m_watcher.ThreadEnded()) {
        return;
    }
    // The folder, the reason and the detecting flag are all taken before the reap, which clears
    // the folder and the flags they depend on.
    const std::string folder = m_watcher.Folder();
    // What happened is said as it is now (the folder may have been made again meanwhile).
    m_watcher.RefreshLostReason();
    const bool wasDetecting = m_watcher.m_detecting.load() != 0;
    m_watcher.ReapEndedThread();
    if (wasDetecting) {
        m_host.EndDetectionProgress();
    }
    m_host.CaptureFolderLost(folder);
}

bool CCaptureController::HandleMessage(UserMessage message, WParam wParam) {
    switch (message) {
        case UM_APPLY_CAPTURE_SETUP:
            ApplyCaptureSetup(wParam);
            return true;
        case UM_DETECT_CAPTURE_MODE:
            StartDetection(wParam);
            return true;
        case UM_CANCEL_DETECTION:
            CancelDetection();
            return true;
        case UM_APPLY_DELETE_IMAGES:
            ApplyDeleteImages();
            return true;
        case UM_DETECTION_PROGRESS:
            DetectionProgress();
            return true;
        case UM_DETECTION_COMPLETE:
            FinishDetection();
            return true;
        case UM_IMAGE_READY:
            ImageReady();
            return true;
        case UM_CAPTURE_FOLDER_LOST:
            FolderLost();
            return true;
        default:
            return false;
    }
}

void CCaptureController::AnalysisEnded() {
    // The wait latch stays set: the next image is announced only when all three latches are clear.
    m_watcher.m_analysisLatch.store(0);
    m_watcher.m_speechLatch.store(0);
}

void CCaptureController::SpeechEnded() {
    m_watcher.m_speechLatch.store(0);
}

bool CCaptureController::WaitShouldStart() const {
    // The wait therefore runs from the end of the analysis pass, not from the arrival of the
    // image.
    return m_watcher.m_waitLatch.load() != 0 && m_watcher.m_analysisLatch.load() == 0;
}

void CCaptureController::WaitEnded() {
    m_watcher.m_waitLatch.store(0);
}

}  // namespace vexalo
