#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/IChangeRecordReader.h"
#include "platform/IMessagePoster.h"

namespace vexalo {

// The prefix of the stop marker's file name.
inline constexpr const char* kStopMarkerPrefix = "~$_";
// How many of the newest image files stay when old images are deleted.
inline constexpr std::size_t kKeptImageCount = 5;

// Follows the capture folder with a worker thread that reads the folder's change records,
// decides from the sequence of file names when an image file is complete, reports each
// complete image to its target (UM_IMAGE_READY), and optionally deletes all but the last five
// image files it counted.
//
// Before watching, the owner runs a capture-mode detection (detecting = 1): the thread collects
// the first four distinct names and the name that recurs among them becomes the capture name,
// which is never taken for a finished image and never deleted.
//
// Threads: the watcher thread is the only one that classifies records. The owner's thread
// (the user-interface thread, or the command-line tool's main thread) sets the modes, clears
// the lists and requests stops. Flags are atomics; the lists, the completed image and the stop
// request are guarded by a mutex. The thread never touches a window: it only posts messages.
//
// Deletion: only a file that this watcher counted as a captured image is ever deleted: a file
// made in the folder while it was watched (created, or renamed into place by a capture program
// that renames) whose records count in the capture mode. A file that was only written to (notes, a
// log, an old image), a file the user renamed or moved in, the capture name and the recurring name
// never join the deletion list. A deletion goes through the watched folder itself, never
// through the folder's path alone: the path is opened as a directory, the directory must be the
// watched folder (same device and inode; the watch keeps that folder, so no other can take its
// inode while it is watched), and the name in it must still hold the very file that was
// counted (same device and inode) before it is unlinked there; a symbolic link is removed as a
// link, a folder never. A file that cannot be reached so is left alone (and tried once more at
// shutdown). The stop marker is made the same way; when it cannot be, the reader is woken.
// (No descriptor of the folder is held while watching: an open directory that is removed
// reports its removal only once it is closed.)
//
// The folder's path is checked against the watched folder before each batch of records is
// classified: when it has come to name another folder (a link re-pointed, the folder moved and
// a new one made at its path), the thread ends as if the folder were lost, with LastError saying
// what happened, so no image of the other folder is ever reported.
//
// A write to a file that was there before the watch (notes, a log) neither completes an image
// made meanwhile nor takes its place, unless it is the capture name or the recurring name.
//
// Rename mode: decided by the capture-mode detection (the first rename into place during the
// detection switches it on) and carried over the restart by the controller; once decided, no
// rename flips it. While undecided, a rename into place from the same temporary name as the
// previous one switches it on. A rename into place is a renamed-to record whose old name is the
// name written last. Names compare as the platform's file systems compare them (case-sensitive
// on Linux).
class CCaptureWatcher {
public:
    explicit CCaptureWatcher(
        std::unique_ptr<IChangeRecordReader> reader = CreateChangeRecordReader());
    // Ends the thread (waking it when needed) and tries each failed deletion once more.
    ~CCaptureWatcher();

    CCaptureWatcher(const CCaptureWatcher&) = delete;
    CCaptureWatcher& operator=(const CCaptureWatcher&) = delete;

    // Sets the target, the filter and added only; a pattern beginning with "~" excludes (the
    // rest is the pattern), any other includes. The folder gets a trailing separator. Opens the
    // folder and starts the thread; false (with LastError) when either fails. Does not change
    // enabled, detecting, completion watch or the names: the caller sets them.
    bool StartWatching(IMessagePoster* target, const std::string& folder, bool addedOnly,
                       std::uint32_t notifyFilter, const std::string& pattern);
    // Records the stop message and its parameter (message 0: none), then creates and at once
    // deletes a uniquely named empty file "~$_..." in the watched folder, whose removal record
    // makes the thread reset the watcher, post the message and end. When the marker cannot be
    // made (a read-only folder, or the path names another folder now), the reader is woken
    // instead, with the same result.
    void RequestStop(WParam parameter, int message);
    // Forgets the thread, closes the folder and sets every member to its reset value; then
    // posts the recorded stop message, if any, and clears it. Called by the thread when it
    // stops; the owner calls it only while no thread runs.
    void ResetWatcher();
    // The owner's side of a thread that ended by itself (the folder failed): joins it and
    // resets the watcher without posting any stop message.
    void ReapEndedThread();

    // A worker thread exists (it may have ended by itself after a failed read: see
    // ThreadEnded).
    bool ThreadRunning() const;
    // The thread ended by itself because the folder could no longer be read.
    bool ThreadEnded() const { return m_threadEnded.load(); }
    std::string LastError() const;
    // The thread ended because the folder could no longer be read: LastError is brought up to
    // date with what the folder's path names now (removed, replaced by another folder, a link
    // re-pointed). The owner calls it when it handles the lost folder, before reaping.
    void RefreshLostReason();

    // The name filter of the pattern given to StartWatching.
    bool PassesNameFilter(const std::string& path) const;

    // The modes, set by the owner.
    std::atomic<int> m_enabled{0};
    std::atomic<int> m_detecting{0};
    std::atomic<int> m_completionWatch{0};
    std::atomic<int> m_deleteOldImages{1};
    std::atomic<int> m_renameMode{0};
    // Rename mode was decided by a detection of this folder and stays as it is.
    std::atomic<int> m_renameModeDecided{0};
    std::atomic<int> m_addedOnly{0};
    // The busy latches: all three are set when an image is reported.
    std::atomic<int> m_analysisLatch{0};
    std::atomic<int> m_speechLatch{0};
    std::atomic<int> m_waitLatch{0};

    // Guarded state; each accessor takes the mutex.
    std::string Folder() const;
    std::string CompletedImage() const;
    std::string CaptureName() const;
    void SetCaptureName(const std::string& name);
    // The paths of the kept files and of the failed deletions.
    std::vector<std::string> KeptFiles() const;
    std::vector<std::string> FailedDeletions() const;
    void ClearFileLists();   // the kept files and the failed deletions
    void ClearNameArrays();  // the recent names and the detection names
    void ClearLastName();
    void ClearLastRecentName();
    std::vector<std::string> DetectionNames() const;
    std::string RecurringRecentName() const;

    // Tries each failed deletion once more, ignoring errors (at shutdown).
    void RetryFailedDeletions();

    // The name that recurs among four names in order (A B A C gives A, A B C B gives B,
    // A B C D gives none).
    static std::string RecurringName(const std::vector<std::string>& names);

private:
    // The open capture folder, shared by the watcher and every file counted in it, so that a
    // deletion always reaches the folder where the file was counted.
    class FolderHandle;
    // A file counted as a captured image: its name in the folder where it was counted and the
    // identity it had when it was taken as complete.
    struct CountedFile {
        std::string path;
        std::string name;
        std::shared_ptr<FolderHandle> folder;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };
    enum class RemoveOutcome { Removed, Missing, Skipped, Failed };
    static RemoveOutcome RemoveCounted(const CountedFile& file);

    void ThreadMain();
    // Sets every member to its reset value and closes the folder; posts the recorded stop
    // message when asked.
    void ResetState(bool postStopMessage);
    bool PassesNameFilterLocked(const std::string& path) const;
    // One of the stop markers this watcher made since it started watching.
    bool IsOwnMarker(const std::string& path) const;
    // A path this watcher may delete: a plain name directly in the folder, not the capture
    // name, not the recurring recent name, not a stop marker.
    bool MayDelete(const std::string& path) const;
    // Classifies one batch of records; false when the thread must end (the stop marker).
    bool Classify(const std::vector<ChangeRecord>& records);
    // Whether the record counts as a write of an image; a renamed-to record counts only in
    // rename mode and only when it is a rename into place.
    bool IsCountedRecord(int action, bool intoPlace) const;
    // Renames: remembers the old name, and decides whether a new name is a rename into place,
    // switching rename mode on when the rules of the class comment say so.
    bool TrackRename(const ChangeRecord& record, const std::string& name);
    void TrackCompletedImage(int action, bool counted);
    // The kept files: a counted record of a file made while watched adds it, a rename of a
    // kept file takes it off; beyond five, the oldest is deleted.
    void TrackOldImages(int action, bool counted);
    void TrackRecentNames(bool counted);
    void TrackDetectionNames(bool counted);
    void DeleteOldImage(const CountedFile& file);
    // What the folder's path names now, compared with the watched folder: empty when it is
    // still that folder, otherwise what happened for the user. After the watch has ended with
    // the folder's removal, a folder at its path is always another one, even when it was given
    // the removed folder's inode number.
    std::string FolderPathChange(bool watchEnded = false) const;
    // Ends the thread as a lost folder, with the reason for the user.
    void EndAsLost(std::string reason);
    bool SameName(const std::string& a, const std::string& b) const;
    // Queues a message for the target (under the mutex); FlushPosts posts the queue (without it).
    void Post(int message);
    void FlushPosts();

    std::unique_ptr<IChangeRecordReader> m_reader;
    IMessagePoster* m_target = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_threadEnded{false};
    // The thread ended because the directory read failed (not because of a path check).
    std::atomic<bool> m_readFailed{false};
    std::atomic<bool> m_stopWake{false};
    // The thread has started and has not been reset (it may have ended by itself).
    std::atomic<bool> m_threadActive{false};

    mutable std::mutex m_mutex;
    std::string m_folder;
    std::uint32_t m_notifyFilter = 0;
    std::string m_namePattern;
    bool m_includePattern = true;
    std::string m_lastError;
    std::shared_ptr<FolderHandle> m_folderHandle;
    std::uint64_t m_folderDevice = 0;
    std::uint64_t m_folderInode = 0;
    std::vector<CountedFile> m_keptFiles;
    std::vector<CountedFile> m_failedDeletions;
    // The last name counted was made in the folder while watched (see the class comment).
    bool m_lastNameMade = false;
    // The name of the last added or modified record, and the old name of the last rename.
    std::string m_lastWrittenName;
    std::string m_pendingRenameFrom;
    std::uint32_t m_pendingRenameCookie = 0;
    // The old name of the last rename into place (a capture program's temporary name).
    std::string m_lastIntoPlaceFrom;
    std::string m_currentPath;
    std::vector<std::string> m_recentNames;
    std::vector<std::string> m_detectionNames;
    std::string m_lastRecentName;
    std::string m_lastName;
    std::string m_recurringRecentName;
    std::string m_captureName;
    std::string m_completedImage;
    std::string m_stopMarker;
    // Every marker made since the start: the records of an earlier, replaced marker are
    // skipped rather than taken for an image.
    std::vector<std::string> m_ownMarkers;
    unsigned m_markerCounter = 0;
    // Messages of the record being classified, posted once the mutex is released.
    std::vector<int> m_outbox;
    int m_stopMessage = 0;
    WParam m_stopParameter = 0;
};

}  // namespace vexalo
