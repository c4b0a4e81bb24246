#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexalo {

// What happened to a name in a watched folder.
enum ChangeAction : int {
    kFileAdded = 1,
    kFileRemoved = 2,
    kFileModified = 3,
    kFileRenamedFrom = 4,  // the old name of a rename
    kFileRenamedTo = 5,    // the new name of a rename
};

// Which changes a reader reports.
inline constexpr std::uint32_t kNotifyFileName = 0x01;   // added, removed, renamed
inline constexpr std::uint32_t kNotifySize = 0x08;       // written to
inline constexpr std::uint32_t kNotifyLastWrite = 0x10;  // written to, closed after writing
// The default filter, and the one without last-write changes.
inline constexpr std::uint32_t kDefaultNotifyFilter =
    kNotifyFileName | kNotifySize | kNotifyLastWrite;

// One change of one name, directly in the watched folder (never in a subfolder). The name is
// the file name as the platform gives it (bytes; UTF-8 on Linux), without a folder.
struct ChangeRecord {
    int action = kFileAdded;
    std::string name;
    // Pairs the two halves of one rename (renamed from, renamed to); 0 when unknown.
    std::uint32_t cookie = 0;
};

// Reads the change records of one folder. The watcher thread blocks in Read; any other thread
// may call Wake to end that wait.
class IChangeRecordReader {
public:
    enum class ReadResult {
        Records,  // records is filled (empty after an overflow: those changes are lost)
        Failed,   // the folder can no longer be read (removed, unmounted): stop reading
        Woken,    // Wake was called
    };

    virtual ~IChangeRecordReader() = default;

    // Starts watching the folder with the filter. False, with a text for the user in
    // LastError(), when the folder does not exist, is not a folder or cannot be read.
    virtual bool Open(const std::string& folder, std::uint32_t filter) = 0;
    // The device and inode of the folder whose changes are read, false when none is open. The
    // folder's path may later come to name another folder (a link re-pointed, the folder moved
    // and a new one made); these stay those of the watched folder, which the watch keeps in
    // existence, so no other folder can take them while it is open.
    virtual bool FolderIdentity(std::uint64_t& device, std::uint64_t& inode) const = 0;
    // Blocks until changes arrive, Wake is called, or the folder fails. Records replaces the
    // vector's contents.
    virtual ReadResult Read(std::vector<ChangeRecord>& records) = 0;
    // Ends a wait in Read (or the next Read, when none waits). Safe from any thread.
    virtual void Wake() = 0;
    // Stops watching; Open may be called again.
    virtual void Close() = 0;
    virtual std::string LastError() const = 0;
};

// The reader of this platform (inotify on Linux).
std::unique_ptr<IChangeRecordReader> CreateChangeRecordReader();

}  // namespace vexalo
