/*
 * Watches one folder through inotify and turns the kernel's event bytes into change records. Open
 * takes the folder's identity, creates the inotify descriptor and places the watch; Read then
 * loops over poll, read and ParseEvents until it has something to report. Wake reaches a waiting
 * Read through a separate eventfd, which Close leaves open. Open, Read and Close share the
 * descriptors, the buffer and the pending-failure flag without a lock, so they must not overlap;
 * only the error text has a mutex.
 */
#include "platform/InotifyChangeReader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vexalo {

namespace {

// As large as the record buffer of the directory read this reader stands in for.
constexpr std::size_t kEventBufferBytes = 65536;

std::string Quoted(const std::string& folder) {
    return "\"" + folder + "\"";
}

// Serves the failures of open, fstat and both inotify calls in Open. ENOSPC comes from
// inotify_add_watch here and means no watch is left, not a full disk.
std::string OpenErrorText(const std::string& folder, int error) {
    switch (error) {
        case ENOENT:
            return "The folder " + Quoted(folder) + " does not exist.";
        case ENOTDIR:
            return Quoted(folder) + " is not a folder.";
        case EACCES:
        case EPERM:
            return "There is no permission to read the folder " + Quoted(folder) + ".";
        case ENOSPC:
            return "The folder " + Quoted(folder) +
                   " cannot be watched: the system's limit of watched folders is reached "
                   "(fs.inotify.max_user_watches).";
        case EMFILE:
            return "The folder " + Quoted(folder) +
                   " cannot be watched: too many folder watchers are open "
                   "(fs.inotify.max_user_instances).";
        default:
            return "The folder " + Quoted(folder) + " cannot be watched: " + std::strerror(error) +
                   ".";
    }
}

// The default filter 0x19 (0x01, 0x08 and 0x10) switches on all three groups below. IN_EXCL_UNLINK
// ends events for a file that is deleted while a program still has it open.
std::uint32_t InotifyMask(std::uint32_t filter) {
    // The folder's own end is always watched; IN_ONLYDIR refuses anything but a folder.
    std::uint32_t mask = IN_ONLYDIR | IN_EXCL_UNLINK | IN_DELETE_SELF | IN_MOVE_SELF;
    if ((filter & kNotifyFileName) != 0) {
        mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    }
    // Inotify has one event for a write, whether or not the size changed, so either filter bit
    // asks for it.
    if ((filter & (kNotifySize | kNotifyLastWrite)) != 0) {
        mask |= IN_MODIFY;
    }
    if ((filter & kNotifyLastWrite) != 0) {
        mask |= IN_CLOSE_WRITE;
    }
    return mask;
}

}  // namespace

// The loops that empty the eventfd rely on EFD_NONBLOCK to end. If eventfd fails, m_wakeFd is -1:
// Open then refuses and Wake does nothing.
InotifyChangeReader::InotifyChangeReader()
    : m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_buffer(kEventBufferBytes) {}

// The eventfd goes away here, so no other thread may still be calling Wake.
InotifyChangeReader::~InotifyChangeReader() {
    Close();
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

bool InotifyChangeReader::Open(const std::string& folder, std::uint32_t filter) {
    // Releases the descriptor of an earlier watch, so a reader can be reopened without closing it
    // first.
    Close();
    SetError({});
    if (m_wakeFd < 0) {
        SetError("The folder " + Quoted(folder) + " cannot be watched: no wake-up event.");
        return false;
    }
    // A wake meant for an earlier watch must not end the first read of this one.
    std::uint64_t stale = 0;
    // The first read takes the whole counter and resets it to 0; the next fails with EAGAIN and
    // ends the loop.
    while (::read(m_wakeFd, &stale, sizeof stale) > 0) {
    }

    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        // Kept at once, because the stat below may overwrite errno.
        const int error = errno;
        struct stat info {};
        // A path that names something other than a folder says so rather than "not found".
        SetError(OpenErrorText(folder, error == ENOTDIR || (::stat(folder.c_str(), &info) == 0 &&
                                                            !S_ISDIR(info.st_mode))
                                           ? ENOTDIR
                                           : error));
        return false;
    }
    struct stat opened {};
    if (::fstat(folderFd, &opened) != 0) {
        const int error = errno;
        ::close(folderFd);
        SetError(OpenErrorText(folder, error));
        return false;
    }
    // Non-blocking, so that the read after poll cannot hang where Wake would not reach it.
    m_inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotifyFd < 0) {
        const int error = errno;
        ::close(folderFd);
        SetError(OpenErrorText(folder, error));
        return false;
    }
    // The watch goes on the directory just opened, through its descriptor's name in /proc, so
    // the path cannot name another folder in between. Without /proc the path is watched and
    // must still name the opened folder.
    const std::string openedPath = "/proc/self/fd/" + std::to_string(folderFd);
    // The /proc name is a symbolic link that must be followed to the folder; adding IN_DONT_FOLLOW
    // to the mask would break this.
    m_watch = inotify_add_watch(m_inotifyFd, openedPath.c_str(), InotifyMask(filter));
    if (m_watch < 0 && errno == ENOENT) {
        m_watch = inotify_add_watch(m_inotifyFd, folder.c_str(), InotifyMask(filter));
        struct stat named {};
        // Both numbers are compared, since an inode number is unique only within its device.
        if (m_watch >= 0 && (::stat(folder.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
                             named.st_ino != opened.st_ino)) {
            ::close(folderFd);
            Close();
            SetError("The folder " + Quoted(folder) + " changed while it was being opened.");
            return false;
        }
    }
    // Saved before close can change errno. The watch belongs to the inode, so it outlasts this
    // descriptor.
    const int watchError = errno;
    ::close(folderFd);
    if (m_watch < 0) {
        Close();
        SetError(OpenErrorText(folder, watchError));
        return false;
    }
    m_folderDevice = static_cast<std::uint64_t>(opened.st_dev);
    m_folderInode = static_cast<std::uint64_t>(opened.st_ino);
    m_filter = filter;
    m_failPending = false;
    return true;
}

IChangeRecordReader::ReadResult InotifyChangeReader::Read(std::vector<ChangeRecord>& records) {
    records.clear();
    if (m_failPending || m_inotifyFd < 0) {
        // The flag is used up here, so a caller must stop at Failed: another Read would go back to
        // waiting in poll.
        m_failPending = false;
        SetError("The folder can no longer be read.");
        return ReadResult::Failed;
    }
    for (;;) {
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_inotifyFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            SetError(std::string("Waiting for folder changes failed: ") + std::strerror(errno));
            return ReadResult::Failed;
        }
        // A wake comes first: a stop must not wait behind a steady stream of changes.
        if ((fds[0].revents & POLLIN) != 0) {
            // Wakes add up in the counter, so three calls before this point give a single Woken.
            std::uint64_t count = 0;
            while (::read(m_wakeFd, &count, sizeof count) > 0) {
            }
            return ReadResult::Woken;
        }
        // Without this test, an error reported without POLLIN would make the loop spin at the
        // check below.
        if ((fds[1].revents & (POLLERR | POLLNVAL)) != 0) {
            SetError("The folder can no longer be read.");
            return ReadResult::Failed;
        }
        if ((fds[1].revents & POLLIN) == 0) {
            continue;
        }
        // The kernel delivers whole events only, as many as fit in the buffer.
        const ssize_t got = ::read(m_inotifyFd, m_buffer.data(), m_buffer.size());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            SetError(std::string("Reading folder changes failed: ") + std::strerror(errno));
            return ReadResult::Failed;
        }
        bool overflow = false;
        const bool ended = ParseEvents(static_cast<std::size_t>(got), records, overflow);
        if (overflow) {
            // Changes were lost: like an overflowed record buffer, the batch carries none.
            records.clear();
            // Clearing the records must not hide the end of the watch, so the next Read reports
            // it.
            m_failPending = ended;
            return ReadResult::Records;
        }
        if (ended) {
            if (records.empty()) {
                SetError("The folder can no longer be read.");
                return ReadResult::Failed;
            }
            // The records before the end are handed out; the next read fails.
            m_failPending = true;
            return ReadResult::Records;
        }
        // A batch without usable events goes back to waiting, because an empty Records result
        // means an overflow to the caller.
        if (!records.empty()) {
            return ReadResult::Records;
        }
    }
}

bool InotifyChangeReader::ParseEvents(std::size_t length, std::vector<ChangeRecord>& records,
                                      bool& overflow) {
    bool ended = false;
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= length) {
        inotify_event event{};
        // Copied out, as the char buffer does not promise the alignment of an inotify_event at
        // every offset.
        std::memcpy(&event, m_buffer.data() + offset, sizeof event);
        const char* nameBytes = m_buffer.data() + offset + sizeof(inotify_event);
        // The length covers the name with its zero padding: a 16-byte header with a 16-byte name
        // field moves the offset by 32.
        offset += sizeof(inotify_event) + event.len;
        if (offset > length) {
            break;
        }
        const std::uint32_t mask = event.mask;
        if ((mask & IN_Q_OVERFLOW) != 0) {
            overflow = true;
            continue;
        }
        if ((mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
            // Parsing goes on after the end, so that an overflow later in the batch is still
            // noticed; further names are skipped.
            ended = true;
            continue;
        }
        // An event without a name concerns the folder itself, not an entry in it.
        if (ended || event.len == 0) {
            continue;
        }
        std::string name(nameBytes, ::strnlen(nameBytes, event.len));
        if (name.empty()) {
            continue;
        }
        int action = 0;
        // IN_ISDIR is not looked at, so a subfolder created or renamed here gives a record like a
        // file. With the default filter, one write followed by a close gives two kFileModified
        // records.
        if ((mask & IN_CREATE) != 0) {
            action = kFileAdded;
        } else if ((mask & IN_DELETE) != 0) {
            action = kFileRemoved;
        } else if ((mask & IN_MODIFY) != 0) {
            action = kFileModified;
        } else if ((mask & IN_CLOSE_WRITE) != 0 && (m_filter & kNotifyLastWrite) != 0) {
            action = kFileModified;
        } else if ((mask & IN_MOVED_FROM) != 0) {
            action = kFileRenamedFrom;
        } else if ((mask & IN_MOVED_TO) != 0) {
            action = kFileRenamedTo;
        } else {
            continue;
        }
        // Inotify sets the cookie for renames only. A file moved to another folder leaves a
        // renamed-from record without a partner.
        records.push_back({action, std::move(name), event.cookie});
    }
    return ended;
}

void InotifyChangeReader::Wake() {
    if (m_wakeFd < 0) {
        return;
    }
    const std::uint64_t one = 1;
    // The only failure of a non-blocking eventfd write is a full counter: a wake is then
    // pending anyway.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

// Closing the inotify descriptor also removes its watch and discards unread events.
void InotifyChangeReader::Close() {
    if (m_inotifyFd >= 0) {
        ::close(m_inotifyFd);
    }
    m_inotifyFd = -1;
    m_watch = -1;
    m_folderDevice = 0;
    m_folderInode = 0;
    m_failPending = false;
}

// Leaves both outputs untouched when it returns false. A Failed read does not close the watch, so
// the identity stays available until Close.
bool InotifyChangeReader::FolderIdentity(std::uint64_t& device, std::uint64_t& inode) const {
    if (m_inotifyFd < 0) {
        return false;
    }
    device = m_folderDevice;
    inode = m_folderInode;
    return true;
}

// Returns a copy made under the lock, so another thread may ask while Read is setting a text.
std::string InotifyChangeReader::LastError() const {
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return m_lastError;
}

void InotifyChangeReader::SetError(std::string text) {
    std::lock_guard<std::mutex> lock(m_errorMutex);
    m_lastError = std::move(text);
}

std::unique_ptr<IChangeRecordReader> CreateChangeRecordReader() {
    return std::make_unique<InotifyChangeReader>();
}

}  // namespace vexalo
