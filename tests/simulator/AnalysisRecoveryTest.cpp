#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "TestImageWriters.h"
#include "analysis/CAnalysisSession.h"
#include "simulator/CaptureWriter.h"
#include "simulator/SkySimulator.h"

namespace vexalo::sim {
namespace {

struct RecoveryCase {
    MaskType mask;
    double rotation;
    double trueError;   // pixels
    double tolerance;   // pixels
    double flux = 3e6;  // electrons from the star
};

std::string RecoveryName(const ::testing::TestParamInfo<RecoveryCase>& info) {
    const RecoveryCase& c = info.param;
    auto number = [](double v) {
        std::string text = v < 0 ? "m" : "";
        text += std::to_string(static_cast<int>(std::lround(std::fabs(v))));
        return text;
    };
    return std::string(c.mask == MaskType::Plus ? "Plus" : "Standard") + "Rot" +
           number(c.rotation) + "Error" + number(c.trueError);
}

// A noisy frame through the real analysis, as the program sees a captured file: the analysis
// aligns itself to the mask (rotation and annulus) and measures the error, which must match the
// truth within the case's tolerance.
//
// Tolerances: the standard mask's error is recovered within 1.5 pixels over +-10 pixels. The
// Plus mask's error grows only 3.3 pixels per wave of defocus in this layout, and its three
// spikes per group, 10 degrees apart, are wider than their 10-degree zones at the analysis
// annulus, so light of each spike falls into its neighbours' zones: the analysis reads a Plus
// error of 1 pixel as about 1.7, one of 2 pixels as about 0.7, and beyond 3 pixels the reading
// folds back towards 0 and changes sign. Its lean test holds the sign and 1.5 pixels within
// +-2 pixels of focus.
class AnalysisRecoveryTest : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(AnalysisRecoveryTest, AnalysisMeasuresTheTrueError) {
    const RecoveryCase c = GetParam();
    OpticsSettings optics;
    optics.mask = c.mask;
    optics.rotation = c.rotation;
    optics.grid = 512;
    optics.wavelengths = 7;
    CameraSettings camera;
    camera.width = 400;
    camera.height = 360;
    camera.starRow = 171.3;
    camera.starCol = 207.8;
    camera.seed = 11;
    camera.flux = c.flux;
    CSkySimulator simulator(optics, camera);
    const double perWave = simulator.Render(0, 1.0).truth.focusError;
    const SimulatedImage image = simulator.Render(1, c.trueError / perWave);
    ASSERT_NEAR(image.truth.focusError, c.trueError, 1e-6);

    vexalo::testing::TemporaryFolder folder;
    const auto file = folder / "frame.fits";
    WriteWholeFile(file, EncodeFrame(image.frame, OutputFormat::Fits16));
    AnalysisSettings settings;
    settings.maskType = c.mask;
    CAnalysisSession session(settings);
    const AnalysisPassResult pass = session.RunAnalysisPass(file.string());
    ASSERT_EQ(pass.outcome, AnalysisPassResult::Outcome::Completed) << pass.failure;
    const double measured = session.FocusError();
    EXPECT_NEAR(measured, c.trueError, c.tolerance);
    if (std::fabs(c.trueError) >= 1.0) {
        EXPECT_EQ(measured > 0.0, c.trueError > 0.0) << "measured " << measured;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AnalysisRecoveryTest,
                         ::testing::Values(RecoveryCase{MaskType::Standard, 0.0, 0.0, 1.5},
                                           RecoveryCase{MaskType::Standard, 0.0, 10.0, 1.5},
                                           RecoveryCase{MaskType::Standard, 17.0, -5.0, 1.5},
                                           RecoveryCase{MaskType::Standard, -35.0, 8.0, 1.5},
                                           RecoveryCase{MaskType::Standard, 17.0, -10.0, 1.5},
                                           RecoveryCase{MaskType::Plus, 0.0, 0.0, 1.5},
                                           RecoveryCase{MaskType::Plus, 20.0, 2.0, 1.5, 4e8},
                                           RecoveryCase{MaskType::Plus, 45.0, -2.0, 1.5, 4e8}),
                         RecoveryName);

}  // namespace
}  // namespace vexalo::sim
