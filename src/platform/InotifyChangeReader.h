#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/IChangeRecordReader.h"

namespace vexalo {

// The change records of one folder from Linux inotify. Read waits in poll on the inotify
// descriptor together with an eventfd that Wake signals, so a waiting Read can always be ended
// from another thread, even when no file can be created in the folder.
//
// Mapping: created → added, deleted → removed, written (and closed after writing, with the
// last-write filter) → modified, moved out → renamed from, moved in → renamed to. A queue
// overflow gives an empty batch. The folder itself removed, moved, unmounted or its watch
// dropped → Failed.
//
// The folder is opened as a directory and the watch is placed on that open directory, so the
// records and FolderIdentity() belong to one folder even when the path names another one at
// that moment. The directory is not kept open: an open directory that is removed reports its
// removal only when it is closed.
class InotifyChangeReader : public IChangeRecordReader {
public:
    InotifyChangeReader();
    ~InotifyChangeReader() override;

    InotifyChangeReader(const InotifyChangeReader&) = delete;
    InotifyChangeReader& operator=(const InotifyChangeReader&) = delete;

    bool Open(const std::string& folder, std::uint32_t filter) override;
    ReadResult Read(std::vector<ChangeRecord>& records) override;
    void Wake() override;
    void Close() override;
    bool FolderIdentity(std::uint64_t& device, std::uint64_t& inode) const override;
    std::string LastError() const override;

private:
    void SetError(std::string text);
    // Turns the events in the first `length` bytes of the buffer into records; true when the
    // watch of the folder ended among them.
    bool ParseEvents(std::size_t length, std::vector<ChangeRecord>& records, bool& overflow);

    // The eventfd lives as long as the reader, so Wake never races with Close.
    int m_wakeFd = -1;
    int m_inotifyFd = -1;
    int m_watch = -1;
    std::uint64_t m_folderDevice = 0;
    std::uint64_t m_folderInode = 0;
    std::uint32_t m_filter = 0;
    // The watch ended after records that were handed out first: the next Read fails.
    bool m_failPending = false;
    std::vector<char> m_buffer;

    mutable std::mutex m_errorMutex;
    std::string m_lastError;
};

}  // namespace vexalo
