/*
 * Runs the inotify reader against real folders in a temporary tree. The order is to open the
 * reader, then change files by system calls, then read: the kernel queues changes from the moment
 * of opening, so a test can make its changes first and collect the records afterwards. Where the
 * number of records is open, a file named end is written last as a marker, and a watchdog thread
 * wakes the reader after the patience so that an absent marker gives a failure and not a hang.
 * Folder identity, loss of the folder, waking, queue overflow and refused folders are covered as
 * well.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>

#include "CaptureTestHost.h"
#include "platform/InotifyChangeReader.h"

namespace vexalo {
namespace {

using test::TempTree;
using test::WriteImageFile;
using ReadResult = IChangeRecordReader::ReadResult;

// Reads records until one names `last`, returning everything before it; a watchdog wakes the
// reader when that never comes.
std::vector<ChangeRecord> ReadUntilName(IChangeRecordReader& reader, const std::string& last,
                                        bool& found) {
    // The promise is a stop signal with a timeout: set_value ends the watchdog's wait early, while
    // ten seconds without it lead to Wake, which makes Read return Woken and leaves found false.
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread watchdog([&] {
        if (finished.wait_for(test::kPatience) == std::future_status::timeout) {
            reader.Wake();
        }
    });
    std::vector<ChangeRecord> seen;
    found = false;
    std::vector<ChangeRecord> batch;
    // A result other than Records ends the loop as well. An empty batch still counts as Records
    // and simply leads to the next read.
    while (!found && reader.Read(batch) == ReadResult::Records) {
        for (const ChangeRecord& record : batch) {
            if (record.name == last) {
                found = true;
                // Records behind the marker in the same batch are dropped, so the caller sees just
                // what came before it.
                break;
            }
            seen.push_back(record);
        }
    }
    // This must come before the join, or the join would sit out the whole patience. The join in
    // turn must come before the return, since the thread uses the local future and the caller's
    // reader.
    done.set_value();
    watchdog.join();
    return seen;
}

// One filter and the full sequence of actions it must give for the same four steps: create, write
// once, rename, remove.
struct FilterCase {
    const char* label;
    std::uint32_t filter;
    std::vector<int> expected;  // actions for a.fits: written, renamed to b.fits, removed
};

class ReaderFilterTest : public ::testing::TestWithParam<FilterCase> {};

// The name check depends on the action: after the rename the file is b.fits, so the second half of
// the rename and the removal carry that name and the earlier records carry a.fits.
TEST_P(ReaderFilterTest, ReportsTheChangesOfTheFilterWithTheirActions) {
    const FilterCase& row = GetParam();
    TempTree tree;
    InotifyChangeReader reader;
    ASSERT_TRUE(reader.Open(tree.CaptureSlash(), row.filter)) << reader.LastError();

    WriteImageFile(tree.InCapture("a.fits"), 1);  // created, one write, closed
    ASSERT_EQ(std::rename(tree.InCapture("a.fits").c_str(), tree.InCapture("b.fits").c_str()), 0);
    ASSERT_EQ(::unlink(tree.InCapture("b.fits").c_str()), 0);
    // Under the filters with names the marker is recognised by its creation; under SizeOnly, which
    // reports no creation, its single write has to do it.
    WriteImageFile(tree.InCapture("end"), 1);  // seen under every filter of the table

    bool found = false;
    const std::vector<ChangeRecord> records = ReadUntilName(reader, "end", found);
    ASSERT_TRUE(found);
    std::vector<int> actions;
    for (const ChangeRecord& record : records) {
        actions.push_back(record.action);
        const bool newName = record.action == kFileRenamedTo || record.action == kFileRemoved;
        EXPECT_EQ(record.name, newName ? "b.fits" : "a.fits");
    }
    // Compares order and count, so an extra or merged record fails just as an absent one does.
    EXPECT_EQ(actions, row.expected);
}

// The single write gives one modified record under a size filter and two under the default filter.
// NamesOnly loses the modified record and keeps the other four, while SizeOnly keeps nothing else.
INSTANTIATE_TEST_SUITE_P(
    Filters, ReaderFilterTest,
    ::testing::Values(FilterCase{"Default",
                                 kDefaultNotifyFilter,
                                 {kFileAdded, kFileModified, kFileModified, kFileRenamedFrom,
                                  kFileRenamedTo, kFileRemoved}},
                      FilterCase{"WithoutLastWrite",
                                 kNotifyFileName | kNotifySize,
                                 {kFileAdded, kFileModified, kFileRenamedFrom, kFileRenamedTo,
                                  kFileRemoved}},
                      FilterCase{"NamesOnly",
                                 kNotifyFileName,
                                 {kFileAdded, kFileRenamedFrom, kFileRenamedTo, kFileRemoved}},
                      FilterCase{"SizeOnly", kNotifySize, {kFileModified}}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(InotifyChangeReader, NamesAreTheBytesOfTheFileNames) {
    TempTree tree;
    InotifyChangeReader reader;
    // Here the folder comes without a final separator, in the filter test with one; Open has to
    // take both forms.
    ASSERT_TRUE(reader.Open(tree.Capture(), kDefaultNotifyFilter));
    // The second name is UTF-8 and must come back byte for byte. The last two differ in one
    // capital, so the test needs a file system that keeps them as two files.
    const std::vector<std::string> names = {"Star One.fits", "\xC3\xA9toile.fits", "Case.fits",
                                            "case.fits"};
    for (const std::string& name : names) {
        WriteImageFile(tree.InCapture(name), 1);
    }
    WriteImageFile(tree.InCapture("end"), 1);
    bool found = false;
    std::vector<std::string> added;
    for (const ChangeRecord& record : ReadUntilName(reader, "end", found)) {
        // The default filter also reports the writes, so counting the creations alone gives each
        // name once, in the order of writing.
        if (record.action == kFileAdded) {
            added.push_back(record.name);
        }
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(added, names);
}

// The two halves of a rename carry one cookie; a file moved in from elsewhere has no old name
// here.
TEST(InotifyChangeReader, PairsTheHalvesOfARename) {
    TempTree tree;
    // The folder lies beside the watched one in the same tree, because rename cannot move a file
    // between file systems. Its file is written before the reader opens.
    std::filesystem::create_directory(tree.Root() + "/elsewhere");
    WriteImageFile(tree.Root() + "/elsewhere/in.fits", 1);
    InotifyChangeReader reader;
    ASSERT_TRUE(reader.Open(tree.Capture(), kNotifyFileName));
    WriteImageFile(tree.InCapture("a.tmp"), 1);
    ASSERT_EQ(std::rename(tree.InCapture("a.tmp").c_str(), tree.InCapture("a.fits").c_str()), 0);
    ASSERT_EQ(std::rename((tree.Root() + "/elsewhere/in.fits").c_str(),
                          tree.InCapture("in.fits").c_str()),
              0);
    WriteImageFile(tree.InCapture("end"), 1);
    bool found = false;
    const std::vector<ChangeRecord> records = ReadUntilName(reader, "end", found);
    ASSERT_TRUE(found);
    // The four are a.tmp added, a.tmp renamed from, a.fits renamed to and in.fits renamed to. The
    // names filter keeps the writes out, so the indexes below are fixed.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1].action, kFileRenamedFrom);
    EXPECT_EQ(records[2].action, kFileRenamedTo);
    // Inotify uses zero for events that belong to no rename, so a zero here would mean that the
    // cookie was lost.
    EXPECT_NE(records[1].cookie, 0u);
    EXPECT_EQ(records[1].cookie, records[2].cookie);
    EXPECT_EQ(records[3].action, kFileRenamedTo);
    EXPECT_EQ(records[3].name, "in.fits");
    // A file moved in still has a cookie of its own, and it must not be taken for the other half
    // of the rename before it.
    EXPECT_NE(records[3].cookie, records[2].cookie);
}

// Opened through a link, the reader watches the folder the link named then: re-pointing the
// link changes neither its records nor its identity.
TEST(InotifyChangeReader, KeepsTheFolderALinkNamedWhenOpened) {
    TempTree tree;
    const std::string n1 = tree.Root() + "/n1";
    const std::string n2 = tree.Root() + "/n2";
    std::filesystem::create_directory(n1);
    std::filesystem::create_directory(n2);
    // The target is relative and resolves against the folder that holds the link, so it names n1
    // in this tree.
    std::filesystem::create_directory_symlink("n1", tree.Root() + "/tonight");
    InotifyChangeReader reader;
    ASSERT_TRUE(reader.Open(tree.Root() + "/tonight/", kDefaultNotifyFilter));
    struct stat watched {};
    ASSERT_EQ(::stat(n1.c_str(), &watched), 0);
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    ASSERT_TRUE(reader.FolderIdentity(device, inode));
    EXPECT_EQ(device, static_cast<std::uint64_t>(watched.st_dev));
    EXPECT_EQ(inode, static_cast<std::uint64_t>(watched.st_ino));

    std::filesystem::remove(tree.Root() + "/tonight");
    std::filesystem::create_directory_symlink("n2", tree.Root() + "/tonight");
    // Written before the marker, so a reader that followed the link to n2 would either report this
    // file first or never see the end written to n1.
    WriteImageFile(n2 + "/other.fits", 1);
    WriteImageFile(n1 + "/end", 1);
    bool found = false;
    EXPECT_TRUE(ReadUntilName(reader, "end", found).empty());
    EXPECT_TRUE(found);
    ASSERT_TRUE(reader.FolderIdentity(device, inode));
    EXPECT_EQ(inode, static_cast<std::uint64_t>(watched.st_ino));
    reader.Close();
    EXPECT_FALSE(reader.FolderIdentity(device, inode));
}

TEST(InotifyChangeReader, FailsWhenTheFolderIsRemoved) {
    TempTree tree;
    InotifyChangeReader reader;
    ASSERT_TRUE(reader.Open(tree.Capture(), kDefaultNotifyFilter));
    WriteImageFile(tree.InCapture("a.fits"), 1);
    // Records of the file and its deletion may still be queued, so the loop below reads through
    // them until the result changes.
    std::filesystem::remove_all(tree.Capture());

    std::promise<void> done;
    auto finished = done.get_future();
    std::thread watchdog([&] {
        if (finished.wait_for(test::kPatience) == std::future_status::timeout) {
            reader.Wake();
        }
    });
    std::vector<ChangeRecord> batch;
    ReadResult result = ReadResult::Records;
    while (result == ReadResult::Records) {
        result = reader.Read(batch);
    }
    done.set_value();
    watchdog.join();
    // A reader that missed the loss would be woken by the watchdog and return Woken, which fails
    // here too.
    EXPECT_EQ(result, ReadResult::Failed);
    EXPECT_FALSE(reader.LastError().empty());
}

TEST(InotifyChangeReader, WakeEndsAWaitingReadAndTheNextOne) {
    TempTree tree;
    InotifyChangeReader reader;
    ASSERT_TRUE(reader.Open(tree.Capture(), kDefaultNotifyFilter));
    std::vector<ChangeRecord> batch;
    // The other thread fills batch, so this thread leaves it alone until get has returned.
    auto waiting = std::async(std::launch::async, [&] { return reader.Read(batch); });
    // Whether the read already waits or not, the wake ends it.
    reader.Wake();
    ASSERT_EQ(waiting.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_EQ(waiting.get(), ReadResult::Woken);

    // This wake comes while nothing reads; it has to be remembered and end the next read at once.
    reader.Wake();
    EXPECT_EQ(reader.Read(batch), ReadResult::Woken);

    // A wake of an earlier watch does not reach the next one.
    reader.Wake();
    reader.Close();
    // If Close and Open kept the pending wake, the last read would return Woken in place of the
    // record for a.fits.
    ASSERT_TRUE(reader.Open(tree.Capture(), kDefaultNotifyFilter));
    WriteImageFile(tree.InCapture("a.fits"), 1);
    EXPECT_EQ(reader.Read(batch), ReadResult::Records);
}

TEST(InotifyChangeReader, AnOverflowGivesAnEmptyBatch) {
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    // The number of writes grows with the limit, so a very large limit is skipped to keep the run
    // short.
    if (!(limitFile >> limit) || limit <= 0 || limit > 200000) {
        GTEST_SKIP() << "no usable inotify queue limit";
    }
    TempTree tree;
    InotifyChangeReader reader;
    ASSERT_TRUE(reader.Open(tree.Capture(), kNotifySize));
    // Alternating names, so that the kernel cannot merge consecutive events.
    const int a = ::open(tree.InCapture("a").c_str(), O_WRONLY | O_CREAT, 0644);
    const int b = ::open(tree.InCapture("b").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Each round makes two events, so a limit of 16384 gives 8292 rounds and 16584 events, 200
    // more than the queue holds. Nothing is read meanwhile, or the queue would drain.
    for (long i = 0; i < limit / 2 + 100; ++i) {
        ASSERT_EQ(::write(a, "x", 1), 1);
        ASSERT_EQ(::write(b, "x", 1), 1);
    }
    ::close(a);
    ::close(b);

    bool emptyBatch = false;
    std::vector<ChangeRecord> batch;
    // The overflow mark stands behind the events that still fitted, so full batches come first. It
    // arrives as a successful read without records, which is how a caller learns that changes were
    // lost.
    for (int reads = 0; reads < 1000 && !emptyBatch; ++reads) {
        ASSERT_EQ(reader.Read(batch), ReadResult::Records);
        emptyBatch = batch.empty();
    }
    EXPECT_TRUE(emptyBatch);
}

struct OpenFailure {
    const char* label;
    // A function and not a path, because the tree exists only once the test runs; it may also
    // create the file it names.
    std::function<std::string(const TempTree&)> makePath;
    // A part of the expected reason, which leaves the rest of the wording free.
    const char* textPart;
};

class ReaderOpenFailureTest : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(ReaderOpenFailureTest, RefusesWithAReason) {
    TempTree tree;
    const std::string path = GetParam().makePath(tree);
    InotifyChangeReader reader;
    EXPECT_FALSE(reader.Open(path, kDefaultNotifyFilter));
    EXPECT_NE(reader.LastError().find(GetParam().textPart), std::string::npos)
        << reader.LastError();
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ReaderOpenFailureTest,
    ::testing::Values(OpenFailure{"Missing",
                                  [](const TempTree& tree) { return tree.Root() + "/missing/"; },
                                  "does not exist"},
                      OpenFailure{"AFile",
                                  [](const TempTree& tree) {
                                      WriteImageFile(tree.Root() + "/file.fits", 1);
                                      return tree.Root() + "/file.fits";
                                  },
                                  "is not a folder"},
                      OpenFailure{"AFileWithSeparator",
                                  [](const TempTree& tree) {
                                      // With the separator the system itself rejects the path, yet
                                      // the reason must be the same as for the plain file name.
                                      WriteImageFile(tree.Root() + "/file.fits", 1);
                                      return tree.Root() + "/file.fits/";
                                  },
                                  "is not a folder"}),
    [](const auto& row) { return std::string(row.param.label); });

// Write and search permission stay and read permission goes, which is what inotify needs to watch
// a folder. It is a plain function because both the parent and the child test pass it on as a
// pointer.
void UnreadableFolderIsRefused(const TempTree& tree) {
    std::filesystem::permissions(
        tree.Capture(), std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec);
    InotifyChangeReader reader;
    EXPECT_FALSE(reader.Open(tree.Capture(), kDefaultNotifyFilter));
    EXPECT_NE(reader.LastError().find("permission"), std::string::npos) << reader.LastError();
}

TEST(InotifyChangeReader, RefusesAFolderWithoutReadPermission) {
    // The text must match the suite and test name below exactly, as it becomes the child's test
    // filter. Otherwise no test runs there and the parent finds no child-passed file.
    test::RunUnprivileged(UnreadableFolderIsRefused,
                          "InotifyChangeReaderChild.DISABLED_UnreadableFolderIsRefused");
}

// The DISABLED_ prefix keeps this out of ordinary runs; the parent enables it by an argument.
// Without the tree variable in the environment it skips.
TEST(InotifyChangeReaderChild, DISABLED_UnreadableFolderIsRefused) {
    test::RunAsChild(UnreadableFolderIsRefused);
}

}  // namespace
}  // namespace vexalo
