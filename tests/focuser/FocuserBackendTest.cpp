// The member behaviour every focuser backend shares, run over each backend through the
// binding the moves use. A backend is one row: how to bring its focuser up and the few
// answers that differ between backends.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "AlpacaTestServer.h"
#include "IndiServerProcess.h"
#include "focuser/CASCOMFocuser.h"

namespace vexalo {
namespace {

// A focuser that can be reached while the object lives.
struct BackendFocuser {
    std::string identifier;
    std::shared_ptr<void> keepAlive;  // a server process, for example
};

struct Backend {
    std::string name;
    // Brings the focuser up; false with a reason to fail, or with `skip` set to skip.
    std::function<bool(BackendFocuser&, std::string& reason, bool& skip)> start;
    std::int32_t maxStep;
    // Halt on a running move: Ok (it stops short of the target) or NotFound (no abort).
    CallOutcome halt;
    // The device has temperature compensation (else TempComp is not found).
    bool tempComp = false;
    // The code of Action("SetFocuser", …): not found, or a device that refuses the action.
    int actionCode = 8102;
};

void PrintTo(const Backend& backend, std::ostream* out) {
    *out << backend.name;
}

std::string PrintBackend(const ::testing::TestParamInfo<Backend>& info) {
    return info.param.name;
}

Backend SimulatorBackend() {
    return {"Simulator",
            [](BackendFocuser& focuser, std::string&, bool&) {
                focuser.identifier = "sim:focuser";
                return true;
            },
            100000, CallOutcome::Ok};
}

// indiserver with indi_simulator_focus: it has no FOCUS_ABORT_MOTION.
Backend IndiBackend() {
    return {"Indi",
            [](BackendFocuser& focuser, std::string& reason, bool& skip) {
                if (!testing::IndiServerProcess::Available()) {
                    skip = true;
                    reason = "indiserver or indi_simulator_focus is not installed (indi-bin)";
                    return false;
                }
                auto server = std::make_shared<testing::IndiServerProcess>();
                if (!server->Start(reason)) {
                    return false;
                }
                focuser.identifier = server->Identifier();
                focuser.keepAlive = server;
                return true;
            },
            100000, CallOutcome::NotFound};
}

// The tests' own ASCOM Alpaca server: temperature compensation, and actions answered with
// "action not implemented".
Backend AlpacaBackend() {
    return {"Alpaca",
            [](BackendFocuser& focuser, std::string&, bool&) {
                auto server = std::make_shared<test::AlpacaTestServer>();
                server->SetSpeed(5000.0);
                focuser.identifier = server->Identifier();
                focuser.keepAlive = server;
                return true;
            },
            test::AlpacaTestServer::kMaxStep,
            CallOutcome::Ok,
            true,
            8103};
}

class FocuserBackendTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        std::string reason;
        bool skip = false;
        if (!GetParam().start(m_backend, reason, skip)) {
            if (skip) {
                GTEST_SKIP() << reason;
            }
            FAIL() << reason;
        }
        // A generous limit: a broken IsMoving fails the test instead of hanging it.
        focuser.SetMoveWaitLimit(std::chrono::seconds(60));
        std::string identifier = m_backend.identifier;
        ASSERT_TRUE(focuser.Open(identifier, false))
            << focuser.ErrorCode() << " " << focuser.ErrorDetail();
        ASSERT_EQ(focuser.GetBool("Link"), 1);
    }

    void TearDown() override { focuser.InvokeMethod("Dispose"); }

    // Moves to the target and waits until the focuser stands still again.
    void MoveAndWait(std::int32_t target) {
        focuser.InvokeMethodLong("Move", target);
        ASSERT_EQ(focuser.ErrorCode(), 0) << focuser.ErrorDetail();
        focuser.WaitWhileMoving();
        ASSERT_EQ(focuser.ErrorCode(), 0) << focuser.ErrorDetail();
    }

    CASCOMFocuser focuser{FocuserDriverOptions{std::chrono::seconds(10)}};

private:
    BackendFocuser m_backend;
};

TEST_P(FocuserBackendTest, DescribesAnAbsoluteFocuser) {
    EXPECT_EQ(focuser.GetBool("Absolute"), 1);
    EXPECT_EQ(focuser.GetLong("MaxStep"), GetParam().maxStep);
    const std::int32_t position = focuser.GetLong("Position");
    EXPECT_EQ(focuser.ErrorCode(), 0);
    EXPECT_GE(position, 0);
    EXPECT_LE(position, GetParam().maxStep);
    EXPECT_EQ(focuser.GetBool("IsMoving"), 0);
    EXPECT_EQ(focuser.GetBool("TempCompAvailable"), GetParam().tempComp ? 1 : 0);
    EXPECT_EQ(focuser.ErrorCode(), 0);

    EXPECT_EQ(focuser.GetBool("Frobnicate"), 0);
    EXPECT_EQ(focuser.ErrorCode(), 8102);
    focuser.GetBool("TempComp");
    EXPECT_EQ(focuser.ErrorCode(), GetParam().tempComp ? 0 : 8102);
    focuser.InvokeMethod("Frobnicate");
    EXPECT_EQ(focuser.ErrorCode(), 8102);
    EXPECT_EQ(focuser.InvokeAction("Action", "SetFocuser", "x"), "");
    EXPECT_EQ(focuser.ErrorCode(), GetParam().actionCode);
}

TEST_P(FocuserBackendTest, MovesToTheTargetAndWaitsForIt) {
    const std::int32_t start = focuser.GetLong("Position");
    ASSERT_EQ(focuser.ErrorCode(), 0);
    const std::int32_t target = start + 1500;
    MoveAndWait(target);
    EXPECT_EQ(focuser.GetLong("Position"), target);
    MoveAndWait(target - 700);  // inward
    EXPECT_EQ(focuser.GetLong("Position"), target - 700);
    MoveAndWait(target - 700);  // to where it already is
    EXPECT_EQ(focuser.GetLong("Position"), target - 700);
    EXPECT_EQ(focuser.GetBool("IsMoving"), 0);
}

TEST_P(FocuserBackendTest, LongMoveIsMovingAndHaltAnswersAsTheBackendCan) {
    const std::int32_t start = focuser.GetLong("Position");
    ASSERT_EQ(focuser.ErrorCode(), 0);
    const std::int32_t target = start >= GetParam().maxStep / 2 ? 0 : GetParam().maxStep;
    focuser.InvokeMethodLong("Move", target);
    ASSERT_EQ(focuser.ErrorCode(), 0) << focuser.ErrorDetail();
    EXPECT_EQ(focuser.GetBool("IsMoving"), 1);

    focuser.InvokeMethod("Halt");
    if (GetParam().halt == CallOutcome::Ok) {
        EXPECT_EQ(focuser.ErrorCode(), 0) << focuser.ErrorDetail();
        focuser.WaitWhileMoving();
        const std::int32_t stopped = focuser.GetLong("Position");
        EXPECT_NE(stopped, target);
        EXPECT_EQ(std::abs(stopped - start) + std::abs(target - stopped), std::abs(target - start))
            << "stopped at " << stopped << " outside " << start << " to " << target;
    } else {
        EXPECT_EQ(focuser.ErrorCode(), 8102);
        focuser.WaitWhileMoving();
        EXPECT_EQ(focuser.ErrorCode(), 0) << focuser.ErrorDetail();
        EXPECT_EQ(focuser.GetLong("Position"), target);
    }
}

// One row per backend.
INSTANTIATE_TEST_SUITE_P(Backends, FocuserBackendTest,
                         ::testing::Values(SimulatorBackend(), IndiBackend(), AlpacaBackend()),
                         PrintBackend);

}  // namespace
}  // namespace vexalo
