/*
 * Runs the focuser command as a function call, with string streams in place of the terminal,
 * against a local Alpaca server that can be told to misbehave. RunCommand supplies the driver
 * factory and gathers exit status and both outputs into a CommandRun. The tests then compare that
 * text with the server's side of the story: its request log, through MovesReceived, and its
 * position.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "AlpacaTestServer.h"
#include "cli/FocuserCommand.h"
#include "focuser/CAlpacaFocuserDriver.h"

// `vexalo-cli focuser move` and `status` against the tests' Alpaca server in its fault modes, run
// in-process: what they print names what failed, a move from an unsound position is never sent,
// and an IsMoving that cannot be read is not printed as "no".
namespace vexalo {
namespace {

using test::AlpacaTestServer;
using Fault = AlpacaTestServer::Fault;
using Json = nlohmann::json;
using namespace std::chrono_literals;

struct CommandRun {
    // Stays -1 until the command has returned, so it cannot be mistaken for the 0 or 1 the tests
    // expect.
    int status = -1;
    std::string out;
    std::string err;
};

CommandRun RunCommand(const std::vector<std::string>& arguments) {
    FocuserCommandEnvironment environment;
    environment.factory = [](const std::string& identifier, std::string& reason) {
        FocuserDriverOptions options;
        // Set to one second here so that the driver's timeout does not depend on the default in
        // FocuserDriverOptions.
        options.timeout = 1000ms;
        return CAlpacaFocuserDriver::Create(identifier, options, reason);
    };
    std::ostringstream out;
    std::ostringstream err;
    CommandRun run;
    run.status = RunFocuserCommand(arguments, out, err, environment);
    run.out = out.str();
    run.err = err.str();
    return run;
}

int MovesReceived(AlpacaTestServer& server) {
    int n = 0;
    for (const AlpacaTestServer::Request& r : server.Requests()) {
        const std::string& p = r.path;
        // The size test comes first because `p.size() - 5` is unsigned and would wrap for a
        // shorter path. The slash matters too: a path ending in /ismoving ends in "oving" and is
        // not counted.
        n += r.method == "PUT" && p.size() >= 5 && p.compare(p.size() - 5, 5, "/move") == 0;
    }
    return n;
}

struct MoveCase {
    const char* name;
    std::function<void(AlpacaTestServer&)> fault;
    const char* says;  // on standard error
};

TEST(FocuserCommandFaults, AMoveFromAnUnsoundOrUnreadablePositionIsNotSentAndSaysWhy) {
    const MoveCase cases[] = {
        {"position at the bottom of 32 bits",
         [](AlpacaTestServer& s) { s.SetRawValue("position", "-2147483648"); },
         "reported its position as -2147483648, outside its range 0 to 20000"},
        {"position beyond 32 bits",
         [](AlpacaTestServer& s) { s.SetRawValue("position", "-5000000000"); },
         "Position failed: the answer's Value -5000000000 is not a whole number"},
        {"HTTP 500", [](AlpacaTestServer& s) { s.SetFault("position", Fault::Http500); },
         "Position failed: HTTP 500"},
        {"garbage", [](AlpacaTestServer& s) { s.SetFault("position", Fault::Garbage); },
         "Position failed"},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case keeps one fault from leaking into the next; the two forms of
        // the command share it, so the counts below cover both.
        AlpacaTestServer server;
        c.fault(server);
        // From position 10000 the relative form would end at 10010 and the absolute one at 10, so
        // either move would show in the position check. The absolute target lies within the range,
        // yet the unsound position must still stop it.
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{"move", server.Identifier(), "10"},
              std::vector<std::string>{"move", server.Identifier(), "10", "--absolute"}}) {
            const CommandRun run = RunCommand(words);
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            // A fault must not be passed off as the end of the focuser's travel.
            EXPECT_EQ(run.err.find("reached its limit"), std::string::npos) << run.err;
        }
        EXPECT_EQ(MovesReceived(server), 0);
        EXPECT_EQ(server.Position(), 10000);
    }
}

TEST(FocuserCommandFaults, StatusSaysWhenWhetherItMovesOrWhereItStandsIsUnknown) {
    AlpacaTestServer server;
    // Both faults are set at once, so the output has to report each unknown value without one
    // hiding the other.
    server.SetFault("ismoving", Fault::Http500);
    server.SetRawValue("position", "-2147483648");
    const CommandRun text = RunCommand({"status", server.Identifier()});
    // Unknown values are part of a status answer, not a failure of the command, hence exit status
    // 0.
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("moving: unknown (IsMoving failed: HTTP 500"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("position: unknown (it reported -2147483648)"), std::string::npos)
        << text.out;
    const CommandRun json = RunCommand({"status", server.Identifier(), "--json"});
    // An ASSERT, because parsing the output of a failed run could throw and bury the error text.
    ASSERT_EQ(json.status, 0) << json.err;
    const Json line = Json::parse(json.out);
    // Null, not false: a script reading the JSON must be able to tell "not known" from "not
    // moving".
    EXPECT_TRUE(line["moving"].is_null()) << json.out;
    EXPECT_NE(line["moving_error"].get<std::string>().find("IsMoving failed: HTTP 500"),
              std::string::npos)
        << json.out;
    EXPECT_TRUE(line["position"].is_null()) << json.out;
    EXPECT_EQ(line["position_error"], "it reported -2147483648") << json.out;

    // Known answers stay as they were.
    AlpacaTestServer sound;
    const CommandRun plain = RunCommand({"status", sound.Identifier()});
    EXPECT_NE(plain.out.find("position: 10000\nmoving: no\n"), std::string::npos) << plain.out;
}

}  // namespace
}  // namespace vexalo
