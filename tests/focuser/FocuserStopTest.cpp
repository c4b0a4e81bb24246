#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FocuserTestDoubles.h"
#include "analysis/ResultText.h"
#include "focuser/CASCOMFocuser.h"
#include "focuser/CFocuserControl.h"
#include "focuser/CSimFocuserDriver.h"

// The waits of the focuser code end when a stop is requested: on the test clock at once, and on
// the system clock with the built-in simulator mid-move within a fraction of a second (bounded
// here generously, so a loaded machine does not fail the test).
namespace vexalo {
namespace {

using namespace std::chrono_literals;
using testing::FakeFocuserClock;
using testing::OkCall;
using testing::ScriptedFocuserDriver;

// Far more than a stop needs, far less than the waits it ends.
constexpr auto kStopBound = 5s;

class QuietHost : public IFocuserControlHost {
public:
    FocuserValues values;
    std::vector<std::string> failures;
    FocuserValues PullValues() override { return values; }
    FocuserValues Values() const override { return values; }
    void SetFocuserRate(double) override {}
    double CurrentFocusError() const override { return kNoFocusError; }
    void ShowSequenceMessage(int) override {}
    void ShowFocuserError(const std::string& text) override { failures.push_back(text); }
    void SequenceChanged(FocusSequenceMode, int) override {}
};

TEST(FocuserStop, ARequestedStopEndsTheWaitsOnTheTestClockAtOnce) {
    FakeFocuserClock clock;
    auto scripted = std::make_unique<ScriptedFocuserDriver>();
    ScriptedFocuserDriver* driver = scripted.get();
    driver->Answer("Link", MemberKind::PropertyPut, {OkCall()});
    driver->Answer("IsMoving", MemberKind::PropertyGet, {OkCall(true)});
    CASCOMFocuser focuser(
        [&scripted](const std::string&, std::string&) {
            return std::unique_ptr<IFocuserDriver>(std::move(scripted));
        },
        clock);
    std::string id = driver->Identifier();
    ASSERT_TRUE(focuser.Open(id, false));
    focuser.RequestStop();
    EXPECT_TRUE(focuser.StopRequested());
    focuser.WaitSeconds(20.0);
    focuser.WaitWhileMoving();
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(driver->CallsOf("IsMoving"), 0u);
    // Cleared, the waits wait again.
    focuser.ClearStop();
    focuser.WaitSeconds(1.5);
    EXPECT_EQ(clock.sleeps, std::vector<double>{1.5});
    // NaN is no time to wait; a huge or endless time is waited for at most 30 s.
    focuser.WaitSeconds(std::numeric_limits<double>::quiet_NaN());
    focuser.WaitSeconds(std::numeric_limits<double>::infinity());
    focuser.WaitSeconds(2147483.898);
    EXPECT_EQ(clock.sleeps, (std::vector<double>{1.5, 30.0, 30.0}));
}

TEST(FocuserStop, TheSystemClocksSleepEndsSoonAfterTheStop) {
    std::atomic<bool> stop{false};
    std::atomic<bool> sleeping{false};
    const auto started = std::chrono::steady_clock::now();
    auto sleeper = std::async(std::launch::async, [&stop, &sleeping] {
        sleeping.store(true);
        return SystemFocuserClock().SleepUnlessStopped(IFocuserClock::Seconds(600.0), stop);
    });
    while (!sleeping.load() && std::chrono::steady_clock::now() - started < kStopBound) {
        std::this_thread::yield();
    }
    stop.store(true);
    ASSERT_EQ(sleeper.wait_for(kStopBound), std::future_status::ready)
        << "the sleep went on after the stop";
    EXPECT_FALSE(sleeper.get());
    EXPECT_LT(std::chrono::steady_clock::now() - started, kStopBound + 1s);
    // Without a stop it sleeps its time and says so.
    std::atomic<bool> never{false};
    EXPECT_TRUE(SystemFocuserClock().SleepUnlessStopped(IFocuserClock::Seconds(0.01), never));
}

// The simulator's long move (50,000 steps at 5,000 a second, then a settle pause capped at
// 30 s): a stop from another thread ends MoveFocuser mid-move, and a Halt then stops the motor
// between the two ends.
TEST(FocuserStop, AStopEndsALongSimulatedMoveAndTheHaltStopsTheMotorMidway) {
    // The simulator answers on any thread: the test watches it while the binding waits.
    CSimFocuserDriver* sim = nullptr;
    CASCOMFocuser focuser(
        [&sim](const std::string&, std::string&) {
            auto driver = std::make_unique<CSimFocuserDriver>(SystemFocuserClock());
            sim = driver.get();
            return std::unique_ptr<IFocuserDriver>(std::move(driver));
        },
        SystemFocuserClock());
    QuietHost host;
    CFocuserControl control(focuser, host);
    std::string id = "sim:focuser";
    ASSERT_EQ(control.Link(id, false), 1);
    host.values.linked = true;

    auto mover = std::async(std::launch::async, [&control] {
        // Two parts would be two waits: one absolute part reaches the target.
        return control.MoveFocuser(-50000, nullptr);
    });
    // Stop once the simulator moves.
    const auto deadline = std::chrono::steady_clock::now() + kStopBound;
    while (sim->Call("IsMoving", MemberKind::PropertyGet).value != DriverValue{true} &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(sim->Call("IsMoving", MemberKind::PropertyGet).value, DriverValue{true});
    focuser.RequestStop();
    ASSERT_EQ(mover.wait_for(kStopBound), std::future_status::ready)
        << "MoveFocuser went on waiting after the stop";
    EXPECT_EQ(mover.get(), -50000);  // the Move was sent, its wait was cut short
    control.Halt();
    const std::int32_t position = focuser.GetLong("Position");
    EXPECT_GT(position, 0);
    EXPECT_LT(position, 50000);
    EXPECT_EQ(focuser.GetBool("IsMoving"), 0);
    // With the stop still standing, nothing more is moved.
    EXPECT_EQ(control.MoveFocuser(100, nullptr), 0);
    EXPECT_EQ(control.MoveFailure(), "The move was stopped.");
    EXPECT_EQ(focuser.GetLong("Position"), position);
}

}  // namespace
}  // namespace vexalo
