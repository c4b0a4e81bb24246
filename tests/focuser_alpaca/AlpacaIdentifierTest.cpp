/*
 * Checks how an Alpaca focuser address is read from text, written back as text and turned into the
 * web address of its setup page. Two tables drive the parser: accepted texts are compared with the
 * host, port and device number they must give, and refused texts must give no value and leave a
 * reason that points at the faulty part. The last two tests go the other way, from parts to text.
 * Nothing here opens a connection, so the hosts need not exist.
 */
#include <gtest/gtest.h>

#include "../support/TestCaseName.h"
#include "focuser/AlpacaIdentifier.h"

namespace vexalo {
namespace {

// One accepted text with the parts it must yield; an IPv6 host is listed without its brackets.
struct GoodIdentifier {
    const char* text;
    const char* host;
    std::uint16_t port;
    std::uint32_t deviceNumber;
};

class GoodAlpacaIdentifier : public ::testing::TestWithParam<GoodIdentifier> {};

TEST_P(GoodAlpacaIdentifier, GivesItsParts) {
    const GoodIdentifier& good = GetParam();
    std::string reason;
    const auto parsed = ParseAlpacaIdentifier(good.text, reason);
    // An assertion that ends the test here, because the lines below dereference the result.
    ASSERT_TRUE(parsed.has_value()) << good.text << ": " << reason;
    EXPECT_EQ(parsed->host, good.host);
    EXPECT_EQ(parsed->port, good.port);
    EXPECT_EQ(parsed->deviceNumber, good.deviceNumber);
}

// The rows sit on the edges: ports 1 and 65535, and device number 4294967295, the largest that 32
// bits hold. The third row shows that case is ignored in the scheme and in the focuser part while
// the host keeps its capitals, and the last that 007 reads as 7.
INSTANTIATE_TEST_SUITE_P(
    Table, GoodAlpacaIdentifier,
    ::testing::Values(GoodIdentifier{"alpaca://127.0.0.1:11111/focuser/0", "127.0.0.1", 11111, 0},
                      GoodIdentifier{"alpaca://localhost:32323/focuser/3", "localhost", 32323, 3},
                      GoodIdentifier{"ALPACA://Obs-Pi.local:1/Focuser/4294967295", "Obs-Pi.local",
                                     1, 4294967295u},
                      GoodIdentifier{"alpaca://[::1]:65535/focuser/12", "::1", 65535, 12},
                      GoodIdentifier{"alpaca://[fe80::1:2]:8080/focuser/007", "fe80::1:2", 8080,
                                     7}),
    [](const ::testing::TestParamInfo<GoodIdentifier>& param) {
        // Googletest allows only letters, digits and underscores in a case name and needs each to
        // be unique, so the raw text with its colons and slashes cannot serve.
        std::ostringstream text;
        text << "Id_" << param.param.text;
        return vexalo::testing::CaseName(text.str());
    });

struct BadIdentifier {
    const char* text;
    const char* reasonWord;  // a word the reason must contain
};

class BadAlpacaIdentifier : public ::testing::TestWithParam<BadIdentifier> {};

TEST_P(BadAlpacaIdentifier, GivesNothingWithAReason) {
    const BadIdentifier& bad = GetParam();
    std::string reason;
    EXPECT_FALSE(ParseAlpacaIdentifier(bad.text, reason).has_value()) << bad.text;
    // Only a fragment is looked for, so the reason may be reworded as long as it still names the
    // part at fault.
    EXPECT_NE(reason.find(bad.reasonWord), std::string::npos) << bad.text << ": " << reason;
}

// Port 65536 and device number 4294967296 are each one past the largest accepted. A sign is
// refused even before digits, as in +80, and a slash after the device number counts against that
// number. The N in /focuser/N is literal text expected in the reason.
INSTANTIATE_TEST_SUITE_P(
    Table, BadAlpacaIdentifier,
    ::testing::Values(BadIdentifier{"", "alpaca://"},
                      BadIdentifier{"indi://localhost:7624/Focuser Simulator", "alpaca://"},
                      BadIdentifier{"http://127.0.0.1:11111/focuser/0", "alpaca://"},
                      BadIdentifier{"alpaca://:11111/focuser/0", "host"},
                      BadIdentifier{"alpaca://my host:11111/focuser/0", "host"},
                      BadIdentifier{"alpaca://[::1:11111/focuser/0", "bracket"},
                      BadIdentifier{"alpaca://[nothex]:11111/focuser/0", "IPv6"},
                      BadIdentifier{"alpaca://127.0.0.1/focuser/0", "port"},
                      BadIdentifier{"alpaca://127.0.0.1:/focuser/0", "port"},
                      BadIdentifier{"alpaca://127.0.0.1:0/focuser/0", "port"},
                      BadIdentifier{"alpaca://127.0.0.1:65536/focuser/0", "port"},
                      BadIdentifier{"alpaca://127.0.0.1:+80/focuser/0", "port"},
                      BadIdentifier{"alpaca://127.0.0.1:11111", "path"},
                      BadIdentifier{"alpaca://127.0.0.1:11111/camera/0", "/focuser/N"},
                      BadIdentifier{"alpaca://127.0.0.1:11111/focuser", "/focuser/N"},
                      BadIdentifier{"alpaca://127.0.0.1:11111/focuser/", "device number"},
                      BadIdentifier{"alpaca://127.0.0.1:11111/focuser/-1", "device number"},
                      BadIdentifier{"alpaca://127.0.0.1:11111/focuser/0/", "device number"},
                      BadIdentifier{"alpaca://127.0.0.1:11111/focuser/4294967296",
                                    "device number"}),
    [](const ::testing::TestParamInfo<BadIdentifier>& param) {
        std::ostringstream text;
        text << "Id_" << param.param.text;
        return vexalo::testing::CaseName(text.str());
    });

TEST(AlpacaIdentifierFormat, ReadsBackAsItsParts) {
    // The first element spells out the tuple type because the bare braces of the second give the
    // compiler nothing to deduce it from.
    for (const auto& [host, port, number] :
         {std::tuple<std::string, std::uint16_t, std::uint32_t>{"192.168.1.20", 11111, 0},
          {"::1", 4567, 2}}) {
        const std::string text = FormatAlpacaIdentifier(host, port, number);
        std::string reason;
        const auto parsed = ParseAlpacaIdentifier(text, reason);
        ASSERT_TRUE(parsed.has_value()) << text << ": " << reason;
        EXPECT_EQ(parsed->host, host);
        EXPECT_EQ(parsed->port, port);
        EXPECT_EQ(parsed->deviceNumber, number);
    }
    // The round trip alone would also pass if writer and reader shared a mistake, so this pins the
    // exact text, brackets included.
    EXPECT_EQ(FormatAlpacaIdentifier("::1", 80, 1), "alpaca://[::1]:80/focuser/1");
}

TEST(AlpacaIdentifierFormat, SetupPageIsOnTheSameServer) {
    EXPECT_EQ(AlpacaSetupPageUrl({"192.168.1.20", 11111, 2}),
              "http://192.168.1.20:11111/setup/v1/focuser/2/setup");
    EXPECT_EQ(AlpacaSetupPageUrl({"::1", 8080, 0}), "http://[::1]:8080/setup/v1/focuser/0/setup");
}

}  // namespace
}  // namespace vexalo
