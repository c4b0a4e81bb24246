/*
 * Watches one folder on a thread of its own and turns its change records into messages for the
 * owner. ThreadMain reads batches; Classify takes the records through the name filter, rename
 * tracking and the trackers for completed images, old images and recurring names. Both threads
 * share the name state under m_mutex, with atomics for modes and latches, and messages queued by
 * Post leave through FlushPosts once the lock is released. A requested stop resets the state and
 * posts the owner's message, while a lost folder leaves the state standing until ReapEndedThread.
 */
#include "capture/CCaptureWatcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace vexalo {

namespace {

#ifdef _WIN32
constexpr char kFolderSeparator = '\\';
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
// This governs NamesEqual alone; the name filter ignores ASCII case on every platform.
constexpr bool kCaseInsensitiveNames = false;
#endif

// The longest part of a path the name filter examines.
constexpr std::size_t kMaxPathPart = 260;
// How many names a stop marker may try before the stop falls back to waking the reader.
constexpr int kMarkerAttempts = 64;

char UpperAscii(char c) {
    // Bytes outside 'a' to 'z' pass unchanged, so accented letters in UTF-8 still compare exactly.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), UpperAscii);
    return text;
}

bool NamesEqual(const std::string& a, const std::string& b) {
    if constexpr (kCaseInsensitiveNames) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(),
                          [](char x, char y) { return UpperAscii(x) == UpperAscii(y); });
    } else {
        return a == b;
    }
}

bool IsSeparator(char c) {
    // strchr also finds the terminating zero of the list, so '\0' has to be ruled out separately.
    return std::strchr(kPathSeparators, c) != nullptr && c != '\0';
}

int ProcessId() {
    return static_cast<int>(::getpid());
}

// The folder's path as the user gave it, without the separator the watcher appends.
std::string WithoutTrailingSeparator(std::string folder) {
    // The size test keeps the root folder "/" from becoming an empty path.
    while (folder.size() > 1 && folder.back() == kFolderSeparator) {
        folder.pop_back();
    }
    return folder;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace

// The capture folder as it was when the watch began: its path and its identity. The folder is
// reached through its path only while the path still names that very folder.
class CCaptureWatcher::FolderHandle {
public:
    FolderHandle(std::string path, std::uint64_t device, std::uint64_t inode)
        : m_path(std::move(path)), m_device(device), m_inode(inode) {}

    // A descriptor of the folder for the *at calls, which the caller closes; -1 when the path
    // no longer names the folder (or cannot be opened).
    int Open() const {
        const int descriptor = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) {
            return -1;
        }
        struct stat info {};
        // The identity is read from the open descriptor, not from the path, so the folder checked
        // here is the very one the caller's *at calls work in, even if the path changes in
        // between.
        if (::fstat(descriptor, &info) != 0 ||
            static_cast<std::uint64_t>(info.st_dev) != m_device ||
            static_cast<std::uint64_t>(info.st_ino) != m_inode) {
            ::close(descriptor);
            return -1;
        }
        return descriptor;
    }

private:
    std::string m_path;
    std::uint64_t m_device;
    std::uint64_t m_inode;
};

namespace {

// Closes a descriptor when it goes out of scope.
class ScopedDescriptor {
public:
    // Takes ownership of the descriptor; a negative one is accepted and never closed.
    explicit ScopedDescriptor(int descriptor) : m_descriptor(descriptor) {}
    ~ScopedDescriptor() {
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
        }
    }
    // A copy would close the same descriptor twice.
    ScopedDescriptor(const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
    int Get() const { return m_descriptor; }

private:
    int m_descriptor;
};

}  // namespace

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
        // The flag must be set before the wake: a woken thread that finds it clear goes back to
        // reading, and the join below would not return.
        m_stopWake.store(true);
        m_reader->Wake();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_reader->Close();
    // The last attempt for files that could not be deleted earlier. Each entry holds its own
    // folder handle, so this works after the watch has been closed.
    RetryFailedDeletions();
}

bool CCaptureWatcher::StartWatching(IMessagePoster* target, const std::string& folder,
                                    bool addedOnly, std::uint32_t notifyFilter,
                                    const std::string& pattern) {
    // On false, no new thread runs and LastError holds the reason. A live thread is refused, while
    // one that ended by itself is reaped first, because assigning to a joinable std::thread
    // terminates the program.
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
        // "~dark" is stored as "dark" with m_includePattern false, so names containing it are left
        // out; "dark" alone lets only such names through.
        if (!pattern.empty() && pattern.front() == '~') {
            m_includePattern = false;
            m_namePattern = pattern.substr(1);
        } else {
            m_includePattern = true;
            m_namePattern = pattern;
        }
        m_folder = folder;
        // "/data/stars" becomes "/data/stars/", so that a full path is simply m_folder plus the
        // record's name. MayDelete and TrackOldImages cut the name off again by this length.
        if (!m_folder.empty() && m_folder.back() != kFolderSeparator && m_folder.back() != '/') {
            m_folder += kFolderSeparator;
        }
        if (folder.empty()) {
            m_lastError = "No capture folder is set.";
            return false;
        }
        if (!m_reader->Open(m_folder, notifyFilter)) {
            m_lastError = m_reader->LastError();
            return false;
        }
        // Files counted in this folder keep its identity, so that they are only ever deleted
        // in the folder where they were counted.
        if (!m_reader->FolderIdentity(m_folderDevice, m_folderInode)) {
            m_lastError = "The capture folder " + Quoted(folder) + " cannot be watched.";
            m_reader->Close();
            return false;
        }
        // A new object for each watch. Kept files share it, so they can reach their folder after
        // the watch has ended, and TrackOldImages compares the pointer to tell entries of this
        // watch from those of an earlier one.
        m_folderHandle = std::make_shared<FolderHandle>(m_folder, m_folderDevice, m_folderInode);
        m_lastNameMade = false;
        m_lastWrittenName.clear();
        m_pendingRenameFrom.clear();
        m_pendingRenameCookie = 0;
        m_lastIntoPlaceFrom.clear();
        m_lastError.clear();
        m_stopMarker.clear();
        m_ownMarkers.clear();
        m_stopWake.store(false);
        m_threadEnded.store(false);
        m_readFailed.store(false);
        // The flags are set before the thread exists. A thread whose first read fails sets
        // m_threadEnded at once, and storing the flags afterwards would wipe that out.
        m_threadActive.store(true);
    }
    try {
        m_thread = std::thread(&CCaptureWatcher::ThreadMain, this);
    } catch (const std::system_error& error) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reader->Close();
        m_folderHandle.reset();
        m_threadActive.store(false);
        m_lastError = std::string("The capture folder watcher could not start: ") + error.what();
        return false;
    }
    return true;
}

// Asks for the stop and returns without waiting. The thread answers by resetting the watcher and
// posting the message. A later request overwrites the message of one still pending, so only the
// newest is answered.
void CCaptureWatcher::RequestStop(WParam parameter, int message) {
    IMessagePoster* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_threadActive.load()) {
            // The thread reset itself in the meantime: the stop has already happened.
            target = m_target;
        } else {
            m_stopMessage = message;
            m_stopParameter = parameter;
            if (m_threadEnded.load()) {
                // Nobody reads the folder any more; ReapEndedThread resets the watcher.
                return;
            }
            bool made = false;
            const ScopedDescriptor opened(m_folderHandle ? m_folderHandle->Open() : -1);
            const int folder = opened.Get();
            // When the folder cannot be opened or no longer has its path, the loop is skipped and
            // the stop falls to the wake below.
            for (int attempt = 0; attempt < kMarkerAttempts && !made && folder >= 0; ++attempt) {
                // The counter goes on from stop to stop, so a marker name is not used twice by
                // this watcher. A name that already exists fails with EEXIST through O_EXCL, and
                // the next number is tried, so no foreign file is ever removed here.
                const std::string name = kStopMarkerPrefix + std::to_string(ProcessId()) + "_" +
                                         std::to_string(++m_markerCounter) + ".tmp";
                // Made and removed in the watched folder itself, whatever its path names now.
                const int fd =
                    ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd < 0) {
                    if (errno != EEXIST) {
                        break;
                    }
                    continue;
                }
                ::close(fd);
                // Stored before the removal and under the lock. Classify needs the same lock, so
                // it cannot meet the removal record before it knows the marker's name.
                m_stopMarker = m_folder + name;
                // Earlier markers stay listed too, so that their late records are not taken for
                // images.
                m_ownMarkers.push_back(m_stopMarker);
                // Its removal record is what ends the thread's wait.
                made = ::unlinkat(folder, name.c_str(), 0) == 0;
            }
            if (!made) {
                // No marker in this folder (read-only, say): wake the reader directly.
                m_stopWake.store(true);
                m_reader->Wake();
            }
            return;
        }
    }
    if (message != 0 && target != nullptr) {
        target->PostMessage(static_cast<UserMessage>(message), parameter, 0);
    }
}

// Stops the thread and waits for it, so it must not be called on the watcher thread itself. If the
// thread has already reset itself and posted the stop message, the second reset finds message 0
// and posts nothing.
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

// For a thread that has ended by itself; with a live one the join would block. A stop message
// stored meanwhile is discarded, not posted, so the caller has to carry on by itself.
void CCaptureWatcher::ReapEndedThread() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
    ResetState(false);
}

// Runs on the watcher thread when a stop completes and on the owner's thread otherwise. Kept
// files, failed deletions and recent names survive, so the counting of old images goes on across a
// restart. m_lastError survives as well, so the reason for a lost folder can be read after the
// reap.
void CCaptureWatcher::ResetState(bool postStopMessage) {
    int message = 0;
    WParam parameter = 0;
    IMessagePoster* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reader->Close();
        m_folderHandle.reset();
        m_folderDevice = 0;
        m_folderInode = 0;
        m_folder.clear();
        m_notifyFilter = 0;
        m_namePattern.clear();
        m_includePattern = true;
        m_enabled.store(0);
        m_detecting.store(0);
        m_completionWatch.store(0);
        m_deleteOldImages.store(1);
        m_renameMode.store(0);
        m_renameModeDecided.store(0);
        m_addedOnly.store(0);
        m_analysisLatch.store(0);
        m_speechLatch.store(0);
        m_waitLatch.store(0);
        m_lastName.clear();
        m_lastNameMade = false;
        m_lastWrittenName.clear();
        m_pendingRenameFrom.clear();
        m_pendingRenameCookie = 0;
        m_lastIntoPlaceFrom.clear();
        m_captureName.clear();
        m_completedImage.clear();
        m_stopMarker.clear();
        m_ownMarkers.clear();
        m_outbox.clear();
        // Taken and cleared under the lock, so a stop message is posted at most once, whichever
        // thread resets first.
        message = m_stopMessage;
        parameter = m_stopParameter;
        m_stopMessage = 0;
        m_stopParameter = 0;
        m_stopWake.store(false);
        m_threadEnded.store(false);
        m_readFailed.store(false);
        // Cleared under the same lock that took the message: RequestStop either stores its message
        // before this reset or finds the watcher inactive and posts it itself.
        m_threadActive.store(false);
        // The target stays known, so that a stop requested just after this reset still gets
        // its message posted (RequestStop).
        target = m_target;
    }
    if (postStopMessage && message != 0 && target != nullptr) {
        target->PostMessage(static_cast<UserMessage>(message), parameter, 0);
    }
}

bool CCaptureWatcher::ThreadRunning() const {
    // Stays true for a thread that ended on a lost folder until it is reaped; ThreadEnded tells
    // the two apart.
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
            m_readFailed.store(true);
            std::string reason;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                reason = FolderPathChange(true);
            }
            EndAsLost(reason.empty() ? m_reader->LastError() : std::move(reason));
            return;
        }
        if (result == IChangeRecordReader::ReadResult::Woken) {
            // The exchange reads and clears the flag in one step. A wake without it is no stop,
            // and reading goes on.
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
            if (stopPending) {
                ResetState(true);
                return;
            }
            continue;
        }
        // On false the watcher has already been reset or marked as lost, so the thread returns
        // without touching any state.
        if (!Classify(records)) {
            return;
        }
    }
}

bool CCaptureWatcher::Classify(const std::vector<ChangeRecord>& records) {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The path is checked once for a whole batch, and not at all while disabled or when the
        // batch holds nothing but our own markers, so a plain stop is never reported as a lost
        // folder.
        const bool classifies =
            m_enabled.load() != 0 &&
            std::any_of(records.begin(), records.end(), [&](const ChangeRecord& record) {
                return !record.name.empty() && !IsOwnMarker(m_folder + record.name);
            });
        // Nothing is reported through a path that no longer names the watched folder.
        std::string change = classifies ? FolderPathChange() : std::string();
        if (!change.empty()) {
            // When the removal of the stop marker is in the same batch, the stop wins: the owner
            // gets the message it asked for instead of a lost folder.
            const bool stopped =
                !m_stopMarker.empty() &&
                std::any_of(records.begin(), records.end(), [&](const ChangeRecord& record) {
                    return record.action == kFileRemoved &&
                           NamesEqual(m_folder + record.name, m_stopMarker);
                });
            // ResetState and EndAsLost lock m_mutex themselves, and a std::mutex must not be
            // locked twice by one thread.
            lock.unlock();
            if (stopped) {
                ResetState(true);
            } else {
                EndAsLost(std::move(change));
            }
            return false;
        }
    }
    for (const ChangeRecord& record : records) {
        // Locked anew for each record, so that the owner's thread gets its turn within a long
        // batch.
        std::unique_lock<std::mutex> lock(m_mutex);
        const std::string path = m_folder + record.name;
        // The stop marker is looked for even while disabled, so that a stop always completes.
        if (IsOwnMarker(path)) {
            if (record.action == kFileRemoved && NamesEqual(path, m_stopMarker)) {
                lock.unlock();
                ResetState(true);
                return false;
            }
            // The creation record of a marker and the removal of an older one end up here.
            continue;
        }
        if (m_enabled.load() == 0 || record.name.empty()) {
            continue;
        }
        m_currentPath = path;
        if (!PassesNameFilterLocked(m_currentPath)) {
            continue;
        }
        // Has to run before IsCountedRecord and the trackers: it may switch the rename mode and
        // clear m_lastName, and they read both.
        const bool intoPlace = TrackRename(record, m_currentPath);
        const bool counted = IsCountedRecord(record.action, intoPlace);
        if (record.action == kFileAdded || record.action == kFileModified) {
            m_lastWrittenName = m_currentPath;
        }
        if (m_completionWatch.load() != 0) {
            TrackCompletedImage(record.action, counted);
        }
        if (m_deleteOldImages.load() != 0) {
            TrackOldImages(record.action, counted);
        }
        if (m_detecting.load() != 0) {
            TrackDetectionNames(counted);
        } else {
            TrackRecentNames(counted);
        }
        lock.unlock();
        FlushPosts();
    }
    return true;
}

bool CCaptureWatcher::TrackRename(const ChangeRecord& record, const std::string& path) {
    if (record.action == kFileRenamedFrom) {
        m_pendingRenameFrom = path;
        m_pendingRenameCookie = record.cookie;
        if (m_completionWatch.load() != 0 && SameName(path, m_lastName)) {
            // The image being written left under another name: it is no longer ours to
            // complete.
            m_lastName.clear();
            m_lastNameMade = false;
        }
        return false;
    }
    if (record.action != kFileRenamedTo) {
        return false;
    }
    // Only the latest rename-from is remembered. A rename-to with another cookie is treated as a
    // move from elsewhere, and the pending half is dropped with it.
    const bool paired = !m_pendingRenameFrom.empty() && m_pendingRenameCookie == record.cookie;
    const std::string from = paired ? m_pendingRenameFrom : std::string();
    m_pendingRenameFrom.clear();
    m_pendingRenameCookie = 0;
    // A file moved in from elsewhere, or a file renamed that was not the one written last, is
    // the user's doing.
    if (from.empty() || m_lastWrittenName.empty() || !SameName(from, m_lastWrittenName)) {
        return false;
    }
    // One write vouches for one rename; renaming the finished file again is then not counted.
    m_lastWrittenName.clear();
    if (m_renameMode.load() == 0 && m_renameModeDecided.load() == 0) {
        // During a detection a single such rename is enough. Otherwise the same temporary name
        // must be used twice running: img.tmp to 1.fit, then img.tmp to 2.fit, switches on the
        // second.
        const bool switchOn = m_detecting.load() != 0 ||
                              (!m_lastIntoPlaceFrom.empty() && SameName(from, m_lastIntoPlaceFrom));
        if (switchOn) {
            m_renameMode.store(1);
            // The names gathered so far come from creations and writes, temporary files included.
            // They are dropped so that rename mode starts with final names.
            m_lastName.clear();
            m_lastNameMade = false;
            m_lastRecentName.clear();
            m_recentNames.clear();
            m_detectionNames.clear();
        }
    }
    m_lastIntoPlaceFrom = from;
    return true;
}

bool CCaptureWatcher::IsCountedRecord(int action, bool intoPlace) const {
    // Rename mode comes before m_addedOnly: creations and writes then belong to the temporary file
    // and are not counted.
    if (m_renameMode.load() != 0) {
        return action == kFileRenamedTo && intoPlace;
    }
    if (m_addedOnly.load() != 0) {
        return action == kFileAdded;
    }
    return action == kFileAdded || action == kFileModified;
}

// An image counts as complete when another name follows it. With a.fit, b.fit and c.fit created in
// turn, b.fit makes a.fit the completed image without a message, because there was none before;
// c.fit completes b.fit and posts, provided the latches are clear.
void CCaptureWatcher::TrackCompletedImage(int action, bool counted) {
    if (!counted) {
        return;
    }
    const bool sameName = SameName(m_lastName, m_currentPath);
    // Made while watched: created, or renamed into place; a name only written to is not.
    const bool made = action == kFileAdded || action == kFileRenamedTo;
    // The capture name and the recurring name are exempt, because a write to them is part of the
    // capture and shows that the program has moved on from the image before.
    if (!m_lastName.empty() && !sameName && m_lastNameMade && !made &&
        !SameName(m_currentPath, m_captureName) &&
        !SameName(m_currentPath, m_recurringRecentName)) {
        // A write to a file that was there before (notes, a log, an old image) neither completes
        // the image made meanwhile, which may still be being written, nor takes its place.
        return;
    }
    if (!m_lastName.empty() && !sameName && !SameName(m_lastName, m_captureName)) {
        const bool wasEmpty = m_completedImage.empty();
        // Updated even while a latch is set. Images that finish during an analysis are not queued;
        // ImageReady reads whatever is newest when it runs.
        m_completedImage = m_lastName;
        if (!wasEmpty && m_analysisLatch.load() == 0 && m_speechLatch.load() == 0 &&
            m_waitLatch.load() == 0) {
            m_analysisLatch.store(1);
            m_speechLatch.store(1);
            m_waitLatch.store(1);
            Post(UM_IMAGE_READY);
        }
    }
    // Writes after the creation keep the mark, so a file created here and then filled still counts
    // as made.
    m_lastNameMade = sameName ? (m_lastNameMade || made) : made;
    m_lastName = m_currentPath;
}

void CCaptureWatcher::TrackOldImages(int action, bool counted) {
    // A kept file the user renamed is theirs now.
    if (action == kFileRenamedFrom) {
        const auto found = std::find_if(
            m_keptFiles.begin(), m_keptFiles.end(),
            [&](const CountedFile& kept) { return SameName(kept.path, m_currentPath); });
        if (found != m_keptFiles.end()) {
            m_keptFiles.erase(found);
        }
        return;
    }
    if (!counted || SameName(m_currentPath, m_captureName) ||
        SameName(m_currentPath, m_recurringRecentName)) {
        return;
    }
    const auto earlier =
        std::find_if(m_keptFiles.begin(), m_keptFiles.end(), [&](const CountedFile& kept) {
            return kept.folder == m_folderHandle && SameName(kept.path, m_currentPath);
        });
    // Made while watched: created, or renamed into place by a capture program that renames.
    if (action != kFileAdded && action != kFileRenamedTo) {
        // Only written to: a kept image written again is the newest again; any other file
        // (notes, a log, an image from before) is not ours.
        if (earlier != m_keptFiles.end() && earlier + 1 != m_keptFiles.end()) {
            // With a, b, c kept and a written again, the order becomes b, c, a, and b is the next
            // to go.
            std::rotate(earlier, earlier + 1, m_keptFiles.end());
        }
        return;
    }
    CountedFile file;
    file.path = m_currentPath;
    file.name = m_currentPath.substr(m_folder.size());
    file.folder = m_folderHandle;
    const ScopedDescriptor folder(m_folderHandle ? m_folderHandle->Open() : -1);
    struct stat info {};
    // A file whose identity cannot be read is not counted, since RemoveCounted could not recognise
    // it later. AT_SYMLINK_NOFOLLOW records a link itself, matching what unlinkat removes.
    if (folder.Get() < 0 ||
        ::fstatat(folder.Get(), file.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISDIR(info.st_mode)) {
        return;
    }
    file.device = static_cast<std::uint64_t>(info.st_dev);
    file.inode = static_cast<std::uint64_t>(info.st_ino);
    // A name made again is one file: its earlier entry goes.
    if (earlier != m_keptFiles.end()) {
        // Erased before the push_back, which may reallocate the list and leave the iterator
        // invalid.
        m_keptFiles.erase(earlier);
    }
    m_keptFiles.push_back(std::move(file));
    if (m_keptFiles.size() > kKeptImageCount) {
        // Copied first, because the erase destroys the front element. At most one entry is added
        // per call, so removing one keeps the list within kKeptImageCount.
        const CountedFile oldest = m_keptFiles.front();
        m_keptFiles.erase(m_keptFiles.begin());
        DeleteOldImage(oldest);
    }
}

void CCaptureWatcher::TrackRecentNames(bool counted) {
    if (!counted) {
        return;
    }
    // Repeated records of one name in a row count once, so the many writes of a single file do not
    // make it look recurring.
    if (!SameName(m_currentPath, m_lastRecentName)) {
        m_recentNames.push_back(m_currentPath);
        m_lastRecentName = m_currentPath;
        if (m_recentNames.size() == 5) {
            // Keeps a sliding window of the last four names.
            m_recentNames.erase(m_recentNames.begin());
        }
    }
    if (m_recentNames.size() == 4) {
        // a, live, b, live gives "live"; a, b, c, d gives an empty name, which also ends an
        // earlier exemption.
        m_recurringRecentName = RecurringName(m_recentNames);
    }
}

void CCaptureWatcher::TrackDetectionNames(bool counted) {
    if (!counted) {
        return;
    }
    // Here m_lastName holds the last name detected, which works because StartDetection turns the
    // completion watch off.
    if (!SameName(m_currentPath, m_lastName)) {
        m_detectionNames.push_back(m_currentPath);
        m_lastName = m_currentPath;
        Post(UM_DETECTION_PROGRESS);
    }
    if (m_detectionNames.size() == 4) {
        // Four names, each different from the one before, end the detection. The capture name
        // stays empty when none of them recurs.
        m_captureName = RecurringName(m_detectionNames);
        // Cleared by the thread itself, so further records go to TrackRecentNames before the owner
        // has handled the completion message.
        m_detecting.store(0);
        m_recentNames.clear();
        m_detectionNames.clear();
        m_lastRecentName.clear();
        Post(UM_DETECTION_COMPLETE);
    }
}

bool CCaptureWatcher::MayDelete(const std::string& path) const {
    // The path must be the current folder plus one plain name. A file counted under another folder
    // therefore fails here and stays on disk, although it has left the list.
    if (m_folder.empty() || path.size() <= m_folder.size() ||
        path.compare(0, m_folder.size(), m_folder) != 0) {
        return false;
    }
    const std::string name = path.substr(m_folder.size());
    if (name == "." || name == ".." ||
        std::any_of(name.begin(), name.end(), [](char c) { return IsSeparator(c); })) {
        return false;
    }
    return !SameName(path, m_captureName) && !SameName(path, m_recurringRecentName) &&
           !IsOwnMarker(path);
}

void CCaptureWatcher::DeleteOldImage(const CountedFile& file) {
    if (!MayDelete(file.path)) {
        return;
    }
    // Only a failure is kept for a later try; a file that is missing, or whose name now belongs to
    // another file, is settled.
    if (RemoveCounted(file) == RemoveOutcome::Failed) {
        m_failedDeletions.push_back(file);
    }
}

// Works from the entry alone, without m_folder or the lock, so the destructor can still use it
// when the watch state has been cleared.
CCaptureWatcher::RemoveOutcome CCaptureWatcher::RemoveCounted(const CountedFile& file) {
    if (!file.folder || file.name.empty() ||
        std::any_of(file.name.begin(), file.name.end(), [](char c) { return IsSeparator(c); })) {
        return RemoveOutcome::Skipped;
    }
    // The folder's path no longer names the folder where the file was counted: it cannot be
    // reached safely now (tried again at shutdown).
    const ScopedDescriptor opened(file.folder->Open());
    const int folder = opened.Get();
    if (folder < 0) {
        return RemoveOutcome::Failed;
    }
    struct stat info {};
    if (::fstatat(folder, file.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? RemoveOutcome::Missing : RemoveOutcome::Failed;
    }
    // Another file has the name now (the user's), or a folder: not ours to delete.
    if (S_ISDIR(info.st_mode) || static_cast<std::uint64_t>(info.st_dev) != file.device ||
        static_cast<std::uint64_t>(info.st_ino) != file.inode) {
        return RemoveOutcome::Skipped;
    }
    // unlinkat without AT_REMOVEDIR never removes a folder, and removes a symbolic link
    // itself, not its target.
    if (::unlinkat(folder, file.name.c_str(), 0) == 0) {
        return RemoveOutcome::Removed;
    }
    return errno == ENOENT ? RemoveOutcome::Missing : RemoveOutcome::Failed;
}

void CCaptureWatcher::RetryFailedDeletions() {
    std::vector<CountedFile> failed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapped out so that the file calls run without the lock; what fails again is not put
        // back.
        failed.swap(m_failedDeletions);
    }
    for (const CountedFile& file : failed) {
        // Each file was checked when it was first deleted; errors are ignored now.
        RemoveCounted(file);
    }
}

// The caller holds m_mutex. An empty result means that the path still names the watched folder or
// that nothing is watched; otherwise the text is meant for the user.
std::string CCaptureWatcher::FolderPathChange(bool watchEnded) const {
    if (m_folder.empty() || !m_folderHandle) {
        return {};
    }
    const std::string folder = WithoutTrailingSeparator(m_folder);
    struct stat named {};
    if (::stat(m_folder.c_str(), &named) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return "The folder " + Quoted(folder) +
                   " was removed, renamed or moved away: nothing has its path now.";
        }
        return "The folder's path " + Quoted(folder) +
               " can no longer be followed: " + std::strerror(errno) + ".";
    }
    if (!S_ISDIR(named.st_mode)) {
        return Quoted(folder) + " no longer names a folder: a file that is no folder has its path.";
    }
    // Once the watch has ended, equal numbers prove nothing: a new folder can be given the inode
    // number of the removed one.
    if (!watchEnded && static_cast<std::uint64_t>(named.st_dev) == m_folderDevice &&
        static_cast<std::uint64_t>(named.st_ino) == m_folderInode) {
        return {};
    }
    struct stat link {};
    // Uses the path without its trailing separator, because with it lstat would follow the link
    // and never report one.
    if (::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        return "The link " + Quoted(folder) +
               " now names another folder: it was changed to point elsewhere, so the folder it "
               "named before is no longer watched.";
    }
    return "The folder " + Quoted(folder) +
           " was replaced: its path now names another folder (the folder or one above it was "
           "moved, renamed, removed or unmounted, and another folder has its path), so the "
           "folder watched before is no longer watched.";
}

void CCaptureWatcher::RefreshLostReason() {
    // Applies only after a failed read. A loss noticed by Classify already has its reason from the
    // path.
    if (!m_threadEnded.load() || !m_readFailed.load()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string change = FolderPathChange(true);
    if (!change.empty()) {
        m_lastError = std::move(change);
    }
}

void CCaptureWatcher::EndAsLost(std::string reason) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastError = std::move(reason);
    }
    // Set after the reason and before the message: FolderLost ignores the message unless the
    // thread is marked as ended, and the reason must be readable by then. m_threadActive stays
    // true until the reap.
    m_threadEnded.store(true);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Post(UM_CAPTURE_FOLDER_LOST);
    }
    FlushPosts();
}

bool CCaptureWatcher::SameName(const std::string& a, const std::string& b) const {
    return NamesEqual(a, b);
}

bool CCaptureWatcher::IsOwnMarker(const std::string& path) const {
    return std::any_of(m_ownMarkers.begin(), m_ownMarkers.end(),
                       [&](const std::string& marker) { return NamesEqual(marker, path); });
}

// The caller holds m_mutex. The message only goes into the queue, so the poster is never called
// under the lock.
void CCaptureWatcher::Post(int message) {
    m_outbox.push_back(message);
}

void CCaptureWatcher::FlushPosts() {
    // Takes the lock itself, so the caller must have released it. The swap lets the messages go
    // out unlocked and in the order they were queued.
    std::vector<int> messages;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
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

bool CCaptureWatcher::PassesNameFilter(const std::string& path) const {
    // For callers without the lock; Classify already holds it and calls the Locked form directly.
    std::lock_guard<std::mutex> lock(m_mutex);
    return PassesNameFilterLocked(path);
}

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
    // A pattern that starts with a dot is looked for in the extension, dot included: ".fit" is
    // found in "M31.FITS". Any other pattern is looked for in the name before the last dot, so
    // "m31" is found there too.
    if (m_namePattern.front() == '.') {
        // A name without a dot leaves an empty part, which an including pattern rejects and an
        // excluding one lets through.
        part = dot == std::string::npos ? std::string() : fileName.substr(dot);
    } else {
        part = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    }
    if (part.size() > kMaxPathPart) {
        part.resize(kMaxPathPart);
    }
    // A match anywhere within the part is enough, and both sides are upper-cased first.
    const bool found = UpperCased(part).find(UpperCased(m_namePattern)) != std::string::npos;
    return m_includePattern ? found : !found;
}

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
    std::vector<std::string> paths;
    for (const CountedFile& file : m_keptFiles) {
        paths.push_back(file.path);
    }
    return paths;
}

std::vector<std::string> CCaptureWatcher::FailedDeletions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> paths;
    for (const CountedFile& file : m_failedDeletions) {
        paths.push_back(file.path);
    }
    return paths;
}

void CCaptureWatcher::ClearFileLists() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keptFiles.clear();
    // Forgotten failures are not tried again at shutdown either.
    m_failedDeletions.clear();
}

void CCaptureWatcher::ClearNameArrays() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recentNames.clear();
    m_detectionNames.clear();
}

void CCaptureWatcher::ClearLastName() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_lastNameMade can stay as it is, because it matters only together with a name in
    // m_lastName.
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

// Returns the earliest entry that occurs again: a, b, b, a gives a. The result is empty when all
// names differ or the list has fewer than two.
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
