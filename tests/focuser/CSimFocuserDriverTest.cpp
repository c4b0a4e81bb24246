/*
 * Checks the simulated focuser, mostly on a fake clock that stands still until a test advances it,
 * so that each position can be worked out exactly from the speed and the time passed. The fixture
 * links the driver first, because its device members fail without that. Tests then start a move,
 * advance the clock and ask for Position and IsMoving. The last test uses the real clock instead
 * and calls one driver from several threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "FocuserTestDoubles.h"
#include "focuser/CSimFocuserDriver.h"

namespace vexalo {
namespace {

using testing::FakeFocuserClock;

// Hands back the whole MemberCall, so callers can check the outcome and detail as well as the
// value.
MemberCall Get(IFocuserDriver& d, const char* member) {
    return d.Call(member, MemberKind::PropertyGet);
}

MemberCall MoveTo(IFocuserDriver& d, std::int32_t target) {
    return d.Call("Move", MemberKind::Method, {target});
}

class CSimFocuserDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(driver.Call("Link", MemberKind::PropertyPut, {true}).outcome, CallOutcome::Ok);
    }

    // std::get throws when the answer holds another type, so a wrong kind of answer fails the test
    // instead of passing as some number.
    std::int32_t Position() { return std::get<std::int32_t>(Get(driver, "Position").value); }
    bool Moving() { return std::get<bool>(Get(driver, "IsMoving").value); }

    // Must be declared before the driver, which keeps using it: members are built in this order
    // and destroyed in reverse.
    FakeFocuserClock clock;
    CSimFocuserDriver driver{clock};  // 50000 of 100000, 5000 steps per second
};

TEST_F(CSimFocuserDriverTest, MovesAtItsSpeedAndStops) {
    EXPECT_EQ(driver.Identifier(), "sim:focuser");
    EXPECT_EQ(Position(), 50000);
    EXPECT_FALSE(Moving());
    ASSERT_EQ(MoveTo(driver, 60000).outcome, CallOutcome::Ok);
    EXPECT_TRUE(Moving());
    // No time has passed yet, so the focuser is moving but still at its start.
    EXPECT_EQ(Position(), 50000);
    // One second at 5000 steps per second: 50000 + 5000 = 55000, halfway to the target.
    clock.Advance(std::chrono::milliseconds(1000));
    EXPECT_TRUE(Moving());
    EXPECT_EQ(Position(), 55000);
    // 2.1 s in all would make 10500 steps, but only 10000 are needed; the position stops at the
    // target and does not overshoot.
    clock.Advance(std::chrono::milliseconds(1100));
    EXPECT_FALSE(Moving());
    EXPECT_EQ(Position(), 60000);
    // A new move starts from where the last one ended, inward as well.
    ASSERT_EQ(MoveTo(driver, 59000).outcome, CallOutcome::Ok);
    // 0.1 s is 500 steps inward, 60000 - 500 = 59500, with the move still running. The next Move
    // therefore replaces a running one.
    clock.Advance(std::chrono::milliseconds(100));
    EXPECT_EQ(Position(), 59500);
    EXPECT_EQ(MoveTo(driver, 59500).outcome, CallOutcome::Ok);  // where it is: done at once
    EXPECT_FALSE(Moving());
}

TEST_F(CSimFocuserDriverTest, HaltStopsWhereItIs) {
    ASSERT_EQ(MoveTo(driver, 40000).outcome, CallOutcome::Ok);
    // Half a second is 2500 steps inward, 50000 - 2500 = 47500.
    clock.Advance(std::chrono::milliseconds(500));
    EXPECT_EQ(driver.Call("Halt", MemberKind::Method).outcome, CallOutcome::Ok);
    EXPECT_FALSE(Moving());
    // The remaining 7500 steps would take 1.5 s, so an unchanged position after 5 s proves that
    // Halt dropped the target.
    clock.Advance(std::chrono::seconds(5));
    EXPECT_EQ(Position(), 47500);
}

TEST_F(CSimFocuserDriverTest, DescribesItself) {
    const struct {
        const char* member;
        DriverValue value;
    } cases[] = {
        {"Link", true},
        {"Absolute", true},
        {"MaxStep", std::int32_t{100000}},
        {"MaxIncrement", std::int32_t{100000}},
        {"TempCompAvailable", false},
        {"Temperature", 12.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        const MemberCall call = Get(driver, c.member);
        EXPECT_EQ(call.outcome, CallOutcome::Ok);
        EXPECT_EQ(call.value, c.value);
    }
}

// What the simulator refuses, and how: members it lacks are NotFound, bad values and calls
// while unlinked fail.
TEST_F(CSimFocuserDriverTest, RefusesWhatARealDriverWould) {
    // The kind counts as well as the name: Position can be read but not put, and Halt is a method
    // but not a property. Values are not converted either, so Link refuses the integer 1 and Move
    // refuses true.
    const struct {
        const char* member;
        MemberKind kind;
        std::vector<DriverValue> arguments;
        CallOutcome outcome;
    } cases[] = {
        {"TempComp", MemberKind::PropertyGet, {}, CallOutcome::NotFound},
        {"TempComp", MemberKind::PropertyPut, {false}, CallOutcome::NotFound},
        {"Action", MemberKind::Method, {std::string("a"), std::string("b")}, CallOutcome::NotFound},
        {"Position", MemberKind::PropertyPut, {std::int32_t{5}}, CallOutcome::NotFound},
        {"Halt", MemberKind::PropertyGet, {}, CallOutcome::NotFound},
        {"Frobnicate", MemberKind::Method, {}, CallOutcome::NotFound},
        {"Move", MemberKind::Method, {std::int32_t{-1}}, CallOutcome::Failed},
        {"Move", MemberKind::Method, {std::int32_t{100001}}, CallOutcome::Failed},
        {"Move", MemberKind::Method, {true}, CallOutcome::Failed},
        {"Move", MemberKind::Method, {}, CallOutcome::Failed},
        {"Link", MemberKind::PropertyPut, {std::int32_t{1}}, CallOutcome::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        const MemberCall call = driver.Call(c.member, c.kind, c.arguments);
        EXPECT_EQ(call.outcome, c.outcome);
        EXPECT_FALSE(call.detail.empty());
    }
    // None of the refused calls moved the focuser.
    EXPECT_EQ(Position(), 50000);

    // Dispose unlinks; the device members then fail until Link is set again.
    ASSERT_EQ(driver.Call("Dispose", MemberKind::Method).outcome, CallOutcome::Ok);
    EXPECT_EQ(Get(driver, "Link").value, DriverValue(false));
    for (const char* member : {"Position", "IsMoving", "Absolute", "MaxStep"}) {
        const MemberCall call = Get(driver, member);
        EXPECT_EQ(call.outcome, CallOutcome::Failed) << member;
        EXPECT_EQ(call.detail, "the simulated focuser is not connected");
    }
    // 100 is within the range, so this fails for the missing link and not for the value.
    EXPECT_EQ(MoveTo(driver, 100).outcome, CallOutcome::Failed);
}

// The window's timer and the command line may ask while another thread moves the focuser: every
// answer is a position on the way between the ends of the moves.
TEST(CSimFocuserDriverThreadsTest, AnswersFromSeveralThreadsStayConsistent) {
    CSimFocuserDriver driver;  // the real clock: the move runs while the threads ask
    ASSERT_EQ(driver.Call("Link", MemberKind::PropertyPut, {true}).outcome, CallOutcome::Ok);
    std::atomic<bool> stop{false};
    // The askers only count strays, and the main thread makes the one check after joining them.
    std::atomic<int> outside{0};
    std::vector<std::thread> askers;
    for (int i = 0; i < 3; ++i) {
        askers.emplace_back([&] {
            while (!stop) {
                const MemberCall p = driver.Call("Position", MemberKind::PropertyGet);
                const std::int32_t at = std::get<std::int32_t>(p.value);
                // The focuser starts at 50000 and is sent only to 49000 or 51000, so no correct
                // answer lies outside these two.
                outside += at < 49000 || at > 51000 ? 1 : 0;
                driver.Call("IsMoving", MemberKind::PropertyGet);
            }
        });
    }
    // At 5000 steps per second a 200 microsecond pause is about one step, so the moves keep
    // replacing each other in mid-run while the askers read.
    for (int i = 0; i < 200; ++i) {
        driver.Call("Move", MemberKind::Method, {std::int32_t{i % 2 == 0 ? 49000 : 51000}});
        if (i % 7 == 0) {
            driver.Call("Halt", MemberKind::Method);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The threads use the driver and the counters by reference, so they must be stopped and joined
    // before these go out of scope.
    stop = true;
    for (auto& t : askers) {
        t.join();
    }
    EXPECT_EQ(outside, 0);
}

}  // namespace
}  // namespace vexalo
