#include <gtest/gtest.h>

#include <cstdio>

#include "CaptureTestHost.h"
#include "capture/CCaptureController.h"

namespace vexalo {
namespace {

using test::CaptureRig;
using test::Exists;
using test::TempTree;
using test::WaitUntil;
using test::WriteImageFile;

// Looks through the whole list of recorded messages, so one of this kind from earlier in the test
// satisfies it too.
bool Handled(const test::CaptureTestHost& host, UserMessage kind) {
    return std::any_of(host.messages.begin(), host.messages.end(),
                       [&](const auto& message) { return message.message == kind; });
}

// Every record written so far has been classified once the stop message of a stop requested
// now has been handled (the thread reads the folder's records in order).
bool ClassifiedAllWritten(CaptureRig& rig) {
    // UM_REDRAW_VIEW serves as a kind to wait for: the watcher posts it once its thread has
    // stopped. The tests call this once per rig, since a second call could be satisfied by the
    // first message.
    rig.watcher.RequestStop(0, UM_REDRAW_VIEW);
    return rig.RunUntil([&] { return Handled(rig.host, UM_REDRAW_VIEW); });
}

// Numbering starts at one, so image 0 gives img0001.fits and image 9 gives img0010.fits.
std::string SequenceName(int image) {
    char name[32];
    std::snprintf(name, sizeof name, "img%04d.fits", image + 1);
    return name;
}

// How one kind of capture program writes its images.
struct CaptureStyle {
    const char* label;
    void (*writeImage)(const TempTree& tree, int image);
    std::string (*reportedName)(int image);  // the name taken as complete for the image
    int detectionImages;  // images written before the detection must have ended (or given up)
    bool detects;
    int progressSteps;
    const char* captureName;  // relative to the folder; "" for none
};

const CaptureStyle kStyles[] = {
    {"NewNameForEachImage",
     [](const TempTree& tree, int image) { WriteImageFile(tree.InCapture(SequenceName(image))); },
     SequenceName, 4, true, 4, ""},
    // The temporary name counts until the first rename switches rename mode on, and that
    // clears the detection names: five steps for four names.
    {"RenamedIntoPlace",
     [](const TempTree& tree, int image) {
         // Image 0 counts capture.tmp as step 1; the rename clears the names, and img0001.fits to
         // img0004.fits make steps 2 to 5. Later writes of capture.tmp do not count.
         WriteImageFile(tree.InCapture("capture.tmp"));
         ASSERT_EQ(std::rename(tree.InCapture("capture.tmp").c_str(),
                               tree.InCapture(SequenceName(image)).c_str()),
                   0);
     },
     SequenceName, 4, true, 5, ""},
    {"TemporaryThenFinalName",
     [](const TempTree& tree, int) {
         // Two images give ~tmp.fit, focus.fit, ~tmp.fit, focus.fit: four steps, with ~tmp.fit the
         // first name to recur and so the capture name, which must not be reported.
         WriteImageFile(tree.InCapture("~tmp.fit"));
         WriteImageFile(tree.InCapture("focus.fit"));
     },
     [](int) { return std::string("focus.fit"); }, 2, true, 4, "~tmp.fit"},
    {"OverwritesOneName",
     [](const TempTree& tree, int) { WriteImageFile(tree.InCapture("focus.fit"), 3); },
     [](int) { return std::string("focus.fit"); }, 6, false, 1, ""},
};

class CaptureStyleTest : public ::testing::TestWithParam<CaptureStyle> {};

// Plays one style through detection and watching in a single run, because the restart between them
// is part of what is checked. Image numbers continue across it, so sequence names stay new.
TEST_P(CaptureStyleTest, DetectsTheModeThenReportsEachCompletedImage) {
    const CaptureStyle& style = GetParam();
    TempTree tree;
    CaptureRig rig(tree.Capture());
    ASSERT_TRUE(rig.StartDetectingNow());
    EXPECT_TRUE(rig.host.progressShown);
    for (int image = 0; image < style.detectionImages; ++image) {
        style.writeImage(tree, image);
    }
    // Six overwrites of focus.fit count as one name, hence one step. That no result came means
    // something only after all six were classified, so the stop goes first.
    if (!style.detects) {
        ASSERT_TRUE(ClassifiedAllWritten(rig));
        EXPECT_EQ(rig.host.progressSteps, style.progressSteps);
        EXPECT_EQ(rig.host.Count("DetectionFinished"), 0);
        EXPECT_TRUE(rig.host.analysed.empty());
        return;
    }
    // Both conditions are needed: DetectionFinished can come before watching has restarted, and
    // images written in that gap could be missed.
    ASSERT_TRUE(
        rig.RunUntil([&] { return rig.host.Count("DetectionFinished") == 1 && rig.Watching(); }));
    EXPECT_EQ(rig.host.progressSteps, style.progressSteps);
    EXPECT_FALSE(rig.host.progressShown);
    // Start-up's setup, the detection started after the first thread stopped, its end with
    // the restart of watching, and the restart applied once that stop completed.
    const std::vector<std::string> calls = {
        "ControlsToMembers",    "ControlsToMembers",        "ShowDetectionProgress",
        "EndDetectionProgress", "StoreDetectedCaptureMode", "MembersToControls",
        "ControlsToMembers",    "DetectionFinished",        "ControlsToMembers"};
    EXPECT_EQ(rig.host.calls, calls);
    const std::string captureName =
        *style.captureName != '\0' ? tree.InCapture(style.captureName) : std::string();
    // Exactly one store is expected, with an empty name when the style has no capture name.
    EXPECT_EQ(rig.host.storedCaptureNames, std::vector<std::string>{captureName});
    EXPECT_EQ(rig.watcher.CaptureName(), captureName);
    EXPECT_FALSE(rig.controller.Detecting());

    // Watching: the first completion is only recorded, each later one reported once.
    const int first = style.detectionImages;
    // In the sequence style these are img0005.fits and img0006.fits: the second completes the
    // first, which is recorded while nothing goes to analysis.
    style.writeImage(tree, first);
    style.writeImage(tree, first + 1);
    ASSERT_TRUE(rig.RunUntil(
        [&] { return rig.watcher.CompletedImage() == tree.InCapture(style.reportedName(first)); }));
    EXPECT_TRUE(rig.host.analysed.empty());
    // Step 2 writes image first + 2, which completes image first + 1 and makes one report. With
    // first at 4, img0007.fits is written and img0006.fits reported.
    for (int step = 2; step <= 4; ++step) {
        style.writeImage(tree, first + step);
        ASSERT_TRUE(rig.RunUntil([&] {
            return rig.host.analysed.size() == static_cast<std::size_t>(step - 1);
        })) << "image "
            << step;
        EXPECT_EQ(rig.host.analysed.back(), tree.InCapture(style.reportedName(first + step - 1)));
    }
    // Brings the remaining records through, so that a late duplicate report would show in the
    // count of three.
    ASSERT_TRUE(ClassifiedAllWritten(rig));
    EXPECT_EQ(rig.host.analysed.size(), 3u);
    if (!captureName.empty()) {
        EXPECT_TRUE(Exists(captureName));
        EXPECT_EQ(std::count(rig.host.analysed.begin(), rig.host.analysed.end(), captureName), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Styles, CaptureStyleTest, ::testing::ValuesIn(kStyles),
                         [](const auto& row) { return std::string(row.param.label); });

// Follows two latches in turn, one held by the running analysis and one by the wait after it.
// Completions in between are not caught up later: the reports go from b.fits straight to f.fits.
TEST(CaptureController, BusyLatchesHoldReportsUntilAnalysisAndWaitHaveEnded) {
    TempTree tree;
    CaptureRig rig(tree.Capture());
    rig.host.analysisEndsAtOnce = false;
    ASSERT_TRUE(rig.StartWatchingNow());
    const auto write = [&](const std::string& name) { WriteImageFile(tree.InCapture(name)); };
    for (const char* name : {"a.fits", "b.fits", "c.fits"}) {
        write(name);
    }
    // b.fits completes a.fits, which is only recorded; c.fits completes b.fits, the first report.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.host.analysed.size() == 1; }));
    EXPECT_EQ(rig.host.analysed[0], tree.InCapture("b.fits"));
    EXPECT_FALSE(rig.controller.WaitShouldStart());  // the analysis still runs

    // Completions while busy are recorded, not reported.
    write("d.fits");
    write("e.fits");
    ASSERT_TRUE(
        rig.RunUntil([&] { return rig.watcher.CompletedImage() == tree.InCapture("d.fits"); }));
    // Handles what is already queued, so that a wrongly posted report would be counted on the next
    // line.
    rig.RunPending();
    EXPECT_EQ(rig.host.analysed.size(), 1u);

    rig.controller.AnalysisEnded();
    EXPECT_EQ(rig.watcher.m_speechLatch.load(), 0);
    EXPECT_TRUE(rig.controller.WaitShouldStart());
    write("f.fits");  // the wait latch still holds this one
    ASSERT_TRUE(
        rig.RunUntil([&] { return rig.watcher.CompletedImage() == tree.InCapture("e.fits"); }));
    rig.RunPending();
    EXPECT_EQ(rig.host.analysed.size(), 1u);

    // With both latches released, g.fits completes f.fits and that one is reported.
    rig.controller.WaitEnded();
    EXPECT_FALSE(rig.controller.WaitShouldStart());
    write("g.fits");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.host.analysed.size() == 2; }));
    EXPECT_EQ(rig.host.analysed[1], tree.InCapture("f.fits"));
}

// The cancel comes after two of the four names a detection needs. The four files written
// afterwards would be enough to finish a detection or to produce reports, so silence shows that
// both are off.
TEST(CaptureController, CancelledDetectionKeepsWatchingWithoutReports) {
    TempTree tree;
    CaptureRig rig(tree.Capture());
    ASSERT_TRUE(rig.StartDetectingNow());
    WriteImageFile(tree.InCapture("a.fits"));
    WriteImageFile(tree.InCapture("b.fits"));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.host.progressSteps == 2; }));
    rig.host.queue.PostMessage(UM_CANCEL_DETECTION);
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.controller.Detecting(); }));
    EXPECT_FALSE(rig.host.progressShown);
    EXPECT_TRUE(rig.watcher.ThreadRunning());
    for (const char* name : {"c.fits", "d.fits", "e.fits", "f.fits"}) {
        WriteImageFile(tree.InCapture(name));
    }
    ASSERT_TRUE(ClassifiedAllWritten(rig));
    EXPECT_EQ(rig.host.Count("DetectionFinished"), 0);
    EXPECT_TRUE(rig.host.analysed.empty());
}

TEST(CaptureController, SingleImageSourceStopsTheWatcher) {
    TempTree tree;
    CaptureRig rig(tree.Capture());
    ASSERT_TRUE(rig.StartWatchingNow());
    rig.host.setup.captureSource = 2;
    rig.host.queue.PostMessage(UM_APPLY_CAPTURE_SETUP, 0, 0);
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.watcher.ThreadRunning(); }));
    // Without a thread the setup resets the watcher; a folder set still asks for a detection.
    rig.controller.ApplyCaptureSetup(1);
    EXPECT_FALSE(rig.watcher.ThreadRunning());
    // The request for a detection is a posted message, so the queue has to be run before Handled
    // can see it.
    rig.RunPending();
    EXPECT_TRUE(Handled(rig.host, UM_DETECT_CAPTURE_MODE));
    EXPECT_TRUE(rig.host.unavailable.empty());
}

// At start-up the settings load starts the watcher and the capture setup is applied once more,
// which restarts it through a stop; the detection asked for next may start before that
// stop's restart message is handled. The restart then comes too late and must not end the
// detection.
TEST(CaptureController, ARestartOvertakenByANewerStartKeepsTheDetection) {
    TempTree tree;
    CaptureRig rig(tree.Capture());
    rig.controller.ApplyCaptureSetup(0);
    ASSERT_TRUE(rig.watcher.ThreadRunning());
    rig.controller.ApplyCaptureSetup(0);  // a stop with a restart
    // Wait until the stop has completed and its restart is queued, unhandled.
    ASSERT_TRUE(WaitUntil([&] { return !rig.watcher.ThreadRunning(); }));
    rig.controller.StartDetection(0);
    ASSERT_TRUE(rig.controller.Detecting());
    rig.RunPending();
    ASSERT_TRUE(Handled(rig.host, UM_APPLY_CAPTURE_SETUP));
    EXPECT_TRUE(rig.controller.Detecting());
    EXPECT_TRUE(rig.watcher.ThreadRunning());
    // And the detection goes on to its end.
    for (int image = 0; image < 4; ++image) {
        WriteImageFile(tree.InCapture(SequenceName(image)));
    }
    ASSERT_TRUE(rig.RunUntil([&] { return rig.host.Count("DetectionFinished") == 1; }));
}

TEST(CaptureController, ARemovedFolderIsReportedAndAFreshFolderWatchedAgain) {
    TempTree tree;
    CaptureRig rig(tree.Capture());
    ASSERT_TRUE(rig.StartWatchingNow());
    std::filesystem::remove_all(tree.Capture());
    ASSERT_TRUE(rig.RunUntil([&] { return rig.host.lost.size() == 1; }));
    EXPECT_EQ(rig.host.lost[0], tree.CaptureSlash());
    EXPECT_FALSE(rig.watcher.ThreadRunning());

    const std::string fresh = tree.Root() + "/fresh";
    std::filesystem::create_directory(fresh);
    rig.host.setup.folder = fresh;
    ASSERT_TRUE(rig.StartWatchingNow());
    for (const char* name : {"a.fits", "b.fits", "c.fits"}) {
        WriteImageFile(fresh + "/" + name);
    }
    ASSERT_TRUE(rig.RunUntil([&] { return rig.host.analysed.size() == 1; }));
    // The new watch counts afresh: a.fits is recorded without a report and b.fits is the first one
    // reported.
    EXPECT_EQ(rig.host.analysed[0], fresh + "/b.fits");
}

// The lost folder is reported with what happened to it, as it is when the report is handled.
TEST(CaptureController, ALostFolderIsReportedWithWhatHappened) {
    struct Row {
        const char* label;
        void (*change)(const TempTree& tree);
        const char* says;
    };
    const Row rows[] = {
        {"removed", [](const TempTree& tree) { std::filesystem::remove_all(tree.Capture()); },
         "was removed, renamed or moved away"},
        {"moved away",
         [](const TempTree& tree) {
             std::filesystem::rename(tree.Capture(), tree.Root() + "/moved");
         },
         "was removed, renamed or moved away"},
        {"removed and made again",
         [](const TempTree& tree) {
             std::filesystem::remove_all(tree.Capture());
             std::filesystem::create_directory(tree.Capture());
         },
         "was replaced: its path now names another folder"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TempTree tree;
        CaptureRig rig(tree.Capture());
        ASSERT_TRUE(rig.StartWatchingNow());
        row.change(tree);
        ASSERT_TRUE(rig.RunUntil([&] { return rig.host.lost.size() == 1; }));
        EXPECT_NE(rig.watcher.LastError().find(row.says), std::string::npos)
            << rig.watcher.LastError();
        EXPECT_FALSE(rig.watcher.ThreadRunning());
    }
}

// The link of the watched path is re-pointed while nothing is written: the switch to a single
// image file still ends the old watch (its stop cannot go through the path), and the switch
// back watches the folder the link names now.
TEST(CaptureController, SwitchingToASingleImageAndBackDetachesTheOldWatch) {
    TempTree tree;
    const std::string n1 = tree.Root() + "/n1";
    const std::string n2 = tree.Root() + "/n2";
    const std::string link = tree.Root() + "/tonight";
    std::filesystem::create_directory(n1);
    std::filesystem::create_directory(n2);
    std::filesystem::create_directory_symlink("n1", link);
    CaptureRig rig(link);
    ASSERT_TRUE(rig.StartWatchingNow());
    std::filesystem::remove(link);
    std::filesystem::create_directory_symlink("n2", link);

    rig.host.setup.captureSource = 2;
    rig.controller.ApplyCaptureSetup(0);
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.watcher.ThreadRunning(); }));
    rig.host.setup.captureSource = 1;
    ASSERT_TRUE(rig.StartWatchingNow());
    for (const char* name : {"x1.fits", "x2.fits", "x3.fits"}) {
        WriteImageFile(n1 + "/" + name);
    }
    for (const char* name : {"a.fits", "b.fits", "c.fits"}) {
        WriteImageFile(n2 + "/" + name);
    }
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.host.analysed.empty(); }));
    ASSERT_TRUE(ClassifiedAllWritten(rig));
    EXPECT_EQ(rig.host.analysed, std::vector<std::string>{link + "/b.fits"});
    EXPECT_TRUE(rig.host.lost.empty());
}

TEST(CaptureController, AThreadThatEndedByItselfIsReapedOnTheNextStart) {
    for (const bool detect : {false, true}) {
        SCOPED_TRACE(detect ? "detection" : "capture setup");
        TempTree tree;
        CaptureRig rig(tree.Capture());
        ASSERT_TRUE(rig.StartWatchingNow());
        std::filesystem::remove_all(tree.Capture());
        // WaitUntil does not run the rig's queue, unlike RunUntil, and that keeps the folder-lost
        // message unhandled.
        ASSERT_TRUE(WaitUntil([&] { return rig.watcher.ThreadEnded(); }));
        // The folder-lost message is still waiting when the user picks another folder.
        const std::string fresh = tree.Root() + "/fresh";
        std::filesystem::create_directory(fresh);
        rig.host.setup.folder = fresh;
        if (detect) {
            rig.controller.StartDetection();
            EXPECT_TRUE(rig.controller.Detecting());
        } else {
            rig.controller.ApplyCaptureSetup(0);
            EXPECT_TRUE(rig.Watching());
        }
        EXPECT_EQ(rig.watcher.Folder(), fresh + "/");
        rig.RunPending();  // the late folder-lost message changes nothing
        EXPECT_TRUE(rig.host.lost.empty());
        EXPECT_TRUE(rig.watcher.ThreadRunning());
        EXPECT_FALSE(rig.watcher.ThreadEnded());
        EXPECT_TRUE(rig.host.unavailable.empty());
    }
}

struct UnavailableFolder {
    const char* label;
    const char* relative;  // under the tree's root
    bool makeFile;
    const char* reasonPart;
};

class UnavailableFolderTest : public ::testing::TestWithParam<UnavailableFolder> {};

// Both ways of starting must tell the host exactly once and leave neither a thread nor a progress
// display behind.
TEST_P(UnavailableFolderTest, StartAndDetectionTellTheHost) {
    const UnavailableFolder& row = GetParam();
    for (const bool detect : {false, true}) {
        SCOPED_TRACE(detect ? "detection" : "capture setup");
        TempTree tree;
        const std::string folder =
            *row.relative != '\0' ? tree.Root() + "/" + row.relative : std::string();
        if (row.makeFile) {
            WriteImageFile(folder);
        }
        CaptureRig rig(folder);
        if (detect) {
            rig.controller.StartDetection();
        } else {
            rig.controller.ApplyCaptureSetup(0);
        }
        ASSERT_EQ(rig.host.unavailable.size(), 1u);
        EXPECT_NE(rig.host.unavailable[0].find(row.reasonPart), std::string::npos)
            << rig.host.unavailable[0];
        EXPECT_FALSE(rig.watcher.ThreadRunning());
        EXPECT_FALSE(rig.host.progressShown);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnavailableFolderTest,
    ::testing::Values(UnavailableFolder{"Missing", "missing", false, "does not exist"},
                      UnavailableFolder{"AFile", "image.fits", true, "is not a folder"},
                      UnavailableFolder{"Unset", "", false, "No capture folder"}),
    [](const auto& row) { return std::string(row.param.label); });

void UnreadableFolderIsUnavailable(const TempTree& tree) {
    // The folder exists but cannot be listed, so the missing read permission is the one cause left
    // to report.
    std::filesystem::permissions(
        tree.Capture(), std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec);
    CaptureRig rig(tree.Capture());
    rig.controller.ApplyCaptureSetup(0);
    ASSERT_EQ(rig.host.unavailable.size(), 1u);
    EXPECT_NE(rig.host.unavailable[0].find("permission"), std::string::npos)
        << rig.host.unavailable[0];
    EXPECT_FALSE(rig.watcher.ThreadRunning());
}

// Permission bits do not restrain root, so the body runs in an unprivileged process. The string
// names the test below, whose DISABLED_ prefix keeps it out of ordinary runs.
TEST(CaptureController, AnUnreadableFolderIsUnavailable) {
    test::RunUnprivileged(UnreadableFolderIsUnavailable,
                          "CaptureControllerChild.DISABLED_UnreadableFolderIsUnavailable");
}

TEST(CaptureControllerChild, DISABLED_UnreadableFolderIsUnavailable) {
    test::RunAsChild(UnreadableFolderIsUnavailable);
}

}  // namespace
}  // namespace vexalo
