/*
 * Watches one folder on its own thread and sorts each change record into completed images, old
 * images to delete, and names that recur. The thread blocks in the reader, handles each record
 * under m_mutex, and queues messages that are sent to the target after the mutex is released. A
 * stop normally travels through the folder itself: a marker file is created and deleted, and its
 * removal record makes the thread reset the state, post the requested message and return. If no
 * marker can be made, the reader is woken directly. A thread whose read fails leaves its state in
 * place until the owner reaps it.
 */
#include "capture/CCaptureWatcher.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <process.h>

#include <filesystem>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vexalo {

namespace {

#ifdef _WIN32
constexpr char kFolderSeparator = '\\';
// The colon counts as a separator on Windows, so MayDelete refuses a name that contains one.
constexpr const char* kPathSeparators = "\\/:";
#else
constexpr char kFolderSeparator = '/';
constexpr const char* kPathSeparators = "/";
#endif

// File names compare as the platform's file systems compare them: on Linux two names that
// differ only in case are two files.
#if defined(_WIN32) || defined(__APPLE__)
constexpr bool kCaseInsensitiveNames = true;
#else
constexpr bool kCaseInsensitiveNames = false;
#endif

// The longest part of a path the name filter examines.
constexpr std::size_t kMaxPathPart = 260;
// How many names a stop marker may try before the stop falls back to waking the reader.
constexpr int kMarkerAttempts = 64;

// Only ASCII letters change; bytes of other characters pass through as they are, whatever the
// locale.
char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), UpperAscii);
    return text;
}

bool NamesEqual(const std::string& a, const std::string& b) {
    if constexpr (kCaseInsensitiveNames) {
        // The sizes must match first, because this form of std::equal reads as many characters
        // from b as a has.
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(),
                          [](char x, char y) { return UpperAscii(x) == UpperAscii(y); });
    } else {
        return a == b;
    }
}

bool IsSeparator(char c) {
    // strchr also finds the terminating null of the list, so a null character has to be ruled out
    // separately.
    return std::strchr(kPathSeparators, c) != nullptr && c != '\0';
}

int ProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

// Only Failed leads to another try later. A missing file needs no more work, and a folder is left
// alone.
enum class RemoveOutcome { Removed, Missing, Skipped, Failed };

// Removes one file; a symbolic link is removed as a link, a folder never.
RemoveOutcome RemoveFile(const std::string& path) {
#ifdef _WIN32
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::exists(status)) {
        return RemoveOutcome::Missing;
    }
    if (std::filesystem::is_directory(status)) {
        return RemoveOutcome::Skipped;
    }
    if (std::filesystem::remove(path, error)) {
        return RemoveOutcome::Removed;
    }
    return error == std::errc::no_such_file_or_directory ? RemoveOutcome::Missing
                                                         : RemoveOutcome::Failed;
#else
    struct stat info {};
    // lstat looks at a link itself, so a link to a folder is not taken for a folder and can be
    // unlinked.
    if (::lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? RemoveOutcome::Missing : RemoveOutcome::Failed;
    }
    if (S_ISDIR(info.st_mode)) {
        return RemoveOutcome::Skipped;
    }
    // unlink never removes a folder and removes a symbolic link itself, not its target.
    if (::unlink(path.c_str()) == 0) {
        return RemoveOutcome::Removed;
    }
    return errno == ENOENT ? RemoveOutcome::Missing : RemoveOutcome::Failed;
#endif
}

// Creates the empty marker file exclusively; false when it cannot be made.
bool CreateEmptyFile(const std::string& path, bool& exists) {
    // Tells the caller whether the name was merely taken, which makes another name worth trying,
    // or the folder refuses new files.
    exists = false;
#ifdef _WIN32
    std::FILE* file = nullptr;
    if (fopen_s(&file, path.c_str(), "wx") != 0 || file == nullptr) {
        exists = std::filesystem::exists(path);
        return false;
    }
    std::fclose(file);
    return true;
#else
    // O_EXCL makes the call fail on an existing file, so a file that belongs to someone else is
    // never adopted and then deleted as a marker.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        exists = errno == EEXIST;
        return false;
    }
    ::close(fd);
    return true;
#endif
}

bool DeleteMarker(const std::string& path) {
#ifdef _WIN32
    std::error_code error;
    return std::filesystem::remove(path, error);
#else
    return ::unlink(path.c_str()) == 0;
#endif
}

}  // namespace

// Takes ownership of the reader, which must not be null: the destructor calls it without a check.
CCaptureWatcher::CCaptureWatcher(std::unique_ptr<IChangeRecordReader> reader)
    : m_reader(std::move(reader)) {}

CCaptureWatcher::~CCaptureWatcher() {
    {
        // Nothing is posted any more: the target may be going away with us.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopMessage = 0;
        m_stopParameter = 0;
    }
    if (m_threadActive.load() && !m_threadEnded.load()) {
        m_stopWake.store(true);
        m_reader->Wake();
    }
    // Destroying a std::thread that is still joinable ends the program, so a finished thread has
    // to be joined as well.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_reader->Close();
    RetryFailedDeletions();
}

bool CCaptureWatcher::StartWatching(IMessagePoster* target, const std::string& folder,
                                    bool addedOnly, std::uint32_t notifyFilter,
                                    const std::string& pattern) {
    if (ThreadRunning()) {
        if (!ThreadEnded()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lastError = "The capture folder is already being watched.";
            return false;
        }
        ReapEndedThread();
    }
    // A thread that stopped through the stop protocol has posted its message and returns.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_target = target;
        m_notifyFilter = notifyFilter;
        m_addedOnly.store(addedOnly ? 1 : 0);
        // A leading "~" turns the filter round: "~dark" rejects names that contain "dark", while
        // "dark" accepts only those. An empty pattern accepts every name.
        if (!pattern.empty() && pattern.front() == '~') {
            m_includePattern = false;
            m_namePattern = pattern.substr(1);
        } else {
            m_includePattern = true;
            m_namePattern = pattern;
        }
        m_folder = folder;
        // The folder always ends in a separator, so "/data/img" becomes "/data/img/" and a
        // record's name can simply be appended. MayDelete relies on the same form.
        if (!m_folder.empty() && m_folder.back() != kFolderSeparator && m_folder.back() != '/') {
            m_folder += kFolderSeparator;
        }
        if (folder.empty()) {
            m_lastError = "No capture folder is set.";
            return false;
        }
        // Opened on the caller's thread, so that an unreadable folder is reported by the return
        // value and not by a later message.
        if (!m_reader->Open(m_folder, notifyFilter)) {
            m_lastError = m_reader->LastError();
            return false;
        }
        m_lastError.clear();
        m_stopMarker.clear();
        m_ownMarkers.clear();
        m_stopWake.store(false);
        m_threadEnded.store(false);
        // Set before the thread exists, because the thread clears this flag itself when it resets.
        // Setting it afterwards could mark a finished thread as running.
        m_threadActive.store(true);
    }
    try {
        m_thread = std::thread(&CCaptureWatcher::ThreadMain, this);
    } catch (const std::system_error& error) {
        // Undoes the open and the running flag, so a later start is not refused as already
        // watching.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reader->Close();
        m_threadActive.store(false);
        m_lastError = std::string("The capture folder watcher could not start: ") + error.what();
        return false;
    }
    return true;
}

// Returns without waiting for the thread. The mutex is held from the check of m_threadActive until
// the marker is recorded, so the thread cannot classify the marker's records before it can
// recognise them.
void CCaptureWatcher::RequestStop(WParam parameter, int message) {
    IMessagePoster* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_threadActive.load()) {
            // The thread reset itself in the meantime: the stop has already happened.
            target = m_target;
        } else {
            // A newer request replaces one not yet answered, so a single message is posted at
            // most, the latest one.
            m_stopMessage = message;
            m_stopParameter = parameter;
            if (m_threadEnded.load()) {
                // Nobody reads the folder any more; ReapEndedThread resets the watcher.
                return;
            }
            bool made = false;
            // The loop goes on only when a name is taken or a marker could not be deleted; any
            // other failure to create one ends it at once.
            for (int attempt = 0; attempt < kMarkerAttempts && !made; ++attempt) {
                const std::string path = m_folder + kStopMarkerPrefix +
                                         std::to_string(ProcessId()) + "_" +
                                         std::to_string(++m_markerCounter) + ".tmp";
                bool exists = false;
                made = CreateEmptyFile(path, exists);
                if (made) {
                    m_stopMarker = path;
                    // Every marker of this watch is remembered, so that records of earlier ones
                    // are not mistaken for images.
                    m_ownMarkers.push_back(path);
                    // Its removal record is what ends the thread's wait.
                    made = DeleteMarker(path);
                } else if (!exists) {
                    break;
                }
            }
            if (!made) {
                // No marker in this folder (read-only, say): wake the reader directly.
                m_stopWake.store(true);
                m_reader->Wake();
            }
            return;
        }
    }
    // Reached only when the thread had already reset itself. The mutex is free by now, so a target
    // that calls back into the watcher does not block on it.
    if (message != 0 && target != nullptr) {
        target->PostMessage(static_cast<UserMessage>(message), parameter, 0);
    }
}

// Unlike RequestStop, this blocks until the thread has returned. A woken thread resets and posts
// by itself, and since that clears the stored message, the second reset below posts nothing more.
void CCaptureWatcher::ResetWatcher() {
    if (m_threadActive.load() && !m_threadEnded.load()) {
        m_stopWake.store(true);
        m_reader->Wake();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    ResetState(true);
}

// Meant for a thread that has ended by itself; with a live one the join would wait for a stop
// nobody has asked for. A stop message still stored is dropped, not posted.
void CCaptureWatcher::ReapEndedThread() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
    ResetState(false);
}

// Runs on the watcher thread after a stop, or on the owner's thread once the other is joined. The
// kept files, failed deletions and recent names are not cleared, so the count of kept images
// carries on over a restart.
void CCaptureWatcher::ResetState(bool postStopMessage) {
    int message = 0;
    WParam parameter = 0;
    IMessagePoster* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reader->Close();
        m_folder.clear();
        m_notifyFilter = 0;
        m_namePattern.clear();
        m_includePattern = true;
        m_enabled.store(0);
        m_detecting.store(0);
        m_completionWatch.store(0);
        m_deleteOldImages.store(1);
        m_renameMode.store(0);
        m_addedOnly.store(0);
        m_analysisLatch.store(0);
        m_speechLatch.store(0);
        m_waitLatch.store(0);
        m_lastName.clear();
        m_captureName.clear();
        m_completedImage.clear();
        m_stopMarker.clear();
        m_ownMarkers.clear();
        m_outbox.clear();
        // Copied and cleared in one locked step, so each stop is answered once.
        message = m_stopMessage;
        parameter = m_stopParameter;
        m_stopMessage = 0;
        m_stopParameter = 0;
        m_stopWake.store(false);
        m_threadEnded.store(false);
        // Cleared under the mutex that RequestStop holds when it tests this flag. A stop request
        // therefore either stores its message before this reset reads it, or finds the thread
        // inactive and posts the message itself.
        m_threadActive.store(false);
        // The target stays known, so that a stop requested just after this reset still gets
        // its message posted (RequestStop).
        target = m_target;
    }
    if (postStopMessage && message != 0 && target != nullptr) {
        target->PostMessage(static_cast<UserMessage>(message), parameter, 0);
    }
}

// Stays true for a thread that ended by itself until it is reaped, so callers check ThreadEnded as
// well.
bool CCaptureWatcher::ThreadRunning() const {
    return m_threadActive.load();
}

std::string CCaptureWatcher::LastError() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

void CCaptureWatcher::ThreadMain() {
    std::vector<ChangeRecord> records;
    for (;;) {
        const IChangeRecordReader::ReadResult result = m_reader->Read(records);
        if (result == IChangeRecordReader::ReadResult::Failed) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lastError = m_reader->LastError();
            }
            // Must be set before the message goes out: the controller's FolderLost ignores the
            // message while the thread does not count as ended.
            m_threadEnded.store(true);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                Post(UM_CAPTURE_FOLDER_LOST);
            }
            FlushPosts();
            return;
        }
        if (result == IChangeRecordReader::ReadResult::Woken) {
            // The exchange uses up the request, and a wake without one just leads back to reading.
            if (m_stopWake.exchange(false)) {
                ResetState(true);
                return;
            }
            continue;
        }
        if (records.empty()) {
            // Changes were lost; the removal of a pending stop marker may be among them.
            bool stopPending = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                stopPending = !m_stopMarker.empty();
            }
            // The marker's removal can no longer be counted on to arrive, so the stop is taken as
            // completed here.
            if (stopPending) {
                ResetState(true);
                return;
            }
            continue;
        }
        if (!Classify(records)) {
            return;
        }
    }
}

// The mutex is taken afresh for each record, which lets the owner's calls in between two records.
// Returns false once a stop has reset the watcher; the remaining records are then dropped and the
// thread must return.
bool CCaptureWatcher::Classify(const std::vector<ChangeRecord>& records) {
    for (const ChangeRecord& record : records) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const std::string path = m_folder + record.name;
        // The stop marker is looked for even while disabled, so that a stop always completes.
        if (IsOwnMarker(path)) {
            // Only the removal of the newest marker counts. If two stops were asked for, the
            // records of the first marker are skipped and the second one ends the thread.
            if (record.action == kFileRemoved && NamesEqual(path, m_stopMarker)) {
                // ResetState locks the same mutex, which is not recursive.
                lock.unlock();
                ResetState(true);
                return false;
            }
            continue;
        }
        if (m_enabled.load() == 0 || record.name.empty()) {
            continue;
        }
        m_currentPath = path;
        if (!PassesNameFilterLocked(m_currentPath)) {
            continue;
        }
        // The first rename shows that files get their final name by renaming. From then until the
        // next reset only rename targets count, and the names gathered so far are discarded, since
        // they may be temporary ones.
        if (m_renameMode.load() == 0 && record.action == kFileRenamedTo) {
            m_renameMode.store(1);
            m_lastName.clear();
            m_lastRecentName.clear();
            m_recentNames.clear();
            m_detectionNames.clear();
        }
        if (m_completionWatch.load() != 0) {
            TrackCompletedImage(record.action);
        }
        if (m_deleteOldImages.load() != 0) {
            TrackOldImages(record.action);
        }
        if (m_detecting.load() != 0) {
            TrackDetectionNames(record.action);
        } else {
            TrackRecentNames(record.action);
        }
        // FlushPosts takes the mutex itself, so it has to be free here.
        lock.unlock();
        FlushPosts();
    }
    return true;
}

// A new file may give one added and several modified records. With added-only set just the first
// counts; otherwise all count, and the callers drop repeats of the same name.
bool CCaptureWatcher::IsCountedAction(int action) const {
    if (m_renameMode.load() != 0) {
        return action == kFileRenamedTo;
    }
    if (m_addedOnly.load() != 0) {
        return action == kFileAdded;
    }
    return action == kFileAdded || action == kFileModified;
}

// A file counts as complete when a record for a different file arrives. For a, a, b, c after a
// start, b completes a, but nothing is posted because m_completedImage was still empty; c then
// completes b and posts UM_IMAGE_READY.
void CCaptureWatcher::TrackCompletedImage(int action) {
    if (!PassesNameFilterLocked(m_currentPath) || !IsCountedAction(action)) {
        return;
    }
    if (!m_lastName.empty() && !SameName(m_lastName, m_currentPath) &&
        !SameName(m_lastName, m_captureName)) {
        const bool wasEmpty = m_completedImage.empty();
        // Updated even while a latch is set, so the owner, who reads it when handling the message,
        // gets the newest completed image.
        m_completedImage = m_lastName;
        if (!wasEmpty && m_analysisLatch.load() == 0 && m_speechLatch.load() == 0 &&
            m_waitLatch.load() == 0) {
            // All three are set together and cleared one by one by the owner. No further image is
            // announced until the analysis, the speech and the minimum wait are all over.
            m_analysisLatch.store(1);
            m_speechLatch.store(1);
            m_waitLatch.store(1);
            Post(UM_IMAGE_READY);
        }
    }
    m_lastName = m_currentPath;
}

void CCaptureWatcher::TrackOldImages(int action) {
    // The old name no longer exists, so its entry goes, and the file is listed again under its new
    // name when that record arrives.
    if (action == kFileRenamedFrom) {
        const auto found =
            std::find_if(m_keptFiles.begin(), m_keptFiles.end(),
                         [&](const std::string& kept) { return SameName(kept, m_currentPath); });
        if (found != m_keptFiles.end()) {
            m_keptFiles.erase(found);
        }
        return;
    }
    if (action == kFileRemoved) {
        return;
    }
    // The capture file and the recurring file are rewritten again and again, so they never take a
    // place among the images to delete.
    if (SameName(m_currentPath, m_captureName) || SameName(m_currentPath, m_recurringRecentName)) {
        return;
    }
    // Repeated records of the file being written add a single entry.
    if (m_keptFiles.empty() || !SameName(m_keptFiles.back(), m_currentPath)) {
        m_keptFiles.push_back(m_currentPath);
    }
    // Each record adds one entry at most, so removing one is enough to return to the limit. The
    // entry leaves the list even if the file cannot be deleted.
    if (m_keptFiles.size() > kKeptImageCount) {
        const std::string oldest = m_keptFiles.front();
        m_keptFiles.erase(m_keptFiles.begin());
        DeleteOldImage(oldest);
    }
}

// Keeps the last four names, ignoring direct repeats. With a, sum, b, sum the recurring name is
// sum; a fifth name pushes out a and the search runs again over sum, b, sum and the new one.
void CCaptureWatcher::TrackRecentNames(int action) {
    if (!IsCountedAction(action)) {
        return;
    }
    if (!SameName(m_currentPath, m_lastRecentName)) {
        m_recentNames.push_back(m_currentPath);
        m_lastRecentName = m_currentPath;
        if (m_recentNames.size() == 5) {
            m_recentNames.erase(m_recentNames.begin());
        }
    }
    if (m_recentNames.size() == 4) {
        m_recurringRecentName = RecurringName(m_recentNames);
    }
}

// Each change of name posts one progress step, and the fourth also ends the detection. For a, sum,
// b, sum the capture name becomes sum; four different names leave it empty.
void CCaptureWatcher::TrackDetectionNames(int action) {
    if (!IsCountedAction(action)) {
        return;
    }
    if (!SameName(m_currentPath, m_lastName)) {
        m_detectionNames.push_back(m_currentPath);
        m_lastName = m_currentPath;
        Post(UM_DETECTION_PROGRESS);
    }
    if (m_detectionNames.size() == 4) {
        m_captureName = RecurringName(m_detectionNames);
        // Switched off here on the watcher thread, so the next record already goes to the recent
        // names and cannot extend a finished detection.
        m_detecting.store(0);
        m_recentNames.clear();
        m_detectionNames.clear();
        m_lastRecentName.clear();
        Post(UM_DETECTION_COMPLETE);
    }
}

// Accepts only a file directly in the watched folder: with "/data/img/", "/data/img/a.fit" passes
// and "/data/img/sub/a.fit" does not. Kept files can outlive a change of folder, and those of the
// earlier folder are refused here.
bool CCaptureWatcher::MayDelete(const std::string& path) const {
    if (m_folder.empty() || path.size() <= m_folder.size() ||
        path.compare(0, m_folder.size(), m_folder) != 0) {
        return false;
    }
    const std::string name = path.substr(m_folder.size());
    if (name == "." || name == ".." ||
        std::any_of(name.begin(), name.end(), [](char c) { return IsSeparator(c); })) {
        return false;
    }
    // Checked again although such names are not added to the list, because a name can turn out to
    // be the recurring one after it was listed.
    return !SameName(path, m_captureName) && !SameName(path, m_recurringRecentName) &&
           !IsOwnMarker(path);
}

void CCaptureWatcher::DeleteOldImage(const std::string& path) {
    if (!MayDelete(path)) {
        return;
    }
    if (RemoveFile(path) == RemoveOutcome::Failed) {
        m_failedDeletions.push_back(path);
    }
}

void CCaptureWatcher::RetryFailedDeletions() {
    std::vector<std::string> failed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taking the whole list at once lets the files be removed without holding the mutex. A
        // path that fails again is not put back.
        failed.swap(m_failedDeletions);
    }
    for (const std::string& path : failed) {
        // Each path was checked when it was first deleted; errors are ignored now.
        RemoveFile(path);
    }
}

bool CCaptureWatcher::SameName(const std::string& a, const std::string& b) const {
    return NamesEqual(a, b);
}

bool CCaptureWatcher::IsOwnMarker(const std::string& path) const {
    return std::any_of(m_ownMarkers.begin(), m_ownMarkers.end(),
                       [&](const std::string& marker) { return NamesEqual(marker, path); });
}

// The caller holds m_mutex. The message is only queued here, and FlushPosts sends it once the
// mutex is free.
void CCaptureWatcher::Post(int message) {
    m_outbox.push_back(message);
}

void CCaptureWatcher::FlushPosts() {
    std::vector<int> messages;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapping empties the queue under the mutex, so each message is sent once and in the
        // order it was queued.
        messages.swap(m_outbox);
    }
    // The target is set before the thread starts and never changes while it runs.
    for (const int message : messages) {
        if (m_target != nullptr) {
            m_target->PostMessage(static_cast<UserMessage>(message), reinterpret_cast<WParam>(this),
                                  0);
        }
    }
}

// For callers that do not hold the mutex. Code already under it must use the Locked form, or it
// would block on itself.
bool CCaptureWatcher::PassesNameFilter(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return PassesNameFilterLocked(path);
}

// A pattern starting with a dot is looked for in the extension, any other in the name before the
// last dot. For "M31_Dark.fit", "dark" is searched in "M31_Dark" and ".fi" in ".fit", and both
// match.
bool CCaptureWatcher::PassesNameFilterLocked(const std::string& path) const {
    if (m_namePattern.empty()) {
        return true;
    }
    std::size_t nameStart = 0;
    for (std::size_t i = path.size(); i > 0; --i) {
        if (IsSeparator(path[i - 1])) {
            nameStart = i;
            break;
        }
    }
    const std::string fileName = path.substr(nameStart);
    const std::size_t dot = fileName.rfind('.');
    std::string part;
    if (m_namePattern.front() == '.') {
        // A name without a dot has an empty extension, so an including pattern rejects it and an
        // excluding one lets it through.
        part = dot == std::string::npos ? std::string() : fileName.substr(dot);
    } else {
        part = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    }
    if (part.size() > kMaxPathPart) {
        part.resize(kMaxPathPart);
    }
    // Case is ignored on every platform here, unlike in NamesEqual.
    const bool found = UpperCased(part).find(UpperCased(m_namePattern)) != std::string::npos;
    return m_includePattern ? found : !found;
}

// This and the other getters return copies made under the mutex, because the watcher thread may
// change the members at any time.
std::string CCaptureWatcher::Folder() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_folder;
}

std::string CCaptureWatcher::CompletedImage() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_completedImage;
}

std::string CCaptureWatcher::CaptureName() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_captureName;
}

void CCaptureWatcher::SetCaptureName(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_captureName = name;
}

std::vector<std::string> CCaptureWatcher::KeptFiles() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keptFiles;
}

std::vector<std::string> CCaptureWatcher::FailedDeletions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failedDeletions;
}

void CCaptureWatcher::ClearFileLists() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keptFiles.clear();
    // Also gives up the deletions still to be retried, so the destructor will not remove those
    // files.
    m_failedDeletions.clear();
}

void CCaptureWatcher::ClearNameArrays() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recentNames.clear();
    m_detectionNames.clear();
}

// Forgets the file seen last, so the next record does not report it as complete, and a detection
// counts the next name as new.
void CCaptureWatcher::ClearLastName() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastName.clear();
}

void CCaptureWatcher::ClearLastRecentName() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastRecentName.clear();
}

std::vector<std::string> CCaptureWatcher::DetectionNames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_detectionNames;
}

std::string CCaptureWatcher::RecurringRecentName() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_recurringRecentName;
}

// Returns the earliest name that occurs again later, in its first spelling: sum, a, sum, a gives
// sum. The result is empty when no name repeats or the list is empty.
std::string CCaptureWatcher::RecurringName(const std::vector<std::string>& names) {
    for (std::size_t first = 0; first < names.size(); ++first) {
        for (std::size_t later = first + 1; later < names.size(); ++later) {
            if (NamesEqual(names[first], names[later])) {
                return names[first];
            }
        }
    }
    return {};
}

}  // namespace vexalo
