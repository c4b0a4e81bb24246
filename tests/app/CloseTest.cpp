/*
 * Drives the main window through its ways of closing and checks when the close takes effect and
 * when settings reach the store. One parameterised test has another thread hold one of three
 * shared mutexes, so the exit command is accepted but keeps being requeued until that thread lets
 * go. The remaining tests close through the window's close box, with mutexes held by the calling
 * thread, and out of the modal loop.
 */
#include <gtest/gtest.h>

#include <QTimer>
#include <future>
#include <mutex>
#include <ostream>
#include <thread>

#include "AppTestSupport.h"
#include "analysis/CAnalysisSession.h"
#include "capture/CFolderDialog.h"
#include "platform/ShellMutexes.h"
#include "settings/Configurations.h"

namespace vexalo {
namespace {

using test::MainWindowFixture;
using test::RunPostedEvents;
using test::WaitUntil;

// Holds a mutex on a thread of its own until released, the way the speech thread holds the
// speech mutex while it speaks.
class MutexHolder {
public:
    explicit MutexHolder(std::recursive_timed_mutex& mutex) {
        std::promise<void> locked;
        std::future<void> lockedNow = locked.get_future();
        std::future<void> released = m_release.get_future();
        // The lock and unlock both run inside this thread, because a recursive mutex must be
        // unlocked by the thread that owns it.
        m_thread = std::thread([&mutex, &locked, released = std::move(released)]() mutable {
            mutex.lock();
            locked.set_value();
            released.wait();
            mutex.unlock();
        });
        // Returns only once the mutex is held, so a test cannot send its exit command too early.
        lockedNow.wait();
    }
    ~MutexHolder() { Release(); }

    void Release() {
        // The test may release first and the destructor again; a second set_value on the same
        // promise would throw.
        if (m_thread.joinable()) {
            m_release.set_value();
            m_thread.join();
        }
    }

private:
    std::promise<void> m_release;
    std::thread m_thread;
};

struct HeldMutexCase {
    const char* name;
    std::recursive_timed_mutex& (*mutex)();
};

std::ostream& operator<<(std::ostream& out, const HeldMutexCase& c) {
    return out << c.name;
}

class CloseTest : public ::testing::TestWithParam<HeldMutexCase>, public MainWindowFixture {};

TEST_P(CloseTest, AHeldMutexDelaysTheCloseUntilItIsFree) {
    CVexaloDlg& dlg = Start();
    dlg.FolderPanel().m_captureSource = 1;
    // If an ASSERT below returns early, the holder's destructor still frees the mutex before the
    // fixture is torn down.
    MutexHolder holder(GetParam().mutex());

    dlg.SendCommand(ids::kExit);
    EXPECT_TRUE(dlg.ExitRequested());
    EXPECT_FALSE(dlg.IsEnded());
    // The close is retried through the event queue while the mutex is held.
    ASSERT_TRUE(WaitUntil([this] { return CountCommand(ids::kExit) >= 4; }));
    EXPECT_FALSE(dlg.IsEnded());
    EXPECT_TRUE(dlg.isVisible());
    // The fallback -1 comes back while the key is unwritten.
    EXPECT_EQ(store->GetInt(kDefaultConfigurationName, "CaptureMode", -1), -1);  // not saved yet

    holder.Release();
    ASSERT_TRUE(WaitUntil([&dlg] { return dlg.IsEnded(); }));
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(store->GetInt(kDefaultConfigurationName, "DeleteImages", -1), 1);  // saved
    EXPECT_EQ(store->GetInt(kDefaultConfigurationName, "CaptureMode", -1), 2);
    // Nothing more is retried once the window is closed.
    const int attempts = CountCommand(ids::kExit);
    // A retry still queued would be delivered here and raise the count.
    RunPostedEvents();
    EXPECT_EQ(CountCommand(ids::kExit), attempts);
}

INSTANTIATE_TEST_SUITE_P(Mutexes, CloseTest,
                         ::testing::Values(HeldMutexCase{"Speech", &SpeechMutex},
                                           HeldMutexCase{"Paint", &PaintMutex},
                                           HeldMutexCase{"Stack", &StackMutex}),
                         [](const ::testing::TestParamInfo<HeldMutexCase>& p) {
                             return p.param.name;
                         });

class CloseWaysTest : public ::testing::Test, public MainWindowFixture {};

TEST_F(CloseWaysTest, TheCloseBoxClosesLikeExit) {
    CVexaloDlg& dlg = Start();
    dlg.close();
    EXPECT_TRUE(dlg.IsEnded());
    EXPECT_TRUE(dlg.ExitRequested());
    EXPECT_EQ(store->GetInt(kDefaultConfigurationName, "CaptureMode", -1), 2);
}

TEST_F(CloseWaysTest, MutexesHeldByTheWindowsOwnThreadDoNotDelayTheClose) {
    CVexaloDlg& dlg = Start();
    // The analysis pass holds the paint and stack mutexes on this same thread.
    std::lock_guard paint(PaintMutex());
    // These mutexes are recursive, so their owning thread can lock them again, unlike the separate
    // thread in CloseTest.
    std::lock_guard stack(StackMutex());
    dlg.SendCommand(ids::kExit);
    EXPECT_TRUE(dlg.IsEnded());
}

TEST_F(CloseWaysTest, DoModalReturnsWhenTheWindowCloses) {
    CVexaloDlg& dlg = Construct();
    dlg.Create();
    // The zero timer fires only when an event loop runs, so the exit command is posted from inside
    // DoModal.
    QTimer::singleShot(0, &dlg, [&dlg] { dlg.PostCommand(ids::kExit); });
    EXPECT_EQ(dlg.DoModal(), kAnswerCancel);
    EXPECT_TRUE(dlg.IsEnded());
}

}  // namespace
}  // namespace vexalo
