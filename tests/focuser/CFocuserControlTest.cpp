/*
 * Drives CFocuserControl through linking, single moves, auto-focus and calibration with doubles on
 * both sides. Commands go out to the focuser double, which updates its position and logs them,
 * while settings and the focus error come from the host double, which collects messages, failure
 * texts and new rates. Most tests shape the focuser, link it, and then either call MoveFocuser or
 * start a sequence and carry it on by calling StepFocusSequence once per analysis pass. What the
 * focuser is and how far it can go must be set before the link, whereas its position, faults and
 * movement can be changed at any time after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/ResultText.h"
#include "focuser/CFocuserControl.h"

// The moves and the two sequences against a scripted focuser: a model of an absolute or a
// relative focuser that logs every operation, and a host whose focus error can follow the
// focuser's position as a real star's would.
namespace vexalo {
namespace {

// Each member call first passes through Fails(), which sets the error state for that call alone.
// Commands that succeed are logged and change the state; reads are not logged, and a refused
// command leaves neither a log entry nor a change.
class ScriptedFocuser : public IFocuserOperations {
public:
    bool absolute = true;
    std::int32_t position = 50000;
    // Only one of these two limits applies: the highest position for an absolute focuser, the
    // largest single move for a relative one.
    std::int32_t maxStep = 100000;
    std::int32_t maxIncrement = 1000;
    bool tempCompAvailable = false;
    bool tempComp = false;
    // Separate from openSucceeds, so that an open can succeed and the link still read false with
    // no error.
    bool linkReadsBack = true;
    bool openSucceeds = true;
    int movingPolls = 0;            // IsMoving reads 1 this many more times
    bool stuckMoving = false;       // IsMoving reads 1 for ever
    bool stop = false;              // a stop was requested
    std::set<std::string> failing;  // members that fail (error 8103)
    std::vector<std::string> log;
    // The clock of the waits: each WaitWhileMoving that runs into the limit, and each analysis
    // pass of the tests, move it on.
    std::chrono::steady_clock::time_point now{};
    // Matches the 120 s that the failure texts in this file expect.
    std::chrono::duration<double> limit{120.0};

    int ErrorCode() const override { return m_error; }
    std::string ErrorMessage(const std::string& /*focuserIdentifier*/) const override {
        return m_error == 0 ? std::string() : "error " + std::to_string(m_error);
    }
    // Clears the error first, so a failed open leaves 8100 and a successful one leaves no trace of
    // an earlier failure. The log tells whether the chooser was asked for.
    bool Open(std::string& identifier, bool showChooser) override {
        m_error = 0;
        log.push_back("Open(" + identifier + "," + (showChooser ? "chooser" : "direct") + ")");
        if (!openSucceeds) {
            m_error = 8100;
        }
        return openSucceeds;
    }
    void Release() override { log.push_back("Release"); }
    // Takes any member name, so Dispose and Halt end up in the log in the order in which they were
    // sent.
    void InvokeMethod(std::string_view member) override {
        if (Fails(member)) {
            return;
        }
        log.emplace_back(member);
    }
    void InvokeMethodLong(std::string_view member, std::int32_t argument) override {
        if (Fails(member)) {
            return;
        }
        log.push_back(std::string(member) + "(" + std::to_string(argument) + ")");
        if (member == "Move") {
            // An absolute focuser is given a target and a relative one a distance: from 50000,
            // Move(100) leads to 100 or to 50100. The target is not clamped here, so a command
            // outside the range would show up in the position.
            position = absolute ? argument : position + argument;
        }
    }
    int GetBool(std::string_view member) override {
        if (Fails(member)) {
            return 0;
        }
        if (member == "IsMoving") {
            if (stuckMoving) {
                return 1;
            }
            // Each read uses up one poll: a value of 3 gives three answers of 1 and then 0.
            // Whoever reads IsMoving changes what the next reader sees.
            if (movingPolls > 0) {
                --movingPolls;
                return 1;
            }
            return 0;
        }
        if (member == "Link") {
            return linkReadsBack ? 1 : 0;
        }
        if (member == "Absolute") {
            return absolute ? 1 : 0;
        }
        if (member == "TempCompAvailable") {
            return tempCompAvailable ? 1 : 0;
        }
        if (member == "TempComp") {
            return tempComp ? 1 : 0;
        }
        return 0;
    }
    std::int32_t GetLong(std::string_view member) override {
        if (Fails(member)) {
            // The same default as the real binding gives on failure. Since -1 could also be a
            // reading, the control has to look at the error to tell the two apart.
            return -1;
        }
        if (member == "Position") {
            return position;
        }
        if (member == "MaxStep") {
            return maxStep;
        }
        if (member == "MaxIncrement") {
            return maxIncrement;
        }
        return -1;
    }
    void PutBool(std::string_view member, bool value) override {
        if (Fails(member)) {
            return;
        }
        log.push_back(std::string(member) + "=" + (value ? "true" : "false"));
        if (member == "TempComp") {
            tempComp = value;
        }
    }
    void WaitSeconds(double seconds) override {
        std::ostringstream text;
        // A stream prints doubles in short form, so the log holds \"Wait(0.35)\" and \"Wait(30)\",
        // where std::to_string would add zeros. The pause is only logged and does not move `now`.
        text << "Wait(" << seconds << ")";
        log.push_back(text.str());
    }
    void WaitWhileMoving() override {
        log.emplace_back("WaitWhileMoving");
        // The loop ends on a stop, on a reading of 0, or on a failing IsMoving, which also reads 0
        // but leaves 8103 behind. A caller must therefore check the error after the wait and not
        // take its return as standing still.
        while (!stop && GetBool("IsMoving") == 1) {
            if (stuckMoving) {
                // As the binding does at its limit: the wait ends with IsMoving failed.
                now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
                // Set after the last IsMoving read, because that read succeeded and so cleared the
                // error.
                m_error = 8103;
                m_detail = "IsMoving failed: the focuser still reports moving after 120 s";
                return;
            }
        }
    }
    std::string DescribeError() const override {
        if (m_error == 0) {
            return {};
        }
        return m_detail.empty() ? m_member + " failed: it broke" : m_detail;
    }
    bool StopRequested() const override { return stop; }
    std::chrono::steady_clock::time_point Now() override { return now; }
    std::chrono::duration<double> MoveWaitLimit() const override { return limit; }

    // The log without the waits and reads, only what changes the focuser.
    std::vector<std::string> Commands() const {
        // Entries are matched at their start, so \"WaitWhileMoving\" is not mistaken for a Move.
        // Refused commands are missing here because they were not logged.
        std::vector<std::string> out;
        for (const std::string& entry : log) {
            if (entry.rfind("Move", 0) == 0 || entry.rfind("TempComp=", 0) == 0 ||
                entry == "Halt") {
                out.push_back(entry);
            }
        }
        return out;
    }

private:
    // Decides whether the member fails and overwrites code, name and detail either way, so the
    // error state describes the latest call only, as in the real binding.
    bool Fails(std::string_view member) {
        m_error = failing.count(std::string(member)) != 0 ? 8103 : 0;
        m_member = std::string(member);
        m_detail.clear();
        return m_error != 0;
    }
    int m_error = 0;
    std::string m_member;
    std::string m_detail;
};

// Holds the settings that a test changes directly and keeps whatever the control reports. Numbered
// messages and failure texts go into separate lists, so a test can tell a sequence that gave up
// from one whose focuser failed.
class RecordingHost : public IFocuserControlHost {
public:
    FocuserValues values;
    // Starts as \"not measured\", so a test that needs a pulse has to set an error first.
    double error = kNoFocusError;
    // When set, the focus error follows the focuser's position.
    std::function<double()> errorModel;
    std::vector<int> messages;
    std::vector<std::string> errors;
    std::vector<std::string> failures;  // texts of sequences that failed
    std::vector<double> rates;
    int pulls = 0;

    FocuserValues PullValues() override {
        ++pulls;
        return values;
    }
    FocuserValues Values() const override { return values; }
    void SetFocuserRate(double rate) override {
        // Writing the rate back into the settings is what lets an auto-focus started after a
        // calibration use the rate just found.
        values.rate = rate;
        rates.push_back(rate);
    }
    // A model, once set, hides `error`, so tests that have one call StepFocusSequence directly and
    // do not set an error for each pass.
    double CurrentFocusError() const override { return errorModel ? errorModel() : error; }
    void ShowSequenceMessage(int stringId) override { messages.push_back(stringId); }
    void ShowFocuserError(const std::string& text) override { errors.push_back(text); }
    void ShowSequenceFailure(const std::string& text) override { failures.push_back(text); }
    void SequenceChanged(FocusSequenceMode, int) override {}
};

class FocuserControlTest : public ::testing::Test {
protected:
    // The control asks the host whether it is linked, and moves nothing if this is false, even
    // after a successful Link().
    FocuserControlTest() { host.values.linked = true; }

    // Links the scripted focuser as the window's Link button does.
    void LinkFocuser() {
        std::string id = "sim:focuser";
        ASSERT_EQ(control.Link(id, false), 1);
        // Linking itself logs Dispose, Release, Open and Halt. Clearing them leaves the log to
        // what the test does, and keeps that Halt from passing for the one that ends a sequence.
        focuser.log.clear();
    }

    ScriptedFocuser focuser;
    RecordingHost host;
    // Declared last because it keeps working with the two objects above, which must be built
    // before it and destroyed after it.
    CFocuserControl control{focuser, host};
};

// ---------------------------------------------------------------------------------------------
// Link

TEST_F(FocuserControlTest, LinkDisposesOfTheOldDriverThenOpensHaltsAndReadsWhatItIs) {
    focuser.absolute = false;
    focuser.maxIncrement = 700;
    std::string id = "indi://localhost:7624/Focuser Simulator";
    EXPECT_EQ(control.Link(id, true), 1);
    // Dispose and Release are sent even though nothing was linked before, and they come ahead of
    // Open, so the old driver is gone before the new one starts. The reads of the focuser's
    // properties happen as well but are not logged.
    EXPECT_EQ(focuser.log, (std::vector<std::string>{
                               "Dispose", "Release",
                               "Open(indi://localhost:7624/Focuser Simulator,chooser)", "Halt"}));
    EXPECT_FALSE(control.Absolute());
    EXPECT_EQ(control.MaxIncrement(), 700);
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(FocuserControlTest, AFailedLinkShowsTheErrorButALinkReadingFalseShowsNothing) {
    std::string id = "sim:focuser";
    focuser.openSucceeds = false;
    EXPECT_EQ(control.Link(id, false), 0);
    EXPECT_EQ(host.errors, std::vector<std::string>{"error 8100"});
    host.errors.clear();
    focuser.openSucceeds = true;
    // The open now succeeds with code 0 and only the reading is false. The link is still refused,
    // but there is no error to show.
    focuser.linkReadsBack = false;
    EXPECT_EQ(control.Link(id, false), 0);
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(FocuserControlTest, ARelativeFocuserWithoutMaxIncrementLinksButDoesNotMove) {
    focuser.absolute = false;
    focuser.failing = {"MaxIncrement"};
    LinkFocuser();
    // The -1 is the default of the failed read, kept as the increment. Linking accepts it; moving
    // does not, since a relative move cannot be divided into parts without a largest part.
    EXPECT_EQ(control.MaxIncrement(), -1);
    EXPECT_EQ(control.MoveFocuser(50, nullptr), 0);
    EXPECT_TRUE(focuser.Commands().empty());
}

// ---------------------------------------------------------------------------------------------
// MoveFocuser

struct MoveCase {
    const char* name;
    bool absolute;
    std::int32_t position;
    std::int32_t limit;  // maximum step or maximum increment
    std::int32_t amount;
    // The signed distance covered, not the one asked for: -30 asked from position 10 returns -10,
    // because the focuser stops at 0.
    std::int32_t returned;
    // An absolute move that is cut short at an end of the range is followed by a second Move to
    // the same place. From 9900 with 500 asked, the first goes to 10000 and covers 100; the second
    // covers nothing, and that ends the loop.
    std::vector<std::string> commands;
    // The pause after each part is 0.25 s plus 1 ms per step covered, at most 30 s. A part of 100
    // steps gives 0.35, one of 1234 gives 1.484, and a second Move that covers nothing gives 0.25.
    std::vector<std::string> waits;
};

class MoveTest : public FocuserControlTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveTest, MovesInPartsWithinTheFocusersLimits) {
    const MoveCase& c = GetParam();
    focuser.absolute = c.absolute;
    focuser.position = c.position;
    // The case has a single limit, set for both kinds of focuser; `absolute` decides which of the
    // two the control uses.
    focuser.maxStep = c.limit;
    focuser.maxIncrement = c.limit;
    LinkFocuser();
    EXPECT_EQ(control.MoveFocuser(c.amount, nullptr), c.returned);
    EXPECT_EQ(focuser.Commands(), c.commands);
    std::vector<std::string> waits;
    for (const std::string& entry : focuser.log) {
        // The opening bracket keeps \"WaitWhileMoving\" out, so only the settle pauses are
        // compared.
        if (entry.rfind("Wait(", 0) == 0) {
            waits.push_back(entry);
        }
    }
    EXPECT_EQ(waits, c.waits);
}

// The parts of a relative move add up to the amount, with the remainder last: 250 at 100 per move
// is 100, 100 and 50. Near the top of the 32 bits, 2147483600 plus 2147483647 would overflow, so
// the expected target is the maximum and the distance covered 47. The opposite case starts at the
// maximum and asks for the lowest value, which ends at 0.
INSTANTIATE_TEST_SUITE_P(
    Limits, MoveTest,
    ::testing::Values(MoveCase{"RelativeInPartsOfTheMaximumIncrement",
                               false,
                               0,
                               100,
                               250,
                               250,
                               {"Move(100)", "Move(100)", "Move(50)"},
                               {"Wait(0.35)", "Wait(0.35)", "Wait(0.3)"}},
                      // Inward moves pause as long as outward ones.
                      MoveCase{"RelativeInward",
                               false,
                               0,
                               100,
                               -150,
                               -150,
                               {"Move(-100)", "Move(-50)"},
                               {"Wait(0.35)", "Wait(0.3)"}},
                      MoveCase{"AbsoluteBelowZero",
                               true,
                               10,
                               10000,
                               -30,
                               -10,
                               {"Move(0)", "Move(0)"},
                               {"Wait(0.26)", "Wait(0.25)"}},
                      // The pause follows the distance moved, not the target position.
                      MoveCase{"AbsoluteBeyondTheMaximum",
                               true,
                               9900,
                               10000,
                               500,
                               100,
                               {"Move(10000)", "Move(10000)"},
                               {"Wait(0.35)", "Wait(0.25)"}},
                      MoveCase{"AbsoluteWithinRange",
                               true,
                               50000,
                               100000,
                               -1234,
                               -1234,
                               {"Move(48766)"},
                               {"Wait(1.484)"}},
                      // However long the move, the pause after it is at most 30 s.
                      MoveCase{"AbsoluteLongMoveSettlesAtMostThirtySeconds",
                               true,
                               0,
                               100000,
                               100000,
                               100000,
                               {"Move(100000)"},
                               {"Wait(30)"}},
                      MoveCase{"RelativeLongMoveSettlesAtMostThirtySeconds",
                               false,
                               0,
                               2000000000,
                               -2000000000,
                               -2000000000,
                               {"Move(-2000000000)"},
                               {"Wait(30)"}},
                      // The far ends of the 32 bits: no sum or difference wraps.
                      MoveCase{"AbsoluteAtTheTopOfThe32Bits",
                               true,
                               2147483600,
                               2147483647,
                               2147483647,
                               47,
                               {"Move(2147483647)", "Move(2147483647)"},
                               {"Wait(0.297)", "Wait(0.25)"}},
                      MoveCase{"AbsoluteFromTheTopToTheBottom",
                               true,
                               2147483647,
                               2147483647,
                               -2147483647 - 1,
                               -2147483647,
                               {"Move(0)", "Move(0)"},
                               {"Wait(30)", "Wait(0.25)"}}),
    [](const ::testing::TestParamInfo<MoveCase>& param) { return param.param.name; });

struct PulseCase {
    double error;
    double rate;
    std::int32_t amount;  // 0: no driver call at all
};

TEST_F(FocuserControlTest, APulseIsTheErrorTimesTheRateRoundedAsWritten) {
    focuser.absolute = false;
    // Large enough that no pulse in the table is split, so each gives one Move.
    focuser.maxIncrement = 100000;
    LinkFocuser();
    for (const PulseCase& c :
         {PulseCase{2.2, 1.0, 2}, PulseCase{2.7, 1.0, 3}, PulseCase{-2.7, 1.0, -2},
          PulseCase{-2.4, 1.0, -1}, PulseCase{0.3, 1.0, 0}, PulseCase{1.5, -100.0, -149},
          PulseCase{kNoFocusError, 10.0, 0}}) {
        SCOPED_TRACE(c.error);
        focuser.log.clear();
        host.values.rate = c.rate;
        host.error = c.error;
        // An amount of 0 asks for a pulse worked out from the host's error and rate. A pulse that
        // rounds to 0, or an error that was not measured, returns before the focuser is touched.
        EXPECT_EQ(control.MoveFocuser(0, nullptr), c.amount);
        if (c.amount == 0) {
            EXPECT_TRUE(focuser.log.empty());
        } else {
            EXPECT_EQ(focuser.Commands(),
                      std::vector<std::string>{"Move(" + std::to_string(c.amount) + ")"});
        }
    }
}

// A step is the pixel step times the rate, 2.0 × 10.0 = 20. The opposite direction is -20, which
// the rounding turns into -19, so a step in and a step out do not quite cancel. The setting swaps
// which button gets which sign.
TEST_F(FocuserControlTest, PixelStepsFollowTheReverseDirectionSetting) {
    focuser.absolute = false;
    focuser.maxIncrement = 100000;
    LinkFocuser();
    host.values.rate = 10.0;
    host.values.pixelStep = 2.0;
    host.values.focusInDown = false;
    EXPECT_EQ(control.StepIn(), 20);
    EXPECT_EQ(control.StepOut(), -19);
    host.values.focusInDown = true;
    EXPECT_EQ(control.StepIn(), -19);
    EXPECT_EQ(control.StepOut(), 20);
}

TEST_F(FocuserControlTest, NothingMovesWhenNotLinked) {
    LinkFocuser();
    // Changed after a successful link, so the refusal comes from the host's flag alone. The error
    // and rate would otherwise give a pulse of 30, and the second call has an amount of its own.
    host.values.linked = false;
    host.values.rate = 10.0;
    host.error = 3.0;
    EXPECT_EQ(control.MoveFocuser(0, nullptr), 0);
    EXPECT_EQ(control.MoveFocuser(500, nullptr), 0);
    EXPECT_TRUE(focuser.log.empty());
}

TEST_F(FocuserControlTest, TemperatureCompensationIsOffForTheMoveAndOnAgainAfter) {
    focuser.tempCompAvailable = true;
    LinkFocuser();
    // Switched on after the link, as the focuser's state at the time of the move is what counts.
    // Compensation that was already off is left alone: the second move sends no TempComp at all.
    focuser.tempComp = true;
    control.MoveFocuser(100, nullptr);
    EXPECT_EQ(focuser.Commands(),
              (std::vector<std::string>{"TempComp=false", "Move(50100)", "TempComp=true"}));
    focuser.log.clear();
    focuser.tempComp = false;
    control.MoveFocuser(100, nullptr);
    EXPECT_EQ(focuser.Commands(), std::vector<std::string>{"Move(50200)"});
}

TEST_F(FocuserControlTest, AMoveWaitsForTheFocuserToStandStill) {
    LinkFocuser();
    // The count only falls when IsMoving is read, so reaching 0 shows that the control kept asking
    // until the focuser stood still.
    focuser.movingPolls = 3;
    control.MoveFocuser(10, nullptr);
    EXPECT_EQ(focuser.movingPolls, 0);
    EXPECT_EQ(focuser.Commands(), std::vector<std::string>{"Move(50010)"});
}

TEST_F(FocuserControlTest, AnUnreadablePositionOrARefusedMoveMovesNothing) {
    LinkFocuser();
    // A failed Position reads as -1. Taken as a position, it would send the focuser to 99 for an
    // amount of 100, so the error has to be checked before the target is worked out.
    focuser.failing = {"Position"};
    EXPECT_EQ(control.MoveFocuser(100, nullptr), 0);
    EXPECT_TRUE(focuser.Commands().empty());
    focuser.failing = {"Move"};
    EXPECT_EQ(control.MoveFocuser(100, nullptr), 0);
    EXPECT_EQ(focuser.position, 50000);
}

// A focuser whose position, maximum or state cannot be trusted is not moved at all: no Move is
// sent, and the failure names what was wrong.
struct RefusedMoveCase {
    const char* name;
    std::function<void(ScriptedFocuser&)> setUp;  // before the link
    const char* says;                             // in MoveFailure()
};

class RefusedMoveTest : public FocuserControlTest,
                        public ::testing::WithParamInterface<RefusedMoveCase> {};

// Each unsound state is tried with small and extreme amounts in both directions, since neither the
// size nor the sign of a move may get around the refusal. Refusing returns 0 and leaves the reason
// in MoveFailure().
TEST_P(RefusedMoveTest, NoMoveIsSentAndTheFailureNamesWhy) {
    const RefusedMoveCase& c = GetParam();
    c.setUp(focuser);
    std::string id = "sim:focuser";
    // The link must succeed even where a limit fails to read or makes no sense. The refusal
    // belongs to the move.
    ASSERT_EQ(control.Link(id, false), 1);
    focuser.log.clear();
    const std::int32_t before = focuser.position;
    // The last value is the lowest 32-bit integer. It is written as a difference because
    // 2147483648 does not fit an int, and the list needs elements of one type.
    for (const std::int32_t amount : {10, -10, 2147483647, -2147483647 - 1}) {
        SCOPED_TRACE(amount);
        EXPECT_EQ(control.MoveFocuser(amount, nullptr), 0);
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(focuser.Commands().empty()) << focuser.Commands().front();
        EXPECT_NE(control.MoveFailure().find(c.says), std::string::npos) << control.MoveFailure();
    }
    EXPECT_EQ(focuser.position, before);
    // Nothing waited long: the settle pause only follows a Move that was sent.
    for (const std::string& entry : focuser.log) {
        EXPECT_NE(entry.rfind("Wait(", 0), 0u) << entry;
    }
}

// The messages tell a member that failed from one that answered with an impossible value: a failed
// Position is named as failed, while -5 is reported as a position outside the range. The range
// includes its top, so 100001 is the first position refused above 100000.
INSTANTIATE_TEST_SUITE_P(
    Unsound, RefusedMoveTest,
    ::testing::Values(
        RefusedMoveCase{"PositionAtTheBottomOf32Bits",
                        [](ScriptedFocuser& f) { f.position = -2147483647 - 1; },
                        "reported its position as -2147483648, outside its range 0 to 100000"},
        RefusedMoveCase{"PositionBelowZero", [](ScriptedFocuser& f) { f.position = -5; },
                        "position as -5, outside"},
        RefusedMoveCase{"PositionBeyondTheMaximum", [](ScriptedFocuser& f) { f.position = 100001; },
                        "position as 100001, outside its range 0 to 100000"},
        RefusedMoveCase{"PositionFails", [](ScriptedFocuser& f) { f.failing = {"Position"}; },
                        "The focuser's Position failed"},
        RefusedMoveCase{"MaxStepFailedAtTheLink",
                        [](ScriptedFocuser& f) { f.failing = {"MaxStep"}; },
                        "highest position (MaxStep) is not known (MaxStep failed"},
        RefusedMoveCase{"MaxStepNegative", [](ScriptedFocuser& f) { f.maxStep = -5; },
                        "(MaxStep read -5)"},
        RefusedMoveCase{"MaxIncrementZero",
                        [](ScriptedFocuser& f) {
                            // The largest increment matters only to a relative focuser, so the
                            // case has to switch the kind as well. With 0 per part a move would
                            // make no progress.
                            f.absolute = false;
                            f.maxIncrement = 0;
                        },
                        "largest move (MaxIncrement) is not known (MaxIncrement read 0)"},
        RefusedMoveCase{"IsMovingFails", [](ScriptedFocuser& f) { f.failing = {"IsMoving"}; },
                        "The focuser's IsMoving failed"},
        RefusedMoveCase{"StillMovingAtTheLimit", [](ScriptedFocuser& f) { f.stuckMoving = true; },
                        "still reports moving after 120 s, so it was not moved"},
        RefusedMoveCase{"Stopped", [](ScriptedFocuser& f) { f.stop = true; },
                        "The move was stopped"}),
    [](const ::testing::TestParamInfo<RefusedMoveCase>& param) { return param.param.name; });

TEST_F(FocuserControlTest, ARefusedMoveSaysWhatTheFocuserAnswered) {
    LinkFocuser();
    focuser.failing = {"Move"};
    EXPECT_EQ(control.MoveFocuser(100, nullptr), 0);
    // \"it broke\" is the reason given by the scripted focuser; the control puts it into a
    // sentence of its own.
    EXPECT_EQ(control.MoveFailure(), "The focuser's Move failed: it broke.");
    // A move that reached the limit without a failure has nothing to say.
    focuser.failing.clear();
    focuser.position = 100000;
    // Returns 0 like the refusal above, so the return value alone does not tell the two apart. The
    // empty MoveFailure() does, and it also shows that the earlier failure text was cleared.
    EXPECT_EQ(control.MoveFocuser(100, nullptr), 0);
    EXPECT_EQ(control.MoveFailure(), "");
}

// ---------------------------------------------------------------------------------------------
// Sequences

class SequenceTest : public FocuserControlTest {
protected:
    // One analysis pass ends with the focus error given.
    void Pass(double error) {
        host.error = error;
        control.StepFocusSequence();
    }
    // Counts the Moves that the focuser accepted. A refused Move is not logged and does not count.
    int MoveCount() const {
        int n = 0;
        for (const std::string& c : focuser.Commands()) {
            n += c.rfind("Move", 0) == 0 ? 1 : 0;
        }
        return n;
    }
};

TEST_F(SequenceTest, AutoFocusWithStackCountOneEvaluatesAtTheSixthCountedPassAfterThePulse) {
    LinkFocuser();
    host.values.rate = 100.0;
    host.values.tolerance = 0.5;
    host.error = 4.0;
    // Starting sends the first pulse at once, 4.0 × 100 = 400 steps, and only then begins to count
    // passes.
    control.StartAutoFocus();
    EXPECT_EQ(MoveCount(), 1);
    // A pass that ends while the focuser moves is not counted, nor one that measured nothing.
    focuser.movingPolls = 1;
    Pass(3.0);
    Pass(kNoFocusError);
    for (int i = 0; i < 5; ++i) {
        Pass(3.0);
    }
    EXPECT_EQ(MoveCount(), 1);
    Pass(3.0);  // the sixth counted pass: improved, the next pulse
    EXPECT_EQ(MoveCount(), 2);
    // Counts evaluations that led to another pulse, so it is 1 after two Moves. The reference is
    // now 3.0, and the next evaluation is compared with that and not with the 4.0 at the start.
    EXPECT_EQ(control.Count(), 1);
    EXPECT_EQ(control.ReferenceError(), 3.0);
}

TEST_F(SequenceTest, AutoFocusEndsWhenTheErrorIsWithinTheTolerance) {
    LinkFocuser();
    host.values.rate = 100.0;
    host.values.tolerance = 1.0;
    host.error = 4.0;
    control.StartAutoFocus();
    for (int i = 0; i < 6; ++i) {
        // The size of the error counts and not its sign, and the limit itself is good enough: 1.0
        // is not above 1.0.
        Pass(-1.0);  // exactly the tolerance
    }
    EXPECT_EQ(control.Mode(), FocusSequenceMode::Idle);
    EXPECT_EQ(control.Outcome(), SequenceOutcome::Focused);
    EXPECT_TRUE(host.messages.empty());
    // The sequence halts the focuser on its way out, even on success.
    EXPECT_EQ(focuser.Commands().back(), "Halt");
}

struct GiveUpCase {
    const char* name;
    // Each entry is held for six passes, which makes one evaluation at the stack count used here.
    std::vector<double> evaluations;  // the error at each evaluation
    int message;
};

class AutoFocusGiveUpTest : public SequenceTest,
                            public ::testing::WithParamInterface<GiveUpCase> {};

// The start error of 10.0 is the first reference. An error that grows ends the run at its first
// evaluation, with one message if it kept its sign (12.0) and another if it changed sides (-11.0).
// Otherwise each improvement allows another pulse until the sixth evaluation, which gives up
// although 4.0 is better than 5.0; the last two cases differ only in the sign of that sixth value.
TEST_P(AutoFocusGiveUpTest, TheMessageSaysWhichWayItWentWrong) {
    LinkFocuser();
    host.values.rate = 1.0;
    host.values.tolerance = 0.1;
    host.error = 10.0;
    control.StartAutoFocus();
    for (double e : GetParam().evaluations) {
        for (int i = 0; i < 6; ++i) {
            Pass(e);
        }
    }
    EXPECT_EQ(control.Mode(), FocusSequenceMode::Idle);
    EXPECT_EQ(control.Outcome(), SequenceOutcome::GaveUp);
    EXPECT_EQ(host.messages, std::vector<int>{GetParam().message});
}

INSTANTIATE_TEST_SUITE_P(
    Messages, AutoFocusGiveUpTest,
    ::testing::Values(GiveUpCase{"WorseSameSide", {12.0}, 229},
                      GiveUpCase{"WorseOtherSide", {-11.0}, 230},
                      GiveUpCase{"FivePulsesSameSide", {9.0, 8.0, 7.0, 6.0, 5.0, 4.0}, 231},
                      GiveUpCase{"FivePulsesOtherSide", {9.0, 8.0, 7.0, 6.0, 5.0, -4.0}, 232}),
    [](const ::testing::TestParamInfo<GiveUpCase>& param) { return param.param.name; });

// A first pulse of nothing is not a failure, so the sequence keeps running. The first real pulse
// is sent at the first evaluation: 3.0 × 100 = 300 steps from 50000.
TEST_F(SequenceTest, AnAutoFocusStartedWithoutAMeasurementMakesAnEmptyFirstPulse) {
    LinkFocuser();
    host.values.rate = 100.0;
    host.values.tolerance = 0.5;
    host.error = kNoFocusError;
    control.StartAutoFocus();
    EXPECT_EQ(MoveCount(), 0);
    for (int i = 0; i < 6; ++i) {
        Pass(3.0);  // counts as an improvement over "not measured": the next pulse
    }
    EXPECT_EQ(control.Mode(), FocusSequenceMode::AutoFocusing);
    EXPECT_EQ(focuser.Commands(), std::vector<std::string>{"Move(50300)"});
}

TEST_F(SequenceTest, CalibrationWithStackCountFiveEvaluatesAtTheSixthThenEveryEighthPass) {
    LinkFocuser();
    host.values.stackCount = 5;
    // A rate of 0 would make every calibration move empty, so the unit does not fall below 1 step.
    host.values.rate = 0.0;
    control.StartCalibration();
    EXPECT_EQ(control.CalibrationUnit(), 1);
    // Unlike an auto-focus, a calibration sends nothing at its start. It needs a reference error
    // first, which the first evaluation takes just before it moves by one unit.
    EXPECT_EQ(MoveCount(), 0);
    for (int i = 0; i < 5; ++i) {
        Pass(1.0);
    }
    EXPECT_EQ(MoveCount(), 0);
    Pass(1.0);
    EXPECT_EQ(MoveCount(), 1);
    EXPECT_EQ(focuser.Commands().back(), "Move(50001)");
    // The interval after a move is longer than the one before the first: seven passes bring
    // nothing and the eighth evaluates. Changing either count shifts both sequences' tests.
    for (int i = 0; i < 7; ++i) {
        Pass(1.0);
    }
    EXPECT_EQ(MoveCount(), 1);
    Pass(1.0);
    EXPECT_EQ(MoveCount(), 2);
}

TEST_F(SequenceTest, CalibrationSucceedsAtAChangeOfTwoAndAHalfPixels) {
    LinkFocuser();
    host.values.rate = 40.0;
    control.StartCalibration();
    // The unit is the current rate in whole steps, a first guess at the move for one pixel.
    EXPECT_EQ(control.CalibrationUnit(), 40);
    // With this stack count the first evaluation comes at the fourth pass and later ones six
    // passes apart.
    for (int i = 0; i < 4; ++i) {
        Pass(3.0);
    }
    EXPECT_EQ(control.CalibrationTotal(), 40);
    for (int i = 0; i < 6; ++i) {
        Pass(0.5);  // 3.0 - 0.5 = 2.5
    }
    EXPECT_EQ(control.Outcome(), SequenceOutcome::Calibrated);
    // The new rate is the distance moved over the drop in the error: 40 steps for 2.5 pixels is 16
    // steps per pixel. It is positive because moving out lowered the error.
    EXPECT_EQ(host.rates, std::vector<double>{16.0});
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(SequenceTest, CalibrationGivesUpAtTheFocusersLimitAndAfterSixMoves) {
    LinkFocuser();
    // The first calibration move is one unit outward and covers nothing here, which ends the run
    // with the message for the limit. The focuser itself did not fail.
    focuser.position = 100000;  // at the end of its travel
    control.StartCalibration();
    for (int i = 0; i < 4; ++i) {
        Pass(3.0);
    }
    EXPECT_EQ(host.messages, std::vector<int>{265});
    EXPECT_EQ(control.Mode(), FocusSequenceMode::Idle);

    host.messages.clear();
    focuser.log.clear();
    focuser.position = 0;
    control.StartCalibration();
    // Four passes bring the first evaluation and its move, and five more evaluations of six passes
    // each bring the total to six moves. The last six passes bring the evaluation that gives up,
    // without another move.
    for (int i = 0; i < 4 + 6 * 6; ++i) {
        Pass(3.0);  // the error never changes
    }
    EXPECT_EQ(MoveCount(), 6);
    EXPECT_EQ(host.messages, std::vector<int>{266});
    // A calibration that gives up leaves the old rate as it was.
    EXPECT_TRUE(host.rates.empty());
}

// A sequence that ends because the focuser failed says what failed, not that the focuser
// reached its limit, and halts the focuser; a stop ends it silently.
struct SequenceFailureCase {
    const char* name;
    bool calibrate;
    // Applied after the start, so that the sequence is under way and the fault meets it at a later
    // pass.
    std::function<void(ScriptedFocuser&)> fault;  // after the start
    const char* says;                             // in the failure text; empty: cancelled
};

class SequenceFailureTest : public SequenceTest,
                            public ::testing::WithParamInterface<SequenceFailureCase> {};

// Runs passes until the sequence ends by itself, then checks that no Move was accepted after the
// fault, that a Halt came last, and that the end was reported through the failure text or, after a
// stop, not at all.
TEST_P(SequenceFailureTest, EndsWithAMessageNamingWhatFailed) {
    const SequenceFailureCase& c = GetParam();
    LinkFocuser();
    host.values.rate = 100.0;
    host.values.tolerance = 0.1;
    host.error = 4.0;
    if (c.calibrate) {
        control.StartCalibration();
    } else {
        control.StartAutoFocus();
    }
    ASSERT_EQ(control.Mode(),
              c.calibrate ? FocusSequenceMode::Calibrating : FocusSequenceMode::AutoFocusing);
    // One for an auto-focus, which has sent its first pulse, and none for a calibration.
    const int movesBefore = MoveCount();
    c.fault(focuser);
    // Each pass a few seconds after the last; a sequence that runs on past 200 passes fails.
    int passes = 0;
    for (; passes < 200 && control.Mode() != FocusSequenceMode::Idle; ++passes) {
        // Moves the time for the stuck cases: no wait is running, so only the passes carry the
        // clock on, and 24 of them make up the 120 s.
        focuser.now += std::chrono::seconds(5);
        // The error shrinks with each pass, so an evaluation sees an improvement and a worsening
        // error cannot end the run before the fault does.
        Pass(3.5 - 0.1 * passes);
    }
    ASSERT_EQ(control.Mode(), FocusSequenceMode::Idle) << "still running after 200 passes";
    EXPECT_EQ(MoveCount(), movesBefore);
    // The log was cleared after the link, so this Halt was sent by the sequence as it ended.
    EXPECT_EQ(focuser.Commands().back(), "Halt");
    EXPECT_TRUE(host.messages.empty()) << host.messages.front();  // no 265, nor any other
    if (std::string(c.says).empty()) {
        EXPECT_EQ(control.Outcome(), SequenceOutcome::Cancelled);
        EXPECT_TRUE(host.failures.empty());
        return;
    }
    EXPECT_EQ(control.Outcome(), SequenceOutcome::Failed);
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.failures[0], control.FailureText());
    EXPECT_NE(host.failures[0].find(c.says), std::string::npos) << host.failures[0];
    EXPECT_NE(host.failures[0].find(c.calibrate ? "Calibration failed" : "Auto-focus failed"),
              std::string::npos)
        << host.failures[0];
    // A Move that failed and a Move that reached the end of travel both cover nothing, so the text
    // must not confuse them.
    EXPECT_EQ(host.failures[0].find("reached its limit"), std::string::npos);
}

// In the calibrations, the Position and Move faults show up at the first evaluation, because
// starting sends no Move. The stuck cases end by elapsed time instead, since passes made while the
// focuser moves are not counted and no evaluation is reached.
INSTANTIATE_TEST_SUITE_P(
    Faults, SequenceFailureTest,
    ::testing::Values(SequenceFailureCase{"CalibrationPositionFails", true,
                                          [](ScriptedFocuser& f) { f.failing = {"Position"}; },
                                          "The focuser's Position failed"},
                      SequenceFailureCase{"CalibrationMoveFails", true,
                                          [](ScriptedFocuser& f) { f.failing = {"Move"}; },
                                          "The focuser's Move failed"},
                      SequenceFailureCase{"CalibrationPositionWrapped", true,
                                          [](ScriptedFocuser& f) { f.position = -2147483647 - 1; },
                                          "position as -2147483648"},
                      SequenceFailureCase{"AutoFocusIsMovingFails", false,
                                          [](ScriptedFocuser& f) { f.failing = {"IsMoving"}; },
                                          "The focuser's IsMoving failed"},
                      // A link that stays open but whose focuser says it moves for ever: the passes
                      // go on arriving, and the sequence gives up once the limit has passed.
                      SequenceFailureCase{"AutoFocusStuckMoving", false,
                                          [](ScriptedFocuser& f) { f.stuckMoving = true; },
                                          "still reports moving (IsMoving) after 120 s"},
                      SequenceFailureCase{"CalibrationStuckMoving", true,
                                          [](ScriptedFocuser& f) { f.stuckMoving = true; },
                                          "still reports moving (IsMoving) after 120 s"},
                      SequenceFailureCase{"AutoFocusStopped", false,
                                          [](ScriptedFocuser& f) { f.stop = true; }, ""}),
    [](const ::testing::TestParamInfo<SequenceFailureCase>& param) { return param.param.name; });

// The position goes bad after the link, and the first pulse, sent inside StartAutoFocus, already
// runs into it. So the sequence can be idle again when the start returns, and a caller has to look
// at the mode instead of assuming that it runs.
TEST_F(SequenceTest, AFirstPulseFromAnUnsoundPositionEndsTheAutoFocusAtOnce) {
    LinkFocuser();
    focuser.position = -2147483647 - 1;
    host.values.rate = 100.0;
    host.error = 4.0;
    control.StartAutoFocus();
    EXPECT_EQ(control.Mode(), FocusSequenceMode::Idle);
    EXPECT_EQ(control.Outcome(), SequenceOutcome::Failed);
    EXPECT_EQ(MoveCount(), 0);
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_NE(host.failures[0].find("-2147483648"), std::string::npos) << host.failures[0];
}

// A star whose focus error follows the focuser: `stepsPerPixel` steps per pixel, best focus at
// `best`. Calibration finds the rate, then auto-focus brings the error within the tolerance.
struct ClosedLoopCase {
    const char* name;
    std::int32_t start;
    double stepsPerPixel;  // negative: moving out lowers the error
    int stackCount;
};

class ClosedLoopTest : public SequenceTest, public ::testing::WithParamInterface<ClosedLoopCase> {};

// Checks the two sequences together, with the rate handed from one to the other through the host.
// For the first case the error at the start is (50000 - 52000) / 200 = -10 pixels.
TEST_P(ClosedLoopTest, CalibrateThenAutoFocusReachesTheTolerance) {
    const ClosedLoopCase& c = GetParam();
    const std::int32_t best = 52000;
    LinkFocuser();
    focuser.position = c.start;
    host.values.stackCount = c.stackCount;
    host.values.tolerance = 0.5;
    // Captures the focuser by reference, so each Move changes the error seen by the next pass, as
    // it would with a star.
    host.errorModel = [&] { return (focuser.position - best) / c.stepsPerPixel; };
    control.StartCalibration();
    // The bound keeps a sequence that does not end from hanging the test; the outcome check after
    // it then fails.
    for (int pass = 0; pass < 200 && control.Mode() != FocusSequenceMode::Idle; ++pass) {
        control.StepFocusSequence();
    }
    ASSERT_EQ(control.Outcome(), SequenceOutcome::Calibrated) << host.messages.size();
    ASSERT_EQ(host.rates.size(), 1u);
    // The rate's magnitude within a few percent of the truth and its sign such that a pulse
    // of error × rate moves toward focus.
    EXPECT_NEAR(host.rates[0], -c.stepsPerPixel, std::fabs(c.stepsPerPixel) * 0.05);

    control.StartAutoFocus();
    for (int pass = 0; pass < 200 && control.Mode() != FocusSequenceMode::Idle; ++pass) {
        control.StepFocusSequence();
    }
    EXPECT_EQ(control.Outcome(), SequenceOutcome::Focused) << "messages: " << host.messages.size();
    EXPECT_LE(std::fabs(host.errorModel()), 0.5);
}

// Starts on both sides of the best focus and slopes of both signs, so a sign mistake in the
// calibration or in the pulse cannot cancel out in every case. The stack counts vary how many
// passes lie between evaluations.
INSTANTIATE_TEST_SUITE_P(
    Models, ClosedLoopTest,
    ::testing::Values(ClosedLoopCase{"InsideFocusPositiveSlope", 50000, 200.0, 1},
                      ClosedLoopCase{"OutsideFocusNegativeSlope", 55000, -150.0, 3},
                      ClosedLoopCase{"StackedFive", 49000, 300.0, 5}),
    [](const ::testing::TestParamInfo<ClosedLoopCase>& param) { return param.param.name; });

// The reading's sign turned after the calibration (the Plus mask's twin rotation taken, or the
// direction setting changed): a pulse that should shrink the error grows it. The auto-focus
// stops at its first evaluation with the message that says so, and makes no second pulse.
TEST_F(SequenceTest, AnAutoFocusWhoseErrorGrowsAfterItsPulseStopsAndSaysWhy) {
    const std::int32_t best = 52000;
    const double stepsPerPixel = 200.0;
    LinkFocuser();
    focuser.position = 50000;
    host.values.tolerance = 0.5;
    // Captured by reference in the model below, so changing it later turns the reading around
    // without touching the focuser.
    double sign = 1.0;
    host.errorModel = [&] { return sign * (focuser.position - best) / stepsPerPixel; };
    control.StartCalibration();
    for (int pass = 0; pass < 200 && control.Mode() != FocusSequenceMode::Idle; ++pass) {
        control.StepFocusSequence();
    }
    ASSERT_EQ(control.Outcome(), SequenceOutcome::Calibrated);
    sign = -1.0;
    // Taken after the calibration, which has moved the focuser, so that the checks below see the
    // auto-focus alone.
    const std::int32_t before = focuser.position;
    const int movesBefore = MoveCount();
    control.StartAutoFocus();
    for (int pass = 0; pass < 200 && control.Mode() != FocusSequenceMode::Idle; ++pass) {
        control.StepFocusSequence();
    }
    EXPECT_EQ(control.Outcome(), SequenceOutcome::GaveUp);
    // The message for an error that grew on the same side: the pulse pushed the focuser further
    // from the best focus, so the sign of the reading did not change.
    EXPECT_EQ(host.messages, std::vector<int>{229});
    EXPECT_EQ(MoveCount(), movesBefore + 1);
    // The one pulse went the wrong way, and no further.
    EXPECT_GT(std::abs(focuser.position - best), std::abs(before - best));
    EXPECT_EQ(focuser.Commands().back(), "Halt");
}

struct MultiplierCase {
    int count;
    std::int32_t unit;
    std::int32_t total;
    double errorChange;
    int multiplier;
};

TEST_F(SequenceTest, TheCalibrationMultiplierExtrapolatesToAChangeOfThreePixels) {
    // Driven through real evaluations: the unit from the rate, then one move per evaluation.
    LinkFocuser();
    host.values.rate = 10.0;
    control.StartCalibration();
    // Before any move there is no error change to extrapolate from, so the first move is one unit:
    // 10 steps at this rate.
    EXPECT_EQ(control.CalibrationMultiplier(), 1);
    for (int i = 0; i < 4; ++i) {
        Pass(2.0);  // first evaluation: the reference, a move of 1 unit
    }
    EXPECT_EQ(control.CalibrationTotal(), 10);
    for (int i = 0; i < 6; ++i) {
        Pass(1.5);  // a change of 0.5 px for 10 units: 3 px need 60 units, 50 more
    }
    // (3 - 0.5) / (0.5 / 10) / 10 + 0.5 = 5.5 → 5 units; at most 6 × 1 unit so far.
    EXPECT_EQ(control.CalibrationTotal(), 60);
    for (int i = 0; i < 6; ++i) {
        Pass(1.9);  // hardly any change: 6 × the 6 units so far
    }
    // The change is 0.1 pixel for 60 steps, so three pixels would need 1740 steps more, or 174
    // units. The cap of 6 × the 6 units so far allows 36, which is 360 steps. Without it a nearly
    // flat reading would send the focuser far off on little evidence.
    EXPECT_EQ(control.CalibrationTotal(), 60 + 360);
}

}  // namespace
}  // namespace vexalo
