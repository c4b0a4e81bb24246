#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>

#include "TestImageWriters.h"
#include "analysis/CAnalysisSession.h"
#include "analysis/FittedFocusEstimate.h"
#include "simulator/SkySimulator.h"

namespace vexalo::sim {
namespace {

// The simulated frame as the analysis holds an image: one plane of floats.
CFITSFile ImageOf(const Frame& frame) {
    CFITSFile image;
    image.width = frame.width;
    image.height = frame.height;
    image.AllocateMatrix(frame.height, frame.width);
    for (int r = 0; r < frame.height; ++r) {
        for (int c = 0; c < frame.width; ++c) {
            image.At(r, c) = frame.adu[static_cast<std::size_t>(r) * frame.width + c];
        }
    }
    return image;
}

struct FitCase {
    const char* name;
    MaskType mask;
    PlusLayout layout;
    int rotation;
    double trueError;  // pixels
    double flux;       // electrons from the star per frame
};

// Frames small enough to render quickly (512 grid, 7 wavelengths, 400 x 360 pixels), with the
// star off the pixel grid.
struct SimulatedFrame {
    SimulatedImage image;
    CFITSFile file;
};
SimulatedFrame Render(MaskType mask, PlusLayout layout, double rotation, double trueError,
                      double flux, std::uint64_t seed = 7) {
    OpticsSettings optics;
    optics.mask = mask;
    optics.plusLayout = layout;
    optics.rotation = rotation;
    optics.grid = 512;
    optics.wavelengths = 7;
    CameraSettings camera;
    camera.width = 400;
    camera.height = 360;
    camera.starRow = 178.4;
    camera.starCol = 203.7;
    camera.flux = flux;
    camera.seed = seed;
    CSkySimulator simulator(optics, camera);
    const double perWave = simulator.Render(0, 1.0).truth.focusError;
    SimulatedFrame frame{simulator.Render(1, trueError / perWave), {}};
    frame.file = ImageOf(frame.image.frame);
    return frame;
}

constexpr double kDefaultFlux = 3e6;
constexpr double kBrightFlux = 4e8;

class FittedEstimateTest : public ::testing::TestWithParam<FitCase> {};

// Over the capture range, for both masks and both Plus layouts, at a plain and at an oblique
// rotation, the fitted error meets the truth within 0.3 pixels and 3 percent, with the right
// sign, from a star centre a few pixels off.
TEST_P(FittedEstimateTest, MeetsTheTruth) {
    const FitCase c = GetParam();
    const SimulatedFrame frame = Render(c.mask, c.layout, c.rotation, c.trueError, c.flux);
    const double truth = frame.image.truth.focusError;
    ASSERT_NEAR(truth, c.trueError, 1e-6);
    const FittedFocusResult fit = FitFocusError(frame.file, c.mask, c.rotation, 206, 175, 0.0);
    ASSERT_TRUE(fit.measured);
    EXPECT_NEAR(fit.error, truth, 0.3 + 0.03 * std::fabs(truth));
    if (std::fabs(truth) > 0.3) {
        EXPECT_EQ(fit.error > 0.0, truth > 0.0) << "measured " << fit.error;
    }
    // Faint spikes (the default exposure) are measured with less confidence.
    EXPECT_GT(fit.confidence, c.flux >= kBrightFlux ? 0.5 : 0.2);
    EXPECT_NEAR(fit.rotation, c.rotation, 0.5);
    if (c.mask == MaskType::Plus) {
        ASSERT_TRUE(frame.image.truth.sectorErrors.has_value());
        for (int g = 0; g < 3; ++g) {
            EXPECT_NEAR(fit.sectorErrors[g], (*frame.image.truth.sectorErrors)[g],
                        0.5 + 0.05 * std::fabs(truth))
                << "group " << g;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FittedEstimateTest,
    ::testing::Values(
        FitCase{"StandardFocused", MaskType::Standard, PlusLayout::Wedge, 0, 0.0, kBrightFlux},
        FitCase{"StandardOut", MaskType::Standard, PlusLayout::Wedge, 17, 12.0, kBrightFlux},
        FitCase{"StandardIn", MaskType::Standard, PlusLayout::Wedge, -35, -7.0, kDefaultFlux},
        FitCase{"WedgeOut", MaskType::Plus, PlusLayout::Wedge, 0, 9.0, kBrightFlux},
        FitCase{"WedgeIn", MaskType::Plus, PlusLayout::Wedge, 37, -4.0, kBrightFlux},
        FitCase{"SplitFocused", MaskType::Plus, PlusLayout::Split, 0, 0.0, kBrightFlux},
        FitCase{"SplitIn", MaskType::Plus, PlusLayout::Split, 20, -12.0, kBrightFlux},
        FitCase{"SplitOut", MaskType::Plus, PlusLayout::Split, 45, 5.0, kBrightFlux}),
    [](const ::testing::TestParamInfo<FitCase>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

// The sign of a Plus reading depends on which of the two rotations 60 degrees apart the
// analysis works with (they give the same spikes); the fitted estimate keeps the one it is
// given, and a rotation a few degrees off is found again.
TEST(FittedEstimateRotationTest, KeepsTheGivenSideAndFindsTheSpikes) {
    const SimulatedFrame frame = Render(MaskType::Plus, PlusLayout::Split, 12, 6.0, kBrightFlux);
    const double truth = frame.image.truth.focusError;
    for (int given : {12, 5, 19}) {
        const FittedFocusResult fit = FitFocusError(frame.file, MaskType::Plus, given, 204, 178, 0);
        ASSERT_TRUE(fit.measured) << given;
        EXPECT_NEAR(fit.error, truth, 0.3 + 0.03 * std::fabs(truth)) << given;
        EXPECT_NEAR(fit.rotation, 12.0, 0.5) << given;
    }
    const FittedFocusResult other = FitFocusError(frame.file, MaskType::Plus, 72, 204, 178, 0);
    ASSERT_TRUE(other.measured);
    EXPECT_NEAR(other.error, -truth, 0.3 + 0.03 * std::fabs(truth));
    EXPECT_NEAR(other.rotation, 72.0, 0.5);
}

// The reading does not depend on where within the core the star was located (a saturated core
// or a mark on the image can put it well off the spikes' meeting point), and the active
// offset is subtracted.
TEST(FittedEstimateCentreTest, FindsTheSpikesFromAnOffCentreStarAndSubtractsTheOffset) {
    const SimulatedFrame frame =
        Render(MaskType::Standard, PlusLayout::Wedge, 0, -9.0, kBrightFlux);
    const FittedFocusResult centred =
        FitFocusError(frame.file, MaskType::Standard, 0, 204, 178, 0.0);
    ASSERT_TRUE(centred.measured);
    const FittedFocusResult off =
        FitFocusError(frame.file, MaskType::Standard, 0, 204 + 24, 178 - 17, 1.5);
    ASSERT_TRUE(off.measured);
    EXPECT_NEAR(off.error, centred.error - 1.5, 0.02);
}

// Small frames and stars near an edge or a corner: every search stays inside the image (the
// sanitizer build checks every read) and the estimate either reads or refuses.
TEST(FittedEstimateEdgeTest, StaysInsideSmallFramesAndNearEdges) {
    const SimulatedFrame frame = Render(MaskType::Standard, PlusLayout::Wedge, 0, 4.0, kBrightFlux);
    struct Crop {
        int top;
        int left;
        int rows;
        int columns;
    };
    for (const Crop& crop : {Crop{120, 150, 96, 128}, Crop{178, 203, 60, 70},
                             Crop{100, 100, 79, 104}, Crop{0, 0, 360, 208}}) {
        CFITSFile part;
        part.width = crop.columns;
        part.height = crop.rows;
        part.AllocateMatrix(crop.rows, crop.columns);
        for (int r = 0; r < crop.rows; ++r) {
            for (int c = 0; c < crop.columns; ++c) {
                part.At(r, c) = frame.file.At(crop.top + r, crop.left + c);
            }
        }
        for (const auto& [cx, cy] : {std::pair{0, 0}, std::pair{crop.columns - 1, crop.rows - 1},
                                     std::pair{crop.columns / 2, crop.rows / 2},
                                     std::pair{204 - crop.left, 178 - crop.top}}) {
            if (cx < 0 || cy < 0 || cx >= crop.columns || cy >= crop.rows) {
                continue;
            }
            const FittedFocusResult fit = FitFocusError(part, MaskType::Standard, 0, cx, cy, 0.0);
            EXPECT_TRUE(!fit.measured || std::isfinite(fit.error));
        }
    }
}

// No value without spikes: a blank sky, a plain star without a mask, and real sky images.
TEST(FittedEstimateRefusalTest, NothingWithoutSpikes) {
    CFITSFile sky;
    sky.width = 300;
    sky.height = 260;
    sky.AllocateMatrix(260, 300);
    std::mt19937 random(5);
    std::normal_distribution<float> noise(100.0f, 10.0f);
    for (int r = 0; r < 260; ++r) {
        for (int c = 0; c < 300; ++c) {
            sky.At(r, c) = noise(random);
        }
    }
    EXPECT_FALSE(FitFocusError(sky, MaskType::Standard, 0, 150, 130, 0).measured);
    EXPECT_FALSE(FitFocusError(sky, MaskType::Plus, 0, 150, 130, 0).measured);

    CFITSFile star(sky);
    for (int r = 0; r < 260; ++r) {
        for (int c = 0; c < 300; ++c) {
            const double d2 = (r - 130.3) * (r - 130.3) + (c - 150.6) * (c - 150.6);
            star.At(r, c) += static_cast<float>(40000.0 * std::exp(-d2 / (2.0 * 3.0 * 3.0)));
        }
    }
    const FittedFocusResult plain = FitFocusError(star, MaskType::Standard, 0, 150, 130, 0);
    EXPECT_FALSE(plain.measured);
    EXPECT_EQ(plain.confidence, 0.0);
    EXPECT_EQ(plain.error, kNoFocusError);

    for (const char* file : {"fits/m13.fits", "fits/stars.fits"}) {
        AnalysisSettings settings;
        CAnalysisSession session(settings);
        session.RunAnalysisPass(vexalo::testing::TestDataPath(file).string());
        EXPECT_FALSE(FitFocusError(session.StackedImage(), MaskType::Standard, 0,
                                   session.StackCentreColumn(), session.StackCentreRow(), 0)
                         .measured)
            << file;
    }
}

// The real 9-spike photographs: the fitted readings of the two photographs, at both of the
// rotations that show their spikes (the sign follows the side given), with their confidence.
TEST(FittedEstimatePhotographTest, ReadsTheRealPlusPhotographs) {
    struct Photo {
        const char* file;
        int rotation;
        double expected;
    };
    for (const Photo& photo : {Photo{"jpeg/mask9_misaligned.jpg", 4, 1.80},
                               Photo{"jpeg/mask9_misaligned.jpg", 64, -1.80},
                               Photo{"jpeg/mask9_defocused.jpg", 59, 3.37},
                               Photo{"jpeg/mask9_defocused.jpg", -1, -3.37}}) {
        AnalysisSettings settings;
        settings.maskType = MaskType::Plus;
        settings.autoDetectMask = false;
        settings.maskRotation = std::clamp(photo.rotation, -5, 65);
        CAnalysisSession session(settings);
        const AnalysisPassResult pass =
            session.RunAnalysisPass(vexalo::testing::TestDataPath(photo.file).string());
        ASSERT_TRUE(pass.starFound) << photo.file;
        const FittedFocusResult fit =
            FitFocusError(session.StackedImage(), MaskType::Plus, photo.rotation,
                          session.StackCentreColumn(), session.StackCentreRow(), 0.0);
        ASSERT_TRUE(fit.measured) << photo.file << " at " << photo.rotation;
        EXPECT_NEAR(fit.error, photo.expected, 0.3) << photo.file << " at " << photo.rotation;
        EXPECT_GT(fit.confidence, 0.5) << photo.file;
    }
}

}  // namespace
}  // namespace vexalo::sim
