#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>
#include <vector>

#include "TestImageWriters.h"
#include "cli/SimulateCommand.h"
#include "simulator/GroundTruth.h"

namespace vexalo::sim {
namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

// The split layout's regions tile the pupil: the centre half of each group's wedge a sixth of
// the pupil, each side region (the inner and the outer part of the other half) a twelfth; the
// spike of every region is the one the analysis zones expect.
TEST(SplitLayoutTest, RegionsHaveTheirIntendedAreasAndSpikes) {
    for (const double rotation : {0.0, 20.0, 59.0}) {
        const CMaskLayout layout(MaskType::Plus, rotation, PlusLayout::Split);
        ASSERT_EQ(layout.RegionCount(), 9);
        const std::vector<double> spikes = SpikeAngles(MaskType::Plus, rotation);
        std::vector<double> count(9, 0.0);
        double inside = 0.0;
        const int steps = 300;
        for (int y = -steps; y <= steps; ++y) {
            for (int x = -steps; x <= steps; ++x) {
                const double u = (x + 0.5) / steps;
                const double v = (y + 0.5) / steps;
                const int r = layout.RegionAt(u, v);
                if (u * u + v * v > 1.0) {
                    ASSERT_EQ(r, -1);
                    continue;
                }
                ASSERT_GE(r, 0);
                inside += 1.0;
                count[r] += 1.0;
            }
        }
        for (int r = 0; r < 9; ++r) {
            EXPECT_NEAR(count[r] / inside, r % 3 == 0 ? 1.0 / 6.0 : 1.0 / 12.0, 0.003)
                << "rotation " << rotation << " region " << layout.Region(r).name;
            EXPECT_EQ(layout.Region(r).spikeAngle, spikes[r]);
        }
    }
}

// Which region a pupil point falls in. At rotation 0 group g's wedge is centred on its centre
// spike at polar angle -120 g: the centre region fills the half at larger polar angles, the
// plus side the inner part (r < 1/sqrt 2) of the other half and the minus side its outer part.
// The mask turns with its rotation f: the point at polar angle p - f then belongs where p did.
struct PointCase {
    double polar;   // polar angle at rotation 0, degrees
    double radius;  // pupil radii
    int region;
};

TEST(SplitLayoutTest, PointsFallInTheirRegionsAtEveryRotation) {
    const PointCase cases[] = {
        {30.0, 0.5, 0},   {5.0, 0.95, 0},    {-30.0, 0.5, 1}, {-55.0, 0.2, 1},
        {-30.0, 0.9, 2},  {-5.0, 0.75, 2},   {-90.0, 0.5, 3}, {-150.0, 0.3, 4},
        {-150.0, 0.8, 5}, {150.0, 0.9, 6},   {90.0, 0.6, 7},  {90.0, 0.75, 8},
        {-65.0, 0.1, 3},  {-175.0, 0.65, 4}, {65.0, 0.99, 8}, {175.0, 0.99, 6},
    };
    for (const double rotation : {0.0, 25.0, 60.0}) {
        const CMaskLayout layout(MaskType::Plus, rotation, PlusLayout::Split);
        for (const PointCase& c : cases) {
            const double a = (c.polar - rotation) * kDegree;
            EXPECT_EQ(layout.RegionAt(c.radius * std::cos(a), c.radius * std::sin(a)), c.region)
                << "rotation " << rotation << " polar " << c.polar << " radius " << c.radius;
        }
    }
}

// How a group's three lines move with focus, from the ground truth of a renderer. Each line's
// offset from the star is measured along its normal (its direction turned by +90 degrees, so
// the normals of a group agree within 10 degrees); the group's error e is the signed distance
// of the side lines' crossing from the centre line along the same normal.
struct GroupMotion {
    double centre = 0.0;  // offsets, pixels
    double plus = 0.0;
    double minus = 0.0;
    double error = 0.0;
};

GroupMotion Motion(const std::vector<TruthLine>& lines, int g, double starRow, double starCol) {
    double offsets[3];
    double nx[3];
    double ny[3];
    for (int k = 0; k < 3; ++k) {
        const TruthLine& line = lines[3 * g + k];
        nx[k] = -std::sin(line.angle * kDegree);
        ny[k] = std::cos(line.angle * kDegree);
        offsets[k] = nx[k] * (line.col - starCol) + ny[k] * (line.row - starRow);
    }
    // The crossing of the side lines: n1 . p = d1, n2 . p = d2.
    const double det = nx[1] * ny[2] - nx[2] * ny[1];
    const double x = (offsets[1] * ny[2] - offsets[2] * ny[1]) / det;
    const double y = (nx[1] * offsets[2] - nx[2] * offsets[1]) / det;
    return {offsets[0], offsets[1], offsets[2], nx[0] * x + ny[0] * y - offsets[0]};
}

struct MotionCase {
    PlusLayout layout;
    double rotation;
    double errorPerWave;  // the truth's focus error, pixels per wave of defocus
    bool sidesOpposite;   // the centre line and the side lines move in opposite directions
    double commonShift;   // the mean of the three offsets over the group's error
    double sideShift;     // each side line's offset over the group's error (split: their mean)
};

std::string MotionName(const ::testing::TestParamInfo<MotionCase>& info) {
    return std::string(info.param.layout == PlusLayout::Split ? "Split" : "Wedge") + "Rot" +
           std::to_string(static_cast<int>(info.param.rotation));
}

class PlusMotionTest : public ::testing::TestWithParam<MotionCase> {};

TEST_P(PlusMotionTest, LinesMoveAsTheLayoutDetermines) {
    const MotionCase c = GetParam();
    OpticsSettings optics;
    optics.mask = MaskType::Plus;
    optics.rotation = c.rotation;
    optics.plusLayout = c.layout;
    optics.grid = 256;
    optics.wavelengths = 1;
    const CDiffractionRenderer renderer(optics);
    const double starRow = 100.25;
    const double starCol = 120.5;
    double previous = -std::numeric_limits<double>::infinity();  // error over errorPerWave
    for (const double defocus : {-1.5, -0.5, 0.5, 1.5}) {
        const FocusTruth truth = ComputeFocusTruth(renderer, defocus, 0.0, starRow, starCol);
        EXPECT_NEAR(truth.focusError, c.errorPerWave * defocus, 0.03 * std::fabs(defocus))
            << "defocus " << defocus;
        // The error changes sign with the defocus and grows with it.
        EXPECT_GT(truth.focusError / c.errorPerWave, previous);
        previous = truth.focusError / c.errorPerWave;
        for (int g = 0; g < 3; ++g) {
            const GroupMotion m = Motion(truth.lines, g, starRow, starCol);
            EXPECT_NEAR(std::fabs(m.error), std::fabs(c.errorPerWave * defocus),
                        0.03 * std::fabs(defocus))
                << "group " << g;
            EXPECT_EQ(m.centre * m.plus < 0.0, c.sidesOpposite) << "group " << g;
            EXPECT_EQ(m.centre * m.minus < 0.0, c.sidesOpposite) << "group " << g;
            EXPECT_NEAR((m.centre + m.plus + m.minus) / 3.0 / m.error, c.commonShift, 0.015)
                << "group " << g;
            EXPECT_NEAR((m.plus + m.minus) / 2.0 / m.error, c.sideShift, 0.02) << "group " << g;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PlusMotionTest,
    ::testing::Values(MotionCase{PlusLayout::Wedge, 0.0, 3.34, false, 1.41, 1.73},
                      MotionCase{PlusLayout::Wedge, 37.0, 3.34, false, 1.41, 1.73},
                      MotionCase{PlusLayout::Split, 0.0, -4.86, true, 0.14, 0.47},
                      MotionCase{PlusLayout::Split, 20.0, -4.86, true, 0.14, 0.47},
                      MotionCase{PlusLayout::Split, 59.0, -4.86, true, 0.14, 0.47}),
    MotionName);

// The layout changes the picture: the same request with the split layout renders another
// pattern, while naming the wedge layout changes nothing.
TEST(PlusLayoutRenderTest, WedgeIsTheDefaultAndSplitDiffers) {
    auto render = [](std::optional<PlusLayout> layout) {
        OpticsSettings optics;
        optics.mask = MaskType::Plus;
        optics.rotation = 12.0;
        optics.grid = 256;
        optics.wavelengths = 3;
        if (layout) {
            optics.plusLayout = *layout;
        }
        CDiffractionRenderer renderer(optics);
        std::vector<float> psf;
        Aberrations aberrations;
        aberrations.defocusWaves = 0.7;
        renderer.Render(aberrations, psf);
        return psf;
    };
    const std::vector<float> byDefault = render(std::nullopt);
    EXPECT_EQ(render(PlusLayout::Wedge), byDefault);
    EXPECT_NE(render(PlusLayout::Split), byDefault);
}

}  // namespace
}  // namespace vexalo::sim

namespace vexalo {
namespace {

namespace fs = std::filesystem;

struct ParseCase {
    const char* name;
    std::vector<std::string> arguments;
    bool accepted;
    sim::PlusLayout layout;
    double flux;
    const char* message;  // part of the error text when refused
};

class PlusLayoutOptionTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PlusLayoutOptionTest, ParsesLayoutAndBrightness) {
    const ParseCase& c = GetParam();
    std::vector<std::string> arguments = {"--out", "x", "--mask", "plus"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    SimulateOptions options;
    bool help = false;
    std::ostringstream err;
    ASSERT_EQ(ParseSimulateOptions(arguments, options, help, err), c.accepted) << err.str();
    if (c.accepted) {
        EXPECT_EQ(options.optics.plusLayout, c.layout);
        EXPECT_EQ(options.camera.flux, c.flux);
    } else {
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, PlusLayoutOptionTest,
    ::testing::Values(
        ParseCase{"Default", {}, true, sim::PlusLayout::Wedge, 3e6, ""},
        ParseCase{"Wedge", {"--plus-layout", "wedge"}, true, sim::PlusLayout::Wedge, 3e6, ""},
        ParseCase{"Split", {"--plus-layout", "split"}, true, sim::PlusLayout::Split, 3e6, ""},
        ParseCase{"BrightSplit",
                  {"--bright", "--plus-layout", "split"},
                  true,
                  sim::PlusLayout::Split,
                  4e8,
                  ""},
        ParseCase{"ExplicitFlux", {"--flux", "2e7"}, true, sim::PlusLayout::Wedge, 2e7, ""},
        ParseCase{"UnknownLayout",
                  {"--plus-layout", "diagonal"},
                  false,
                  sim::PlusLayout::Wedge,
                  0.0,
                  "--plus-layout must be wedge or split, not 'diagonal'"},
        ParseCase{"LayoutWithoutValue",
                  {"--plus-layout"},
                  false,
                  sim::PlusLayout::Wedge,
                  0.0,
                  "needs a value"},
        ParseCase{"BrightThenFlux",
                  {"--bright", "--flux", "1e6"},
                  false,
                  sim::PlusLayout::Wedge,
                  0.0,
                  "--bright and --flux exclude each other"},
        ParseCase{"FluxThenBright",
                  {"--flux", "1e6", "--bright"},
                  false,
                  sim::PlusLayout::Wedge,
                  0.0,
                  "--bright and --flux exclude each other"}),
    [](const ::testing::TestParamInfo<ParseCase>& param) { return std::string(param.param.name); });

TEST(PlusLayoutCommandTest, HelpExplainsTheLayoutsAndTheBrightStar) {
    std::ostringstream out, err;
    ASSERT_EQ(RunSimulateCommand({"--help"}, out, err), 0);
    for (const char* text : {"--plus-layout wedge|split", "--bright", "400000000"}) {
        EXPECT_NE(out.str().find(text), std::string::npos) << text;
    }
}

// Frames written with --plus-layout wedge are those written without it, byte for byte.
TEST(PlusLayoutCommandTest, WedgeFramesEqualTheDefaultOnes) {
    vexalo::testing::TemporaryFolder folder;
    auto frame = [&](const char* name, std::vector<std::string> more) {
        std::vector<std::string> a = {"--grid",
                                      "256",
                                      "--wavelengths",
                                      "3",
                                      "--width",
                                      "160",
                                      "--height",
                                      "120",
                                      "--mask",
                                      "plus",
                                      "--defocus",
                                      "0.6",
                                      "--count",
                                      "1",
                                      "--quiet",
                                      "--out",
                                      (folder / name).string()};
        a.insert(a.end(), more.begin(), more.end());
        std::ostringstream out, err;
        EXPECT_EQ(RunSimulateCommand(a, out, err), 0) << err.str();
        return vexalo::testing::ReadBytes(folder / name / "img0001.fits");
    };
    const auto byDefault = frame("default", {});
    ASSERT_FALSE(byDefault.empty());
    EXPECT_EQ(frame("wedge", {"--plus-layout", "wedge"}), byDefault);
    EXPECT_NE(frame("split", {"--plus-layout", "split"}), byDefault);
}

}  // namespace
}  // namespace vexalo
