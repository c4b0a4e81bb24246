/*
 * Tests the path from a focuser position to a rendered defocus: CIndiFocuser reads the position
 * from an INDI server, a focus model turns it into waves, and the simulator or the simulate
 * command renders with it. The fixture starts its own indiserver for each test, and indi_setprop
 * plays the second client that changes the focuser. Those changes reach the reader some time
 * later, so the tests poll with a deadline before they rely on a new value. Address parsing, the
 * position checks and the refused connection are plain tests that need no server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "IndiServerProcess.h"
#include "TestImageWriters.h"
#include "cli/SimulateCommand.h"
#include "simulator/IndiFocuser.h"
#include "simulator/SkySimulator.h"

namespace vexalo::sim {
namespace {

using vexalo::testing::FindProgram;
using vexalo::testing::FreeLoopbackPort;
using vexalo::testing::IndiServerProcess;
using vexalo::testing::RunProgram;

// Has to match the name that the simulator driver gives its device, since indi_setprop addresses a
// value as device.property.element.
constexpr const char* kDevice = "Focuser Simulator";

// An indiserver with the focuser simulator on a free port, for one test.
class IndiFocuserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP and a failed ASSERT in SetUp both keep the test body from running, so the
        // tests can count on a started server and a set m_port. m_setprop may still be empty; the
        // helpers that use it check that.
        if (!IndiServerProcess::Available()) {
            GTEST_SKIP() << "indiserver or indi_simulator_focus is not installed";
        }
        m_setprop = FindProgram("indi_setprop");
        std::string reason;
        ASSERT_TRUE(m_server.Start(reason)) << reason;
        m_port = m_server.Port();
    }

    // Moves the focuser from outside, as another client (the auto-focus) would: connects the
    // device, then sets the position once the device has defined the property (indi_setprop
    // fails until then).
    void SetPosition(int position) {
        // A failed ASSERT ends only this helper, not the calling test. The tests follow it with
        // WaitForPosition, which also covers the time of the move: success of indi_setprop doesn't
        // mean that the focuser has arrived.
        ASSERT_FALSE(m_setprop.empty()) << "indi_setprop is not installed";
        const std::string port = std::to_string(m_port);
        ASSERT_EQ(RunProgram({m_setprop, "-h", "127.0.0.1", "-p", port,
                              std::string(kDevice) + ".CONNECTION.CONNECT=On"}),
                  0);
        // Starting at -1 makes the loop run at least once; it stops at the first success or after
        // 20 failures.
        int status = -1;
        for (int attempt = 0; attempt < 20 && status != 0; ++attempt) {
            status =
                RunProgram({m_setprop, "-h", "127.0.0.1", "-p", port,
                            std::string(kDevice) + ".ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION=" +
                                std::to_string(position)});
        }
        ASSERT_EQ(status, 0);
    }

    // Lowers the focuser's maximum as a user would in its driver; the position stays where it
    // is, beyond the new maximum.
    void SetMaximum(int maximum) {
        // Unlike SetPosition, this neither connects the device nor retries, so it is called while
        // a connected CIndiFocuser exists, as in the range test.
        ASSERT_FALSE(m_setprop.empty()) << "indi_setprop is not installed";
        ASSERT_EQ(RunProgram({m_setprop, "-h", "127.0.0.1", "-p", std::to_string(m_port),
                              std::string(kDevice) +
                                  ".FOCUS_MAX.FOCUS_MAX_VALUE=" + std::to_string(maximum)}),
                  0);
    }

    // Runs the command with the focuser and a small quick series into `folder`.
    int Simulate(const vexalo::testing::TemporaryFolder& folder, const std::string& focusModel,
                 std::string& err) {
        // Normal output is dropped. The status is returned unchecked, since the callers expect a
        // refusal and look for its reason in err.
        std::ostringstream out, errors;
        const int status = RunSimulateCommand(
            {"--indi", "127.0.0.1:" + std::to_string(m_port) + "/" + kDevice, "--focus-model",
             focusModel, "--count", "2", "--grid", "256", "--wavelengths", "3", "--width", "160",
             "--height", "120", "--out", (folder / "images").string(), "--truth",
             (folder / "truth.jsonl").string()},
            out, errors);
        err = errors.str();
        return status;
    }

    // Waits (up to 10 s) for the focuser to report the position.
    static bool WaitForPosition(CIndiFocuser& focuser, double position) {
        // A steady clock keeps the 10 s limit independent of changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // Exact comparison works because the awaited positions are whole numbers.
            if (focuser.Position() == position) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Usable only after SetUp, since m_port is 0 until the server has started.
    IndiAddress Address() const { return {"127.0.0.1", m_port, kDevice}; }

    IndiServerProcess m_server;  // stopped with the fixture
    int m_port = 0;
    std::string m_setprop;
};

TEST_F(IndiFocuserTest, ReadsTheSetPositionAndRendersItsDefocus) {
    CIndiFocuser focuser(Address());
    focuser.Connect();
    EXPECT_EQ(focuser.Position(), 50000.0);  // where the simulator starts

    SetPosition(52500);
    ASSERT_TRUE(WaitForPosition(focuser, 52500.0));
    // (52500 - 50000) * 0.0004 = 1 wave. LastPosition then gives the position from which
    // DefocusWaves computed it.
    CFocuserFocusModel model(focuser, 50000.0, 0.0004);
    const double defocus = model.DefocusWaves();
    EXPECT_DOUBLE_EQ(defocus, 1.0);
    EXPECT_EQ(model.LastPosition(), 52500.0);

    OpticsSettings optics;
    optics.grid = 256;
    optics.wavelengths = 3;
    CameraSettings camera;
    camera.width = 160;
    camera.height = 120;
    CSkySimulator simulator(optics, camera);
    // The two images have different indices but the same defocus; the true focus error depends on
    // the defocus and not on the index, so both agree.
    const SimulatedImage atOneWave = simulator.Render(0, 1.0);
    const SimulatedImage image = simulator.Render(1, defocus);
    EXPECT_DOUBLE_EQ(image.defocusWaves, 1.0);
    EXPECT_NEAR(image.truth.focusError, atOneWave.truth.focusError, 1e-9);
}

// The command line reads the focuser before each image and writes the defocus it rendered.
TEST_F(IndiFocuserTest, SimulateCommandFollowsTheFocuser) {
    SetPosition(48000);
    {
        // The move takes a while; the command is to see where it ends.
        CIndiFocuser watcher(Address());
        watcher.Connect();
        ASSERT_TRUE(WaitForPosition(watcher, 48000.0));
    }
    vexalo::testing::TemporaryFolder folder;
    const auto truth = folder / "truth.jsonl";
    std::ostringstream out, err;
    const int status = RunSimulateCommand(
        {"--indi", "127.0.0.1:" + std::to_string(m_port) + "/" + kDevice, "--focus-model",
         "50000,0.0005", "--count", "2", "--grid", "256", "--wavelengths", "3", "--width", "160",
         "--height", "120", "--out", (folder / "images").string(), "--truth", truth.string()},
        out, err);
    ASSERT_EQ(status, 0) << err.str();
    std::ifstream lines(truth);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        const auto json = nlohmann::json::parse(line);
        // (48000 - 50000) * 0.0005 = -1 wave, the same for both images because the focuser stands
        // still by now.
        EXPECT_DOUBLE_EQ(json["defocus_waves"].get<double>(), -1.0);
        ++count;
    }
    // An empty truth file would pass the loop above unnoticed; the count catches it.
    EXPECT_EQ(count, 2);
    EXPECT_NE(out.str().find("focuser 48000"), std::string::npos) << out.str();
}

// A focus model that turns the focuser's position into a defocus beyond what can be rendered
// is refused before anything is made.
TEST_F(IndiFocuserTest, SimulateRefusesAnAbsurdDefocusAndMakesNothing) {
    vexalo::testing::TemporaryFolder folder;
    std::string err;
    EXPECT_EQ(Simulate(folder, "0,1", err), 1);  // 50000 steps from focus at a wave per step
    EXPECT_NE(err.find("focuser position 50000 with best focus at 0 and 1 waves per step gives a "
                       "defocus of 50000 waves"),
              std::string::npos)
        << err;
    EXPECT_FALSE(std::filesystem::exists(folder / "images"));
    EXPECT_FALSE(std::filesystem::exists(folder / "truth.jsonl"));
}

// A position beyond the range that the focuser itself reports is refused.
TEST_F(IndiFocuserTest, SimulateRefusesAPositionOutsideTheFocusersRange) {
    {
        CIndiFocuser watcher(Address());
        watcher.Connect();
        SetMaximum(30000);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Range() can be empty, so it is tested before its maximum is read.
        while (!(watcher.Range() && watcher.Range()->maximum == 30000.0) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(watcher.Range() && watcher.Range()->maximum == 30000.0);
        EXPECT_EQ(watcher.Position(), 50000.0);
    }
    vexalo::testing::TemporaryFolder folder;
    std::string err;
    // The model alone gives (50000 - 50000) * 0.001 = 0 waves, which would be accepted, so the
    // refusal can only come from the range check.
    EXPECT_EQ(Simulate(folder, "50000,0.001", err), 1);
    EXPECT_NE(err.find("the focuser reports position 50000, outside its own range 0 to 30000"),
              std::string::npos)
        << err;
    EXPECT_FALSE(std::filesystem::exists(folder / "images"));
}

TEST_F(IndiFocuserTest, NamesTheMissingDevice) {
    IndiAddress address = Address();
    address.device = "No Such Focuser";
    CIndiFocuser focuser(address, 1.0);
    try {
        focuser.Connect();
        // FAIL returns from the test without throwing, so the handler below sees only what Connect
        // throws.
        FAIL() << "connected to a device that does not exist";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("No Such Focuser"), std::string::npos) << e.what();
    }
}

TEST(IndiAddressTest, ParsesHostPortAndDevice) {
    IndiAddress a;
    std::string reason;
    ASSERT_TRUE(ParseIndiAddress("localhost:7624/Focuser Simulator", a, reason));
    EXPECT_EQ(a.host, "localhost");
    EXPECT_EQ(a.port, 7624);
    EXPECT_EQ(a.device, "Focuser Simulator");
    // The device is all that follows the first slash, further slashes included.
    ASSERT_TRUE(ParseIndiAddress("10.1.2.3:9000/Dev/with/slashes", a, reason));
    EXPECT_EQ(a.device, "Dev/with/slashes");
    // In order: no port, a port that is not a number, an empty device, an empty host and a port
    // above 65535.
    for (const char* bad : {"localhost/Focuser", "localhost:x/Focuser", "localhost:7624/",
                            ":7624/Focuser", "localhost:70000/Focuser"}) {
        EXPECT_FALSE(ParseIndiAddress(bad, a, reason)) << bad;
        EXPECT_FALSE(reason.empty());
    }
}

// The checks of a focuser position, with what they say.
TEST(DefocusFromPositionTest, AcceptsUsablePositionsAndSaysWhatIsWrongWithOthers) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const std::optional<FocuserRange> range = FocuserRange{0.0, 100000.0};
    const std::optional<FocuserRange> none;
    // NaN with a range is reported as unusable and not as out of range, so that check comes first.
    // The limit of 100 waves is inclusive: (0 - 50000) * 0.002 = -100 passes, (150001 - 50000) *
    // 0.001 = 100.001 doesn't. Finite input can still overflow: -1e308 - 1e308 is -inf. A NaN
    // wavesPerStep gives a NaN defocus, for which a plain "greater than 100" is false, so the
    // limit check has to catch NaN as well.
    const struct {
        double position;
        std::optional<FocuserRange> range;
        double best, wavesPerStep;
        double defocus;       // when accepted
        const char* message;  // part of the reason when refused, else nullptr
    } cases[] = {
        {50000.0, range, 50000.0, 0.001, 0.0, nullptr},
        {52500.0, range, 50000.0, 0.0004, 1.0, nullptr},
        {0.0, range, 50000.0, 0.002, -100.0, nullptr},  // the ends of both ranges
        {100000.0, range, 50000.0, 0.002, 100.0, nullptr},
        {2e6, FocuserRange{0.0, 0.0}, 2e6, 1.0, 0.0, nullptr},  // min = max: no range given
        {kNaN, range, 50000.0, 0.001, 0.0, "position nan, which is not a usable number"},
        {kNaN, none, 50000.0, 0.001, 0.0, "position nan, which is not a usable number"},
        {kInf, none, 50000.0, 0.001, 0.0, "position inf, which is not a usable number"},
        {-kInf, none, 50000.0, 0.001, 0.0, "position -inf, which is not a usable number"},
        {100001.0, range, 50000.0, 0.001, 0.0, "position 100001, outside its own range 0 to"},
        {-1.0, range, 50000.0, 0.001, 0.0, "position -1, outside its own range 0 to 100000"},
        {1e30, none, 50000.0, 0.001, 0.0, "gives a defocus of 1e+27 waves; at most 100"},
        {150001.0, none, 50000.0, 0.001, 0.0, "gives a defocus of 100.001 waves"},
        {-1e308, none, 1e308, 1e10, 0.0, "gives a defocus of -inf waves"},
        {5.0, none, 0.0, kNaN, 0.0, "gives a defocus of nan waves"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        if (c.message == nullptr) {
            EXPECT_DOUBLE_EQ(DefocusFromPosition(c.position, c.range, c.best, c.wavesPerStep),
                             c.defocus);
            continue;
        }
        try {
            DefocusFromPosition(c.position, c.range, c.best, c.wavesPerStep);
            // ADD_FAILURE doesn't return, so the remaining rows are still checked.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(IndiConnectionTest, ServerThatIsNotThereFailsWithItsAddress) {
    // No server is started for this port, so Connect has to fail. Without the fixture, the test
    // runs even where indiserver isn't installed.
    CIndiFocuser focuser({"127.0.0.1", FreeLoopbackPort(), kDevice}, 1.0);
    try {
        focuser.Connect();
        FAIL() << "connected to a closed port";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace vexalo::sim
