/*
 * Runs a capture writer through three images in each capture style and compares what an outside
 * watcher of the folder would notice. An inotify watch starts before the writer exists, the kernel
 * queues the records while the images are written, and they are read back as text only afterwards.
 * Each case then checks three things: the names the writer returned, the exact order of file
 * events, and the names and sizes of the files left behind.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TestImageWriters.h"
#include "simulator/CaptureWriter.h"

namespace vexalo::sim {
namespace {

// Watches a folder with inotify for the records a capture watcher reads: creation, modification,
// close after writing, the two halves of a rename and removal.
class FolderEvents {
public:
    explicit FolderEvents(const std::filesystem::path& folder) {
        // Non-blocking, so that a read with nothing queued returns at once; the waiting is left to
        // the poll in Take.
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(inotify_add_watch(m_fd, folder.c_str(),
                                    IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_DELETE),
                  0);
    }
    ~FolderEvents() { close(m_fd); }
    // The object owns its descriptor, and a copy would close it a second time.
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    // Every record so far as "KIND name"; a run of identical records (one write in several
    // pieces, or a truncation followed by the write) counts once.
    std::vector<std::string> Take() {
        std::vector<std::string> events;
        // The records are read in place through a cast, so the buffer needs their alignment.
        alignas(inotify_event) char buffer[65536];
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            // The queue counts as drained once 100 ms pass without a new record, so each call
            // lasts at least that long unless poll or read fails.
            if (poll(&p, 1, 100) <= 0) {
                break;
            }
            const ssize_t n = read(m_fd, buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            // Records vary in length: a fixed header, then `len` bytes of name including its null
            // padding. On Linux "img0001.fits" is padded to 16 bytes after a 16-byte header, so
            // the next record starts 32 bytes on.
            for (ssize_t i = 0; i < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + i);
                // A record with none of the watched bits, such as a queue overflow, stays "?" and
                // makes the comparison with the expected list fail.
                std::string kind = "?";
                if (e->mask & IN_CREATE) {
                    kind = "CREATE";
                } else if (e->mask & IN_MODIFY) {
                    kind = "MODIFY";
                } else if (e->mask & IN_CLOSE_WRITE) {
                    kind = "CLOSE";
                } else if (e->mask & IN_MOVED_FROM) {
                    kind = "MOVED_FROM";
                } else if (e->mask & IN_MOVED_TO) {
                    kind = "MOVED_TO";
                } else if (e->mask & IN_DELETE) {
                    kind = "DELETE";
                }
                // With `len` 0 there is no name, and reading one would run into the next record.
                std::string event = kind + " " + (e->len > 0 ? std::string(e->name) : "");
                // Only neighbours are merged: MODIFY, MODIFY, CLOSE becomes MODIFY, CLOSE, while
                // the same record after a different one is kept, as repeated rewrites of one name
                // need.
                if (events.empty() || events.back() != event) {
                    events.push_back(event);
                }
                i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return events;
    }

private:
    int m_fd = -1;
};

std::vector<std::string> Written(const std::string& name) {
    return {"CREATE " + name, "MODIFY " + name, "CLOSE " + name};
}
// A file that already exists is opened again in place, so no CREATE comes first.
std::vector<std::string> Rewritten(const std::string& name) {
    return {"MODIFY " + name, "CLOSE " + name};
}
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

struct StyleCase {
    const char* name;
    CaptureStyle style;
    OutputFormat format;
    std::vector<std::string> completed;  // the paths Write answers, by name
    std::vector<std::string> events;     // for three images
    // In sorted order, because the test sorts the names it finds; '~' comes after the letters, so
    // "focus.fit" precedes "~tmp.fit".
    std::vector<std::string> filesLeft;
};

class CaptureStyleTest : public ::testing::TestWithParam<StyleCase> {};

TEST_P(CaptureStyleTest, WritesExactlyTheFileEventsOfTheStyle) {
    const StyleCase& c = GetParam();
    vexalo::testing::TemporaryFolder folder;
    // Must come before the writes, since inotify reports nothing that happened before the watch
    // was added.
    FolderEvents watch(folder.path());
    CCaptureWriter writer(folder.path(), c.style, c.format);
    // Must not be empty: creating a file without writing any data gives no MODIFY record.
    const std::vector<std::uint8_t> bytes(5000, 42);
    std::vector<std::string> completed;
    for (int i = 0; i < 3; ++i) {
        completed.push_back(writer.Write(bytes).filename().string());
    }
    EXPECT_EQ(completed, c.completed);
    EXPECT_EQ(watch.Take(), c.events);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        left.push_back(entry.path().filename().string());
        EXPECT_EQ(std::filesystem::file_size(entry.path()), bytes.size());
    }
    // Directory iteration has no specified order.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.filesLeft);
}

// The expected lists follow from which names already exist. Overwrite creates its file once and
// then rewrites it, 3 + 2 + 2 = 7 records; Rename creates a new .tmp each time and moves it, 3 + 2
// = 5 records per image.
INSTANTIATE_TEST_SUITE_P(
    Styles, CaptureStyleTest,
    ::testing::Values(
        StyleCase{"Sequence",
                  CaptureStyle::Sequence,
                  OutputFormat::Fits16,
                  {"img0001.fits", "img0002.fits", "img0003.fits"},
                  Join({Written("img0001.fits"), Written("img0002.fits"), Written("img0003.fits")}),
                  {"img0001.fits", "img0002.fits", "img0003.fits"}},
        StyleCase{"Rename",
                  CaptureStyle::Rename,
                  OutputFormat::Jpeg,
                  {"img0001.jpg", "img0002.jpg", "img0003.jpg"},
                  Join({Written("img0001.tmp"),
                        {"MOVED_FROM img0001.tmp", "MOVED_TO img0001.jpg"},
                        Written("img0002.tmp"),
                        {"MOVED_FROM img0002.tmp", "MOVED_TO img0002.jpg"},
                        Written("img0003.tmp"),
                        {"MOVED_FROM img0003.tmp", "MOVED_TO img0003.jpg"}}),
                  {"img0001.jpg", "img0002.jpg", "img0003.jpg"}},
        // The working name, then the shown name, for every image: a watcher sees ~tmp.fit,
        // focus.fit, ~tmp.fit, focus.fit, ... and takes ~tmp.fit for the capture name.
        StyleCase{"Alternate",
                  CaptureStyle::Alternate,
                  OutputFormat::FitsFloat,
                  {"focus.fit", "focus.fit", "focus.fit"},
                  Join({Written("~tmp.fit"), Written("focus.fit"), Rewritten("~tmp.fit"),
                        Rewritten("focus.fit"), Rewritten("~tmp.fit"), Rewritten("focus.fit")}),
                  {"focus.fit", "~tmp.fit"}},
        StyleCase{"Overwrite",
                  CaptureStyle::Overwrite,
                  OutputFormat::Tiff,
                  {"image.tif", "image.tif", "image.tif"},
                  Join({Written("image.tif"), Rewritten("image.tif"), Rewritten("image.tif")}),
                  {"image.tif"}}),
    [](const ::testing::TestParamInfo<StyleCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vexalo::sim
