#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "CaptureTestSupport.h"
#include "SyntheticStar.h"
#include "TestImageWriters.h"
#include "analysis/CAnalysisSession.h"
#include "analysis/ui/CAnalysisPassRunner.h"
#include "app/CVexaloDlg.h"
#include "capture/CCaptureController.h"
#include "capture/CCaptureWatcher.h"
#include "capture/CFolderDialog.h"
#include "settings/VexaloSettings.h"

// The program's main job end to end: a real folder, real change records, the real main window
// (offscreen), a capture program's writing imitated file by file, and each reported image
// analysed by the window exactly as `vexalo-cli analyse` analyses the same files.
namespace vexalo {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::SourceImages;
using test::WriteFile;

std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// The ways capture programs write an image into the folder, step by step.
enum class Style { Sequence, Rename, Alternate };

struct StyleCase {
    const char* name;
    Style style;
    std::string captureName;  // what the detection finds
    int detectionImage;       // the image and step whose records end the detection
    int detectionStep;
    int firstReported;  // the first image and step whose records report a complete image
    int reportStep;
};

std::ostream& operator<<(std::ostream& out, const StyleCase& c) {
    return out << c.name;
}

struct WriteStep {
    std::string name;        // the name that holds the image after the step
    std::string renameFrom;  // empty: the bytes are written; else the name renamed
};

std::vector<WriteStep> StepsOf(Style style, int number) {
    char stem[32];
    std::snprintf(stem, sizeof(stem), "img%04d", number);
    switch (style) {
        case Style::Sequence:
            return {{std::string(stem) + ".fits", ""}};
        case Style::Rename:
            return {{std::string(stem) + ".tmp", ""},
                    {std::string(stem) + ".fits", std::string(stem) + ".tmp"}};
        case Style::Alternate:
            return {{"~tmp.fit", ""}, {"focus.fit", ""}};
    }
    return {};
}

class CaptureWindowFixture : public test::MainWindowFixture {
protected:
    // The window watching `folder` in capture-folder mode, with old images deleted. Each pass
    // records the path it analysed, the source image that path held then, and the report.
    CVexaloDlg& StartWatching(const fs::path& folder) {
        store->WriteString(kDefaultConfigurationName, "ImageFolder", folder.string());
        store->WriteInt(kDefaultConfigurationName, "CaptureMode", 1);
        store->WriteInt(kDefaultConfigurationName, "DeleteImages", 1);
        CVexaloDlg& dlg = Construct();
        QObject::connect(&dlg.AnalysisRunner(), &CAnalysisPassRunner::passEnded, [this] {
            analysed.push_back(window->CurrentImagePath());
            sourceOf.push_back(holds[window->CurrentImagePath()]);
            reports.push_back(window->ResultsBox()->toPlainText().toStdString());
        });
        dlg.Create();
        dlg.show();
        test::RunPostedEvents();
        return dlg;
    }

    bool Watching(CVexaloDlg& dlg) {
        return dlg.Watcher().m_completionWatch.load() == 1 && dlg.Watcher().m_enabled.load() == 1;
    }

    // Waits until no pass runs and the minimum wait is over.
    bool WaitIdle(CVexaloDlg& dlg) {
        return test::WaitUntil([&] {
            return !dlg.AnalysisBusy() && dlg.Watcher().m_waitLatch.load() == 0 &&
                   dlg.Watcher().m_analysisLatch.load() == 0;
        });
    }

    std::map<std::string, fs::path> holds;  // which source image each path holds now
    std::vector<std::string> analysed;
    std::vector<fs::path> sourceOf;
    std::vector<std::string> reports;
};

class CaptureWindowStyleTest : public ::testing::TestWithParam<StyleCase>,
                               public CaptureWindowFixture {};
class CaptureWindowTest : public ::testing::Test, public CaptureWindowFixture {};

TEST_P(CaptureWindowStyleTest, EachCompleteImageIsAnalysedOnceAsTheCommandLineAnalysesIt) {
    const StyleCase& c = GetParam();
    const std::vector<fs::path>& sources = SourceImages();
    ASSERT_EQ(sources.size(), 12u);
    testing::TemporaryFolder folder;
    // A file of the user's that was there before: never counted, never deleted.
    WriteFile(folder.path() / "notes.txt", "observing log");
    CVexaloDlg& dlg = StartWatching(folder.path());
    ASSERT_TRUE(test::WaitUntil([&] { return dlg.CaptureController().Detecting(); }));

    int expectedPasses = 0;
    for (int i = 0; i < static_cast<int>(sources.size()); ++i) {
        const std::vector<WriteStep> steps = StepsOf(c.style, i + 1);
        for (int k = 0; k < static_cast<int>(steps.size()); ++k) {
            const WriteStep& step = steps[k];
            const fs::path path = folder.path() / step.name;
            if (step.renameFrom.empty()) {
                WriteFile(path, ReadAll(sources[i]));
            } else {
                fs::rename(folder.path() / step.renameFrom, path);
            }
            if (i == c.detectionImage && k == c.detectionStep) {
                // The watcher restarts for normal watching; the next image waits for it.
                ASSERT_TRUE(test::WaitUntil(
                    [&] { return !dlg.CaptureController().Detecting() && Watching(dlg); }));
            }
            if (i >= c.firstReported && k == c.reportStep) {
                // The records complete the image before: it is analysed before anything
                // else is written.
                ++expectedPasses;
                ASSERT_TRUE(test::WaitUntil(
                    [&] { return static_cast<int>(analysed.size()) >= expectedPasses; }));
                ASSERT_TRUE(WaitIdle(dlg));
            }
            holds[path.string()] = sources[i];
        }
    }
    EXPECT_EQ(static_cast<int>(analysed.size()), expectedPasses);
    EXPECT_EQ(dlg.FolderPanel().m_captureName,
              c.captureName.empty() ? "" : (folder.path() / c.captureName).string());
    EXPECT_EQ(dlg.FolderPanel().m_captureSource, 1);

    // The same images, in the same order, through one session as `vexalo-cli analyse` runs
    // them. The report's first line names the file by its path; the rest is the analysis.
    CAnalysisSession session;
    for (std::size_t pass = 0; pass < analysed.size(); ++pass) {
        SCOPED_TRACE(analysed[pass]);
        ASSERT_FALSE(sourceOf[pass].empty());
        session.RunAnalysisPass(sourceOf[pass].string());
        const std::string expected = WithoutCarriageReturns(session.Report());
        const std::size_t shown = reports[pass].find('\n');
        ASSERT_NE(shown, std::string::npos) << reports[pass];
        EXPECT_NE(reports[pass].substr(0, shown).find(fs::path(analysed[pass]).filename().string()),
                  std::string::npos);
        EXPECT_EQ(reports[pass].substr(shown), expected.substr(expected.find('\n')));
    }
    // What stays: the user's own file, the images written during the detection (they were
    // not counted: deletion is off while the capture mode is detected), and of the counted
    // images the last five; the capture name is never deleted.
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        left.insert(entry.path().filename().string());
    }
    std::set<std::string> expected = {"notes.txt"};
    if (c.style == Style::Alternate) {
        expected.insert({"~tmp.fit", "focus.fit"});
    } else {
        for (int image : {1, 2, 3, 4, 8, 9, 10, 11, 12}) {
            expected.insert(StepsOf(c.style, image).back().name);
        }
    }
    EXPECT_EQ(left, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Styles, CaptureWindowStyleTest,
    ::testing::Values(StyleCase{"Sequence", Style::Sequence, "", 3, 0, 6, 0},
                      StyleCase{"Rename", Style::Rename, "", 3, 1, 6, 1},
                      StyleCase{"Alternate", Style::Alternate, "~tmp.fit", 1, 1, 4, 0}),
    [](const ::testing::TestParamInfo<StyleCase>& p) { return std::string(p.param.name); });

// What capture folders also hold: empty files, text, files that are gone before they are read, a
// burst of files with any names. The window takes each in its stride, deletes only the counted
// images beyond the last five, and analyses the next real image as usual.
TEST_F(CaptureWindowTest, BadFilesAndABurstOfNamesNeitherStopTheWindowNorLoseFiles) {
    const std::vector<fs::path>& sources = SourceImages();
    ASSERT_FALSE(sources.empty());
    testing::TemporaryFolder folder;
    WriteFile(folder.path() / "notes.txt", "observing log");
    CVexaloDlg& dlg = StartWatching(folder.path());
    ASSERT_TRUE(test::WaitUntil([&] { return dlg.CaptureController().Detecting(); }));
    for (int image = 1; image <= 4; ++image) {
        WriteFile(folder.path() / StepsOf(Style::Sequence, image)[0].name, "detection");
    }
    ASSERT_TRUE(
        test::WaitUntil([&] { return !dlg.CaptureController().Detecting() && Watching(dlg); }));

    WriteFile(folder.path() / "empty.fits", "");
    WriteFile(folder.path() / "log entry.txt", "not an image");
    WriteFile(folder.path() / "vanished.fits", "gone before it is read");
    fs::remove(folder.path() / "vanished.fits");
    // 500 files at once, with spaces and non-ASCII letters; the last two differ only in case.
    std::vector<std::string> burst;
    for (int i = 0; i < 498; ++i) {
        burst.push_back("burst " + std::to_string(i) + " \u00e9toile.fits");
    }
    burst.push_back("Case.fits");
    burst.push_back("case.fits");
    for (const std::string& name : burst) {
        WriteFile(folder.path() / name, "x");
    }
    // Each file is complete once the next one appears: wait until the watcher has seen the
    // burst to its end, then until the window is idle.
    auto completed = [&](const std::string& name) {
        return test::WaitUntil(
            [&] { return dlg.Watcher().CompletedImage() == (folder.path() / name).string(); });
    };
    ASSERT_TRUE(completed("Case.fits"));
    ASSERT_TRUE(WaitIdle(dlg));
    // A real image, completed by the next file once the window is idle.
    WriteFile(folder.path() / "final.fits", ReadAll(sources[0]));
    ASSERT_TRUE(completed("case.fits"));
    ASSERT_TRUE(WaitIdle(dlg));
    const std::size_t before = analysed.size();
    WriteFile(folder.path() / "after.fits", "x");
    ASSERT_TRUE(test::WaitUntil([&] { return analysed.size() > before; }));
    EXPECT_EQ(analysed.back(), (folder.path() / "final.fits").string());
    EXPECT_NE(reports.back().find("final.fits"), std::string::npos) << reports.back();
    ASSERT_TRUE(WaitIdle(dlg));

    // Deleted: every counted file but the last five. Kept: the user's file, the detection's
    // files (not counted) and the last five, both names that differ only in case among them.
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        left.insert(entry.path().filename().string());
    }
    const std::set<std::string> expected = {
        "notes.txt", "img0001.fits", "img0002.fits", "img0003.fits", "img0004.fits",
        burst[497],  "Case.fits",    "case.fits",    "final.fits",   "after.fits"};
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(dlg.isVisible());
}

// Exit during a long pass: the window goes on handling events, the pass stops at its next
// check, and the program closes.
TEST_F(CaptureWindowTest, ExitDuringAPassOnALargeImageClosesTheProgram) {
    testing::TemporaryFolder folder;
    testing::SyntheticStarSpec plan;
    plan.width = 6000;
    plan.height = 4000;
    plan.centreColumn = 3000;
    plan.centreRow = 2000;
    plan.noiseSigma = 5.0;
    const std::string image = testing::WriteSyntheticStar(folder.path() / "large.fits", plan);
    CVexaloDlg& dlg = Construct();
    dlg.Create();
    dlg.show();
    test::RunPostedEvents();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);
    dlg.FolderPanel().m_singleImage = image;
    dlg.SendMessage(UM_ANALYSE_SINGLE_IMAGE);
    ASSERT_TRUE(dlg.AnalysisBusy());
    // The window handles its events while the pass runs.
    ASSERT_TRUE(test::WaitUntil([&] { return ticks >= 3 || !dlg.AnalysisBusy(); }));
    dlg.SendCommand(ids::kExit);
    ASSERT_TRUE(test::WaitUntil([&] { return dlg.IsEnded(); }));
    EXPECT_TRUE(dlg.ExitRequested());
    EXPECT_EQ(dlg.AnalysisRunner().LastResult().outcome, AnalysisPassResult::Outcome::Stopped);
}

// The folder the user must act on: it cannot be watched at the start, or it goes away while it
// is watched. Either way the window says so (message 222) and opens the folder browser.
class CaptureFolderTest : public ::testing::Test, public test::MainWindowFixture {};

TEST_F(CaptureFolderTest, AMissingFolderIsReportedAndTheBrowserOpens) {
    store->WriteString(kDefaultConfigurationName, "ImageFolder", "/nonexistent/captures");
    store->WriteInt(kDefaultConfigurationName, "CaptureMode", 1);
    CVexaloDlg& dlg = Start();
    const QString unable = "Vexalo was unable to connect to the Image Capture Folder.";
    ASSERT_TRUE(test::WaitUntil([&] { return presenter.Find(unable) != nullptr; }));
    EXPECT_EQ(presenter.Find(unable)->style, kBoxIconExclamation);
    EXPECT_FALSE(chooser.folderStarts.empty());
    EXPECT_EQ(dlg.CurrentTab(), ids::kTabCapture);
    EXPECT_FALSE(dlg.Watcher().ThreadRunning());
}

TEST_F(CaptureFolderTest, AFolderRemovedWhileWatchedIsReportedAndWatchingCanStartAgain) {
    testing::TemporaryFolder parent;
    const fs::path watched = parent.path() / "captures";
    fs::create_directories(watched);
    store->WriteString(kDefaultConfigurationName, "ImageFolder", watched.string());
    store->WriteInt(kDefaultConfigurationName, "CaptureMode", 1);
    CVexaloDlg& dlg = Start();
    ASSERT_TRUE(test::WaitUntil([&] { return dlg.CaptureController().Detecting(); }));
    fs::remove_all(watched);
    ASSERT_TRUE(test::WaitUntil([&] {
        return presenter.Find("Vexalo was unable to connect to the Image Capture Folder.") !=
               nullptr;
    }));
    EXPECT_FALSE(chooser.folderStarts.empty());
    ASSERT_TRUE(test::WaitUntil([&] { return !dlg.Watcher().ThreadRunning(); }));

    // The folder is back: applying the capture setup watches it again.
    fs::create_directories(watched);
    dlg.SendMessage(UM_APPLY_CAPTURE_SETUP, 1);
    ASSERT_TRUE(test::WaitUntil([&] { return dlg.CaptureController().Detecting(); }));
    EXPECT_TRUE(dlg.Watcher().ThreadRunning());
}

}  // namespace
}  // namespace vexalo
