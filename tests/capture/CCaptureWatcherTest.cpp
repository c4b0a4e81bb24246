#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "CaptureTestHost.h"
#include "capture/CCaptureWatcher.h"

namespace vexalo {
namespace {

using test::Exists;
using test::TempTree;
using test::WaitUntil;
using test::WriteImageFile;

// Names in the capture folder, and nothing else.
std::set<std::string> FolderNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The watcher on a fresh capture folder, posting to a queue that the test reads.
class WatcherTest : public ::testing::Test {
protected:
    bool Start(const std::string& pattern = {}, bool addedOnly = false) {
        return watcher.StartWatching(&poster, tree.Capture(), addedOnly, kDefaultNotifyFilter,
                                     pattern);
    }
    // Completion watch with deletion of old images, as while watching a folder.
    bool StartWatchingImages() {
        if (!Start()) {
            return false;
        }
        watcher.m_deleteOldImages.store(1);
        watcher.m_completionWatch.store(1);
        // Stored last: records are ignored while it is zero, so none is handled with just part of
        // the flags set.
        watcher.m_enabled.store(1);
        return true;
    }
    std::string Path(const std::string& name) const { return tree.CaptureSlash() + name; }
    void Write(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            WriteImageFile(tree.InCapture(name));
        }
    }
    // When the last name written ends the list, the files written before it have been handled as
    // well. The empty check comes first because back() needs an element.
    bool WaitKeptEndsWith(const std::string& name) {
        return WaitUntil([&] {
            const auto kept = watcher.KeptFiles();
            return !kept.empty() && kept.back() == Path(name);
        });
    }
    std::vector<std::string> Paths(const std::vector<std::string>& names) const {
        std::vector<std::string> paths;
        for (const std::string& name : names) {
            paths.push_back(Path(name));
        }
        return paths;
    }
    // The next message of the given kind, skipping others; empty when none came.
    std::optional<CMessageQueue::Message> NextOf(UserMessage kind) {
        const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            // Take removes the message, so a skipped kind is lost to later calls. The 20 ms limit
            // lets the loop check its deadline regularly.
            auto message = poster.queue.Take(std::chrono::milliseconds(20));
            if (message && message->message == kind) {
                return message;
            }
        }
        return std::nullopt;
    }

    // The order matters: members are destroyed in reverse, so the watcher ends its thread while
    // the queue it posts to and the folder it reads still exist.
    TempTree tree;
    test::GatedQueue poster;
    CCaptureWatcher watcher;
};

// A leading ~ makes the pattern exclude instead of include, and a dot at the start of the rest
// makes it look at the extension instead of the name. Thus ~.tmp rejects capture.tmp, while ~tmp
// lets img0001.tmp pass.
struct NameFilterRow {
    const char* pattern;
    const char* path;  // relative: a name in the capture folder
    bool passes;
};

// WatcherTest already derives from testing::Test, so just the parameter interface is added;
// TestWithParam would bring in a second Test base.
class NameFilterTest : public WatcherTest, public ::testing::WithParamInterface<NameFilterRow> {};

// The pattern reaches the watcher through the start, so the filter is asked afterwards. The files
// named in the rows need not exist.
TEST_P(NameFilterTest, PassesAsThePatternSays) {
    const NameFilterRow& row = GetParam();
    ASSERT_TRUE(Start(row.pattern));
    const std::string path = row.path[0] == '/' ? std::string(row.path) : Path(row.path);
    EXPECT_EQ(watcher.PassesNameFilter(path), row.passes) << row.pattern << " / " << path;
}

// Rows are named by index, from Row0, because the patterns contain characters that test names do
// not allow.
INSTANTIATE_TEST_SUITE_P(
    Patterns, NameFilterTest,
    ::testing::Values(
        // No pattern: everything.
        NameFilterRow{"", "TMP_0001.FIT", true}, NameFilterRow{"", "noextension", true},
        // Exclude "tmp": the name without extension, upper-cased, searched for the pattern.
        NameFilterRow{"~tmp", "TMP_0001.FIT", false},
        NameFilterRow{"~tmp", "m31_tmp_1.fits", false}, NameFilterRow{"~tmp", "img0001.fits", true},
        NameFilterRow{"~tmp", "img0001.tmp", true},               // the extension is not examined
        NameFilterRow{"~tmp", "/data/tmp.d/img0001.fits", true},  // nor the folder
        // Include ".fit": the extension with its dot, so ".fits" passes too.
        NameFilterRow{".fit", "img.fits", true}, NameFilterRow{".fit", "IMG.FIT", true},
        NameFilterRow{".fit", "img.fts", false}, NameFilterRow{".fit", "fit.jpg", false},
        NameFilterRow{".fit", "noextension", false},
        NameFilterRow{".fit", "a.b.fit", true},  // the extension starts at the last dot
        // Exclude an extension.
        NameFilterRow{"~.tmp", "capture.tmp", false}, NameFilterRow{"~.tmp", "img.fits", true},
        NameFilterRow{"~.tmp", "noextension", true},
        // Include a part of the name.
        NameFilterRow{"M31", "m31_001.fits", true}, NameFilterRow{"M31", "M3_1.fits", false},
        NameFilterRow{"\xC3\xA9toile", "\xC3\xA9toile 1.fits", true}),
    [](const auto& row) { return "Row" + std::to_string(row.index); });

TEST_F(WatcherTest, FilteredOutFilesAreNeverClassified) {
    struct Row {
        const char* pattern;
        std::vector<std::string> written;
        std::vector<std::string> detected;
    };
    const std::vector<Row> rows = {
        {"~tmp", {"TMP_0001.FIT", "a.fits", "tmp_b.fits", "b.fits"}, {"a.fits", "b.fits"}},
        {".fit", {"a.fits", "b.fts", "c.jpg", "d.FIT"}, {"a.fits", "d.FIT"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        ASSERT_TRUE(Start(row.pattern));
        watcher.ClearNameArrays();
        watcher.m_detecting.store(1);
        watcher.m_enabled.store(1);
        Write(row.written);
        ASSERT_TRUE(WaitUntil([&] { return watcher.DetectionNames() == Paths(row.detected); }));
        EXPECT_EQ(watcher.KeptFiles(), Paths(row.detected));
        watcher.RequestStop(0, UM_REDRAW_VIEW);
        ASSERT_TRUE(NextOf(UM_REDRAW_VIEW));
        // Everything written was classified before the stop: still only the passing names.
        EXPECT_EQ(watcher.DetectionNames(), Paths(row.detected));
        watcher.ClearFileLists();
        // The next row's files are made anew (a file there before is never kept).
        for (const auto& name : FolderNames(tree.Capture())) {
            std::filesystem::remove(tree.InCapture(name));
        }
    }
}

TEST_F(WatcherTest, AddedOnlyCountsNewFilesAndNeverOverwrites) {
    for (const bool addedOnly : {false, true}) {
        SCOPED_TRACE(addedOnly ? "added only" : "added and modified");
        // These exist before the start, so later writes to them are modifications and not
        // additions.
        Write({"x.fit", "y.fit"});
        ASSERT_TRUE(Start({}, addedOnly));
        watcher.ClearFileLists();
        watcher.m_completionWatch.store(1);
        watcher.m_enabled.store(1);
        // A capture program that overwrites two names, then one new file.
        Write({"x.fit", "y.fit", "x.fit", "y.fit", "new1.fits"});
        ASSERT_TRUE(WaitKeptEndsWith("new1.fits"));
        // With modifications counted the order is x, y, x, y, new1, and new1.fits completes
        // y.fits. With additions alone new1.fits is the first counted name and completes nothing.
        EXPECT_EQ(watcher.CompletedImage(), addedOnly ? std::string() : Path("y.fit"));
        Write({"new2.fits"});
        ASSERT_TRUE(WaitKeptEndsWith("new2.fits"));
        EXPECT_EQ(watcher.CompletedImage(), Path("new1.fits"));
        watcher.RequestStop(0, UM_REDRAW_VIEW);
        ASSERT_TRUE(NextOf(UM_REDRAW_VIEW));
        // A new1.fits left over would be merely modified in the next round and not count as added.
        // FolderNames returns a finished set, so the removals do not disturb a directory
        // iteration.
        for (const auto& name : FolderNames(tree.Capture())) {
            std::filesystem::remove(tree.InCapture(name));
        }
    }
}

// Without a detection, the second rename into place from the same temporary name switches rename
// mode on (a single rename may be the user's).
TEST_F(WatcherTest, ARecurringRenameIntoPlaceSwitchesToRenamedNamesOnly) {
    ASSERT_TRUE(Start());
    watcher.m_deleteOldImages.store(0);
    watcher.m_completionWatch.store(1);
    watcher.m_enabled.store(1);
    const auto renameInto = [&](const std::string& name) {
        WriteImageFile(tree.InCapture("capture.tmp"));
        ASSERT_EQ(std::rename(tree.InCapture("capture.tmp").c_str(), tree.InCapture(name).c_str()),
                  0);
    };
    Write({"a.fits"});
    renameInto("a2.fits");  // the temporary name completes a.fits (recorded only)
    renameInto("b.fits");   // the temporary name again: rename mode
    ASSERT_TRUE(WaitUntil([&] { return watcher.m_renameMode.load() == 1; }));
    Write({"c.fits"});  // added and modified: no longer counted
    renameInto("d.fits");
    // b.fits completes at d.fits; c.fits, written directly, never does.
    const auto ready = NextOf(UM_IMAGE_READY);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->wParam, reinterpret_cast<WParam>(&watcher));
    EXPECT_EQ(watcher.CompletedImage(), Path("b.fits"));
    EXPECT_EQ(watcher.m_renameMode.load(), 1);
}

TEST_F(WatcherTest, AStopPostsTheRecordedMessageAndLeavesNoMarker) {
    ASSERT_TRUE(StartWatchingImages());
    watcher.RequestStop(42, UM_REDRAW_VIEW);
    const auto stopped = NextOf(UM_REDRAW_VIEW);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->wParam, 42u);
    // These checks follow the message without further waiting, so the thread must be gone, the
    // state reset and the marker file removed by the time the message can be read.
    EXPECT_FALSE(watcher.ThreadRunning());
    EXPECT_EQ(watcher.Folder(), "");
    EXPECT_EQ(watcher.m_enabled.load(), 0);
    EXPECT_TRUE(FolderNames(tree.Capture()).empty());
    // No thread left: a further stop is answered at once.
    watcher.RequestStop(7, UM_SAVE_SETTINGS);
    const auto again = NextOf(UM_SAVE_SETTINGS);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->wParam, 7u);
}

TEST_F(WatcherTest, ASecondStopReplacesTheFirstAndItsMarkerIsNoImage) {
    ASSERT_TRUE(Start());
    watcher.m_detecting.store(1);
    watcher.m_deleteOldImages.store(1);
    watcher.m_enabled.store(1);
    // Park the thread on the progress message of a.fits, so both stops come before it reads on.
    poster.HoldNext();
    Write({"a.fits"});
    // Without this wait the stops could be requested before the thread reached the post, and the
    // order under test would be left to chance.
    ASSERT_TRUE(poster.WaitHeld());
    watcher.RequestStop(1, UM_SAVE_SETTINGS);
    watcher.RequestStop(2, UM_LOAD_SETTINGS);
    poster.Release();

    // Kept outside the lambda because Take removes messages: what one attempt collects must still
    // be there at the next.
    std::vector<CMessageQueue::Message> posted;
    ASSERT_TRUE(WaitUntil([&] {
        while (auto message = poster.queue.Take(std::chrono::milliseconds(0))) {
            posted.push_back(*message);
        }
        return !posted.empty() && posted.back().message == UM_LOAD_SETTINGS;
    }));
    // Two messages in all, so the UM_SAVE_SETTINGS of the replaced stop was not posted.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].message, UM_DETECTION_PROGRESS);
    EXPECT_EQ(posted[1].wParam, 2u);
    EXPECT_FALSE(watcher.ThreadRunning());
    // The first marker's records were seen while detecting and deleting: neither counted them.
    EXPECT_EQ(watcher.DetectionNames(), Paths({"a.fits"}));
    EXPECT_EQ(watcher.KeptFiles(), Paths({"a.fits"}));
    EXPECT_EQ(FolderNames(tree.Capture()), std::set<std::string>{"a.fits"});
}

TEST_F(WatcherTest, AStopCompletesWhileRecordsAreIgnored) {
    ASSERT_TRUE(Start());
    watcher.m_enabled.store(0);  // as while a message box is open
    // A stop has to get through even with m_enabled at zero, or the thread would run on and the
    // message would not come.
    watcher.RequestStop(3, UM_REDRAW_VIEW);
    ASSERT_TRUE(NextOf(UM_REDRAW_VIEW));
    EXPECT_FALSE(watcher.ThreadRunning());
}

void ReadOnlyFolderStillStops(const TempTree& tree) {
    // Declared before the watcher so that it outlives it: the second start leaves a thread running
    // until the watcher is destroyed.
    CMessageQueue queue;
    CCaptureWatcher watcher;
    ASSERT_TRUE(watcher.StartWatching(&queue, tree.Capture(), false, kDefaultNotifyFilter, ""));
    watcher.m_enabled.store(1);
    // Without write permission no marker file can be created in the folder, so the stop has to
    // work without one.
    std::filesystem::permissions(
        tree.Capture(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    watcher.RequestStop(5, UM_REDRAW_VIEW);
    const auto message = queue.Take(std::chrono::milliseconds(test::kPatience));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->message, UM_REDRAW_VIEW);
    EXPECT_EQ(message->wParam, 5u);
    EXPECT_FALSE(watcher.ThreadRunning());
    // The watcher can start again on the read-only folder, and its destruction ends the thread.
    ASSERT_TRUE(watcher.StartWatching(&queue, tree.Capture(), false, kDefaultNotifyFilter, ""));
}

// Root may write to a read-only folder, so the body needs an unprivileged process. The string
// names the disabled test below, which runs the same function as the child.
TEST(CaptureWatcherStop, AReadOnlyFolderStillStops) {
    test::RunUnprivileged(ReadOnlyFolderStillStops,
                          "CaptureWatcherChild.DISABLED_ReadOnlyFolderStillStops");
}

TEST(CaptureWatcherChild, DISABLED_ReadOnlyFolderStillStops) {
    test::RunAsChild(ReadOnlyFolderStillStops);
}

// Deletion of old images.

TEST_F(WatcherTest, TheSixthImageDeletesTheFirst) {
    ASSERT_TRUE(StartWatchingImages());
    Write({"img1.fits", "img2.fits", "img3.fits", "img4.fits", "img5.fits"});
    ASSERT_TRUE(WaitKeptEndsWith("img5.fits"));
    EXPECT_TRUE(Exists(Path("img1.fits")));
    Write({"img6.fits"});
    ASSERT_TRUE(WaitKeptEndsWith("img6.fits"));
    // Five files are kept. img6.fits makes six, so img1.fits leaves both the front of the list and
    // the disk.
    EXPECT_EQ(watcher.KeptFiles(),
              Paths({"img2.fits", "img3.fits", "img4.fits", "img5.fits", "img6.fits"}));
    EXPECT_EQ(
        FolderNames(tree.Capture()),
        (std::set<std::string>{"img2.fits", "img3.fits", "img4.fits", "img5.fits", "img6.fits"}));
    EXPECT_TRUE(watcher.FailedDeletions().empty());
}

TEST_F(WatcherTest, AFileTheUserRemovedIsSkippedSilently) {
    ASSERT_TRUE(StartWatchingImages());
    Write({"img1.fits", "img2.fits", "img3.fits", "img4.fits", "img5.fits"});
    ASSERT_TRUE(WaitKeptEndsWith("img5.fits"));
    // The file vanishes while still in the kept list. When img6.fits pushes it out there is
    // nothing to delete, and that must not be noted as a failed deletion.
    ASSERT_EQ(::unlink(Path("img1.fits").c_str()), 0);
    Write({"img6.fits"});
    ASSERT_TRUE(WaitKeptEndsWith("img6.fits"));
    EXPECT_EQ(watcher.KeptFiles().front(), Path("img2.fits"));
    EXPECT_TRUE(watcher.FailedDeletions().empty());
    EXPECT_EQ(FolderNames(tree.Capture()).size(), 5u);
}

TEST_F(WatcherTest, ASymbolicLinkIsRemovedAsALink) {
    const std::string target = tree.Root() + "/outside.fits";
    { std::ofstream(target) << "outside the capture folder"; }
    ASSERT_TRUE(StartWatchingImages());
    std::filesystem::create_symlink(target, Path("link.fits"));
    // The link counts as the first image, so img6.fits is the sixth and pushes it out. Its target
    // lies outside the folder and must keep its text.
    Write({"img2.fits", "img3.fits", "img4.fits", "img5.fits", "img6.fits"});
    ASSERT_TRUE(WaitKeptEndsWith("img6.fits"));
    EXPECT_FALSE(Exists(Path("link.fits")));
    std::ifstream kept(target);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "outside the capture folder");
}

TEST_F(WatcherTest, NeverDeletesTheCaptureNameTheRecurringNameOrAFolder) {
    struct Row {
        const char* label;
        const char* captureName;
        std::vector<std::string> written;  // a name ending in "/" is made as a folder
        std::set<std::string> remaining;
    };
    // In the first row the capture name takes no place among the kept files: a to f are six names,
    // so a alone is deleted at f. In the folder row sub and five files make six entries, yet
    // nothing goes.
    const std::vector<Row> rows = {
        {"capture name",
         "~tmp.fit",
         {"~tmp.fit", "a", "~tmp.fit", "b", "~tmp.fit", "c", "~tmp.fit", "d", "~tmp.fit", "e",
          "~tmp.fit", "f"},
         {"~tmp.fit", "b", "c", "d", "e", "f"}},
        // x recurs among the recent names when it leaves the kept files at v; y, no longer
        // recurring, is deleted at u.
        {"recurring name", "", {"x", "y", "x", "z", "x", "w", "v", "u"}, {"x", "z", "w", "v", "u"}},
        {"folder", "", {"sub/", "a", "b", "c", "d", "e"}, {"sub", "a", "b", "c", "d", "e"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ASSERT_TRUE(StartWatchingImages());
        // The watcher is reused for each row, so its lists, recent names and capture name are
        // reset; an empty capture name undoes the one set by the first row.
        watcher.ClearFileLists();
        watcher.ClearNameArrays();
        watcher.ClearLastRecentName();
        watcher.SetCaptureName(*row.captureName != '\0' ? Path(row.captureName) : "");
        for (const std::string& name : row.written) {
            if (name.back() == '/') {
                std::filesystem::create_directory(tree.InCapture(name));
            } else {
                WriteImageFile(tree.InCapture(name));
            }
        }
        ASSERT_TRUE(WaitKeptEndsWith(row.written.back()));
        EXPECT_EQ(FolderNames(tree.Capture()), row.remaining);
        EXPECT_TRUE(watcher.FailedDeletions().empty());
        watcher.RequestStop(0, UM_REDRAW_VIEW);
        ASSERT_TRUE(NextOf(UM_REDRAW_VIEW));
        // Done after the stop, because removing a folder that is still watched would count as
        // losing it.
        std::filesystem::remove_all(tree.Capture());
        std::filesystem::create_directory(tree.Capture());
    }
}

void FailedDeletionIsRetriedAtDestruction(const TempTree& tree) {
    {
        test::GatedQueue queue;
        CCaptureWatcher watcher;
        ASSERT_TRUE(watcher.StartWatching(&queue, tree.Capture(), false, kDefaultNotifyFilter, ""));
        watcher.m_deleteOldImages.store(1);
        watcher.m_completionWatch.store(1);
        watcher.m_enabled.store(1);
        // The thread waits in the report of i2 (at i3) while i4 to i6 are made; then the folder
        // becomes read-only, so that the deletion of i1 at i6 fails.
        queue.HoldNext();
        for (const char* name : {"i1", "i2", "i3"}) {
            WriteImageFile(tree.InCapture(name));
        }
        ASSERT_TRUE(queue.WaitHeld());
        for (const char* name : {"i4", "i5", "i6"}) {
            WriteImageFile(tree.InCapture(name));
        }
        std::filesystem::permissions(tree.Capture(), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec);
        queue.Release();
        ASSERT_TRUE(WaitUntil([&] { return !watcher.FailedDeletions().empty(); }));
        EXPECT_EQ(watcher.FailedDeletions(), std::vector<std::string>{tree.InCapture("i1")});
        EXPECT_TRUE(Exists(tree.InCapture("i1")));
        std::filesystem::permissions(tree.Capture(), std::filesystem::perms::owner_all);
    }
    EXPECT_FALSE(Exists(tree.InCapture("i1")));
    EXPECT_TRUE(Exists(tree.InCapture("i2")));
}

TEST(CaptureWatcherDeletion, AFailedDeletionIsRetriedAtDestruction) {
    test::RunUnprivileged(FailedDeletionIsRetriedAtDestruction,
                          "CaptureWatcherChild.DISABLED_FailedDeletionIsRetriedAtDestruction");
}

TEST(CaptureWatcherChild, DISABLED_FailedDeletionIsRetriedAtDestruction) {
    test::RunAsChild(FailedDeletionIsRetriedAtDestruction);
}

TEST_F(WatcherTest, ABurstOfFilesWithAnyNamesDeletesOnlyCountedFiles) {
    WriteImageFile(tree.InCapture("keep me.fits"));
    std::filesystem::create_directory(tree.InCapture("keep dir"));
    ASSERT_TRUE(StartWatchingImages());
    std::filesystem::create_directory(tree.InCapture("new dir"));
    // With the five names that follow, 505 files are counted and the newest five stay, so all 500
    // of these are deleted.
    for (int i = 1; i <= 500; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "burst %04d.fits", i);
        WriteImageFile(tree.InCapture(name), 1);
    }
    // On Linux the two names differing only in case are two files.
    const std::vector<std::string> last = {"Star One.fits", "\xC3\xA9toile.fits", "Case.fits",
                                           "case.fits", "zz last.fits"};
    Write(last);
    ASSERT_TRUE(WaitKeptEndsWith("zz last.fits"));
    EXPECT_EQ(watcher.KeptFiles(), Paths(last));
    std::set<std::string> expected(last.begin(), last.end());
    // The file and folder from before the start, and the folder made during the watch, must
    // survive the 500 deletions.
    expected.insert({"keep me.fits", "keep dir", "new dir"});
    EXPECT_EQ(FolderNames(tree.Capture()), expected);
    EXPECT_TRUE(watcher.FailedDeletions().empty());
    watcher.RequestStop(0, UM_REDRAW_VIEW);
    EXPECT_TRUE(NextOf(UM_REDRAW_VIEW));
}

TEST(CaptureWatcher, TheRecurrenceRule) {
    using Names = std::vector<std::string>;
    // The repeat may stand at places 1 and 3, 2 and 4, or 1 and 4 of the four names; without one
    // the result is empty.
    EXPECT_EQ(CCaptureWatcher::RecurringName(Names{"A", "B", "A", "C"}), "A");
    EXPECT_EQ(CCaptureWatcher::RecurringName(Names{"A", "B", "C", "B"}), "B");
    EXPECT_EQ(CCaptureWatcher::RecurringName(Names{"A", "B", "C", "A"}), "A");
    EXPECT_EQ(CCaptureWatcher::RecurringName(Names{"A", "B", "C", "D"}), "");
    // Names compare as the file system does: on Linux case makes another name.
    EXPECT_EQ(CCaptureWatcher::RecurringName(Names{"a", "B", "A", "C"}), "");
}

}  // namespace
}  // namespace vexalo
