#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "CaptureTestHost.h"
#include "capture/CCaptureController.h"

// A watch with deletion on while the folder, its path or its files change under it: which files
// are left on disk in every folder, and which images were analysed.

namespace vexalo {
namespace {

using test::CaptureRig;
using test::TempTree;
using test::WriteImageFile;
namespace fs = std::filesystem;

constexpr int kLastImage = 16;

std::string Img(int image) {
    char name[32];
    std::snprintf(name, sizeof name, "img%04d.fits", image);
    return name;
}

std::set<std::string> Imgs(int first, int last, std::set<std::string> more = {}) {
    for (int image = first; image <= last; ++image) {
        more.insert(Img(image));
    }
    return more;
}

std::set<std::string> FolderNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

void Append(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::app) << text;
}

void RenameIntoPlace(const std::string& folder, const std::string& name) {
    WriteImageFile(folder + "/capture.tmp");
    ASSERT_EQ(std::rename((folder + "/capture.tmp").c_str(), (folder + "/" + name).c_str()), 0);
}

struct FolderChangeRow {
    const char* label;
    // The folders of the tree (relative to its root), made first; the watched path; the
    // folder the capture program writes into.
    std::vector<std::string> folders;
    const char* watched;
    const char* written;
    void (*prepare)(const TempTree& tree);
    bool renameStyle;
    const char* namePattern;
    int detectionImages;
    // After each image: what else the capture program or the user writes.
    void (*afterImage)(const TempTree& tree, int image);
    // How many images later an image is taken as complete: 1 at the next image, 0 at what is
    // written after it.
    int lag;
    // After image `changeAfter` has been written and classified: the change.
    int changeAfter;
    void (*change)(const TempTree& tree);
    // The watch ends at the image after the change, and the reason says this; the capture
    // program then writes into this folder (it goes on in the folder it had, wherever that is
    // now).
    const char* lostSays;
    const char* writtenAfterChange;
    std::map<std::string, std::set<std::string>> remaining;
    std::pair<int, int> analysed;  // the images analysed, first to last
    int renameMode;
};

void NoPreparation(const TempTree&) {}
void NothingAfter(const TempTree&, int) {}
void NoChange(const TempTree&) {}

void FillWithImages(const std::string& folder) {
    for (int image = 1; image <= kLastImage; ++image) {
        std::ofstream(folder + "/" + Img(image)) << "another night's image";
    }
}

const FolderChangeRow kRows[] = {
    {"NewNameForEachImage",
     {"capture"},
     "capture",
     "capture",
     NoPreparation,
     false,
     "",
     4,
     NothingAfter,
     1,
     0,
     NoChange,
     nullptr,
     nullptr,
     {{"capture", Imgs(1, 4, Imgs(12, 16))}},
     {6, 15},
     0},
    // The link is re-pointed to another night's folder whose images have the same names: none
    // of them is analysed or deleted, and the watch ends saying so.
    {"LinkRepointed",
     {"n1", "n2"},
     "tonight",
     "n1",
     [](const TempTree& tree) {
         FillWithImages(tree.Root() + "/n2");
         fs::create_directory_symlink("n1", tree.Root() + "/tonight");
     },
     false,
     "",
     4,
     NothingAfter,
     1,
     11,
     [](const TempTree& tree) {
         fs::remove(tree.Root() + "/tonight");
         fs::create_directory_symlink("n2", tree.Root() + "/tonight");
     },
     "now names another folder",
     "n1",
     {{"n1", Imgs(1, 4, Imgs(7, 12))}, {"n2", Imgs(1, 16)}},
     {6, 10},
     0},
    // The folder above is renamed and a new folder made at the old path; the capture program
    // goes on in the folder it had.
    {"ParentRenamedAndNewFolderMade",
     {"night", "night/capture"},
     "night/capture",
     "night/capture",
     NoPreparation,
     false,
     "",
     4,
     NothingAfter,
     1,
     11,
     [](const TempTree& tree) {
         fs::rename(tree.Root() + "/night", tree.Root() + "/night-old");
         fs::create_directories(tree.Root() + "/night/capture");
         FillWithImages(tree.Root() + "/night/capture");
     },
     "was replaced",
     "night-old/capture",
     {{"night-old/capture", Imgs(1, 4, Imgs(7, 12))}, {"night/capture", Imgs(1, 16)}},
     {6, 10},
     0},
    {"NotesEditedOnce",
     {"capture"},
     "capture",
     "capture",
     [](const TempTree& tree) { std::ofstream(tree.InCapture("notes.txt")) << "seeing 3/5\n"; },
     false,
     "",
     4,
     [](const TempTree& tree, int image) {
         if (image == 8) {
             Append(tree.InCapture("notes.txt"), "focus at 8\n");
         }
     },
     1,
     0,
     NoChange,
     nullptr,
     nullptr,
     {{"capture", Imgs(1, 4, Imgs(12, 16, {"notes.txt"}))}},
     {6, 15},
     0},
    // The notes recur between the images: the detection takes them for the capture name, and
    // each image is complete once the notes are written after it.
    {"NotesAfterEveryImage",
     {"capture"},
     "capture",
     "capture",
     [](const TempTree& tree) { std::ofstream(tree.InCapture("notes.txt")) << "log\n"; },
     false,
     "",
     2,
     [](const TempTree& tree, int image) {
         Append(tree.InCapture("notes.txt"), "image " + std::to_string(image) + "\n");
     },
     0,
     0,
     NoChange,
     nullptr,
     nullptr,
     {{"capture", Imgs(1, 2, Imgs(12, 16, {"notes.txt"}))}},
     {4, 16},
     0},
    // A sidecar per image, left out by the name filter for the image files.
    {"SidecarPerImageWithAnImageFilter",
     {"capture"},
     "capture",
     "capture",
     NoPreparation,
     false,
     ".fits",
     4,
     [](const TempTree& tree, int image) {
         std::ofstream(tree.InCapture("img" + std::to_string(image) + ".json")) << "{}";
     },
     1,
     0,
     NoChange,
     nullptr,
     nullptr,
     {{"capture", Imgs(1, 4,
                       Imgs(12, 16,
                            [] {
                                std::set<std::string> sidecars;
                                for (int image = 1; image <= kLastImage; ++image) {
                                    sidecars.insert("img" + std::to_string(image) + ".json");
                                }
                                return sidecars;
                            }()))}},
     {6, 15},
     0},
    // The user keeps a frame under another name: it stays, and the images go on being
    // analysed.
    {"UserRenamesAnImage",
     {"capture"},
     "capture",
     "capture",
     NoPreparation,
     false,
     "",
     4,
     NothingAfter,
     1,
     13,
     [](const TempTree& tree) {
         fs::rename(tree.InCapture(Img(9)), tree.InCapture("best_focus_keep.fits"));
     },
     nullptr,
     nullptr,
     {{"capture", Imgs(1, 4, Imgs(12, 16, {"best_focus_keep.fits"}))}},
     {6, 15},
     0},
    {"UserRenamesAnImageOfARenamingProgram",
     {"capture"},
     "capture",
     "capture",
     NoPreparation,
     true,
     "",
     4,
     NothingAfter,
     1,
     13,
     [](const TempTree& tree) {
         fs::rename(tree.InCapture(Img(9)), tree.InCapture("best_focus_keep.fits"));
     },
     nullptr,
     nullptr,
     {{"capture", Imgs(1, 4, Imgs(12, 16, {"best_focus_keep.fits"}))}},
     {6, 15},
     1},
    {"FileMovedIn",
     {"capture", "elsewhere"},
     "capture",
     "capture",
     [](const TempTree& tree) { WriteImageFile(tree.Root() + "/elsewhere/old_frame.fits"); },
     false,
     "",
     4,
     NothingAfter,
     1,
     10,
     [](const TempTree& tree) {
         fs::rename(tree.Root() + "/elsewhere/old_frame.fits", tree.InCapture("old_frame.fits"));
     },
     nullptr,
     nullptr,
     {{"capture", Imgs(1, 4, Imgs(12, 16, {"old_frame.fits"}))}, {"elsewhere", {}}},
     {6, 15},
     0},
    {"FileMovedInToARenamingProgram",
     {"capture", "elsewhere"},
     "capture",
     "capture",
     [](const TempTree& tree) { WriteImageFile(tree.Root() + "/elsewhere/old_frame.fits"); },
     true,
     "",
     4,
     NothingAfter,
     1,
     10,
     [](const TempTree& tree) {
         fs::rename(tree.Root() + "/elsewhere/old_frame.fits", tree.InCapture("old_frame.fits"));
     },
     nullptr,
     nullptr,
     {{"capture", Imgs(1, 4, Imgs(12, 16, {"old_frame.fits"}))}, {"elsewhere", {}}},
     {6, 15},
     1},
};

void PrintTo(const FolderChangeRow& row, std::ostream* out) {
    *out << row.label;
}

class FolderChangeTest : public ::testing::TestWithParam<FolderChangeRow> {};

TEST_P(FolderChangeTest, LeavesEveryFileButTheCountedImagesOfTheWatchedFolder) {
    const FolderChangeRow& row = GetParam();
    TempTree tree;
    fs::remove(tree.Capture());
    for (const std::string& folder : row.folders) {
        fs::create_directories(tree.Root() + "/" + folder);
    }
    row.prepare(tree);
    const std::string watched = tree.Root() + "/" + row.watched;
    WatchOptions options;
    options.namePattern = row.namePattern;
    CaptureRig rig(watched, options);
    std::string written = tree.Root() + "/" + row.written;
    const auto writeImage = [&](int image) {
        if (row.renameStyle) {
            RenameIntoPlace(written, Img(image));
        } else {
            WriteImageFile(written + "/" + Img(image));
        }
        row.afterImage(tree, image);
    };
    const auto analysedPath = [&](int image) { return watched + "/" + Img(image); };

    ASSERT_TRUE(rig.StartDetectingNow());
    for (int image = 1; image <= row.detectionImages; ++image) {
        writeImage(image);
    }
    ASSERT_TRUE(
        rig.RunUntil([&] { return rig.host.Count("DetectionFinished") == 1 && rig.Watching(); }));

    const int firstWatched = row.detectionImages + 1;
    for (int image = firstWatched; image <= kLastImage; ++image) {
        writeImage(image);
        if (row.lostSays != nullptr && image == row.changeAfter + 1) {
            ASSERT_TRUE(rig.RunUntil([&] { return rig.host.lost.size() == 1; })) << image;
            break;
        }
        // The first completion is only recorded; each later one is analysed before the next
        // image is written.
        const int complete = image - row.lag;
        if (complete > firstWatched) {
            ASSERT_TRUE(rig.RunUntil([&] {
                return !rig.host.analysed.empty() &&
                       rig.host.analysed.back() == analysedPath(complete);
            })) << "image "
                << complete;
        } else if (complete == firstWatched) {
            ASSERT_TRUE(rig.RunUntil(
                [&] { return rig.watcher.CompletedImage() == analysedPath(complete); }));
        }
        if (image == row.changeAfter) {
            row.change(tree);
            if (row.writtenAfterChange != nullptr) {
                written = tree.Root() + "/" + row.writtenAfterChange;
            }
        }
    }

    if (row.lostSays != nullptr) {
        EXPECT_NE(rig.watcher.LastError().find(row.lostSays), std::string::npos)
            << rig.watcher.LastError();
        EXPECT_FALSE(rig.watcher.ThreadRunning());
    } else {
        EXPECT_TRUE(rig.host.lost.empty());
        EXPECT_EQ(rig.watcher.m_renameMode.load(), row.renameMode);
    }
    std::vector<std::string> expected;
    for (int image = row.analysed.first; image <= row.analysed.second; ++image) {
        expected.push_back(analysedPath(image));
    }
    EXPECT_EQ(rig.host.analysed, expected);
    for (const auto& [folder, names] : row.remaining) {
        EXPECT_EQ(FolderNames(tree.Root() + "/" + folder), names) << folder;
    }
    EXPECT_TRUE(rig.watcher.FailedDeletions().empty());
}

INSTANTIATE_TEST_SUITE_P(Changes, FolderChangeTest, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace vexalo
