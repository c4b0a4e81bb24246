/*
 * Runs the focuser driver against AlpacaTestServer, which stands in for a device server and
 * records the requests it gets. A driver is created from the server's identifier, linked through
 * the Link property, then used through Call with a member name, a kind and arguments. The tests
 * compare the outcome, value and detail of the call with the server's own state and request list.
 * Other groups set faults or raw JSON values on single members, stop the server, or make creation
 * itself fail. Faults have to be set after the steps that must still succeed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <thread>

#include "AlpacaTestServer.h"
#include "focuser/CAlpacaFocuserDriver.h"

namespace vexalo {
namespace {

using test::AlpacaTestServer;
using Fault = AlpacaTestServer::Fault;
using namespace std::chrono_literals;

constexpr auto kTimeout = 2000ms;      // for calls that the server answers
constexpr auto kShortTimeout = 300ms;  // for calls that run into a fault
constexpr auto kLongestWait = 20s;     // a bound on polling loops, so a fault cannot hang a test

// Reports a failed creation with its reason but still returns the null pointer, since a fatal
// assertion cannot be used in a function that returns a value. Callers check for null themselves
// before they use the driver.
std::unique_ptr<IFocuserDriver> CreateDriver(const std::string& identifier,
                                             std::chrono::milliseconds timeout = kTimeout) {
    std::string reason;
    FocuserDriverOptions options;
    options.timeout = timeout;
    auto driver = CAlpacaFocuserDriver::Create(identifier, options, reason);
    EXPECT_NE(driver, nullptr) << identifier << ": " << reason;
    return driver;
}

MemberCall Get(IFocuserDriver& driver, const char* member) {
    return driver.Call(member, MemberKind::PropertyGet);
}

// IsMoving until it reads false (or fails), at most kLongestWait.
void WaitWhileMoving(IFocuserDriver& driver) {
    // The steady clock keeps the limit right when the system time is changed. Running out of time
    // is not reported here, so a caller has to read IsMoving once more to know that the move
    // ended.
    const auto end = std::chrono::steady_clock::now() + kLongestWait;
    while (std::chrono::steady_clock::now() < end) {
        const MemberCall moving = Get(driver, "IsMoving");
        // A failed call ends the wait as well, otherwise a lost server would keep the loop going
        // for the full 20 seconds.
        if (moving.outcome != CallOutcome::Ok || moving.value == DriverValue{false}) {
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
}

class AlpacaFocuserDriverTest : public ::testing::Test {
protected:
    // The driver is created but not linked, so that tests can look at the state before the link. A
    // fatal failure here keeps the test body from running with a null driver.
    void SetUp() override {
        driver = CreateDriver(server.Identifier());
        ASSERT_NE(driver, nullptr);
    }

    // The assertion leaves only this helper, not the test that called it; the test still counts as
    // failed.
    void Link() {
        const MemberCall link = driver->Call("Link", MemberKind::PropertyPut, {true});
        ASSERT_EQ(link.outcome, CallOutcome::Ok) << link.detail;
    }

    // Declared before the driver and therefore destroyed after it, so the server still exists
    // while the driver is torn down.
    AlpacaTestServer server;
    std::unique_ptr<IFocuserDriver> driver;
};

TEST_F(AlpacaFocuserDriverTest, KeepsItsIdentifier) {
    EXPECT_EQ(driver->Identifier(), server.Identifier());
}

struct PropertyCase {
    const char* member;
    DriverValue expected;
};

// DriverValue is a variant, and two variants are equal only when they hold the same alternative. A
// Position given as the double 10000.0 would therefore not match the 32-bit integer 10000, which
// makes the comparison a check of the type as well as of the number.
TEST_F(AlpacaFocuserDriverTest, PropertyGetsGiveTheServersValuesInTheirTypes) {
    Link();
    const PropertyCase cases[] = {
        {"Link", true},
        {"Absolute", true},
        {"TempCompAvailable", true},
        {"TempComp", false},
        {"IsMoving", false},
        {"MaxStep", std::int32_t{AlpacaTestServer::kMaxStep}},
        {"MaxIncrement", std::int32_t{AlpacaTestServer::kMaxIncrement}},
        {"Position", std::int32_t{10000}},
        {"Temperature", AlpacaTestServer::kTemperature},
        {"position", std::int32_t{10000}},  // member names in any case, as automation does
        {"Name", std::string(AlpacaTestServer::kFocuserName)},  // passed on to the server
    };
    for (const PropertyCase& c : cases) {
        const MemberCall call = Get(*driver, c.member);
        EXPECT_EQ(call.outcome, CallOutcome::Ok) << c.member << ": " << call.detail;
        // The index tells which type came back, which the value alone may not show when only the
        // type differs.
        EXPECT_EQ(call.value, c.expected)
            << c.member << " (variant index " << call.value.index() << ")";
    }
}

// Without a link the device's own error has to reach the caller: the detail carries its number,
// 0x407.
TEST_F(AlpacaFocuserDriverTest, DeviceMembersFailWithNotConnectedBeforeTheLink) {
    for (const char* member : {"Absolute", "IsMoving", "MaxStep", "Position", "Temperature"}) {
        const MemberCall call = Get(*driver, member);
        EXPECT_EQ(call.outcome, CallOutcome::Failed) << member;
        EXPECT_NE(call.detail.find("0x407"), std::string::npos) << member << ": " << call.detail;
    }
    const MemberCall move = driver->Call("Move", MemberKind::Method, {std::int32_t{500}});
    EXPECT_EQ(move.outcome, CallOutcome::Failed);
    // The server's own position shows that the refused Move had no effect on the device; the
    // failed outcome alone would not prove that.
    EXPECT_EQ(server.Position(), 10000);
}

// Link is checked from both sides, through the driver and through the server's state, so a driver
// that merely remembered its last put would be caught.
TEST_F(AlpacaFocuserDriverTest, LinkPutAndGetFollowTheDevicesConnectedState) {
    EXPECT_EQ(Get(*driver, "Link").value, DriverValue{false});
    Link();
    EXPECT_TRUE(server.Connected());
    EXPECT_EQ(Get(*driver, "Link").value, DriverValue{true});
    EXPECT_EQ(driver->Call("Link", MemberKind::PropertyPut, {false}).outcome, CallOutcome::Ok);
    EXPECT_FALSE(server.Connected());
    EXPECT_EQ(Get(*driver, "Link").value, DriverValue{false});
}

// The target is 2000 away from the start at 10000. The speed is set before the move so that it
// lasts long enough for the first IsMoving to read true.
TEST_F(AlpacaFocuserDriverTest, MoveRunsUntilTheTargetIsReached) {
    Link();
    server.SetSpeed(1000.0);
    const MemberCall move = driver->Call("Move", MemberKind::Method, {std::int32_t{12000}});
    ASSERT_EQ(move.outcome, CallOutcome::Ok) << move.detail;
    // A method without a result leaves the value at its default, the empty alternative monostate.
    EXPECT_EQ(move.value, DriverValue{});
    EXPECT_EQ(Get(*driver, "IsMoving").value, DriverValue{true});
    WaitWhileMoving(*driver);
    // Needed although the wait has just returned, because the wait also ends on a failure or on
    // its time limit.
    EXPECT_EQ(Get(*driver, "IsMoving").value, DriverValue{false});
    EXPECT_EQ(Get(*driver, "Position").value, DriverValue{std::int32_t{12000}});
}

// The move would cover 10000 at a low speed, so Halt arrives long before the target.
TEST_F(AlpacaFocuserDriverTest, HaltStopsAMoveEarly) {
    Link();
    server.SetSpeed(200.0);
    ASSERT_EQ(driver->Call("Move", MemberKind::Method, {std::int32_t{20000}}).outcome,
              CallOutcome::Ok);
    EXPECT_EQ(Get(*driver, "IsMoving").value, DriverValue{true});
    const MemberCall halt = driver->Call("Halt", MemberKind::Method);
    EXPECT_EQ(halt.outcome, CallOutcome::Ok) << halt.detail;
    EXPECT_EQ(Get(*driver, "IsMoving").value, DriverValue{false});
    const MemberCall position = Get(*driver, "Position");
    // std::get throws on the wrong alternative, so the type is settled first.
    ASSERT_TRUE(std::holds_alternative<std::int32_t>(position.value));
    // The start itself is allowed, since Halt can come before any movement shows. The target is
    // not, since reaching it would mean that the move ran to its end.
    EXPECT_GE(std::get<std::int32_t>(position.value), 10000);
    EXPECT_LT(std::get<std::int32_t>(position.value), 20000);
    // The server is asked after the driver was, so equal numbers also show that the position
    // stands still after Halt.
    EXPECT_EQ(server.Position(), std::get<std::int32_t>(position.value));
}

// Both directions are put, so a driver that sent a fixed value would fail one of them.
TEST_F(AlpacaFocuserDriverTest, TempCompPutReachesTheDevice) {
    Link();
    EXPECT_EQ(driver->Call("TempComp", MemberKind::PropertyPut, {true}).outcome, CallOutcome::Ok);
    EXPECT_TRUE(server.TempComp());
    EXPECT_EQ(Get(*driver, "TempComp").value, DriverValue{true});
    EXPECT_EQ(driver->Call("TempComp", MemberKind::PropertyPut, {false}).outcome, CallOutcome::Ok);
    EXPECT_FALSE(server.TempComp());
}

// The second string holds a space, an ampersand and an equals sign, which have a meaning of their
// own in a form body. It arrives whole only when the driver encodes it; sent raw, "a b&c=d" would
// split into the two fields "Parameters" and "c". The device refuses the action with 0x40C, and
// that number must show in the detail.
TEST_F(AlpacaFocuserDriverTest, ActionSendsBothStringsAndReportsTheDevicesError) {
    Link();
    // Drops the requests made by creation and Link, so that the action is the single one left to
    // inspect.
    server.ClearRequests();
    const MemberCall action = driver->Call("Action", MemberKind::Method,
                                           {std::string("SetFocuser"), std::string("a b&c=d")});
    EXPECT_EQ(action.outcome, CallOutcome::Failed);
    EXPECT_NE(action.detail.find("0x40C"), std::string::npos) << action.detail;
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/v1/focuser/0/action");
    EXPECT_EQ(requests[0].params.find("Action")->second, "SetFocuser");
    EXPECT_EQ(requests[0].params.find("Parameters")->second, "a b&c=d");
}

// Together with the next test this fixes who owns the connection: Dispose disconnects a device
// that this driver's Link connected and leaves one that was connected before.
TEST_F(AlpacaFocuserDriverTest, DisposeDisconnectsTheDeviceItConnected) {
    Link();
    EXPECT_EQ(driver->Call("Dispose", MemberKind::Method).outcome, CallOutcome::Ok);
    EXPECT_FALSE(server.Connected());
    // The driver can be linked again after Dispose.
    Link();
    EXPECT_EQ(Get(*driver, "Position").outcome, CallOutcome::Ok);
}

TEST_F(AlpacaFocuserDriverTest, DisposeLeavesAConnectionMadeBySomeoneElse) {
    // Must come before Link. Link reads the connected state first, and finding it true is how the
    // driver can know that the connection is not its own.
    server.SetConnected(true);
    Link();
    EXPECT_EQ(driver->Call("Dispose", MemberKind::Method).outcome, CallOutcome::Ok);
    EXPECT_TRUE(server.Connected());
}

// The rows mix names that the server does not know with known names used as the wrong kind, such
// as a put to Position or a get of Move. Both must give NotFound rather than Failed, so a caller
// can tell a missing member from one that went wrong. A name with path parts must not reach
// another endpoint of the server.
TEST_F(AlpacaFocuserDriverTest, UnknownMembersAndKindsAreNotFound) {
    Link();
    struct Case {
        const char* member;
        MemberKind kind;
        std::vector<DriverValue> arguments;
    };
    const Case cases[] = {
        {"Focus", MemberKind::PropertyGet, {}},   // the server answers HTTP 400
        {"SetupDialog", MemberKind::Method, {}},  // the server answers HTTP 400
        {"Position", MemberKind::PropertyPut, {std::int32_t{5}}},
        {"Move", MemberKind::PropertyGet, {}},
        {"Absolute", MemberKind::Method, {}},
        {"../management/apiversions", MemberKind::PropertyGet, {}},
        {"Anything", MemberKind::PropertyPut, {true}},
    };
    for (const Case& c : cases) {
        const MemberCall call = driver->Call(c.member, c.kind, c.arguments);
        EXPECT_EQ(call.outcome, CallOutcome::NotFound) << c.member << ": " << call.detail;
        EXPECT_FALSE(call.detail.empty()) << c.member;
    }
}

// Arguments are checked in the driver before anything is sent, which the empty request list at the
// end proves. There is no conversion: the text "12" is not a position and the integer 1 is not a
// boolean. A missing argument fails in the same way.
TEST_F(AlpacaFocuserDriverTest, ArgumentsOfTheWrongTypeFail) {
    Link();
    server.ClearRequests();
    EXPECT_EQ(driver->Call("Move", MemberKind::Method, {std::string("12")}).outcome,
              CallOutcome::Failed);
    EXPECT_EQ(driver->Call("Move", MemberKind::Method, {}).outcome, CallOutcome::Failed);
    EXPECT_EQ(driver->Call("Link", MemberKind::PropertyPut, {std::int32_t{1}}).outcome,
              CallOutcome::Failed);
    EXPECT_EQ(driver->Call("Action", MemberKind::Method, {std::string("x")}).outcome,
              CallOutcome::Failed);
    EXPECT_TRUE(server.Requests().empty());
}

// Characters without case, such as digits and slashes, pass. The lambda takes unsigned char
// because std::isupper is undefined for negative values, which a plain char can hold.
bool IsLowerCase(const std::string& text) {
    return std::none_of(text.begin(), text.end(),
                        [](unsigned char c) { return std::isupper(c) != 0; });
}

// Plays a fixed series of calls and then compares the recorded requests one by one, so the order
// of the calls has to match the expected list. One call to Link gives two entries, which puts the
// first Move at index 2.
TEST_F(AlpacaFocuserDriverTest, RequestsCarryTheAlpacaNumbersAndExactFormNames) {
    server.ClearRequests();
    Link();
    // The refused move still counts as a request: the driver does not check the range itself but
    // sends -1 and passes on the device's answer.
    ASSERT_EQ(driver->Call("Move", MemberKind::Method, {std::int32_t{-1}}).outcome,
              CallOutcome::Failed);  // 0x401 from the device: outside 0..MaxStep
    ASSERT_EQ(driver->Call("Move", MemberKind::Method, {std::int32_t{10100}}).outcome,
              CallOutcome::Ok);
    ASSERT_EQ(driver->Call("TempComp", MemberKind::PropertyPut, {false}).outcome, CallOutcome::Ok);
    ASSERT_EQ(driver->Call("Halt", MemberKind::Method).outcome, CallOutcome::Ok);
    ASSERT_EQ(Get(*driver, "Position").outcome, CallOutcome::Ok);

    const auto requests = server.Requests();
    // Link asks for the connected state first, then connects.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"GET", "/api/v1/focuser/0/connected"}, {"PUT", "/api/v1/focuser/0/connected"},
        {"PUT", "/api/v1/focuser/0/move"},      {"PUT", "/api/v1/focuser/0/move"},
        {"PUT", "/api/v1/focuser/0/tempcomp"},  {"PUT", "/api/v1/focuser/0/halt"},
        {"GET", "/api/v1/focuser/0/position"},
    };
    // Fatal, because the code below indexes both lists with the same numbers.
    ASSERT_EQ(requests.size(), expected.size());
    const std::string clientId = requests[0].params.find("ClientID")->second;
    // Parsed into a type wider than 32 bits, so that a number above 4294967295 is seen as too
    // large instead of wrapping into the valid range.
    const unsigned long long clientNumber = std::stoull(clientId);
    EXPECT_GE(clientNumber, 1ull);
    EXPECT_LE(clientNumber, 4294967295ull);
    // Starting at 0 makes the first transaction number at least 1. From then on every number must
    // be greater than the one before, but gaps are allowed.
    std::uint64_t previousTransaction = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& request = requests[i];
        EXPECT_EQ(request.method, expected[i].first) << i;
        EXPECT_EQ(request.path, expected[i].second) << i;
        EXPECT_TRUE(IsLowerCase(request.path)) << request.path;
        ASSERT_EQ(request.params.count("ClientID"), 1u) << request.path;
        ASSERT_EQ(request.params.count("ClientTransactionID"), 1u) << request.path;
        // The client number is the same in the whole series, while the transaction number changes
        // with each request.
        EXPECT_EQ(request.params.find("ClientID")->second, clientId);
        const std::uint64_t transaction =
            std::stoull(request.params.find("ClientTransactionID")->second);
        EXPECT_GT(transaction, previousTransaction) << request.path;
        previousTransaction = transaction;
        if (request.method == "PUT") {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test, and a charset after the type is accepted.
            EXPECT_EQ(request.contentType.rfind("application/x-www-form-urlencoded", 0), 0u)
                << request.contentType;
        }
    }
    // Gives a readable text for a missing field, so the comparison fails with "(absent)" instead
    // of dereferencing the end iterator.
    const auto field = [&](std::size_t i, const char* name) {
        const auto found = requests[i].params.find(name);
        return found == requests[i].params.end() ? std::string("(absent)") : found->second;
    };
    EXPECT_EQ(field(1, "Connected"), "true");
    EXPECT_EQ(field(2, "Position"), "-1");
    EXPECT_EQ(field(3, "Position"), "10100");
    EXPECT_EQ(field(4, "TempComp"), "false");
    EXPECT_EQ(requests[5].params.size(), 2u);  // halt: only the two numbers
}

// A member answered with a fault fails, with the reason in the detail.
struct FaultCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    Fault fault;
    const char* detailWord;  // empty: any reason
    // Handed to the server with whatever fault is set; the rows that expect a number in the detail
    // are those with Fault::ErrorNumber.
    int errorNumber = 0x555;
};

class AlpacaFocuserFaultTest : public ::testing::TestWithParam<FaultCase> {};

// The fault is set on position alone and after Link, so creation and linking run normally and
// IsMoving can show that one bad member does not spoil the driver.
TEST_P(AlpacaFocuserFaultTest, TheMemberFails) {
    const FaultCase& c = GetParam();
    AlpacaTestServer server;
    // Ten times the driver's 300 ms timeout, so the slow answer is certain to come too late.
    server.SetSlowDelay(3000ms);
    auto driver = CreateDriver(server.Identifier(), kShortTimeout);
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->Call("Link", MemberKind::PropertyPut, {true}).outcome, CallOutcome::Ok);
    server.SetFault("position", c.fault, c.errorNumber);

    const MemberCall call = driver->Call("Position", MemberKind::PropertyGet);
    EXPECT_EQ(call.outcome, CallOutcome::Failed) << call.detail;
    EXPECT_EQ(call.value, DriverValue{});
    EXPECT_FALSE(call.detail.empty());
    // An empty word is found at position 0, so for those rows this line passes and the check for a
    // non-empty detail does the work.
    EXPECT_NE(call.detail.find(c.detailWord), std::string::npos) << call.detail;
    // The other members still answer.
    EXPECT_EQ(driver->Call("IsMoving", MemberKind::PropertyGet).outcome, CallOutcome::Ok);
}

// Error numbers are reported as unsigned hexadecimal. The negative row shows why that matters:
// -2147220473 has the same 32 bits as 0x80040407. The two timeout rows leave the wording of the
// reason open.
INSTANTIATE_TEST_SUITE_P(Table, AlpacaFocuserFaultTest,
                         ::testing::Values(FaultCase{"Http500", Fault::Http500, "HTTP 500"},
                                           FaultCase{"ErrorNumber", Fault::ErrorNumber,
                                                     "ErrorNumber 0x555"},
                                           FaultCase{"ComErrorNumber", Fault::ErrorNumber,
                                                     "ErrorNumber 0x80040407", -2147220473},
                                           FaultCase{"Garbage", Fault::Garbage, "JSON"},
                                           FaultCase{"WrongType", Fault::WrongType, "type"},
                                           FaultCase{"SlowBeyondTheTimeout", Fault::Slow, ""},
                                           FaultCase{"AcceptedNeverAnswered", Fault::Hang, ""}),
                         [](const auto& param) { return std::string(param.param.name); });

// A Value is taken only in the member's type; an integer must fit 32 bits.
TEST(AlpacaFocuserValues, AreCheckedAgainstTheMembersType) {
    struct Case {
        const char* member;     // as called
        const char* path;       // the device API member
        const char* valueJson;  // what the server answers
        DriverValue expected;   // monostate: the call fails
    };
    const Case cases[] = {
        {"Position", "position", "-5", std::int32_t{-5}},
        {"Position", "position", "2147483647", std::int32_t{2147483647}},
        {"Position", "position", "2147483648", {}},
        {"Position", "position", "-2147483649", {}},
        {"Position", "position", "12.5", {}},
        {"Position", "position", "\"12\"", {}},
        {"Position", "position", "null", {}},
        {"MaxStep", "maxstep", "true", {}},
        {"IsMoving", "ismoving", "1", {}},
        {"IsMoving", "ismoving", "\"true\"", {}},
        {"Temperature", "temperature", "12", 12.0},
        {"Temperature", "temperature", "-3.25", -3.25},
        {"Temperature", "temperature", "\"warm\"", {}},
    };
    AlpacaTestServer server;
    auto driver = CreateDriver(server.Identifier());
    ASSERT_NE(driver, nullptr);
    for (const Case& c : cases) {
        // Replaces the answer set by the row before, which lets one server and one driver serve
        // the whole table.
        server.SetRawValue(c.path, c.valueJson);
        const MemberCall call = driver->Call(c.member, MemberKind::PropertyGet);
        const bool fails = std::holds_alternative<std::monostate>(c.expected);
        EXPECT_EQ(call.outcome, fails ? CallOutcome::Failed : CallOutcome::Ok)
            << c.member << " " << c.valueJson << ": " << call.detail;
        // On a failing row this also checks that no half-converted value is left in the result.
        EXPECT_EQ(call.value, c.expected) << c.member << " " << c.valueJson;
    }
}

// Two requests would mean two timeouts in a row for the user, so the count is what matters here.
// The list is cleared after creation, which sends requests of its own.
TEST(AlpacaFocuserSilentLink, LinkFailsAfterOneUnansweredRequest) {
    AlpacaTestServer server;
    auto driver = CreateDriver(server.Identifier(), kShortTimeout);
    ASSERT_NE(driver, nullptr);
    server.SetFault("connected", Fault::Hang);
    server.ClearRequests();
    EXPECT_EQ(driver->Call("Link", MemberKind::PropertyPut, {true}).outcome, CallOutcome::Failed);
    // The unanswered read of the state ends the call: no second wait for the connect.
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_FALSE(server.Connected());
}

// With 5000 to go at a low speed the move is still running when the server stops. A lost server
// must show as Failed and not as IsMoving false, which a caller would take for an arrival.
TEST(AlpacaFocuserServerLoss, MembersFailWhenTheServerStopsMidMove) {
    AlpacaTestServer server;
    server.SetSpeed(100.0);
    auto driver = CreateDriver(server.Identifier(), kShortTimeout);
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->Call("Link", MemberKind::PropertyPut, {true}).outcome, CallOutcome::Ok);
    ASSERT_EQ(driver->Call("Move", MemberKind::Method, {std::int32_t{15000}}).outcome,
              CallOutcome::Ok);
    server.Stop();
    for (const char* member : {"IsMoving", "Position"}) {
        const MemberCall call = driver->Call(member, MemberKind::PropertyGet);
        EXPECT_EQ(call.outcome, CallOutcome::Failed) << member;
        EXPECT_FALSE(call.detail.empty());
    }
    EXPECT_EQ(driver->Call("Halt", MemberKind::Method).outcome, CallOutcome::Failed);
}

// Creation fails, with a reason, unless the identifier names a focuser the server lists.
struct CreationCase {
    // Used as the test's name in the output, like the name in FaultCase.
    const char* name;
    int deviceNumber;
    const char* faultEndpoint;  // empty: no fault
    Fault fault;
    bool stopServer;
    const char* reasonWord;
};

class AlpacaFocuserCreationTest : public ::testing::TestWithParam<CreationCase> {};

// The fault or the stop has to be in place before Create, since it is creation that talks to the
// server here. The server object still gives its identifier after Stop, so the driver tries an
// address where nothing listens any more.
TEST_P(AlpacaFocuserCreationTest, GivesNullAndAReason) {
    const CreationCase& c = GetParam();
    AlpacaTestServer server;
    if (*c.faultEndpoint != '\0') {
        server.SetFault(c.faultEndpoint, c.fault);
    }
    if (c.stopServer) {
        server.Stop();
    }
    std::string reason;
    FocuserDriverOptions options;
    options.timeout = kShortTimeout;
    EXPECT_EQ(CAlpacaFocuserDriver::Create(server.Identifier(c.deviceNumber), options, reason),
              nullptr);
    EXPECT_NE(reason.find(c.reasonWord), std::string::npos) << reason;
}

// Device 1 exists but is a camera, and device 7 does not exist; both give the same kind of reason
// with the number in it. The two endpoints with faults are both needed for a successful creation,
// and an unreadable device list is told apart from a server that is silent.
INSTANTIATE_TEST_SUITE_P(
    Table, AlpacaFocuserCreationTest,
    ::testing::Values(
        CreationCase{"ConnectionRefused", 0, "", Fault::None, true, "does not answer"},
        CreationCase{"DeviceIsACamera", 1, "", Fault::None, false, "no focuser number 1"},
        CreationCase{"NoSuchDeviceNumber", 7, "", Fault::None, false, "no focuser number 7"},
        CreationCase{"ApiVersionsNeverAnswered", 0, "apiversions", Fault::Hang, false,
                     "does not answer"},
        CreationCase{"ApiVersionsHttp500", 0, "apiversions", Fault::Http500, false, "HTTP 500"},
        CreationCase{"DeviceListGarbage", 0, "configureddevices", Fault::Garbage, false,
                     "does not list"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(AlpacaFocuserIpv6, ReachesAServerOnTheIpv6Loopback) {
    // Declared outside the try block so that the server outlives it, and held by pointer because
    // construction may throw.
    std::unique_ptr<AlpacaTestServer> ipv6Server;
    try {
        ipv6Server = std::make_unique<AlpacaTestServer>("::1");
    } catch (const std::runtime_error&) {
        // Returns from the test and marks it as skipped, so the dereference below is reached only
        // with a server.
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    }
    AlpacaTestServer& server = *ipv6Server;
    ASSERT_EQ(server.Identifier().rfind("alpaca://[::1]:", 0), 0u) << server.Identifier();
    auto driver = CreateDriver(server.Identifier());
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->Call("Link", MemberKind::PropertyPut, {true}).outcome, CallOutcome::Ok);
    EXPECT_EQ(driver->Call("Position", MemberKind::PropertyGet).value,
              DriverValue{std::int32_t{10000}});
}

// The parser's reason has to come through Create unchanged enough to name the port, the part that
// is missing here. No server is needed, because the text fails before any connection.
TEST(AlpacaFocuserCreation, MalformedIdentifierGivesNullAndAReason) {
    std::string reason;
    EXPECT_EQ(CAlpacaFocuserDriver::Create("alpaca://127.0.0.1/focuser/0", {}, reason), nullptr);
    EXPECT_NE(reason.find("port"), std::string::npos) << reason;
}

}  // namespace
}  // namespace vexalo
