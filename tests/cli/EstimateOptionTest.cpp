/*
 * Runs the analyse command inside the test process on frames written to a temporary folder, and
 * checks how the choice of estimate shows in its output. Helpers write a star, or sky noise alone,
 * to a FITS file; the arguments then go to the command, whose text and status come back for
 * checking, the JSON output parsed line by line. Runs that differ in the estimate alone are
 * compared field by field, so a change that leaks from one estimate into the other shows up as a
 * difference. Expected advice is rebuilt from the numeric fields with the program's own formatter,
 * not spelled out, except where there is no measurement.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "SyntheticStar.h"
#include "TestImageWriters.h"
#include "analysis/ResultText.h"
#include "cli/AnalyseCommand.h"
#include "cli/AnalysisOptions.h"
#include "cli/WatchCommand.h"
#include "simulator/CaptureWriter.h"
#include "simulator/SkySimulator.h"

// --estimate chooses the estimate that the advice, the report and the exit status give; the
// JSON line carries both estimates, the zone fit's fields unchanged whatever the choice.
namespace vexalo {
namespace {

using Json = nlohmann::json;
using testing::TemporaryFolder;

// The status starts at -1, which none of these tests expects, so a run that never set it cannot
// pass for a success.
struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The arguments start after the command's own name, as the calls below show. Output and error text
// go to separate streams, so a test can require one to be empty while the other holds a message.
CliRun Analyse(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    CliRun run;
    run.status = RunAnalyseCommand(arguments, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// Json::parse throws on a line that is not JSON, an empty one included, so stray text in the
// output fails the test. Empty text gives an empty vector: check the size before indexing.
std::vector<Json> JsonLines(const std::string& text) {
    std::vector<Json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(Json::parse(line));
    }
    return lines;
}

// The first list is taken by value, so the caller's is left as it was and `common` can be used
// again for the next run. Its words come first, which puts the options ahead of the file names.
std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A star with the spikes of either mask crossing at it, in sky noise.
std::string WriteMaskStar(const TemporaryFolder& folder, MaskType mask) {
    testing::SyntheticStarSpec plan = testing::SpikedStar();
    // The base plan brings spikes of its own; they must go, or they would mix with the pattern
    // built below.
    plan.spikes.clear();
    // The plus pattern is three groups of three, 120 degrees apart: a middle spike at 0, -120 or
    // -240 and one 10 degrees to either side, as -110 and -130 around -120. The standard pattern
    // has five spikes; taken as lines, 160 is the same direction as -20, so 0 has a neighbour 20
    // to either side, and 80 and 100 lie evenly about the upright.
    const std::vector<double> angles =
        mask == MaskType::Plus ? std::vector<double>{0, 10, -10, -120, -110, -130, -240, -230, -250}
                               : std::vector<double>{0, 20, 160, 80, 100};
    for (double angle : angles) {
        plan.spikes.push_back(testing::SpikeSpec{0.0, 0.0, angle, 600.0, 1.2});
    }
    // The name depends on the mask, so that one folder can hold both stars without the second
    // overwriting the first.
    return testing::WriteSyntheticStar(
        folder / (mask == MaskType::Plus ? "plus.fits" : "standard.fits"), plan);
}

// A frame of sky noise only, the size of the star frames.
std::string WriteBlankFrame(const TemporaryFolder& folder) {
    testing::SyntheticStarSpec plan = testing::SpikedStar();
    // Both the star's light and its spikes have to go: either one left in would give an analysis
    // something to find.
    plan.starAmplitude = 0.0;
    plan.spikes.clear();
    return testing::WriteSyntheticStar(folder / "blank.fits", plan);
}

TEST(EstimateOptionTest, ParsesZonesAndFitAndRefusesAnythingElse) {
    struct Case {
        std::vector<std::string> arguments;
        OptionParse parse;
        FocusEstimate estimate;
    };
    // Refused rows expect Zones because a refused word must leave the setting at its default.
    // "FIT" shows that case matters, "fitted" that a longer word is not taken for "fit", and the
    // last row is the option with its value missing.
    const Case cases[] = {
        {{"--estimate", "zones"}, OptionParse::Taken, FocusEstimate::Zones},
        {{"--estimate", "fit"}, OptionParse::Taken, FocusEstimate::Fitted},
        {{"--estimate", "FIT"}, OptionParse::Refused, FocusEstimate::Zones},
        {{"--estimate", "fitted"}, OptionParse::Refused, FocusEstimate::Zones},
        {{"--estimate", "spec"}, OptionParse::Refused, FocusEstimate::Zones},
        {{"--estimate", ""}, OptionParse::Refused, FocusEstimate::Zones},
        {{"--estimate"}, OptionParse::Refused, FocusEstimate::Zones},
    };
    for (const Case& c : cases) {
        AnalysisOptions options;
        std::ostringstream err;
        std::size_t i = 0;
        EXPECT_EQ(ParseAnalysisOption(c.arguments, i, options, "analyse", err), c.parse)
            << c.arguments.back();
        EXPECT_EQ(options.settings.estimate, c.estimate) << c.arguments.back();
        if (c.parse == OptionParse::Taken) {
            // The index starts at 0, on the option, and must end on the value it used, not past
            // it: the caller's own step then leads to the next argument.
            EXPECT_EQ(i, 1u);
            EXPECT_TRUE(err.str().empty());
        } else {
            // With a start position of 0, rfind can match only at the beginning, so this tests for
            // a prefix: the message must name the command and the option first.
            EXPECT_EQ(err.str().rfind("vexalo-cli analyse: --estimate ", 0), 0u) << err.str();
        }
    }
    // The refused rows above mean something only while this default holds.
    EXPECT_EQ(AnalysisOptions{}.settings.estimate, FocusEstimate::Zones);

    TemporaryFolder folder;
    const std::string star = WriteMaskStar(folder, MaskType::Standard);
    // The star file is a good one, so status 2 can come only from the option's value.
    const CliRun refused = Analyse({"--estimate", "best", star});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--estimate must be zones or fit, not 'best'"), std::string::npos)
        << refused.err;
    EXPECT_TRUE(refused.out.empty());
    // Both commands that share the analysis options tell of it.
    for (const auto& help : {Analyse({"--help"}).out, [] {
                                 // The watch command's help is printed to a stream, so a lambda
                                 // called on the spot turns it into a string like the other.
                                 std::ostringstream out;
                                 PrintWatchHelp(out);
                                 return out.str();
                             }()}) {
        EXPECT_NE(help.find("--estimate zones|fit"), std::string::npos);
        EXPECT_NE(help.find("fit_error"), std::string::npos);
    }
}

TEST(EstimateOptionTest, TheZoneFieldsAreTheSameWhateverTheEstimate) {
    TemporaryFolder folder;
    for (MaskType mask : {MaskType::Standard, MaskType::Plus}) {
        const std::string star = WriteMaskStar(folder, mask);
        // The star is given twice so that two files go through a stack of 2 and two JSON lines
        // come out. The "0.4" here must stay equal to `offset` below, from which the expected
        // advice is built.
        const std::vector<std::string> common = {"--json",
                                                 "--mask",
                                                 mask == MaskType::Plus ? "plus" : "standard",
                                                 "--no-auto-align",
                                                 "--radius",
                                                 "20",
                                                 "--stack",
                                                 "2",
                                                 "--offset",
                                                 "0.4",
                                                 star,
                                                 star};
        const CliRun zones = Analyse(common);
        const CliRun zonesNamed = Analyse(Joined({"--estimate", "zones"}, common));
        const CliRun fit = Analyse(Joined({"--estimate", "fit"}, common));
        EXPECT_EQ(zones.status, 0);
        // Naming the default must change nothing, so the whole output is compared as text.
        EXPECT_EQ(zonesNamed.out, zones.out);
        const std::vector<Json> zoneLines = JsonLines(zones.out);
        const std::vector<Json> fitLines = JsonLines(fit.out);
        // The loop below indexes two lines in both vectors, so a shorter output has to end the
        // test here.
        ASSERT_EQ(zoneLines.size(), 2u);
        ASSERT_EQ(fitLines.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) {
            const Json& zone = zoneLines[k];
            const Json& fitted = fitLines[k];
            EXPECT_EQ(zone["estimate"], "zones");
            EXPECT_EQ(fitted["estimate"], "fit");
            ASSERT_TRUE(zone["focus_error"].is_number());
            // Bit for bit: the JSON numbers are printed in full.
            EXPECT_EQ(fitted["focus_error"].get<double>(), zone["focus_error"].get<double>());
            EXPECT_EQ(fitted["sector_errors"], zone["sector_errors"]);
            // Sector errors are an array with the plus mask and must not be one with the standard
            // mask.
            EXPECT_EQ(zone["sector_errors"].is_array(), mask == MaskType::Plus);
            // The fitted estimate is measured on both runs alike.
            EXPECT_EQ(fitted["fit_error"], zone["fit_error"]);
            EXPECT_EQ(fitted["fit_sector_errors"], zone["fit_sector_errors"]);
            EXPECT_EQ(fitted["fit_confidence"], zone["fit_confidence"]);
            // The advice follows the estimate in use.
            const double offset = 0.4;
            EXPECT_EQ(zone["advice"],
                      FormatFocusResult(zone["focus_error"].get<double>(), offset, true, false));
            // A refused fit is null in JSON, but the formatter takes a number: kNoFocusError
            // stands in, so the same checks of the advice hold whether the fit succeeded or not.
            const double fitError =
                fitted["fit_error"].is_null() ? kNoFocusError : fitted["fit_error"].get<double>();
            EXPECT_EQ(fitted["advice"], FormatFocusResult(fitError, offset, true, false));
            // The spoken text differs from the advice only in the formatter's last flag.
            EXPECT_EQ(fitted["spoken"], FormatFocusResult(fitError, offset, true, true));
            // The three fit fields stand or fall together: without an error there are no sector
            // errors and no confidence either.
            if (fitted["fit_error"].is_null()) {
                EXPECT_TRUE(fitted["fit_sector_errors"].is_null());
                EXPECT_TRUE(fitted["fit_confidence"].is_null());
            } else {
                EXPECT_EQ(fitted["fit_sector_errors"].is_array(), mask == MaskType::Plus);
                EXPECT_GE(fitted["fit_confidence"].get<double>(), 0.0);
                EXPECT_LE(fitted["fit_confidence"].get<double>(), 1.0);
            }
        }
        // The exit status tells whether the estimate in use gave an error on every file.
        EXPECT_EQ(fit.status,
                  fitLines[0]["fit_error"].is_null() || fitLines[1]["fit_error"].is_null() ? 1 : 0);
    }
}

TEST(EstimateOptionTest, TheFitFieldsAreNullWhenTheFitRefuses) {
    TemporaryFolder folder;
    const std::string blank = WriteBlankFrame(folder);
    // A real sky image of a cluster, without the spikes of either mask.
    const std::string m13 = testing::TestDataPath("fits/m13.fits").string();
    // The fit fields must be null under "zones" as well, since the fit's result is reported
    // whichever estimate is in use.
    for (const char* estimate : {"zones", "fit"}) {
        for (const char* mask : {"standard", "plus"}) {
            const CliRun run =
                Analyse({"--json", "--estimate", estimate, "--mask", mask, blank, m13});
            // The blank frame alone is enough for this status under either estimate, so it says
            // nothing about the cluster image.
            EXPECT_EQ(run.status, 1);
            const std::vector<Json> lines = JsonLines(run.out);
            ASSERT_EQ(lines.size(), 2u);
            for (const Json& line : lines) {
                // The image was read, so the nulls below come from the fit and not from a file
                // that failed to load.
                EXPECT_TRUE(line["loaded"].get<bool>());
                EXPECT_EQ(line["estimate"], estimate);
                EXPECT_TRUE(line["fit_error"].is_null()) << line.dump();
                EXPECT_TRUE(line["fit_sector_errors"].is_null());
                EXPECT_TRUE(line["fit_confidence"].is_null());
            }
            // The blank frame has no star for either estimate; with the fit in use, a refused
            // fit is no measurement.
            EXPECT_EQ(lines[0]["advice"], " No focus analysis ");
            // The std::string makes this compare the text; two char pointers would be compared by
            // address. Under "zones" the cluster's advice is left unchecked.
            if (std::string(estimate) == "fit") {
                EXPECT_EQ(lines[1]["advice"], " No focus analysis ");
            }
        }
    }
    // A file that gives no image has every analysis field null, the new ones too.
    const CliRun missing =
        Analyse({"--json", "--estimate", "fit", (folder / "missing.fits").string()});
    const std::vector<Json> lines = JsonLines(missing.out);
    ASSERT_EQ(lines.size(), 1u);
    for (const char* field : {"fit_error", "fit_sector_errors", "fit_confidence", "estimate"}) {
        // Presence is checked first: a field left out is not the same as a null one, and
        // nlohmann's operator[] on a const object must not be given an absent key.
        ASSERT_TRUE(lines[0].contains(field)) << field;
        EXPECT_TRUE(lines[0][field].is_null()) << field;
    }
}

TEST(EstimateOptionTest, AFitRefusedInUseIsReportedAsNoMeasurement) {
    TemporaryFolder folder;
    const std::string blank = WriteBlankFrame(folder);
    // Without --json the reason goes to the error stream, after the file's path, and the advice to
    // the output.
    const CliRun run = Analyse({"--estimate", "fit", blank});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(blank + ": no focus measurement: no star"), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find(" No focus analysis "), std::string::npos);
}

// --- With a working fitted estimate --------------------------------------------------------------

// A bright simulated standard-mask star 5 pixels from focus: with --estimate fit the advice
// and the exit status follow fit_error, which is within half a pixel of the truth; focus_error
// stays the zone fit's.
TEST(EstimateOptionTest, WithFitOnABrightSimulatedStarTheAdviceFollowsFitError) {
    sim::OpticsSettings optics;
    optics.grid = 512;
    optics.wavelengths = 7;
    sim::CameraSettings camera;
    camera.width = 400;
    camera.height = 360;
    camera.flux = 1e7;
    camera.seed = 9;
    sim::CSkySimulator simulator(optics, camera);
    const double trueError = 5.0;
    // The true error at a defocus of 1 serves as the scale for the frame under test: if it were 10
    // pixels, the next call would render at 5 / 10 = 0.5. This counts on the error growing in
    // proportion to the defocus.
    const double perWave = simulator.Render(0, 1.0).truth.focusError;
    const sim::SimulatedImage image = simulator.Render(1, trueError / perWave);
    TemporaryFolder folder;
    const auto file = folder / "frame.fits";
    sim::WriteWholeFile(file, sim::EncodeFrame(image.frame, sim::OutputFormat::Fits16));

    const CliRun zones = Analyse({"--json", file.string()});
    const CliRun fit = Analyse({"--json", "--estimate", "fit", file.string()});
    EXPECT_EQ(fit.status, 0) << fit.err;
    const std::vector<Json> zonesLines = JsonLines(zones.out);
    const std::vector<Json> fitLines = JsonLines(fit.out);
    ASSERT_EQ(fitLines.size(), 1u);
    ASSERT_EQ(zonesLines.size(), 1u);
    const Json& line = fitLines[0];
    EXPECT_EQ(line["focus_error"], zonesLines[0]["focus_error"]);
    // get<double>() throws on null, so a refused fit has to end the test here, with the line
    // printed.
    ASSERT_TRUE(line["fit_error"].is_number()) << line.dump();
    const double fitError = line["fit_error"].get<double>();
    EXPECT_NEAR(fitError, trueError, 0.5);
    // No --offset was given, hence the 0.0.
    EXPECT_EQ(line["advice"], FormatFocusResult(fitError, 0.0, true, false));
    EXPECT_NE(line["report"].get<std::string>().find(FormatFocusResult(fitError, 0.0, true, false)),
              std::string::npos);
    EXPECT_TRUE(line["fit_confidence"].is_number());
}

}  // namespace
}  // namespace vexalo
