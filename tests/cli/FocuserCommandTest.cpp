#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../focuser/FocuserTestDoubles.h"
#include "AlpacaTestServer.h"
#include "CliProcess.h"
#include "IndiServerProcess.h"
#include "TestImageWriters.h"
#include "cli/FocuserCommand.h"
#include "focuser/CFocuserControl.h"
#include "focuser/CSimFocuserDriver.h"
#include "focuser/FocuserDriverFactory.h"
#include "resources/StringTexts.h"

namespace vexalo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::CliProcess;
using testing::FakeFocuserClock;
using testing::OkCall;
using testing::ScriptedFocuserDriver;
using testing::TemporaryFolder;

// As -1 is not a status that the tests expect, a run that was not filled in cannot pass.
struct CommandRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The command in this process, its drivers made with a clock that moves only when the focuser
// code sleeps: the built-in simulator's moves and the pauses after them take no time. A
// scripted driver, when given, answers for "indi://scripted:1/Focuser".
CommandRun RunInProcess(const std::vector<std::string>& arguments,
                        std::shared_ptr<ScriptedFocuserDriver> scripted = nullptr) {
    // The environment keeps this clock's address and the factory a reference to it, so it is
    // declared first and destroyed last.
    FakeFocuserClock clock;
    FocuserCommandEnvironment environment;
    environment.clock = &clock;
    // Tries the simulator first, then the scripted driver if there is one, and hands any other
    // identifier to the real factory. That last step is what lets the tests see the true messages
    // for an unknown backend or a server that cannot be reached, since the reason is filled in
    // there.
    environment.factory = [&clock, scripted](
                              const std::string& identifier,
                              std::string& reason) -> std::unique_ptr<IFocuserDriver> {
        if (identifier == kSimulatorFocuserIdentifier) {
            return std::make_unique<CSimFocuserDriver>(clock);
        }
        if (scripted != nullptr && identifier == scripted->Identifier()) {
            // The command owns its driver; the test keeps the script to look at the calls.
            class Forward final : public IFocuserDriver {
            public:
                // Holds a share of the script, so the script and its recorded calls outlive this
                // object, which belongs to the command through a unique_ptr.
                explicit Forward(std::shared_ptr<ScriptedFocuserDriver> to) : m_to(std::move(to)) {}
                MemberCall Call(std::string_view member, MemberKind kind,
                                const std::vector<DriverValue>& arguments) override {
                    return m_to->Call(member, kind, arguments);
                }
                const std::string& Identifier() const override { return m_to->Identifier(); }

            private:
                std::shared_ptr<ScriptedFocuserDriver> m_to;
            };
            return std::make_unique<Forward>(scripted);
        }
        return CreateFocuserDriver(identifier, FocuserDriverOptions{}, reason);
    };
    std::ostringstream out;
    std::ostringstream err;
    CommandRun run;
    run.status = RunFocuserCommand(arguments, out, err, environment);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// --- Usage --------------------------------------------------------------------------------------

TEST(FocuserCommandUsage, BadArgumentsGiveStatusTwoAndNameTheHelp) {
    // The folder exists, so the autofocus rows that name it are refused for their arguments and
    // not for the folder.
    TemporaryFolder folder;
    const std::string dir = folder.path().string();
    // Some rows are wrong just in their combination or size: -5 is a good relative move but not an
    // absolute position, 99999999999 is more than a 32-bit int holds, and port 99999 lies above
    // the highest port, 65535. The row with --count gives autofocus an option that belongs to
    // simulate.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"fly"},
        {"status"},
        {"status", "sim:focuser", "sim:focuser"},
        {"status", "sim:focuser", "--absolute"},
        {"move", "sim:focuser"},
        {"move", "sim:focuser", "ten"},
        {"move", "sim:focuser", "1.5"},
        {"move", "sim:focuser", "-5", "--absolute"},
        {"move", "sim:focuser", "5", "6"},
        {"move", "sim:focuser", "99999999999"},
        {"list", "--indi"},
        {"list", "--indi", "localhost:99999"},
        {"list", "--indi", ":7624"},
        {"list", "--alpaca-discovery", "127.0.0.1:port"},
        {"list", "extra"},
        {"autofocus", "sim:focuser"},
        {"autofocus", "--folder", dir},
        {"autofocus", "sim:focuser", "sim:focuser", "--folder", dir},
        {"autofocus", "sim:focuser", "--folder", dir, "--rate", "0"},
        {"autofocus", "sim:focuser", "--folder", dir, "--rate", "fast"},
        {"autofocus", "sim:focuser", "--folder", dir, "--tolerance", "-1"},
        {"autofocus", "sim:focuser", "--folder", dir, "--max-images", "-2"},
        {"autofocus", "sim:focuser", "--folder", dir, "--mask", "round"},
        {"autofocus", "sim:focuser", "--folder", dir, "--count", "3"},
        {"autofocus", "sim:focuser", "--folder"},
    };
    for (const auto& arguments : cases) {
        // The row joined into one string, so that a failure names the arguments that caused it.
        std::string joined;
        for (const std::string& a : arguments) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        const CommandRun run = RunInProcess(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("see vexalo-cli focuser --help"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // Through the program's own command dispatch, and its help.
    CliProcess none({"focuser"});
    // The empty row of the table again, this time with the status that a real process ends with.
    EXPECT_EQ(none.Wait(), 2);
    CliProcess help({"focuser", "--help"});
    // Wait comes before Out because it is what reads the child's output to its end.
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(help.Out().find("autofocus ID --folder DIR"), std::string::npos);
    CliProcess usage({"--help"});
    EXPECT_EQ(usage.Wait(), 0);
    EXPECT_NE(usage.Out().find("focuser"), std::string::npos);
}

// --- status and move on the built-in simulator --------------------------------------------------

TEST(FocuserCommandSimulator, MoveGoesThroughTheFocusersLimitsAndReportsWhereItStands) {
    // The simulator starts every run at 50000 of 0..100000.
    struct Case {
        std::vector<std::string> arguments;
        int moved;
        int position;
    };
    // The second number is the way really travelled, not the way asked for. From 50000, a request
    // for 60000 would lead to 110000, stops at 100000 and so reports 50000; the absolute target
    // 123 gives 123 - 50000 = -49877. One row puts --absolute in front of the number, since either
    // order must work.
    const Case cases[] = {
        {{"1000"}, 1000, 51000},
        {{"-2500"}, -2500, 47500},
        {{"0"}, 0, 50000},
        {{"60000"}, 50000, 100000},  // clamped at the maximum
        {{"-70000"}, -50000, 0},     // clamped at 0
        {{"123", "--absolute"}, -49877, 123},
        {{"--absolute", "250000"}, 50000, 100000},
        {{"50000", "--absolute"}, 0, 50000},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"move", "sim:focuser"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(c.arguments.front());
        const CommandRun run = RunInProcess(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        std::ostringstream expected;
        // A plus sign is printed for positive moves alone: a negative number brings its own minus,
        // and no move at all reads "moved: 0 steps".
        expected << "moved: " << (c.moved > 0 ? "+" : "") << c.moved << " steps\n"
                 << "position: " << c.position << '\n';
        EXPECT_EQ(run.out, expected.str());

        // Asks for the same move once more. This run has a new simulator that starts at 50000
        // again, so the same numbers are expected. They are compared as JSON values, which makes
        // the order of the keys and the spacing irrelevant.
        arguments.push_back("--json");
        const CommandRun json = RunInProcess(arguments);
        EXPECT_EQ(Json::parse(json.out), (Json{{"moved", c.moved}, {"position", c.position}}));
    }
}

// Uses two focusers: the simulator, which knows all its values, and a scripted one that lacks
// several. A value that is not known must read "unknown" in the text and null in the JSON, and
// must not turn the status into a failure.
TEST(FocuserCommandSimulator, StatusPrintsWhatTheLinkReadAndUnknownForWhatTheFocuserLacks) {
    const CommandRun text = RunInProcess({"status", "sim:focuser"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out,
              "focuser: sim:focuser\n"
              "position: 50000\n"
              "moving: no\n"
              "maximum: 100000 (highest position)\n"
              "absolute: yes\n"
              "temperature: 12.5 C\n");
    const CommandRun json = RunInProcess({"status", "sim:focuser", "--json"});
    EXPECT_EQ(Json::parse(json.out), (Json{{"identifier", "sim:focuser"},
                                           {"position", 50000},
                                           {"moving", false},
                                           {"maximum", 100000},
                                           {"absolute", true},
                                           {"temperature", 12.5}}));

    // A relative focuser without Position and Temperature, and one whose maximum cannot be read.
    auto scripted = std::make_shared<ScriptedFocuserDriver>();
    // Position has no scripted answer at all, while Temperature does answer, but with NaN. Both
    // must end up as unknown values.
    scripted->Answer("Link", MemberKind::PropertyPut, {OkCall()})
        .Answer("Link", MemberKind::PropertyGet, {OkCall(true)})
        .Answer("Halt", MemberKind::Method, {OkCall()})
        .Answer("Dispose", MemberKind::Method, {OkCall()})
        .Answer("Absolute", MemberKind::PropertyGet, {OkCall(false)})
        .Answer("TempCompAvailable", MemberKind::PropertyGet, {OkCall(false)})
        .Answer("IsMoving", MemberKind::PropertyGet, {OkCall(true)})
        .Answer("Temperature", MemberKind::PropertyGet,
                {OkCall(std::numeric_limits<double>::quiet_NaN())});
    const CommandRun relative =
        RunInProcess({"status", scripted->Identifier(), "--json"}, scripted);
    EXPECT_EQ(relative.status, 0) << relative.err;
    EXPECT_EQ(Json::parse(relative.out), (Json{{"identifier", scripted->Identifier()},
                                               {"position", nullptr},
                                               {"moving", true},
                                               {"maximum", nullptr},
                                               {"absolute", false},
                                               {"temperature", nullptr}}));
    // The same script serves this second run, so its record covers both runs, which is where the
    // count of two Dispose calls below comes from.
    const CommandRun relativeText = RunInProcess({"status", scripted->Identifier()}, scripted);
    // The note behind the maximum depends on Absolute: here it is the largest move, while for the
    // absolute simulator above it is the highest position.
    EXPECT_NE(relativeText.out.find("position: unknown\nmoving: yes\nmaximum: unknown (largest "
                                    "move)\nabsolute: no\ntemperature: unknown\n"),
              std::string::npos)
        << relativeText.out;
    // Each run disposes of the driver it linked when it ends (the link found nothing held).
    EXPECT_EQ(scripted->CallsOf("Dispose"), 2u);
}

// One identifier names no backend; the other two point at port 1 of the loopback address, where
// the connection is expected to fail. Both actions have to link the focuser before they can do
// anything, so they must end alike, with nothing on standard output.
TEST(FocuserCommandSimulator, AFocuserThatCannotBeLinkedEndsWithStatusOneAndTheMessage) {
    struct Case {
        const char* identifier;
        const char* message;  // the string table's text
        const char* detail;   // what went wrong, in the backend's words
    };
    const Case cases[] = {
        {"nothing:here", "The ASCOM focuser nothing:here was not found or has not been installed.",
         "names no focuser backend"},
        {"alpaca://127.0.0.1:1/focuser/0",
         "The ASCOM focuser alpaca://127.0.0.1:1/focuser/0 was not found", "127.0.0.1:1"},
        {"indi://127.0.0.1:1/Focuser Simulator",
         "The ASCOM focuser indi://127.0.0.1:1/Focuser Simulator was not found",
         "cannot connect to the INDI server at 127.0.0.1:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        for (const char* action : {"status", "move"}) {
            std::vector<std::string> arguments = {action, c.identifier};
            // Without a number, move would end as a usage error with status 2, before any link was
            // tried.
            if (std::string(action) == "move") {
                arguments.push_back("10");
            }
            const CommandRun run = RunInProcess(arguments);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(c.detail), std::string::npos) << run.err;
            // Texts of the string table can hold carriage returns, and those must not reach the
            // terminal.
            EXPECT_EQ(run.err.find('\r'), std::string::npos);
        }
    }
}

// --- list ---------------------------------------------------------------------------------------

TEST(FocuserCommandList, FindsTheSimulatorAndTheFocusersThatAnswerDiscovery) {
    // Both the Alpaca server and its discovery responder belong to the test, and the command is
    // told to ask that one address. The exact lists below therefore do not depend on which
    // focusers the surrounding network has.
    test::AlpacaTestServer alpaca;
    const int udp = alpaca.StartDiscoveryResponder();
    const std::string discovery = "127.0.0.1:" + std::to_string(udp);
    // Nothing is started on this port, so it stands for an INDI server that does not answer.
    const std::string closedIndi = "127.0.0.1:" + std::to_string(testing::FreeLoopbackPort());

    CliProcess text({"focuser", "list", "--alpaca-discovery", discovery});
    EXPECT_EQ(text.Wait(), 0) << text.Err();
    // Compared as a whole, which also fixes the order, with the simulator first, and the tab
    // between identifier and name.
    EXPECT_EQ(text.Out(), std::string("sim:focuser\tbuilt-in simulated focuser\n") +
                              alpaca.Identifier(0) + "\t" + test::AlpacaTestServer::kFocuserName +
                              "\n");

    // An INDI server asked for by name that does not answer fails the listing, but not the
    // rest of it.
    CliProcess json(
        {"focuser", "list", "--json", "--indi", closedIndi, "--alpaca-discovery", discovery});
    EXPECT_EQ(json.Wait(), 1);
    EXPECT_NE(json.Err().find("INDI server " + closedIndi), std::string::npos) << json.Err();
    const Json listing = Json::parse(json.Out());
    EXPECT_EQ(listing["focusers"], (Json{{{"identifier", "sim:focuser"},
                                          {"name", "built-in simulated focuser"},
                                          {"backend", "simulator"}},
                                         {{"identifier", alpaca.Identifier(0)},
                                          {"name", test::AlpacaTestServer::kFocuserName},
                                          {"backend", "alpaca"}}}));
    // The server that failed still has its entry, with the error as text, so a reader of the JSON
    // alone learns of it.
    ASSERT_EQ(listing["indi_servers"].size(), 1u);
    EXPECT_EQ(listing["indi_servers"][0]["server"], closedIndi);
    EXPECT_TRUE(listing["indi_servers"][0]["error"].is_string());

    // Discovery nobody answers says so and lists the simulator alone.
    alpaca.Stop();
    CliProcess silent({"focuser", "list", "--alpaca-discovery", discovery});
    // Silence counts as an empty result here and gives status 0, whereas the INDI server that was
    // asked for by name and did not answer gave 1.
    EXPECT_EQ(silent.Wait(), 0);
    EXPECT_EQ(silent.Out(), "sim:focuser\tbuilt-in simulated focuser\n");
    EXPECT_NE(silent.Err().find("no Alpaca focuser answered discovery at " + discovery),
              std::string::npos)
        << silent.Err();
}

// --- autofocus that does not focus -------------------------------------------------------------

TEST(FocuserCommandAutofocus, AStopTheImageLimitAndAFailedCalibrationEndTheRun) {
    // The built-in simulator lives in the autofocus process, so the images (written at a fixed
    // defocus) do not follow its moves: the calibration can only give up. The frames are large
    // enough, and their light broad enough in colour, for the spike lines to confirm every
    // reading: a calibration needs images that are measured.
    struct Case {
        const char* name;
        std::vector<std::string> more;
        bool images;       // a camera writes into the folder; else SIGTERM while detecting
        const char* said;  // on standard error
        const char* outcome;
        int message;
        int status;  // 143: stopped by SIGTERM
    };
    const std::string calibrationMessage =
        LoadStringText(CFocuserControl::kMessageCalibrationMoves);
    const Case cases[] = {
        {"SIGTERM", {}, false, "stopped by SIGTERM", "stopped", 0, 143},
        {"image limit",
         {"--max-images", "3"},
         true,
         "not focused after 3 images (--max-images)",
         "image limit",
         0,
         1},
        {"calibration gives up",
         {},
         true,
         "moved too often without reaching the required",
         "gave up",
         CFocuserControl::kMessageCalibrationMoves,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder capture;
        std::vector<std::string> arguments = {
            "focuser", "autofocus",       "sim:focuser", "--folder", capture.path().string(),
            "--json",  "--no-auto-align", "--radius",    "24"};
        arguments.insert(arguments.end(), c.more.begin(), c.more.end());
        CliProcess focuser(arguments);
        ASSERT_TRUE(focuser.WaitForErr("detecting the capture mode (0 of 4 file names seen)"))
            << focuser.Err();
        std::unique_ptr<CliProcess> camera;
        if (c.images) {
            camera = std::make_unique<CliProcess>(
                std::vector<std::string>{"simulate", "--defocus", "0.3", "--count", "0",
                                         "--cadence", "8", "--quiet", "--width", "640", "--height",
                                         "480", "--grid", "512", "--out", capture.path().string()});
        } else {
            focuser.Signal(SIGTERM);
        }
        EXPECT_EQ(focuser.Wait(), c.status) << focuser.Err();
        if (camera != nullptr) {
            camera->Signal(SIGTERM);
            camera->Wait();
        }
        EXPECT_NE(focuser.Err().find(c.said), std::string::npos) << focuser.Err();
        if (c.message != 0) {
            // The string table's text, its line breaks as the terminal wants them.
            std::string text = calibrationMessage;
            for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r')) {
                text.erase(at, 1);
            }
            EXPECT_NE(focuser.Err().find(text), std::string::npos) << focuser.Err();
        } else {
            EXPECT_NE(focuser.Err().find("the focuser was halted"), std::string::npos)
                << focuser.Err();
        }
        std::istringstream lines(focuser.Out());
        Json outcome;
        for (std::string line; std::getline(lines, line);) {
            outcome = Json::parse(line);
        }
        EXPECT_EQ(outcome["event"], "outcome");
        EXPECT_EQ(outcome["outcome"], c.outcome);
        EXPECT_EQ(outcome["message"], c.message);
        EXPECT_TRUE(outcome["focus_error"].is_null());
    }

    // A folder that cannot be watched ends the run at once, the focuser halted.
    TemporaryFolder scratch;
    CliProcess missing({"focuser", "autofocus", "sim:focuser", "--folder",
                        (scratch / "missing").string(), "--json"});
    EXPECT_EQ(missing.Wait(), 1);
    EXPECT_NE(missing.Err().find("cannot watch the folder"), std::string::npos) << missing.Err();
    EXPECT_NE(missing.Out().find("\"outcome\":\"folder failed\""), std::string::npos)
        << missing.Out();
}

// --- autofocus with a real indiserver ----------------------------------------------------------

// The focus error analyse measures of images simulated at this defocus (waves), the mean of
// three frames.
double MeasuredError(const fs::path& scratch, double defocusWaves,
                     const std::vector<std::string>& frame,
                     const std::vector<std::string>& analysis) {
    // The defocus goes into the folder's name, so the two calls with opposite signs do not mix
    // their frames: 0.1 gives defocus0.100000 and -0.1 gives defocus-0.100000.
    const fs::path folder = scratch / ("defocus" + std::to_string(defocusWaves));
    std::vector<std::string> simulate = {
        "simulate", "--defocus",    std::to_string(defocusWaves), "--count", "3", "--quiet",
        "--out",    folder.string()};
    // The frame and analysis arguments come from the caller, who uses the same lists for the
    // autofocus run; otherwise the slope found here would not apply to it.
    simulate.insert(simulate.end(), frame.begin(), frame.end());
    CliProcess writer(simulate);
    EXPECT_EQ(writer.Wait(), 0) << writer.Err();
    std::vector<std::string> analyse = {"analyse", "--json"};
    analyse.insert(analyse.end(), analysis.begin(), analysis.end());
    // The file numbers start at 1, so --count 3 leaves img0001.fits to img0003.fits.
    for (int n = 1; n <= 3; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "img%04d.fits", n);
        analyse.push_back((folder / name).string());
    }
    CliProcess reader(analyse);
    EXPECT_EQ(reader.Wait(), 0) << reader.Err();
    double sum = 0.0;
    std::istringstream lines(reader.Out());
    for (std::string line; std::getline(lines, line);) {
        // A null error makes get throw, so a frame without a measurement fails the test and does
        // not enter the mean as 0.
        sum += Json::parse(line)["focus_error"].get<double>();
    }
    // Divides by the fixed number of frames, which relies on analyse printing one line per file.
    return sum / 3.0;
}

// The focuser position as indiserver has it, asked with INDI's own tool; -1 when it cannot.
int IndiPosition(int port) {
    // With -1 the tool prints the bare value, so its reply can go straight to the number
    // conversion. The quotes keep the shell from splitting the device name at its space.
    const std::string command = "indi_getprop -1 -p " + std::to_string(port) +
                                " 'Focuser Simulator.ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[64] = {};
    // The result of the read is kept until the pipe is closed, so pclose also runs when nothing
    // came back, for example because the property is not there.
    const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    pclose(pipe);
    return read ? static_cast<int>(std::lround(std::atof(buffer))) : -1;
}

TEST(FocuserCommandAutofocus, CalibratesAndFocusesAnIndiFocuserFromTheSimulatedImages) {
    if (!testing::IndiServerProcess::Available() || testing::FindProgram("indi_getprop").empty()) {
        GTEST_SKIP() << "indiserver, indi_simulator_focus or indi_getprop is not installed";
    }
    testing::IndiServerProcess server;
    std::string reason;
    ASSERT_TRUE(server.Start(reason)) << reason;
    const std::string identifier = server.Identifier();
    const std::string device = "127.0.0.1:" + std::to_string(server.Port()) + "/Focuser Simulator";

    // 640 x 480 frames on a 512-pixel grid keep the run short yet hold the grating orders in
    // which the spike lines are resolved, so that every reading is confirmed by them; at one
    // wavelength those orders would be rows of dots, not lines. The fixed annulus of radius 24
    // reads an error that grows with the defocus on both sides and keeps every pass on the
    // same rings.
    const std::vector<std::string> frame = {"--width", "640", "--height", "480", "--grid", "512"};
    const std::vector<std::string> analysis = {"--no-auto-align", "--radius", "24"};
    constexpr int kBest = 50000;
    constexpr double kWavesPerStep = 0.0001;
    constexpr int kStart = kBest - 5000;
    constexpr double kTolerance = 1.0;

    // Pixels of measured error per focuser step near focus, from images 1000 steps either side.
    TemporaryFolder scratch;
    const double near = 1000 * kWavesPerStep;
    const double pixelsPerStep = (MeasuredError(scratch.path(), near, frame, analysis) -
                                  MeasuredError(scratch.path(), -near, frame, analysis)) /
                                 2000.0;
    ASSERT_GT(std::fabs(pixelsPerStep), 1e-4);

    CliProcess move({"focuser", "move", identifier, std::to_string(kStart), "--absolute"});
    ASSERT_EQ(move.Wait(), 0) << move.Err();
    EXPECT_EQ(move.Out(), "moved: -5000 steps\nposition: 45000\n");
    ASSERT_EQ(IndiPosition(server.Port()), kStart);

    TemporaryFolder capture;
    std::vector<std::string> autofocus = {
        "focuser",     "autofocus",    identifier, "--folder",    capture.path().string(),
        "--calibrate", "--rate",       "100",      "--tolerance", "1",
        "--json",      "--max-images", "200"};
    autofocus.insert(autofocus.end(), analysis.begin(), analysis.end());
    CliProcess focuser(autofocus);
    ASSERT_TRUE(focuser.WaitForErr("detecting the capture mode (0 of 4 file names seen)"))
        << focuser.Err();
    std::vector<std::string> simulate = {
        "simulate",
        "--indi",
        device,
        "--focus-model",
        std::to_string(kBest) + "," + std::to_string(kWavesPerStep),
        "--count",
        "0",
        "--cadence",
        "4",
        "--quiet",
        "--out",
        capture.path().string()};
    simulate.insert(simulate.end(), frame.begin(), frame.end());
    CliProcess camera(simulate);
    const int status = focuser.Wait();
    camera.Signal(SIGTERM);
    camera.Wait();
    ASSERT_EQ(status, 0) << focuser.Err() << focuser.Out();

    std::vector<Json> passes;
    std::vector<Json> moves;
    std::vector<Json> calibrated;
    Json outcome;
    std::istringstream lines(focuser.Out());
    for (std::string line; std::getline(lines, line);) {
        const Json j = Json::parse(line);
        if (!j.contains("event")) {
            passes.push_back(j);
        } else if (j["event"] == "move") {
            moves.push_back(j);
        } else if (j["event"] == "calibrated") {
            calibrated.push_back(j);
        } else {
            outcome = j;
        }
    }
    // The start was at least 4 px out, as the first passes read it.
    ASSERT_GE(passes.size(), 3u);
    EXPECT_GE(std::fabs(passes[0]["focus_error"].get<double>()), 4.0) << passes[0];
    // Every pass of the sequences stacked three images, the stack count's floor while they run.
    for (const Json& pass : passes) {
        EXPECT_EQ(pass["stack_count"], 3) << pass;
    }
    ASSERT_EQ(calibrated.size(), 1u);
    // Positive calibration moves that brought the error toward zero give a negative rate here
    // (the error is negative below BEST).
    EXPECT_LT(calibrated[0]["rate"].get<double>(), 0.0);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(outcome["outcome"], "focused");
    EXPECT_LE(std::fabs(outcome["focus_error"].get<double>()), kTolerance);
    EXPECT_EQ(outcome["moves"], moves.size());
    EXPECT_EQ(outcome["images"], passes.size());

    // Where indiserver has the focuser: the last move's target, and within the tolerance's
    // worth of steps of BEST (the reading that ended the run is a mean of three noisy frames:
    // half a tolerance more is allowed for its noise).
    const int position = IndiPosition(server.Port());
    EXPECT_EQ(position, moves.back()["position"].get<int>());
    EXPECT_EQ(position, outcome["position"].get<int>());
    const double toleranceSteps = kTolerance / std::fabs(pixelsPerStep);
    EXPECT_LE(std::abs(position - kBest), 1.5 * toleranceSteps)
        << "px per step " << pixelsPerStep << ", position " << position;
}

// --- stop signals -----------------------------------------------------------------------------

// Waits up to `patience` for `done`; true when it came.
template <class Done>
bool WaitFor(Done done, std::chrono::milliseconds patience) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct StopCase {
    int signal;
    int status;  // the documented exit status of a run the signal stopped
    const char* name;
};
const StopCase kStopCases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}};

// The whole move takes 18 s at this speed; a stop must not wait for it.
constexpr double kSlowSpeed = 1000.0;
constexpr std::chrono::seconds kStopPatience{15};

TEST(FocuserCommandStop, ASignalMidMoveHaltsTheFocuserShortOfItsTarget) {
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.name);
        test::AlpacaTestServer alpaca;
        alpaca.SetSpeed(kSlowSpeed);
        alpaca.SetPosition(19000);
        CliProcess move({"focuser", "move", alpaca.Identifier(0), "-18000", "--json"});
        ASSERT_TRUE(move.WaitForErr("moving -18000 steps")) << move.Err();
        // Under way: the motor has left its start.
        ASSERT_TRUE(WaitFor([&] { return alpaca.Position() < 18900; }, testing::kPatience))
            << move.Err();
        move.Signal(c.signal);
        const auto sent = std::chrono::steady_clock::now();
        // Ends well before the move could have run its course.
        EXPECT_EQ(move.Wait(), c.status) << move.Err();
        EXPECT_LT(std::chrono::steady_clock::now() - sent, kStopPatience);
        EXPECT_NE(move.Err().find(std::string("stopped by ") + c.name + ": the focuser was halted"),
                  std::string::npos)
            << move.Err();

        // Halted, not driven to the end of the move: the position holds, far from 1000.
        const std::int32_t stopped = alpaca.Position();
        EXPECT_GT(stopped, 1000 + 9000) << stopped;
        EXPECT_FALSE(
            WaitFor([&] { return alpaca.Position() != stopped; }, std::chrono::milliseconds(500)));
        bool halted = false;
        for (const auto& request : alpaca.Requests()) {
            halted = halted || (request.method == "PUT" && request.path.ends_with("/halt"));
        }
        EXPECT_TRUE(halted);

        // The report: where it stands, how far it went, and that a signal stopped it.
        const Json line = Json::parse(move.Out());
        EXPECT_EQ(line["position"], stopped);
        EXPECT_EQ(line["moved"], stopped - 19000);
        EXPECT_EQ(line["stopped"], c.name);
    }
}

TEST(FocuserCommandStop, ASignalDuringACalibrationMoveHaltsTheFocuserMidMove) {
    // A calibration step of 3000 steps takes 15 s at this speed: the signal comes while the
    // motor runs, inside the move's wait, not between passes.
    constexpr std::int32_t kStart = 10000;
    constexpr int kUnit = 3000;
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.name);
        test::AlpacaTestServer alpaca;
        alpaca.SetSpeed(200.0);
        alpaca.SetPosition(kStart);
        TemporaryFolder capture;
        CliProcess focuser({"focuser", "autofocus", alpaca.Identifier(0), "--folder",
                            capture.path().string(), "--calibrate", "--rate", std::to_string(kUnit),
                            "--json", "--no-auto-align", "--radius", "24"});
        ASSERT_TRUE(focuser.WaitForErr("detecting the capture mode (0 of 4 file names seen)"))
            << focuser.Err();
        CliProcess camera({"simulate", "--defocus", "0.3", "--count", "0", "--cadence", "8",
                           "--quiet", "--width", "640", "--height", "480", "--grid", "512", "--out",
                           capture.path().string()});
        const bool underWay =
            WaitFor([&] { return alpaca.Position() != kStart; }, testing::kPatience);
        focuser.Signal(c.signal);
        const auto sent = std::chrono::steady_clock::now();
        const int status = focuser.Wait();
        const auto took = std::chrono::steady_clock::now() - sent;
        camera.Signal(SIGTERM);
        camera.Wait();
        ASSERT_TRUE(underWay) << focuser.Err();
        EXPECT_EQ(status, c.status) << focuser.Err();
        EXPECT_LT(took, kStopPatience);
        EXPECT_NE(focuser.Err().find(std::string("stopped by ") + c.name), std::string::npos)
            << focuser.Err();
        EXPECT_NE(focuser.Err().find("the focuser was halted"), std::string::npos) << focuser.Err();
        // Halted between its ends, and it stays there.
        const std::int32_t stopped = alpaca.Position();
        EXPECT_LT(std::abs(stopped - kStart), kUnit * 8 / 10) << stopped;
        EXPECT_FALSE(
            WaitFor([&] { return alpaca.Position() != stopped; }, std::chrono::milliseconds(500)));
        EXPECT_NE(focuser.Out().find("\"outcome\":\"stopped\""), std::string::npos)
            << focuser.Out();
    }
}

TEST(FocuserCommandStop, ASignalEndsAnIndiMoveAndAnIndiAutofocusWithTheirStatus) {
    if (!testing::IndiServerProcess::Available() || testing::FindProgram("indi_getprop").empty()) {
        GTEST_SKIP() << "indiserver, indi_simulator_focus or indi_getprop is not installed";
    }
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.name);
        testing::IndiServerProcess server;
        std::string reason;
        ASSERT_TRUE(server.Start(reason)) << reason;

        // The settling pause after a move of 40000 steps is 40 s: a signal cuts it short. The
        // simulator has no abort, so the command can only say that it could not halt it.
        CliProcess move({"focuser", "move", server.Identifier(), "-40000"});
        ASSERT_TRUE(move.WaitForErr("moving -40000 steps")) << move.Err();
        move.Signal(c.signal);
        const auto sent = std::chrono::steady_clock::now();
        EXPECT_EQ(move.Wait(), c.status) << move.Err();
        EXPECT_LT(std::chrono::steady_clock::now() - sent, kStopPatience);
        EXPECT_NE(move.Err().find(std::string("stopped by ") + c.name), std::string::npos)
            << move.Err();
        EXPECT_NE(move.Out().find(std::string("stopped: ") + c.name), std::string::npos)
            << move.Out();

        // Autofocus: the signal is taken (not the default action that ends the process), the
        // focuser is told to halt and the run ends with the signal's status. libindi's threads
        // run from the link on, before the folder is watched.
        TemporaryFolder capture;
        CliProcess autofocus({"focuser", "autofocus", server.Identifier(), "--folder",
                              capture.path().string(), "--rate", "100"});
        ASSERT_TRUE(autofocus.WaitForErr("detecting the capture mode (0 of 4 file names seen)"))
            << autofocus.Err();
        autofocus.Signal(c.signal);
        EXPECT_EQ(autofocus.Wait(), c.status) << autofocus.Err();
        EXPECT_NE(autofocus.Err().find(std::string("stopped by ") + c.name), std::string::npos)
            << autofocus.Err();
        EXPECT_NE(autofocus.Err().find("vexalo-cli focuser: the focuser "), std::string::npos)
            << autofocus.Err();
        EXPECT_NE(autofocus.Out().find("outcome: stopped"), std::string::npos) << autofocus.Out();
    }
}

TEST(FocuserCommandStop, TheHelpNamesTheStatusOfAStoppedRun) {
    const CommandRun run = RunInProcess({"move", "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("130 when\nSIGINT and 143 when SIGTERM"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace vexalo
