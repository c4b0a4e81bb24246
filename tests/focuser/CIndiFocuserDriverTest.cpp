/*
 * Exercises the INDI focuser driver in steps: parsing the identifier, creation against a closed
 * and a silent port, then member calls against a real indiserver process. Tests on the fixture get
 * a fresh server each and skip when its programs are missing; the others need at most a loopback
 * socket. Device members answer once Link has been set to true, and fail again when the device or
 * the server goes away. Several failure texts are compared word for word, so rewording a message
 * in the driver breaks tests here.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "IndiServerProcess.h"
#include "focuser/CASCOMFocuser.h"
#include "focuser/CIndiFocuserDriver.h"
#include "focuser/IndiAddress.h"
#include "focuser/IndiFocuserList.h"

namespace vexalo {
namespace {

using testing::IndiServerProcess;

// The silent server test expects this figure in its message as "within 1 s", so the two must
// change together.
const FocuserDriverOptions kOneSecond{std::chrono::seconds(1)};

TEST(IndiIdentifierTest, ParsesHostPortAndDevice) {
    IndiAddress a;
    std::string reason;
    ASSERT_TRUE(ParseIndiIdentifier("indi://localhost:7624/Focuser Simulator", a, reason));
    EXPECT_EQ(a.host, "localhost");
    EXPECT_EQ(a.port, 7624);
    EXPECT_EQ(a.device, "Focuser Simulator");
    // Only the first slash after the port separates; later ones belong to the device name.
    ASSERT_TRUE(ParseIndiIdentifier("indi://10.1.2.3:9000/Dev/with/slashes", a, reason));
    EXPECT_EQ(a.device, "Dev/with/slashes");
    // Each entry breaks one rule, in order: no scheme, no port, a port that is not a number, no
    // device, no host, a port above 65535, port 0.
    for (const char* bad :
         {"localhost:7624/Focuser", "indi://localhost/Focuser", "indi://localhost:x/Focuser",
          "indi://localhost:7624/", "indi://:7624/Focuser", "indi://localhost:70000/Focuser",
          "indi://localhost:0/Focuser"}) {
        EXPECT_FALSE(ParseIndiIdentifier(bad, a, reason)) << bad;
        EXPECT_FALSE(reason.empty());
    }
}

TEST(IndiConnectionTest, ClosedPortFailsCreationWithTheAddress) {
    const std::string where = "127.0.0.1:" + std::to_string(testing::FreeLoopbackPort());
    std::string reason;
    EXPECT_EQ(CIndiFocuserDriver::Create("indi://" + where + "/Focuser", kOneSecond, reason),
              nullptr);
    EXPECT_EQ(reason, "cannot connect to the INDI server at " + where);
}

// A server that accepts the connection (the kernel does, from the listen queue) and never says
// anything: creation gives up after the time-out.
TEST(IndiConnectionTest, SilentServerFailsCreationAfterTheTimeout) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 from the braces, so bind lets the kernel pick a free one; getsockname reads
    // the choice back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string where = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    std::string reason;
    EXPECT_EQ(CIndiFocuserDriver::Create("indi://" + where + "/Focuser", kOneSecond, reason),
              nullptr);
    EXPECT_EQ(reason,
              "the INDI server at " + where + " did not define the device 'Focuser' within 1 s");
    // The listener has to stay open until Create has returned, or the client would meet a closed
    // port instead of silence.
    close(listener);
}

// gtest builds a new fixture object for each test, so a test may kill its server or disconnect the
// device without disturbing the next one.
class IndiFocuserDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Missing programs skip the test, while an installed server that does not start fails it.
        // GTEST_SKIP returns from SetUp, so Start is not reached.
        if (!IndiServerProcess::Available()) {
            GTEST_SKIP() << "indiserver or indi_simulator_focus is not installed (indi-bin)";
        }
        std::string reason;
        ASSERT_TRUE(server.Start(reason)) << reason;
    }

    // Asks the member until it fails, for at most 20 s (the server's end reaches the client
    // through libindi's thread).
    static MemberCall UntilFailed(IFocuserDriver& driver, const char* member) {
        // The steady clock keeps the limit right when the system time is changed. Once the
        // deadline passes, the last answer is returned whatever it is, so the caller must check
        // the outcome.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        MemberCall call = driver.Call(member, MemberKind::PropertyGet);
        while (call.outcome != CallOutcome::Failed && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            call = driver.Call(member, MemberKind::PropertyGet);
        }
        return call;
    }

    IndiServerProcess server;
};

TEST_F(IndiFocuserDriverTest, UnknownDeviceFailsCreationNamingIt) {
    std::string reason;
    EXPECT_EQ(CIndiFocuserDriver::Create(server.Identifier("No Such Focuser"), kOneSecond, reason),
              nullptr);
    EXPECT_NE(reason.find("'No Such Focuser'"), std::string::npos) << reason;
}

// Before Link the device members fail; Link connects it; after Dispose everything fails.
TEST_F(IndiFocuserDriverTest, DeviceMembersNeedTheLink) {
    std::string reason;
    auto driver = CIndiFocuserDriver::Create(server.Identifier(), kOneSecond, reason);
    ASSERT_NE(driver, nullptr) << reason;
    EXPECT_EQ(driver->Identifier(), server.Identifier());
    // Link can be read before the device is connected and answers false; Position, by contrast,
    // fails.
    EXPECT_EQ(driver->Call("Link", MemberKind::PropertyGet).value, DriverValue(false));
    const MemberCall early = driver->Call("Position", MemberKind::PropertyGet);
    EXPECT_EQ(early.outcome, CallOutcome::Failed);
    EXPECT_EQ(early.detail, "the INDI focuser 'Focuser Simulator' is not connected");

    ASSERT_EQ(driver->Call("Link", MemberKind::PropertyPut, {true}).outcome, CallOutcome::Ok);
    // Comparing variants compares the held type as well as the number, so this also pins that
    // positions come back as 32-bit integers.
    EXPECT_EQ(driver->Call("Position", MemberKind::PropertyGet).value,
              DriverValue(std::int32_t{50000}));
    EXPECT_EQ(driver->Call("MaxIncrement", MemberKind::PropertyGet).value,
              DriverValue(std::int32_t{100000}));
    // Only the type of the temperature is pinned, not its value.
    const MemberCall temperature = driver->Call("Temperature", MemberKind::PropertyGet);
    EXPECT_EQ(temperature.outcome, CallOutcome::Ok);
    EXPECT_TRUE(std::holds_alternative<double>(temperature.value));
    // One step past the top of the range; the IsMoving check below shows that the refused move
    // started nothing.
    const MemberCall beyond = driver->Call("Move", MemberKind::Method, {std::int32_t{100001}});
    EXPECT_EQ(beyond.outcome, CallOutcome::Failed);
    EXPECT_EQ(beyond.detail, "Move to 100001 is outside 0 to 100000");
    EXPECT_EQ(driver->Call("IsMoving", MemberKind::PropertyGet).value, DriverValue(false));

    ASSERT_EQ(driver->Call("Dispose", MemberKind::Method).outcome, CallOutcome::Ok);
    // Even Link, which answered false before the connection, fails now. The simulated driver
    // differs: its Link still reads false after Dispose.
    for (const char* member : {"Link", "Position", "IsMoving"}) {
        const MemberCall call = driver->Call(member, MemberKind::PropertyGet);
        EXPECT_EQ(call.outcome, CallOutcome::Failed) << member;
        EXPECT_EQ(call.detail, "the INDI focuser 'Focuser Simulator' has been disposed");
    }
    // Dispose is final: setting Link again does not revive the driver.
    EXPECT_EQ(driver->Call("Link", MemberKind::PropertyPut, {true}).outcome, CallOutcome::Failed);
}

// The server dies in the middle of a move: the waiting binding sees IsMoving fail and returns.
TEST_F(IndiFocuserDriverTest, ServerKilledMidMoveFailsTheMembers) {
    CASCOMFocuser focuser(FocuserDriverOptions{std::chrono::seconds(5)});
    // The wait should end through the failing member; the limit only keeps the test from hanging
    // if it does not.
    focuser.SetMoveWaitLimit(std::chrono::seconds(60));
    std::string identifier = server.Identifier();
    ASSERT_TRUE(focuser.Open(identifier, false)) << focuser.ErrorDetail();
    // The simulator starts at 50000, so going to 0 leaves a long way to run, and the kill lands
    // before the move is over.
    focuser.InvokeMethodLong("Move", 0);
    ASSERT_EQ(focuser.ErrorCode(), 0);
    ASSERT_EQ(focuser.GetBool("IsMoving"), 1);
    server.Kill();

    focuser.WaitWhileMoving();
    // 8103 is the code for a member that failed, as against 8102 for one not found. The last
    // member is IsMoving, not Move, because the wait was asking it when the connection broke.
    EXPECT_EQ(focuser.ErrorCode(), 8103);
    EXPECT_EQ(focuser.LastMember(), "IsMoving");
    const std::string closed = "the INDI server at 127.0.0.1:" + std::to_string(server.Port()) +
                               " has closed the connection";
    EXPECT_EQ(focuser.ErrorDetail(), closed);
    // A failed GetLong returns -1, which is no valid position; the error code tells why.
    EXPECT_EQ(focuser.GetLong("Position"), -1);
    EXPECT_EQ(focuser.ErrorCode(), 8103);
    focuser.InvokeMethodLong("Move", 100);
    EXPECT_EQ(focuser.ErrorCode(), 8103);
    std::string again = server.Identifier();
    EXPECT_FALSE(focuser.Open(again, false));  // nothing to reconnect to
    EXPECT_EQ(focuser.ErrorCode(), 8100);
}

// Another client disconnects the device: the members fail until it is linked again.
TEST_F(IndiFocuserDriverTest, DeviceDisconnectedElsewhereFailsTheMembers) {
    // The fixture checks only for the server and the simulator, so this extra program needs its
    // own check.
    const std::string setprop = testing::FindProgram("indi_setprop");
    if (setprop.empty()) {
        GTEST_SKIP() << "indi_setprop is not installed";
    }
    std::string reason;
    auto driver = CIndiFocuserDriver::Create(server.Identifier(), kOneSecond, reason);
    ASSERT_NE(driver, nullptr) << reason;
    ASSERT_EQ(driver->Call("Link", MemberKind::PropertyPut, {true}).outcome, CallOutcome::Ok);

    // The single quotes keep the device name, which contains a space, in one shell argument.
    const std::string command = setprop + " -h 127.0.0.1 -p " + std::to_string(server.Port()) +
                                " 'Focuser Simulator.CONNECTION.DISCONNECT=On'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The command's success does not mean the driver has heard of the change yet, so the member is
    // polled rather than asked once.
    const MemberCall call = UntilFailed(*driver, "IsMoving");
    EXPECT_EQ(call.outcome, CallOutcome::Failed);
    EXPECT_EQ(call.detail, "the INDI focuser 'Focuser Simulator' is not connected");
    // Link reports the device's present state, not the value last put by this driver.
    EXPECT_EQ(driver->Call("Link", MemberKind::PropertyGet).value, DriverValue(false));

    // The same driver object can be linked again here, unlike after Dispose.
    ASSERT_EQ(driver->Call("Link", MemberKind::PropertyPut, {true}).outcome, CallOutcome::Ok);
    EXPECT_EQ(driver->Call("IsMoving", MemberKind::PropertyGet).outcome, CallOutcome::Ok);
}

// The chooser's list of an INDI server's focusers.
TEST_F(IndiFocuserDriverTest, TheServersFocusersAreListedWithTheirIdentifiers) {
    const std::vector<IndiFoundFocuser> found =
        ListIndiFocusers("127.0.0.1", server.Port(), std::chrono::seconds(10));
    // An ASSERT, since found[0] is read next and an empty list must end the test first.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].device, "Focuser Simulator");
    EXPECT_EQ(found[0].identifier,
              "indi://127.0.0.1:" + std::to_string(server.Port()) + "/Focuser Simulator");
    std::string reason;
    // Closes the circle: a listed identifier can be handed to Create unchanged.
    EXPECT_NE(CIndiFocuserDriver::Create(found[0].identifier, kOneSecond, reason), nullptr)
        << reason;
}

TEST(IndiConnectionTest, ListingAClosedPortSaysWhere) {
    const int port = testing::FreeLoopbackPort();
    try {
        ListIndiFocusers("127.0.0.1", port, std::chrono::seconds(1));
        // Reached only when nothing was thrown. Listing reports a failed connection by exception,
        // where Create returns null and fills in the reason.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot connect to the INDI server at 127.0.0.1:" + std::to_string(port));
    }
}

}  // namespace
}  // namespace vexalo
