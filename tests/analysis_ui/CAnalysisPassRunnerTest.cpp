#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "SyntheticStar.h"
#include "TestImageWriters.h"
#include "analysis/ui/CAnalysisPassRunner.h"
#include "platform/CProgressDualDlg.h"
#include "platform/IMessageTarget.h"
#include "platform/ShellMutexes.h"

namespace vexalo {
namespace {

using testing::SyntheticStarSpec;
using testing::TemporaryFolder;
using testing::TestDataPath;
using Outcome = AnalysisPassResult::Outcome;

// How long a test waits for the runner before it gives up: a bound for a broken runner (a
// pass that never ends, a worker that never gets the user-interface thread's answer), far
// above what a pass takes even in the sanitizer build. Not a speed check.
constexpr std::chrono::seconds kGiveUp{300};

// Opens once; another thread waits for it.
class Latch {
public:
    void Open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    bool IsOpen() const {
        std::lock_guard lock(m_mutex);
        return m_open;
    }
    // False when it did not open within kGiveUp.
    bool Wait() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kGiveUp, [this] { return m_open; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Runs the user-interface thread's events until `done` holds; false when it did not within
// kGiveUp.
bool RunEventsUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(std::chrono::duration_cast<std::chrono::milliseconds>(kGiveUp));
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The main window as far as a pass sees it. What happens on the user-interface thread goes
// into `ui` in the order it happens; what the worker does at the end of a pass (the posts, the
// latches) into the worker log, with the busy flag at each post. The posted messages are
// delivered to this widget through the event loop, as to the main window, and handled as
// there: UM_DESTROY_PROGRESS deletes the progress panel.
class TestHost : public QWidget, public IAnalysisPassHost {
public:
    class RecordingPoster : public IMessagePoster {
    public:
        explicit RecordingPoster(TestHost& host) : m_host(host) {}
        void PostMessage(UserMessage message, WParam wParam, LParam lParam) override {
            const bool busy = m_host.runner != nullptr && m_host.runner->Busy();
            m_host.LogWorker("post " + Name(message) + (busy ? " busy" : " idle"));
            QCoreApplication::postEvent(&m_host, new CWindowMessageEvent(message, wParam, lParam));
        }

    private:
        TestHost& m_host;
    };

    static std::string Name(int message) {
        switch (message) {
            case UM_DESTROY_PROGRESS:
                return "UM_DESTROY_PROGRESS";
            case UM_ANALYSIS_COMPLETE:
                return "UM_ANALYSIS_COMPLETE";
            default:
                return std::to_string(message);
        }
    }

    IMessagePoster& Poster() override { return m_poster; }

    bool ExitRequested() const override {
        const int call = ++exitChecks;
        if (onExitCheck) {
            onExitCheck(call);
        }
        return exitFlag.load();
    }

    void CreateProgressPanel() override {
        ui.push_back("create panel");
        if (panel == nullptr) {
            panel = new CProgressDualDlg(this);
            panel->Create(this);
            panel->show();
        }
    }
    CProgressDualDlg* ProgressPanel() override { return panel; }

    void SetResultsText(const std::string& text) override {
        resultsText = text;
        ui.push_back("text " + text);
        if (!text.empty()) {
            panelHiddenAtResult = panel != nullptr && !panel->isVisibleTo(this);
        }
    }
    void EnableOpenButton(bool enable) override {
        ui.push_back(enable ? "enable open" : "disable open");
    }
    void PrepareSession(CAnalysisSession& session) override {
        ui.push_back("prepare");
        session.SetSettings(settings);
        session.SetFocusSequence(sequence, 0);
    }
    void AnalysisLatchesClear() override { LogWorker("latches clear"); }
    void RedrawView() override { ui.push_back("redraw"); }
    void SpeakResult(const std::string& spoken) override { ui.push_back("speak " + spoken); }

    std::vector<std::string> WorkerLog() const {
        std::lock_guard lock(m_workerMutex);
        return m_workerLog;
    }
    void ClearLogs() {
        ui.clear();
        std::lock_guard lock(m_workerMutex);
        m_workerLog.clear();
    }
    bool Saw(const std::string& entry) const {
        return std::find(ui.begin(), ui.end(), entry) != ui.end();
    }

    // What the panels put into the session.
    AnalysisSettings settings;
    FocusSequenceMode sequence = FocusSequenceMode::Idle;
    // The exit-requested flag, and what a test does on the worker at each of its checks
    // (numbered from 1 for each runner), before the flag is read.
    std::atomic<bool> exitFlag{false};
    std::function<void(int)> onExitCheck;
    mutable std::atomic<int> exitChecks{0};

    CAnalysisPassRunner* runner = nullptr;
    QPointer<CProgressDualDlg> panel;
    std::string resultsText;
    bool panelHiddenAtResult = false;
    std::vector<std::string> ui;
    // The stage and bar 2 on the panel when UM_DESTROY_PROGRESS was handled.
    std::string stageAtDestroy;
    int bar2AtDestroy = -1;

protected:
    bool event(QEvent* event) override {
        if (event->type() != CWindowMessageEvent::Type()) {
            return QWidget::event(event);
        }
        const int message = static_cast<CWindowMessageEvent*>(event)->Message();
        ui.push_back("handle " + Name(message));
        if (message == UM_DESTROY_PROGRESS && panel != nullptr) {
            stageAtDestroy = panel->Label(2)->text().toStdString();
            bar2AtDestroy = panel->Pos(2);
            delete panel;
        }
        return true;
    }

private:
    void LogWorker(const std::string& entry) {
        std::lock_guard lock(m_workerMutex);
        m_workerLog.push_back(entry);
    }

    RecordingPoster m_poster{*this};
    mutable std::mutex m_workerMutex;
    std::vector<std::string> m_workerLog;
};

// A stage as the progress panel showed it: its text and bar 2's range.
struct StageShown {
    std::string text;
    int minimum = 0;
    int maximum = 0;
    bool operator==(const StageShown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const StageShown& stage) {
    return out << stage.text << " " << stage.minimum << ".." << stage.maximum;
}

// The end of a pass that ended, in order: on the worker, and on the user-interface thread.
const std::vector<std::string> kWorkerEnd = {"post UM_DESTROY_PROGRESS busy", "latches clear",
                                             "post UM_ANALYSIS_COMPLETE idle"};

class AnalysisPassRunnerTest : public ::testing::Test {
protected:
    AnalysisPassRunnerTest() {
        host.runner = &runner;
        QObject::connect(&runner, &CAnalysisPassRunner::passEnded, [this] {
            // As the window does: the rotation and the annulus that an alignment found become
            // its settings, which go into the session before the next pass.
            host.settings = runner.Session().Settings();
            host.ui.push_back("pass ended");
            ++passesEnded;
        });
        // Every stage once, in the order the panel showed them.
        QObject::connect(&runner, &CAnalysisPassRunner::progressShown, [this] {
            const CProgressDualDlg* panel = host.panel;
            const std::string text = panel->Label(2)->text().toStdString();
            if (stages.empty() || stages.back().text != text) {
                stages.push_back({text, panel->Bar(2)->minimum(), panel->Bar(2)->maximum()});
            }
            titles.push_back(panel->Label(1)->text().toStdString());
        });
    }

    ~AnalysisPassRunnerTest() override {
        // Whatever a failed test left waiting on the worker ends before the runner waits for
        // the worker.
        host.exitFlag = true;
        reached.Open();
        release.Open();
    }

    // Starts a pass of `path` and runs the event loop until it ended.
    void RunPass(const std::string& path) {
        stages.clear();
        host.ClearLogs();
        const int ended = passesEnded;
        ASSERT_TRUE(runner.Start(path));
        ASSERT_TRUE(RunEventsUntil([&] { return passesEnded > ended; })) << "the pass never ended";
    }

    // Waits for a pass that will post nothing (stopped by the exit request) to leave the
    // worker, then handles what it queued.
    void WaitForStoppedPass() {
        ASSERT_TRUE(RunEventsUntil([&] {
            if (runner.LastResult().outcome != Outcome::Stopped || !PaintMutex().try_lock()) {
                return false;
            }
            PaintMutex().unlock();
            return true;
        })) << "the pass did not stop";
        QCoreApplication::processEvents();
    }

    // A worker stopped inside the pass (at an exit check): it opens `reached` and waits for
    // `release`.
    Latch reached;
    Latch release;
    std::atomic<bool> gaveUp{false};
    TestHost host;
    CAnalysisPassRunner runner{host};
    std::vector<StageShown> stages;
    std::vector<std::string> titles;
    int passesEnded = 0;
};

const StageShown kAcquire{"Acquire image...", 0, 2};
const StageShown kCenter{"Center star...", 0, 2};
const StageShown kDetect{"Detect mask...", 0, 2};
const StageShown kEstimate{"Estimate error...", 0, 2};

StageShown Prepare(int depth) {
    return {"Prepare image...", 0, depth};
}

struct StarCase {
    const char* name;
    const char* dataFile;  // a real file, or null for the synthetic star
    int stackCount;
    FocusSequenceMode sequence;
    int stackDepth;  // bar 2's maximum in "Prepare image..."
};

void PrintTo(const StarCase& c, std::ostream* out) {
    *out << c.name;
}

class StarPassTest : public AnalysisPassRunnerTest,
                     public ::testing::WithParamInterface<StarCase> {};

// Two passes of a star image: the first aligns to the mask (auto-align), the second does not.
// The panel shows every stage in order, the results box and the voice get what the session
// gives for the same file run directly, the view is redrawn, and only then is the end of the
// pass handled; the worker clears the latches between its two posts and the busy flag before
// the second.
TEST_P(StarPassTest, ShowsTheStagesAndTheSessionsResultThenEndsThePass) {
    const StarCase& c = GetParam();
    TemporaryFolder folder;
    const std::string path =
        c.dataFile != nullptr
            ? TestDataPath(c.dataFile).string()
            : testing::WriteSyntheticStar(folder / "star.fits", testing::SpikedStar());
    host.settings.stackCount = c.stackCount;
    host.sequence = c.sequence;
    CAnalysisSession direct(host.settings);
    direct.SetFocusSequence(c.sequence, 0);

    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        stages.clear();
        titles.clear();
        host.ClearLogs();
        ASSERT_TRUE(runner.Start(path));
        // The panel is set up before the worker reports anything.
        ASSERT_NE(host.panel, nullptr);
        EXPECT_EQ(host.panel->Label(1)->text().toStdString(), kAnalysisPassTitle);
        EXPECT_EQ(host.panel->Bar(1)->maximum(), 5);
        EXPECT_EQ(host.panel->Pos(1), 1);
        EXPECT_EQ(host.panel->Label(2)->text().toStdString(), "Acquire image...");
        EXPECT_EQ(host.panel->Bar(2)->maximum(), 2);
        EXPECT_EQ(host.panel->Pos(2), 1);
        EXPECT_EQ(host.ui,
                  (std::vector<std::string>{"disable open", "text ", "create panel", "prepare"}));
        ASSERT_TRUE(RunEventsUntil([&] { return passesEnded == pass; }));

        const AnalysisPassResult expected = direct.RunAnalysisPass(path);
        ASSERT_NE(expected.outcome, Outcome::NotLoaded) << expected.failure;
        std::vector<StageShown> shown = {kAcquire, kCenter, Prepare(c.stackDepth)};
        if (pass == 1) {
            shown.push_back(kDetect);
        }
        shown.push_back(kEstimate);
        EXPECT_EQ(stages, shown);
        EXPECT_TRUE(std::all_of(titles.begin(), titles.end(),
                                [](const std::string& t) { return t == kAnalysisPassTitle; }));

        EXPECT_EQ(runner.LastResult().outcome, expected.outcome);
        EXPECT_EQ(runner.LastResult().aligned, pass == 1);
        EXPECT_EQ(host.resultsText, direct.Report());
        EXPECT_EQ(runner.Session().FocusError(), direct.FocusError());
        EXPECT_TRUE(host.panelHiddenAtResult);
        const std::vector<std::string> end = {
            "text " + direct.Report(),    "speak " + direct.Advice(true), "redraw",
            "handle UM_DESTROY_PROGRESS", "handle UM_ANALYSIS_COMPLETE",  "pass ended"};
        ASSERT_GE(host.ui.size(), end.size());
        EXPECT_EQ(std::vector<std::string>(host.ui.end() - end.size(), host.ui.end()), end);
        // Every bar update was on the panel before it was destroyed.
        EXPECT_EQ(host.stageAtDestroy, "Estimate error...");
        EXPECT_EQ(host.bar2AtDestroy, 2);
        EXPECT_EQ(host.WorkerLog(), kWorkerEnd);
        EXPECT_FALSE(runner.Busy());
        EXPECT_EQ(host.panel, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stars, StarPassTest,
    ::testing::Values(StarCase{"Synthetic", nullptr, 1, FocusSequenceMode::Idle, 1},
                      StarCase{"RealStarfieldStackOfThree", "fits/mask3_starfield.fits", 3,
                               FocusSequenceMode::Idle, 3},
                      StarCase{"CalibrationStacksThree", nullptr, 1, FocusSequenceMode::Calibrating,
                               3}),
    [](const ::testing::TestParamInfo<StarCase>& param) { return param.param.name; });

struct NoImageCase {
    const char* name;
    std::function<std::string(const TemporaryFolder&)> file;
};

void PrintTo(const NoImageCase& c, std::ostream* out) {
    *out << c.name;
}

class NoImagePassTest : public AnalysisPassRunnerTest,
                        public ::testing::WithParamInterface<NoImageCase> {};

// A file that gives no image: the panel comes and goes, the results box stays empty, nothing is
// drawn or spoken, and the pass ends as any other.
TEST_P(NoImagePassTest, ShowsThePanelAndEndsWithoutAResult) {
    TemporaryFolder folder;
    const std::string path = GetParam().file(folder);
    RunPass(path);

    EXPECT_EQ(runner.LastResult().outcome, Outcome::NotLoaded);
    EXPECT_EQ(stages, std::vector<StageShown>{kAcquire});
    EXPECT_EQ(host.ui, (std::vector<std::string>{"disable open", "text ", "create panel", "prepare",
                                                 "handle UM_DESTROY_PROGRESS",
                                                 "handle UM_ANALYSIS_COMPLETE", "pass ended"}));
    EXPECT_EQ(host.resultsText, "");
    EXPECT_EQ(host.WorkerLog(), kWorkerEnd);
    EXPECT_FALSE(runner.Busy());
    EXPECT_EQ(host.panel, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Files, NoImagePassTest,
    ::testing::Values(NoImageCase{"Missing",
                                  [](const TemporaryFolder& folder) {
                                      return (folder / "gone.fits").string();
                                  }},
                      NoImageCase{"Text",
                                  [](const TemporaryFolder& folder) {
                                      const std::string path = (folder / "notes.fits").string();
                                      std::ofstream(path) << "SIMPLE? not an image at all\n";
                                      return path;
                                  }},
                      NoImageCase{"HeaderWithoutData",
                                  [](const TemporaryFolder&) {
                                      return TestDataPath("fits-bad/header_only.fits").string();
                                  }}),
    [](const ::testing::TestParamInfo<NoImageCase>& param) { return param.param.name; });

// While the worker is inside the pass, the paint mutex is its own: the user-interface thread
// cannot take it, and a second start is refused. Both change once the pass ended.
TEST_F(AnalysisPassRunnerTest, HoldsThePaintMutexAndRefusesAStartUntilThePassEnds) {
    TemporaryFolder folder;
    const std::string path =
        testing::WriteSyntheticStar(folder / "star.fits", testing::SpikedStar());
    host.onExitCheck = [this](int call) {
        if (call == 2) {
            reached.Open();
            release.Wait();
        }
    };
    ASSERT_TRUE(runner.Start(path));
    ASSERT_TRUE(RunEventsUntil([&] { return reached.IsOpen(); }));

    const bool taken = PaintMutex().try_lock_for(std::chrono::milliseconds(20));
    if (taken) {
        PaintMutex().unlock();
    }
    EXPECT_FALSE(taken);
    host.ui.clear();
    EXPECT_FALSE(runner.Start(path));
    EXPECT_TRUE(host.ui.empty());
    EXPECT_TRUE(runner.Busy());

    release.Open();
    ASSERT_TRUE(RunEventsUntil([&] { return passesEnded == 1; }));
    ASSERT_TRUE(PaintMutex().try_lock());
    PaintMutex().unlock();
    EXPECT_EQ(runner.LastResult().outcome, Outcome::Completed);

    host.onExitCheck = nullptr;
    RunPass(path);
    EXPECT_EQ(runner.LastResult().outcome, Outcome::Completed);
}

// A pass that starts after the first close request stops at its first check: nothing is
// posted, the latches stay, the panel stays until the window closes and the busy flag stays.
TEST_F(AnalysisPassRunnerTest, StopsAtOnceWhenTheExitWasRequestedBefore) {
    TemporaryFolder folder;
    const std::string path =
        testing::WriteSyntheticStar(folder / "star.fits", testing::SpikedStar());
    host.exitFlag = true;
    ASSERT_TRUE(runner.Start(path));
    WaitForStoppedPass();

    EXPECT_EQ(host.exitChecks.load(), 1);
    EXPECT_TRUE(host.WorkerLog().empty());
    EXPECT_EQ(host.ui,
              (std::vector<std::string>{"disable open", "text ", "create panel", "prepare"}));
    EXPECT_EQ(passesEnded, 0);
    EXPECT_TRUE(runner.Busy());
    EXPECT_NE(host.panel, nullptr);
    EXPECT_FALSE(runner.Start(path));
}

// An exception out of the pass (out of memory on a huge image) ends it as a pass whose file
// gave no image: the end-of-pass messages are posted, the latches and the busy flag clear, the
// paint mutex is free, and the next image is analysed.
TEST_F(AnalysisPassRunnerTest, EndsAPassThatThrewAsOneWithoutImage) {
    TemporaryFolder folder;
    const std::string path =
        testing::WriteSyntheticStar(folder / "star.fits", testing::SpikedStar());
    host.onExitCheck = [](int call) {
        if (call == 2) {
            throw std::bad_alloc();
        }
    };
    RunPass(path);

    EXPECT_EQ(runner.LastResult().outcome, Outcome::NotLoaded);
    EXPECT_FALSE(runner.LastResult().failure.empty());
    EXPECT_EQ(host.WorkerLog(), kWorkerEnd);
    EXPECT_FALSE(host.Saw("redraw"));
    EXPECT_EQ(host.resultsText, "");
    EXPECT_FALSE(runner.Busy());
    ASSERT_TRUE(PaintMutex().try_lock());
    PaintMutex().unlock();

    RunPass(path);
    EXPECT_EQ(runner.LastResult().outcome, Outcome::Completed);
    EXPECT_FALSE(host.resultsText.empty());
}

// The window destroys the runner while a pass runs (with no close request the pass does not
// stop): the destructor waits for the pass to end, and what the pass queued on the runner goes
// with it, while the messages it posted to the window arrive.
TEST_F(AnalysisPassRunnerTest, DestructionWaitsForThePassAndDropsItsQueuedUpdates) {
    TemporaryFolder folder;
    const std::string path =
        testing::WriteSyntheticStar(folder / "star.fits", testing::SpikedStar());
    TestHost window;
    auto doomed = std::make_unique<CAnalysisPassRunner>(window);
    window.runner = doomed.get();
    window.onExitCheck = [this](int call) {
        if (call == 2) {
            reached.Open();
            release.Wait();
        }
    };
    Latch destroying;
    // Lets the pass go on only once the destruction has begun.
    std::thread releaser([&] {
        destroying.Wait();
        release.Open();
    });
    EXPECT_TRUE(doomed->Start(path));
    EXPECT_TRUE(RunEventsUntil([&] { return reached.IsOpen(); }));
    window.ui.clear();

    destroying.Open();
    doomed.reset();
    window.runner = nullptr;
    releaser.join();

    EXPECT_EQ(window.WorkerLog(), kWorkerEnd);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.ui, (std::vector<std::string>{"handle UM_DESTROY_PROGRESS",
                                                   "handle UM_ANALYSIS_COMPLETE"}));
}

// A 24-megapixel image (6000 x 4000), written once for the tests below.
class LargeImagePassTest : public AnalysisPassRunnerTest {
protected:
    static void SetUpTestSuite() {
        s_folder = std::make_unique<TemporaryFolder>();
        SyntheticStarSpec plan;
        plan.width = 6000;
        plan.height = 4000;
        plan.centreColumn = 2711.4;
        plan.centreRow = 1530.7;
        plan.background = 800.0;
        plan.starAmplitude = 30000.0;
        plan.starSigma = 2.5;
        s_path = testing::WriteSyntheticStar(*s_folder / "large.fits", plan);
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    static std::unique_ptr<TemporaryFolder> s_folder;
    static std::string s_path;
};

std::unique_ptr<TemporaryFolder> LargeImagePassTest::s_folder;
std::string LargeImagePassTest::s_path;

// The close request made while the worker is inside a long pass (its image loaded) stops the
// pass at that check: no later stage is shown, nothing is posted, and the paint mutex is free
// for the window's close.
TEST_F(LargeImagePassTest, StopsAtTheNextCheckWhenTheExitIsRequestedDuringThePass) {
    host.onExitCheck = [this](int call) {
        if (call == 2) {
            reached.Open();
            release.Wait();
        }
    };
    ASSERT_TRUE(runner.Start(s_path));
    ASSERT_TRUE(RunEventsUntil([&] { return reached.IsOpen(); }));
    host.exitFlag = true;
    release.Open();
    WaitForStoppedPass();

    EXPECT_EQ(host.exitChecks.load(), 2);
    EXPECT_EQ(stages, std::vector<StageShown>{kAcquire});
    EXPECT_TRUE(host.WorkerLog().empty());
    EXPECT_FALSE(host.Saw("handle UM_DESTROY_PROGRESS"));
    EXPECT_EQ(host.resultsText, "");
    EXPECT_TRUE(runner.Busy());
    const bool taken = PaintMutex().try_lock_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(taken);
    if (taken) {
        PaintMutex().unlock();
    }
}

// The window goes on handling its events while the worker analyses a 24-megapixel image: a
// timer of the user-interface thread ticks while the worker waits inside the pass for that
// tick (a pass run on the user-interface thread would wait in vain), and the pass then runs to
// its end.
TEST_F(LargeImagePassTest, TheWindowHandlesEventsDuringThePass) {
    host.onExitCheck = [this](int call) {
        if (call == 2 && !release.Wait()) {
            gaveUp = true;
        }
    };
    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (runner.Busy()) {
            ++ticks;
            release.Open();
        }
    });
    timer.start();
    RunPass(s_path);
    timer.stop();

    EXPECT_FALSE(gaveUp.load());
    EXPECT_GT(ticks, 0);
    EXPECT_NE(runner.LastResult().outcome, Outcome::NotLoaded);
    EXPECT_TRUE(host.Saw("redraw"));
    EXPECT_EQ(host.WorkerLog(), kWorkerEnd);
}

}  // namespace
}  // namespace vexalo
