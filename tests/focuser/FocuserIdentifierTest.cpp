/*
 * Checks how focuser identifiers are read, written back and turned into drivers. Tables of texts
 * go through ParseFocuserIdentifier and ParseServerAddress; good identifiers must also survive a
 * round trip through FormatFocuserIdentifier, and bad ones must give the same reason from the
 * parser and from CreateFocuserDriver. A copy of an earlier INDI parser serves as the oracle for
 * ParseIndiAddress over a grid of generated texts. The last tests open upper-case schemes against
 * running Alpaca and INDI servers, so those need a local port, and the INDI one skips itself where
 * its programs are not installed.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "AlpacaTestServer.h"
#include "IndiServerProcess.h"
#include "focuser/CASCOMFocuser.h"
#include "focuser/FocuserDriverFactory.h"
#include "focuser/FocuserIdentifier.h"
#include "focuser/IFocuserClock.h"
#include "focuser/IFocuserDriver.h"
#include "focuser/IndiAddress.h"

namespace vexalo {
namespace {

// --- identifiers that parse --------------------------------------------------------------------

struct GoodCase {
    // Becomes part of the GoogleTest test name, so it must be unique in its table and hold
    // letters, digits or underscores.
    const char* name;
    const char* text;
    FocuserBackend backend;
    // The host as it is after parsing: without the brackets of an IPv6 address, and empty for the
    // simulator, which has no server.
    const char* host;
    std::uint16_t port;
    // Filled for INDI rows; Alpaca rows expect it empty, because there the device is told by
    // deviceNumber.
    const char* device;
    // Filled for Alpaca rows; the simulator and INDI rows expect 0.
    std::uint32_t deviceNumber;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of GoodCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const GoodCase& c, std::ostream* out) {
    *out << c.text;
}

class GoodFocuserIdentifier : public ::testing::TestWithParam<GoodCase> {};

// Parses the text, compares the parts with the row, then formats the parts and parses that text
// again.
TEST_P(GoodFocuserIdentifier, GivesItsParts) {
    const GoodCase& c = GetParam();
    std::string reason;
    const std::optional<FocuserIdentifier> parsed = ParseFocuserIdentifier(c.text, reason);
    // This has to be an ASSERT: the lines after it dereference the optional.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << reason;
    // Fields that a backend has no use for are compared too, so a parser that left a stray host or
    // number in a simulator identifier would fail here.
    EXPECT_EQ(parsed->backend, c.backend);
    EXPECT_EQ(parsed->server.host, c.host);
    EXPECT_EQ(parsed->server.port, c.port);
    EXPECT_EQ(parsed->device, c.device);
    EXPECT_EQ(parsed->deviceNumber, c.deviceNumber);
    EXPECT_TRUE(NamesFocuserBackend(c.text));

    // Written back in its plain form, it reads as the same parts.
    const std::string formatted = FormatFocuserIdentifier(*parsed);
    // The round trip is compared by parts and not by text, since different texts can mean the same
    // thing: "/focuser/007" and "/focuser/7" both give device number 7.
    const std::optional<FocuserIdentifier> again = ParseFocuserIdentifier(formatted, reason);
    ASSERT_TRUE(again.has_value()) << formatted << ": " << reason;
    EXPECT_EQ(again->backend, parsed->backend);
    EXPECT_EQ(again->server.host, parsed->server.host);
    EXPECT_EQ(again->server.port, parsed->server.port);
    EXPECT_EQ(again->device, parsed->device);
    EXPECT_EQ(again->deviceNumber, parsed->deviceNumber);
}

constexpr auto kSim = FocuserBackend::Simulator;
constexpr auto kIndi = FocuserBackend::Indi;
constexpr auto kAlpaca = FocuserBackend::Alpaca;

// Scheme and device type are matched in any case, but the host keeps its spelling, as in
// "Obs-Pi.local". An INDI device name is whatever follows the first slash after the port, taken
// unchanged: " Dev:A b " keeps its blanks and its colon. 65535 and 4294967295 are the highest port
// and device number that are accepted; the matching bad rows go one higher.
INSTANTIATE_TEST_SUITE_P(
    Table, GoodFocuserIdentifier,
    ::testing::Values(GoodCase{"Simulator", "sim:focuser", kSim, "", 0, "", 0},
                      GoodCase{"SimulatorUpperCase", "SIM:Focuser", kSim, "", 0, "", 0},
                      GoodCase{"IndiName", "indi://localhost:7624/Focuser Simulator", kIndi,
                               "localhost", 7624, "Focuser Simulator", 0},
                      GoodCase{"IndiUpperCaseScheme", "INDI://localhost:7624/Focuser Simulator",
                               kIndi, "localhost", 7624, "Focuser Simulator", 0},
                      GoodCase{"IndiIpv4SlashesInDevice", "Indi://10.1.2.3:9000/Dev/with/slashes",
                               kIndi, "10.1.2.3", 9000, "Dev/with/slashes", 0},
                      GoodCase{"IndiColonsAndSpacesInDevice", "indi://scope:1/ Dev:A b ", kIndi,
                               "scope", 1, " Dev:A b ", 0},
                      GoodCase{"IndiLoopbackIpv6", "indi://[::1]:7624/Focuser Simulator", kIndi,
                               "::1", 7624, "Focuser Simulator", 0},
                      GoodCase{"IndiIpv6", "indi://[2001:db8::1]:7624/ZWO EAF", kIndi,
                               "2001:db8::1", 7624, "ZWO EAF", 0},
                      GoodCase{"IndiUnderscoreLeadingZeros", "indi://obs_pi.local:07624/Moonlite",
                               kIndi, "obs_pi.local", 7624, "Moonlite", 0},
                      GoodCase{"IndiHighestPort", "indi://h:65535/D", kIndi, "h", 65535, "D", 0},
                      GoodCase{"Alpaca", "alpaca://127.0.0.1:11111/focuser/0", kAlpaca, "127.0.0.1",
                               11111, "", 0},
                      GoodCase{"AlpacaUpperCaseScheme", "ALPACA://127.0.0.1:9/focuser/0", kAlpaca,
                               "127.0.0.1", 9, "", 0},
                      GoodCase{"AlpacaIpv6UpperCaseType",
                               "alpaca://[2001:db8::1]:7624/FOCUSER/4294967295", kAlpaca,
                               "2001:db8::1", 7624, "", 4294967295u},
                      GoodCase{"AlpacaNameLeadingZeros", "alpaca://Obs-Pi.local:1/focuser/007",
                               kAlpaca, "Obs-Pi.local", 1, "", 7}),
    [](const ::testing::TestParamInfo<GoodCase>& param) { return std::string(param.param.name); });

// --- identifiers that do not -------------------------------------------------------------------

struct BadCase {
    const char* name;
    const char* text;
    const char* reason;  // the whole text of what is wrong
};

void PrintTo(const BadCase& c, std::ostream* out) {
    *out << c.text;
}

// An empty fixture of its own, because a parameterised suite is tied to one parameter type.
class BadFocuserIdentifier : public ::testing::TestWithParam<BadCase> {};

// Expects the parser and the factory to refuse the text with identical reasons. None of these rows
// gets as far as a driver, so no server has to run.
TEST_P(BadFocuserIdentifier, GivesNothingAndSaysWhatIsWrong) {
    const BadCase& c = GetParam();
    std::string reason;
    EXPECT_FALSE(ParseFocuserIdentifier(c.text, reason).has_value()) << c.text;
    // The whole text is compared, not a part of it, so a change to the wording of a reason has to
    // be made in the table as well.
    EXPECT_EQ(reason, c.reason) << c.text;
    // The factory refuses it with the same words and makes nothing.
    std::string factoryReason;
    EXPECT_EQ(CreateFocuserDriver(c.text, FocuserDriverOptions{}, factoryReason), nullptr);
    EXPECT_EQ(factoryReason, c.reason);
}

// Only the tail of a reason: it begins with the quote that closes the address, and IndiPort puts
// the front before it. The two constants below are complete reasons, because the Alpaca texts do
// not quote the identifier.
constexpr const char* kIndiPortReason = "' must be a number from 1 to 65535";
constexpr const char* kAlpacaPortReason = "the port is not a number from 1 to 65535";
constexpr const char* kNumberReason = "the device number is not a number from 0 to 4294967295";

// Takes the identifier without its scheme, as the INDI reasons quote it: "localhost:0/Focuser"
// gives "the port of 'localhost:0/Focuser' must be a number from 1 to 65535".
std::string IndiPort(const char* rest) {
    return std::string("the port of '") + rest + kIndiPortReason;
}

// The reasons are built once per case; the strings live as long as the suite.
const std::string kIndiPort0 = IndiPort("localhost:0/Focuser");
const std::string kIndiPort65536 = IndiPort("localhost:65536/Focuser");
const std::string kIndiPortAbc = IndiPort("localhost:abc/Focuser");
const std::string kIndiPortJunk = IndiPort("localhost:7624x/Focuser");

INSTANTIATE_TEST_SUITE_P(
    Table, BadFocuserIdentifier,
    ::testing::Values(
        BadCase{"Empty", "", "'' names no focuser backend (sim:focuser, indi://, alpaca://)"},
        BadCase{"UnknownScheme", "http://127.0.0.1:11111/focuser/0",
                "'http://127.0.0.1:11111/focuser/0' names no focuser backend (sim:focuser, "
                "indi://, alpaca://)"},
        BadCase{"SimulatorTrailingJunk", "sim:focuser2",
                "'sim:focuser2' names no focuser backend (sim:focuser, indi://, alpaca://)"},
        BadCase{"ProgId", "ASCOM.Simulator.Focuser",
                "'ASCOM.Simulator.Focuser' names no focuser backend (sim:focuser, indi://, "
                "alpaca://)"},
        BadCase{"IndiEmptyHost", "indi://:7624/Focuser",
                "expected HOST:PORT/DEVICE, not ':7624/Focuser'"},
        BadCase{"IndiNoPort", "indi://localhost/Focuser",
                "expected HOST:PORT/DEVICE, not 'localhost/Focuser'"},
        BadCase{"IndiNoDevicePath", "indi://localhost:7624",
                "expected HOST:PORT/DEVICE, not 'localhost:7624'"},
        BadCase{"IndiPortZero", "indi://localhost:0/Focuser", kIndiPort0.c_str()},
        BadCase{"IndiPortTooHigh", "indi://localhost:65536/Focuser", kIndiPort65536.c_str()},
        BadCase{"IndiPortNotANumber", "indi://localhost:abc/Focuser", kIndiPortAbc.c_str()},
        BadCase{"IndiPortTrailingJunk", "indi://localhost:7624x/Focuser", kIndiPortJunk.c_str()},
        BadCase{"IndiNoDevice", "indi://localhost:7624/", "no device name in 'localhost:7624/'"},
        BadCase{"IndiSpaceInHost", "indi://my host:7624/F",
                "the host name has a character other than a letter, a digit, '-', '_' or '.' "
                "('my host:7624/F')"},
        BadCase{"IndiIpv6WithoutBrackets", "indi://::1:7624/F",
                "the host has a ':': an IPv6 address is written in brackets, [::1] "
                "('::1:7624/F')"},
        BadCase{"IndiNoClosingBracket", "indi://[::1:7624/F",
                "the IPv6 address has no closing bracket ('[::1:7624/F')"},
        BadCase{"IndiBracketsNotIpv6", "indi://[nothex]:7624/F",
                "the bracketed host is not an IPv6 address ('[nothex]:7624/F')"},
        BadCase{"AlpacaEmptyHost", "alpaca://:11111/focuser/0", "the identifier has no host"},
        BadCase{"AlpacaNoPort", "alpaca://127.0.0.1/focuser/0",
                "the identifier has no port (alpaca://HOST:PORT/focuser/N)"},
        BadCase{"AlpacaJunkAfterBrackets", "alpaca://[::1]x:80/focuser/0",
                "the identifier has no port (alpaca://HOST:PORT/focuser/N)"},
        BadCase{"AlpacaPortZero", "alpaca://127.0.0.1:0/focuser/0", kAlpacaPortReason},
        BadCase{"AlpacaPortTooHigh", "alpaca://127.0.0.1:65536/focuser/0", kAlpacaPortReason},
        BadCase{"AlpacaPortNotANumber", "alpaca://127.0.0.1:abc/focuser/0", kAlpacaPortReason},
        BadCase{"AlpacaNoDevicePath", "alpaca://127.0.0.1:11111",
                "the identifier has no device path (/focuser/N)"},
        BadCase{"AlpacaNotAFocuser", "alpaca://127.0.0.1:11111/camera/0",
                "the device path is not /focuser/N"},
        BadCase{"AlpacaNoDeviceNumber", "alpaca://127.0.0.1:11111/focuser/", kNumberReason},
        BadCase{"AlpacaNumberTrailingJunk", "alpaca://127.0.0.1:11111/focuser/0x", kNumberReason},
        BadCase{"AlpacaNumberTooHigh", "alpaca://127.0.0.1:11111/focuser/4294967296",
                kNumberReason}),
    [](const ::testing::TestParamInfo<BadCase>& param) { return std::string(param.param.name); });

TEST(FocuserIdentifierScheme, NamesABackendByItsSchemeInAnyCase) {
    for (const char* named : {"sim:focuser", "SIM:FOCUSER", "indi://", "InDi://x", "alpaca://",
                              "ALPACA://127.0.0.1:9/focuser/0"}) {
        EXPECT_TRUE(NamesFocuserBackend(named)) << named;
    }
    // Near misses: one slash or none after the colon, a trailing blank after "sim:focuser", and
    // names in the style of an ASCOM ProgID.
    for (const char* unnamed : {"", "sim:", "sim:focuser ", "indi:/x", "alpaca:", "http://x",
                                "MeadeLX200GPS.Focuser", "Vexalo.FocuserUtil"}) {
        EXPECT_FALSE(NamesFocuserBackend(unnamed)) << unnamed;
    }
}

// --- a server on its own (HOST[:PORT] of the command line) -------------------------------------

struct ServerCase {
    const char* name;
    const char* text;
    // When false, host and port in the row are placeholders and are not compared.
    bool ok;
    const char* host;
    std::uint16_t port;
};

void PrintTo(const ServerCase& c, std::ostream* out) {
    *out << c.text;
}

class ServerAddressText : public ::testing::TestWithParam<ServerCase> {};

// The default port of 7624 passed here applies when the text has no port part at all. "localhost"
// therefore gives 7624, but "localhost:" is refused instead of falling back to the default.
TEST_P(ServerAddressText, ReadsByTheSameRule) {
    const ServerCase& c = GetParam();
    std::string reason;
    const std::optional<ServerAddress> server = ParseServerAddress(c.text, 7624, reason);
    // Stops the test on a mismatch, so the branch below dereferences the optional only when it
    // holds a server.
    ASSERT_EQ(server.has_value(), c.ok) << c.text << ": " << reason;
    if (c.ok) {
        EXPECT_EQ(server->host, c.host);
        EXPECT_EQ(server->port, c.port);
    } else {
        // The wording is left open here; the reason just has to quote the text that was refused.
        EXPECT_NE(reason.find(c.text), std::string::npos) << reason;
    }
}

// A bare "::1" is refused because its colons cannot be told from the one before a port; in
// brackets it is accepted with or without a port. Leading zeros are read as decimal, so "00080" is
// port 80.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerAddressText,
    ::testing::Values(ServerCase{"NameDefaultPort", "localhost", true, "localhost", 7624},
                      ServerCase{"NameAndPort", "localhost:7625", true, "localhost", 7625},
                      ServerCase{"Ipv4DefaultPort", "10.0.0.2", true, "10.0.0.2", 7624},
                      ServerCase{"Ipv6DefaultPort", "[::1]", true, "::1", 7624},
                      ServerCase{"Ipv6AndPort", "[2001:db8::1]:7624", true, "2001:db8::1", 7624},
                      ServerCase{"LeadingZeros", "obs_pi:00080", true, "obs_pi", 80},
                      ServerCase{"Empty", "", false, "", 0},
                      ServerCase{"NoHost", ":7624", false, "", 0},
                      ServerCase{"EmptyPort", "localhost:", false, "", 0},
                      ServerCase{"PortZero", "localhost:0", false, "", 0},
                      ServerCase{"PortTooHigh", "localhost:65536", false, "", 0},
                      ServerCase{"PortNotANumber", "localhost:abc", false, "", 0},
                      ServerCase{"Ipv6WithoutBrackets", "::1", false, "", 0},
                      ServerCase{"JunkAfterBrackets", "[::1]x", false, "", 0},
                      ServerCase{"Path", "host/x", false, "", 0},
                      ServerCase{"SpaceInName", "my host", false, "", 0}),
    [](const ::testing::TestParamInfo<ServerCase>& param) {
        return std::string(param.param.name);
    });

// A plain TEST may share its suite name with the TEST_P above, because the instantiated suite is
// called Table/ServerAddressText.
TEST(ServerAddressText, WithoutADefaultThePortMustBeGiven) {
    std::string reason;
    EXPECT_FALSE(ParseServerAddress("localhost", std::nullopt, reason).has_value());
    EXPECT_FALSE(reason.empty());
    // Brackets are put back around an IPv6 host, which keeps the port separable when the text is
    // read again; a plain name gets none.
    EXPECT_EQ(FormatServerAddress({"::1", 80}), "[::1]:80");
    EXPECT_EQ(FormatServerAddress({"scope.local", 7624}), "scope.local:7624");
}

// --- what the INDI parser of before accepted, it still reads the same ---------------------------

// The INDI address parser as it was before the identifiers had one parser, kept as the oracle
// of what stored identifiers meant.
bool ParseIndiAddressBefore(const std::string& text, IndiAddress& address, std::string& reason) {
    // The first slash ends the port, so later slashes belong to the device name.
    const std::size_t slash = text.find('/');
    // Searches backwards from the slash, so colons in the device are passed over: in
    // "localhost:7624/a:b" the slash is at 14 and the colon found is the one at 9, not the one at
    // 16. Without a slash the search covers the whole text, but the next check refuses that
    // anyway.
    const std::size_t colon = text.rfind(':', slash);
    // A colon at 0 means an empty host.
    if (slash == std::string::npos || colon == std::string::npos || colon == 0) {
        reason = "expected HOST:PORT/DEVICE, not '" + text + "'";
        return false;
    }
    int port = 0;
    const char* first = text.data() + colon + 1;
    const char* last = text.data() + slash;
    const auto parsed = std::from_chars(first, last, port);
    // from_chars takes no leading blank or plus sign, so "+5" and an empty port fail with an error
    // code. "7624x" stops at the x and fails the pointer check, while "-1" and "65536" are read as
    // numbers and fail the range check.
    if (parsed.ec != std::errc() || parsed.ptr != last || port < 1 || port > 65535) {
        reason = "the port of '" + text + "' must be a number from 1 to 65535";
        return false;
    }
    // Tested after the port, so a text with both a bad port and no device is reported for its
    // port. The new parser has to keep this order, since the reasons are compared too.
    if (slash + 1 >= text.size()) {
        reason = "no device name in '" + text + "'";
        return false;
    }
    // The address is written only after the last check has passed; a refused text leaves it as it
    // was.
    address.host = text.substr(0, colon);
    address.port = port;
    address.device = text.substr(slash + 1);
    return true;
}

// Runs both parsers over combinations of hosts, ports and devices, and expects the same verdict,
// the same reason and, where the text is accepted, the same parts.
TEST(IndiIdentifierCompatibility, EveryAddressOfANameOrIpv4HostReadsAsBefore) {
    // Hosts a resolver can look up; the old parser also took texts such as "my host" or "::1",
    // which no INDI server could be reached at.
    const char* hosts[] = {"localhost", "10.1.2.3", "Obs-Pi.local", "a", ""};
    // Four ports in range, two just outside it, and five that are empty, signed or not purely
    // digits.
    const char* ports[] = {"1", "7624", "07624", "65535", "0",    "65536",
                           "",  "x",    "-1",    "+5",    "7624x"};
    // The blank is a valid device name, since nothing is trimmed; the empty one must be refused.
    const char* devices[] = {"Focuser Simulator", "Dev/with/slashes", "a:b", " ", ""};
    int compared = 0;
    for (const char* host : hosts) {
        for (const char* port : ports) {
            for (const char* device : devices) {
                // Three shapes per combination: the full address, one without a port and one
                // without a device path. The second does not depend on the port and the third not
                // on the device, so those texts come round more than once.
                for (const std::string& text :
                     {std::string(host) + ":" + port + "/" + device,
                      std::string(host) + "/" + device, std::string(host) + ":" + port}) {
                    // Fresh for each text, so that parts or a reason left by the previous one
                    // cannot hide a difference.
                    IndiAddress before;
                    IndiAddress now;
                    std::string reasonBefore;
                    std::string reasonNow;
                    const bool okBefore = ParseIndiAddressBefore(text, before, reasonBefore);
                    const bool okNow = ParseIndiAddress(text, now, reasonNow);
                    ASSERT_EQ(okNow, okBefore) << text << ": " << reasonNow;
                    // Compared after a success as well: the old parser leaves the reason untouched
                    // then, so the new one must leave it empty too.
                    EXPECT_EQ(reasonNow, reasonBefore) << text;
                    if (okBefore) {
                        EXPECT_EQ(now.host, before.host) << text;
                        EXPECT_EQ(now.port, before.port) << text;
                        EXPECT_EQ(now.device, before.device) << text;
                    }
                    ++compared;
                }
            }
        }
    }
    // Guards against a grid that has shrunk until it proves little. The lists give 5 hosts x 11
    // ports x 5 devices x 3 shapes = 825 comparisons.
    EXPECT_GT(compared, 500);
}

// --- an upper-case scheme reaches its backend ---------------------------------------------------

TEST(FocuserIdentifierBackend, UpperCaseAlpacaSchemeMakesTheAlpacaDriver) {
    // Declared before the driver, so it is destroyed after it and still answers while the driver
    // is being torn down.
    test::AlpacaTestServer server;
    const std::string identifier =
        "ALPACA://127.0.0.1:" + std::to_string(server.Port()) + "/Focuser/0";
    std::string reason;
    std::unique_ptr<IFocuserDriver> driver =
        CreateFocuserDriver(identifier, FocuserDriverOptions{}, reason);
    ASSERT_NE(driver, nullptr) << reason;
    // At this level nothing links by itself: the driver is linked by hand before its position is
    // read.
    ASSERT_EQ(driver->Call("Link", MemberKind::PropertyPut, {true}).outcome, CallOutcome::Ok);
    // 10000 is the position the test server is expected to report before a move has been sent.
    EXPECT_EQ(driver->Call("Position", MemberKind::PropertyGet).value,
              DriverValue{std::int32_t{10000}});
}

// The same server as above, but reached through CASCOMFocuser. Open does the linking here, so the
// position can be read straight after it.
TEST(FocuserIdentifierBackend, UpperCaseAlpacaSchemeLinksThroughTheBinding) {
    // The binding is what the window and the command line open a focuser with; it used to say
    // that an upper-case scheme names no focuser backend.
    test::AlpacaTestServer server;
    CASCOMFocuser focuser(FocuserDriverOptions{}, SystemFocuserClock());
    std::string identifier = "ALPACA://127.0.0.1:" + std::to_string(server.Port()) + "/focuser/0";
    ASSERT_TRUE(focuser.Open(identifier, false)) << focuser.ErrorDetail();
    // The binding must report the identifier with its upper-case scheme, not a rewritten
    // lower-case form.
    EXPECT_EQ(focuser.IdentifierInUse(), identifier);
    EXPECT_EQ(focuser.GetLong("Position"), 10000);
}

// Needs a real indiserver with its simulated focuser, so it is skipped, not failed, on a machine
// that lacks them.
TEST(FocuserIdentifierBackend, UpperCaseIndiSchemeReachesTheIndiServer) {
    if (!testing::IndiServerProcess::Available()) {
        GTEST_SKIP() << "indiserver or indi_simulator_focus is not installed (indi-bin)";
    }
    testing::IndiServerProcess server;
    std::string reason;
    ASSERT_TRUE(server.Start(reason)) << reason;
    // The port comes from the started server, so this line has to follow Start. The device name
    // contains a blank and is written as it is, without escaping.
    const std::string identifier =
        "INDI://127.0.0.1:" + std::to_string(server.Port()) + "/Focuser Simulator";
    std::unique_ptr<IFocuserDriver> driver =
        CreateFocuserDriver(identifier, FocuserDriverOptions{}, reason);
    ASSERT_NE(driver, nullptr) << reason;
    // A successful link shows that the upper-case scheme led to the INDI driver and that the
    // driver reached the named device.
    EXPECT_EQ(driver->Call("Link", MemberKind::PropertyPut, {true}).outcome, CallOutcome::Ok);
}

}  // namespace
}  // namespace vexalo
