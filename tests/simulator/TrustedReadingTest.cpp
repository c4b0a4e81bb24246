#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "SyntheticStar.h"
#include "TestImageWriters.h"
#include "analysis/CAnalysisSession.h"
#include "simulator/CaptureWriter.h"
#include "simulator/SkySimulator.h"

// The reading must point the right way or not be given: sessions of simulated frames whose true
// error is known, through the whole analysis with its first pass (star search, radius growth,
// alignment) as a capture folder feeds it.
namespace vexalo::sim {
namespace {

using Outcome = AnalysisPassResult::Outcome;

struct Scene {
    MaskType mask = MaskType::Standard;
    PlusLayout layout = PlusLayout::Split;
    double rotation = 0.0;
    double trueError = 0.0;  // pixels
    int width = 800;
    int height = 600;
    double flux = 4e8;  // a bright star: core and first order clipped, as in photographs
    int grid = 1024;
};

// `count` frames of the scene (different noise), written as 16-bit FITS; the truth of each.
std::vector<std::string> Frames(const vexalo::testing::TemporaryFolder& folder, const Scene& s,
                                int count, double& truth) {
    OpticsSettings optics;
    optics.mask = s.mask;
    optics.plusLayout = s.layout;
    optics.rotation = s.rotation;
    optics.grid = s.grid;
    optics.wavelengths = 7;
    CameraSettings camera;
    camera.width = s.width;
    camera.height = s.height;
    camera.flux = s.flux;
    camera.seed = 3;
    CSkySimulator simulator(optics, camera);
    const double perWave = simulator.Render(0, 1.0).truth.focusError;
    std::vector<std::string> files;
    for (int k = 0; k < count; ++k) {
        const SimulatedImage image = simulator.Render(k + 1, s.trueError / perWave);
        truth = image.truth.focusError;
        const auto file = folder / ("f" + std::to_string(k) + ".fits");
        WriteWholeFile(file, EncodeFrame(image.frame, OutputFormat::Fits16));
        files.push_back(file.string());
    }
    return files;
}

AnalysisSettings Defaults(MaskType mask, int storedRotation = 0) {
    AnalysisSettings settings;
    settings.maskType = mask;
    settings.maskRotation = storedRotation;
    return settings;
}

bool WithinAdviceTolerance(double reading, double truth) {
    return std::fabs(reading - truth) <= 0.5 + 0.1 * std::fabs(truth);
}

// A bright star on a small frame: the saturated first order pulled the first pass's star 20 px
// off the pattern's centre, and the rotation found there 90 degrees off, which reversed every
// reading of the session. Every pass, the first included, is centred and reads the truth.
TEST(TrustedReadingTest, ABrightStarOnASmallFrameIsCentredFromTheFirstPass) {
    vexalo::testing::TemporaryFolder folder;
    Scene scene;
    scene.rotation = 7.5;
    scene.trueError = 4.0;
    double truth = 0.0;
    const auto files = Frames(folder, scene, 3, truth);
    CAnalysisSession session(Defaults(MaskType::Standard));
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const AnalysisPassResult pass = session.RunAnalysisPass(file);
        ASSERT_EQ(pass.outcome, Outcome::Completed) << pass.refusal;
        EXPECT_NEAR(session.Star().rowFine, scene.height / 2.0, 1.0);
        EXPECT_NEAR(session.Star().columnFine, scene.width / 2.0, 1.0);
        EXPECT_NEAR(session.Settings().maskRotation, 7.5, 2.0);
        EXPECT_TRUE(WithinAdviceTolerance(session.FocusError(), truth))
            << session.FocusError() << " for " << truth;
        EXPECT_GE(session.Confidence(), 0.5);
    }
}

// The standard mask mounted near a quarter turn, where its rotation wraps from 90 to -89: the
// session holds the side it was set to (stored from an earlier night) and reads every pass with
// the sign that side gives, never flipping between passes or after Align.
struct WrapCase {
    double rotation;     // as mounted
    int storedRotation;  // the configuration's rotation
    int heldRotation;    // the rotation the session must hold
    bool twin;           // the held rotation is the mounted one's twin: the sign is reversed
};

class WrapTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapTest, TheRotationStaysOnItsSide) {
    const WrapCase c = GetParam();
    vexalo::testing::TemporaryFolder folder;
    Scene scene;
    scene.rotation = c.rotation;
    scene.trueError = -4.0;
    scene.width = 1280;
    scene.height = 960;
    double truth = 0.0;
    const auto files = Frames(folder, scene, 3, truth);
    CAnalysisSession session(Defaults(MaskType::Standard, c.storedRotation));
    const double expected = c.twin ? -truth : truth;
    int first = 0;
    for (int k = 0; k < 3; ++k) {
        if (k == 2) {
            session.RequestAlign();
        }
        const AnalysisPassResult pass = session.RunAnalysisPass(files[k]);
        ASSERT_EQ(pass.outcome, Outcome::Completed) << pass.refusal;
        if (k == 0) {
            first = session.Settings().maskRotation;
            EXPECT_NEAR(first, c.heldRotation, 1);
        }
        EXPECT_EQ(session.Settings().maskRotation, first) << "pass " << k;
        EXPECT_TRUE(WithinAdviceTolerance(session.FocusError(), expected))
            << "pass " << k << ": " << session.FocusError() << " for " << expected;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rotations, WrapTest,
    ::testing::Values(WrapCase{89.0, 0, 89, false}, WrapCase{89.0, -80, -89, true},
                      WrapCase{-89.0, 80, 90, true}, WrapCase{-89.0, 0, -89, false},
                      WrapCase{90.0, 85, 90, false}),
    [](const ::testing::TestParamInfo<WrapCase>& param) {
        const WrapCase& c = param.param;
        auto n = [](double v) {
            return (v < 0 ? "m" : "") + std::to_string(static_cast<int>(std::fabs(v)));
        };
        return "Mounted" + n(c.rotation) + "Stored" + n(c.storedRotation);
    });

// The Plus mask's twin: the image at rotation f + 60 is the image at f with the opposite error,
// so no frame tells them apart. The session keeps the side its configuration held (a restart
// keeps the stored rotation), for every pass and after Align, and the fitted estimate follows
// the same side.
TEST(TrustedReadingTest, ThePlusTwinStaysOnTheSideTheSessionHolds) {
    vexalo::testing::TemporaryFolder folder;
    Scene scene;
    scene.mask = MaskType::Plus;
    scene.rotation = 1.0;
    scene.trueError = 4.0;
    double truth = 0.0;
    const auto files = Frames(folder, scene, 3, truth);
    for (int stored : {0, 60}) {
        SCOPED_TRACE("stored rotation " + std::to_string(stored));
        CAnalysisSession session(Defaults(MaskType::Plus, stored));
        const double expected = stored == 0 ? truth : -truth;
        for (int k = 0; k < 3; ++k) {
            if (k == 2) {
                session.RequestAlign();
            }
            const AnalysisPassResult pass = session.RunAnalysisPass(files[k]);
            ASSERT_EQ(pass.outcome, Outcome::Completed) << pass.refusal;
            EXPECT_NEAR(session.Settings().maskRotation, stored + 1, 2) << "pass " << k;
            EXPECT_TRUE(WithinAdviceTolerance(session.FocusError(), expected))
                << "pass " << k << ": " << session.FocusError() << " for " << expected;
            ASSERT_TRUE(session.FittedFocus().measured);
            EXPECT_GT(session.FittedFocus().error * expected, 0.0);
        }
    }
}

// The Plus mask's range (-5..65) holds a twin of every rotation: a rotation whose twin nearest
// the one held lies outside it is taken as it is, not clamped to the range's end.
TEST(TrustedReadingTest, APlusRotationIsNeverClampedOffItsSpikes) {
    vexalo::testing::TemporaryFolder folder;
    Scene scene;
    scene.mask = MaskType::Plus;
    scene.rotation = 52.5;
    scene.trueError = -4.0;
    double truth = 0.0;
    const auto files = Frames(folder, scene, 1, truth);
    CAnalysisSession session(Defaults(MaskType::Plus, 0));
    ASSERT_EQ(session.RunAnalysisPass(files[0]).outcome, Outcome::Completed);
    EXPECT_NEAR(session.Settings().maskRotation, 52.5, 2.0);
    EXPECT_TRUE(WithinAdviceTolerance(session.FocusError(), truth)) << session.FocusError();
}

// Far from focus the zone fit of the Plus mask folds back; the reading the advice gives tracks
// the truth (the spike lines decide where the zone fit disagrees with them).
TEST(TrustedReadingTest, ThePlusMaskFarFromFocusIsReadTheRightWay) {
    for (double error : {-12.0, 12.0}) {
        SCOPED_TRACE("true error " + std::to_string(error));
        vexalo::testing::TemporaryFolder folder;
        Scene scene;
        scene.mask = MaskType::Plus;
        scene.rotation = 12.5;
        scene.trueError = error;
        double truth = 0.0;
        const auto files = Frames(folder, scene, 1, truth);
        CAnalysisSession session(Defaults(MaskType::Plus));
        ASSERT_EQ(session.RunAnalysisPass(files[0]).outcome, Outcome::Completed);
        EXPECT_TRUE(WithinAdviceTolerance(session.FocusError(), truth))
            << session.FocusError() << " for " << truth;
    }
}

// A Plus frame at the simulator's plain exposure, far from focus: its side spikes stand barely
// above the sky noise beyond the first grating order, where the zone fit's reading folds back.
// The analysis gives no reading rather than a guess, and says why.
TEST(TrustedReadingTest, AFaintPlusFrameFarFromFocusIsNotGuessed) {
    vexalo::testing::TemporaryFolder folder;
    Scene scene;
    scene.mask = MaskType::Plus;
    scene.rotation = 20.0;
    scene.trueError = 8.0;
    scene.flux = 3e6;
    double truth = 0.0;
    const auto files = Frames(folder, scene, 1, truth);
    CAnalysisSession session(Defaults(MaskType::Plus));
    const AnalysisPassResult pass = session.RunAnalysisPass(files[0]);
    ASSERT_TRUE(pass.starFound);
    if (pass.outcome == Outcome::Completed) {
        // Measured after all: then it must be right.
        EXPECT_TRUE(WithinAdviceTolerance(session.FocusError(), truth)) << session.FocusError();
    } else {
        EXPECT_EQ(pass.outcome, Outcome::NotMeasured);
        EXPECT_FALSE(pass.refusal.empty());
        EXPECT_EQ(session.Confidence(), 0.0);
    }
}

// A frame of the other mask has no reading of this one.
TEST(TrustedReadingTest, TheOtherMasksFrameIsRefused) {
    vexalo::testing::TemporaryFolder folder;
    Scene scene;
    scene.mask = MaskType::Standard;
    scene.rotation = 20.0;
    scene.trueError = 4.0;
    double truth = 0.0;
    const auto files = Frames(folder, scene, 1, truth);
    CAnalysisSession session(Defaults(MaskType::Plus));
    const AnalysisPassResult pass = session.RunAnalysisPass(files[0]);
    EXPECT_TRUE(pass.starFound);
    EXPECT_EQ(pass.outcome, Outcome::NotMeasured);
    EXPECT_FALSE(pass.refusal.empty());
    EXPECT_EQ(session.Advice(false), " No focus analysis ");
    EXPECT_EQ(session.Confidence(), 0.0);
}

// A plain star without a mask, and a star so faint that its spikes stay in the noise, have no
// reading either.
TEST(TrustedReadingTest, AStarWithoutSpikesOrTooFaintIsRefused) {
    vexalo::testing::TemporaryFolder folder;
    vexalo::testing::SyntheticStarSpec plain;
    plain.width = 640;
    plain.height = 480;
    plain.centreColumn = 321.3;
    plain.centreRow = 238.6;
    plain.background = 300.0;
    plain.noiseSigma = 8.0;
    plain.starAmplitude = 30000.0;
    plain.starSigma = 3.0;
    const std::string plainFile = vexalo::testing::WriteSyntheticStar(folder / "plain.fits", plain);
    Scene faint;
    faint.flux = 3e4;
    faint.trueError = 3.0;
    double truth = 0.0;
    const std::string faintFile = Frames(folder, faint, 1, truth)[0];
    for (const std::string& file : {plainFile, faintFile}) {
        SCOPED_TRACE(file);
        CAnalysisSession session(Defaults(MaskType::Standard));
        const AnalysisPassResult pass = session.RunAnalysisPass(file);
        EXPECT_EQ(pass.outcome, Outcome::NotMeasured);
        EXPECT_FALSE(pass.refusal.empty());
        EXPECT_EQ(session.FocusError(), kNoFocusError);
    }
}

// A small star on a large frame, off the grid of pixels that the halving search samples: the
// search ends on the noise, and the whole frame is looked at instead.
TEST(TrustedReadingTest, ASmallStarTheHalvingSearchMissesIsFound) {
    vexalo::testing::TemporaryFolder folder;
    vexalo::testing::SyntheticStarSpec plan;
    plan.width = 2048;
    plan.height = 2048;
    plan.centreColumn = 1031.0;
    plan.centreRow = 1013.0;
    plan.background = 200.0;
    plan.noiseSigma = 3.0;
    plan.starAmplitude = 30000.0;
    plan.starSigma = 0.6;
    for (double angle : {0.0, 20.0, 160.0, 80.0, 100.0}) {
        plan.spikes.push_back(vexalo::testing::SpikeSpec{0.0, 0.0, angle, 300.0, 0.5});
    }
    const std::string file = vexalo::testing::WriteSyntheticStar(folder / "large.fits", plan);
    CAnalysisSession session(Defaults(MaskType::Standard));
    const AnalysisPassResult pass = session.RunAnalysisPass(file);
    ASSERT_TRUE(pass.starFound);
    EXPECT_NEAR(session.Star().rowFine, plan.centreRow, 0.5);
    EXPECT_NEAR(session.Star().columnFine, plan.centreColumn, 0.5);
}

}  // namespace
}  // namespace vexalo::sim
