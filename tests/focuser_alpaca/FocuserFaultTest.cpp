/*
 * Drives the focuser and its control logic, with the real Alpaca driver, against a local server
 * whose answers can be spoiled. A test links first, then usually sets a fault, and asks for a move
 * or runs a sequence by calling StepFocusSequence repeatedly through RunPasses. Results are read
 * from three places: the control's mode, outcome and failure text, the messages collected by Host,
 * and the server's log of requests. A fault may also be set before linking, for values whose
 * failure has to be present by then.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AlpacaTestServer.h"
#include "analysis/ResultText.h"
#include "focuser/CASCOMFocuser.h"
#include "focuser/CAlpacaFocuserDriver.h"
#include "focuser/CFocuserControl.h"

// The focuser's moves and sequences against the tests' Alpaca server in its fault modes: a
// position that is no position, a focuser that says it moves for ever, error answers, garbage,
// a server that has gone. No Move ever reaches the server from an unsound state (its request
// log shows it), and what the failure says names what failed.
namespace vexalo {
namespace {

using test::AlpacaTestServer;
using Fault = AlpacaTestServer::Fault;
using namespace std::chrono_literals;

constexpr auto kTimeout = 1000ms;
// The limit appears in the expected texts as "after 1 s", in the IsMovingStuck row and in the
// auto-focus test, so a change here has to be made there too.
constexpr auto kMoveWaitLimit = 1s;  // how long a stuck IsMoving is waited for here
constexpr auto kLongestRun = 30s;    // a bound on loops, so a fault cannot hang a test

// Stands in for the user interface: it hands the control fixed values and stores whatever the
// control wants shown. Limit messages, focuser errors and sequence failures go to separate lists,
// so a test can tell which kind was reported.
class Host : public IFocuserControlHost {
public:
    FocuserValues values;
    double error = kNoFocusError;
    std::vector<int> messages;
    std::vector<std::string> errors;
    std::vector<std::string> failures;
    FocuserValues PullValues() override { return values; }
    FocuserValues Values() const override { return values; }
    // Written back into `values`, so a rate set by the control is what it reads on its next look.
    void SetFocuserRate(double rate) override { values.rate = rate; }
    double CurrentFocusError() const override { return error; }
    void ShowSequenceMessage(int stringId) override { messages.push_back(stringId); }
    void ShowFocuserError(const std::string& text) override { errors.push_back(text); }
    void ShowSequenceFailure(const std::string& text) override { failures.push_back(text); }
    void SequenceChanged(FocusSequenceMode, int) override {}
};

class FocuserFaultTest : public ::testing::Test {
protected:
    FocuserFaultTest()
        : focuser(
              [](const std::string& identifier, std::string& reason) {
                  FocuserDriverOptions options;
                  options.timeout = kTimeout;
                  return CAlpacaFocuserDriver::Create(identifier, options, reason);
              },
              SystemFocuserClock()),
          control(focuser, host) {
        // Real time passes while a stuck IsMoving is waited for, so without a short limit the
        // stuck cases would take as long as the focuser's own setting.
        focuser.SetMoveWaitLimit(kMoveWaitLimit);
        host.values.linked = true;
    }

    void Link() {
        std::string id = server.Identifier();
        // A failed ASSERT leaves only Link, and the calling test goes on; its later checks then
        // fail as well.
        ASSERT_EQ(control.Link(id, false), 1) << focuser.ErrorDetail();
        // Requests made while linking are dropped, so the counts in a test begin with what the
        // test itself causes.
        server.ClearRequests();
    }

    // PUTs of move the server received.
    int MovesReceived() {
        int n = 0;
        for (const AlpacaTestServer::Request& r : server.Requests()) {
            const std::string& p = r.path;
            // The length is tested before the subtraction, which is unsigned and would wrap for a
            // path under five characters.
            n += r.method == "PUT" && p.size() >= 5 && p.compare(p.size() - 5, 5, "/move") == 0;
        }
        return n;
    }

    // Order matters: members are built from top to bottom, and the control takes the focuser and
    // the host. Destruction runs the other way, so the server is still there while the control and
    // the focuser are taken down.
    AlpacaTestServer server;
    Host host;
    CASCOMFocuser focuser;
    CFocuserControl control;
};

struct FaultCase {
    const char* name;
    // Set for the MaxStep rows; the others spoil a focuser that linked while the server was sound.
    bool beforeLink;  // the fault is there when the focuser links
    std::function<void(AlpacaTestServer&)> fault;
    std::vector<std::string> says;  // each in MoveFailure()
};

// FocuserFaultTest already derives from Test, so the parameter is added through WithParamInterface
// instead of TestWithParam.
class MoveFaultTest : public FocuserFaultTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(MoveFaultTest, NoMoveReachesTheServerAndTheFailureNamesWhatFailed) {
    const FaultCase& c = GetParam();
    server.SetConnected(false);
    if (c.beforeLink) {
        c.fault(server);
    }
    Link();
    // Read from the server object, not through the driver, so the fault cannot distort the
    // comparison.
    const std::int32_t before = server.Position();
    if (!c.beforeLink) {
        c.fault(server);
    }
    // Both directions are tried, since a bad position may look like room to move one way and like
    // the end of the travel the other way. The failure text checked below is the one left after
    // the second attempt.
    EXPECT_EQ(control.MoveFocuser(10, nullptr), 0);
    EXPECT_EQ(control.MoveFocuser(-10, nullptr), 0);
    EXPECT_EQ(MovesReceived(), 0);
    EXPECT_EQ(server.Position(), before);
    for (const std::string& said : c.says) {
        EXPECT_NE(control.MoveFailure().find(said), std::string::npos) << control.MoveFailure();
    }
    // A fault must not be worded as the focuser having reached its limit.
    EXPECT_EQ(control.MoveFailure().find("limit"), std::string::npos) << control.MoveFailure();
}

// Builds a fault from a member name and the JSON text to answer with. The returned function keeps
// only the two pointers, which is enough because the table passes string literals, and those last
// for the whole run.
const auto kRaw = [](const char* member, const char* json) {
    return [member, json](AlpacaTestServer& s) { s.SetRawValue(member, json); };
};
const auto kFault = [](const char* member, Fault fault) {
    return [member, fault](AlpacaTestServer& s) { s.SetFault(member, fault); };
};

// The position rows differ in how far the answer gets: -2147483648 and 20001 are readable 32-bit
// numbers but lie outside 0 to 20000, the second by one step, and so are reported as a position
// out of range. -5000000000, 10000.5 and null cannot be read as such a number, and are reported as
// Position having failed.
INSTANTIATE_TEST_SUITE_P(
    Faults, MoveFaultTest,
    ::testing::Values(
        FaultCase{"PositionAtTheBottomOf32Bits",
                  false,
                  kRaw("position", "-2147483648"),
                  {"reported its position as -2147483648, outside its range 0 to 20000"}},
        FaultCase{"PositionBeyondTheMaximum",
                  false,
                  kRaw("position", "20001"),
                  {"position as 20001, outside its range 0 to 20000"}},
        FaultCase{"PositionBeyond32Bits",
                  false,
                  kRaw("position", "-5000000000"),
                  {"Position failed", "-5000000000 is not a whole number within 32 bits"}},
        FaultCase{"PositionFraction",
                  false,
                  kRaw("position", "10000.5"),
                  {"Position failed", "10000.5 is not a whole number"}},
        FaultCase{"PositionNull", false, kRaw("position", "null"), {"Position failed", "type"}},
        FaultCase{"PositionHttp500",
                  false,
                  kFault("position", Fault::Http500),
                  {"Position failed", "HTTP 500"}},
        FaultCase{"PositionGarbage",
                  false,
                  kFault("position", Fault::Garbage),
                  {"Position failed", "not a JSON object"}},
        FaultCase{"PositionErrorNumber",
                  false,
                  kFault("position", Fault::ErrorNumber),
                  {"Position failed", "ErrorNumber"}},
        FaultCase{"PositionSilent", false, kFault("position", Fault::Hang), {"Position failed"}},
        FaultCase{"IsMovingStuck",
                  false,
                  kRaw("ismoving", "true"),
                  {"IsMoving failed: the focuser still reports moving after 1 s"}},
        FaultCase{"IsMovingHttp500",
                  false,
                  kFault("ismoving", Fault::Http500),
                  {"IsMoving failed", "HTTP 500"}},
        FaultCase{"ServerGone", false, [](AlpacaTestServer& s) { s.Stop(); }, {"IsMoving failed"}},
        FaultCase{"MaxStepNegative",
                  true,
                  kRaw("maxstep", "-5"),
                  {"highest position (MaxStep) is not known (MaxStep read -5)"}},
        FaultCase{"MaxStepHttp500",
                  true,
                  kFault("maxstep", Fault::Http500),
                  {"(MaxStep failed", "HTTP 500"}}),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return param.param.name; });

// One evaluation's worth of analysis passes, a little apart, until the sequence ends or the
// bound passes.
void RunPasses(CFocuserControl& control, Host& host, double error) {
    // A steady clock, so a change of the system time can neither cut the loop short nor stretch
    // it.
    const auto end = std::chrono::steady_clock::now() + kLongestRun;
    // The loop can end on the time bound as well as on Idle, so callers have to check the mode or
    // the outcome afterwards.
    while (control.Mode() != FocusSequenceMode::Idle && std::chrono::steady_clock::now() < end) {
        host.error = error;
        control.StepFocusSequence();
        // With 20 ms between passes, the 30 s bound allows at most about 1500 of them.
        std::this_thread::sleep_for(20ms);
    }
}

TEST_F(FocuserFaultTest, ACalibrationAgainstAFailingServerSaysWhatFailedNotThatItReachedALimit) {
    server.SetConnected(false);
    Link();
    // Set after linking, so it is the sequence that meets the failure and not Link.
    server.SetFault("position", Fault::Http500);
    control.StartCalibration();
    RunPasses(control, host, 3.0);
    ASSERT_EQ(control.Mode(), FocusSequenceMode::Idle);
    EXPECT_EQ(control.Outcome(), SequenceOutcome::Failed);
    EXPECT_TRUE(host.messages.empty());  // not 265
    // An ASSERT, since the next check indexes the list. A sequence that fails is to report it
    // once, not on each pass.
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_NE(host.failures[0].find("Position failed: HTTP 500"), std::string::npos)
        << host.failures[0];
    EXPECT_EQ(MovesReceived(), 0);
}

TEST_F(FocuserFaultTest, AnAutoFocusWhoseFocuserSaysItMovesForEverEndsWithinTheLimit) {
    server.SetConnected(false);
    Link();
    host.values.rate = 100.0;
    host.values.tolerance = 0.5;
    host.error = 4.0;
    control.StartAutoFocus();
    // The start itself sends the first move, while the server is still sound. The fault set next
    // therefore strikes during the wait for that move to end.
    ASSERT_EQ(MovesReceived(), 1);
    server.SetRawValue("ismoving", "true");
    const auto started = std::chrono::steady_clock::now();
    RunPasses(control, host, 3.0);
    ASSERT_EQ(control.Mode(), FocusSequenceMode::Idle) << "the sequence ran on";
    EXPECT_LT(std::chrono::steady_clock::now() - started, kLongestRun);
    EXPECT_EQ(control.Outcome(), SequenceOutcome::Failed);
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_NE(host.failures[0].find("still reports moving (IsMoving) after 1 s"), std::string::npos)
        << host.failures[0];
    // Still the one move from the start: no second move may go out while the first is said to be
    // running.
    EXPECT_EQ(MovesReceived(), 1);
    // It was halted.
    bool halted = false;
    for (const AlpacaTestServer::Request& r : server.Requests()) {
        halted = halted || (r.method == "PUT" && r.path.find("/halt") != std::string::npos);
    }
    EXPECT_TRUE(halted);
}

TEST_F(FocuserFaultTest, AtTheRealEndOfItsTravelACalibrationStillSaysTheFocuserReachedItsLimit) {
    server.SetConnected(false);
    // Placed at the highest position, which is valid, so this is the counterpart to the fault
    // tests: the calibration has to end as GaveUp with the limit message, and nothing may appear
    // among the failures.
    server.SetPosition(AlpacaTestServer::kMaxStep);
    Link();
    control.StartCalibration();
    RunPasses(control, host, 3.0);
    EXPECT_EQ(control.Outcome(), SequenceOutcome::GaveUp);
    EXPECT_EQ(host.messages, std::vector<int>{CFocuserControl::kMessageCalibrationLimit});
    EXPECT_TRUE(host.failures.empty());
}

}  // namespace
}  // namespace vexalo
