/*
 * Runs real analysis sessions on star images written to a temporary folder and checks which
 * reading they hand out. The first group of tests compares sessions that differ only in the chosen
 * estimate, on drawn stars of either mask, and accepts a fitted estimate that measured nothing as
 * long as the session then reports no error. The second group renders a star with a known focus
 * error through the simulator and requires the fitted reading to exist and to be close to it.
 * Session state carries over between passes, so the order of the RunAnalysisPass and SetEstimate
 * calls is part of what is tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "SyntheticStar.h"
#include "TestImageWriters.h"
#include "analysis/CAnalysisSession.h"
#include "analysis/ResultText.h"
#include "simulator/CaptureWriter.h"
#include "simulator/SkySimulator.h"

// The session measures both estimates on every pass: the zone fit and the fitted estimate. The
// settings choose which one is the result (error, sectors, advice, outcome); the zone fit's own
// reading never depends on that choice.
namespace vexalo {
namespace {

using testing::SpikeSpec;
using testing::SyntheticStarSpec;
using testing::TemporaryFolder;
using Outcome = AnalysisPassResult::Outcome;

// A 240 x 200 star in sky noise with the spikes of either mask at rotation 0, crossing at the
// star.
SyntheticStarSpec MaskStar(MaskType mask) {
    SyntheticStarSpec plan = testing::SpikedStar();
    plan.spikes.clear();
    // A Plus group g is a centre spike at -120 g with side spikes 10 degrees to either side, so
    // group 2 gives -240, -230 and -250. The standard mask has its reference spike at 0 and two
    // pairs, 20 with 160 and 80 with 100.
    const std::vector<double> angles =
        mask == MaskType::Plus ? std::vector<double>{0, 10, -10, -120, -110, -130, -240, -230, -250}
                               : std::vector<double>{0, 20, 160, 80, 100};
    for (double angle : angles) {
        plan.spikes.push_back(SpikeSpec{0.0, 0.0, angle, 600.0, 1.2});
    }
    return plan;
}

AnalysisSettings Settings(MaskType mask, FocusEstimate estimate) {
    AnalysisSettings settings;
    settings.maskType = mask;
    // The mask is fixed here, so each parameterised run tests the mask it names and not one the
    // session detected.
    settings.autoDetectMask = false;
    settings.annulusRadius = 20;
    settings.annulusWidth = 8;
    settings.stackCount = 2;
    settings.estimate = estimate;
    return settings;
}

// What the session gives as its result must be the chosen estimate's reading, everywhere.
void ExpectResultIsTheChosenEstimate(const CAnalysisSession& session,
                                     const AnalysisPassResult& pass) {
    const FittedFocusResult& fitted = session.FittedFocus();
    const bool fittedInUse = session.Settings().estimate == FocusEstimate::Fitted;
    // A fitted estimate that measured nothing must give kNoFocusError, not fall back to the zone
    // error, even when the zone fit has a reading.
    const double expected =
        fittedInUse ? (fitted.measured ? fitted.error : kNoFocusError) : session.ZoneFocusError();
    // Exact comparison is intended: the session hands on a stored reading without recomputing it.
    // It also relies on kNoFocusError comparing equal to itself, which a NaN would not.
    EXPECT_EQ(session.FocusError(), expected);
    EXPECT_EQ(pass.focusError, expected);
    EXPECT_EQ(session.HasFocusError(), expected != kNoFocusError);
    EXPECT_EQ(pass.outcome, expected != kNoFocusError ? Outcome::Completed : Outcome::NotMeasured);
    const double offset = session.ActiveOffset();
    const bool down = session.Settings().focusInDown;
    EXPECT_EQ(session.Advice(false), FormatFocusResult(expected, offset, down, false));
    EXPECT_EQ(session.Advice(true), FormatFocusResult(expected, offset, down, true));
    EXPECT_NE(session.Report().find(FormatFocusResult(expected, offset, down, false)),
              std::string::npos)
        << session.Report();
    // Sector errors are compared with the fitted ones only for a measured Plus result; in the
    // other fitted cases they are left unchecked.
    if (fittedInUse && fitted.measured && session.Settings().maskType == MaskType::Plus) {
        EXPECT_EQ(session.SectorFocusErrors(), fitted.sectorErrors);
    }
    if (!fittedInUse) {
        EXPECT_EQ(session.SectorFocusErrors(), session.ZoneSectorFocusErrors());
    }
}

class EstimateChoiceTest : public ::testing::TestWithParam<MaskType> {};

TEST_P(EstimateChoiceTest, TheChoiceGivesTheResultAndLeavesTheZoneFitAlone) {
    TemporaryFolder folder;
    const std::string star =
        testing::WriteSyntheticStar(folder / "star.fits", MaskStar(GetParam()));
    CAnalysisSession zones(Settings(GetParam(), FocusEstimate::Zones));
    CAnalysisSession fitted(Settings(GetParam(), FocusEstimate::Fitted));
    // Both sessions get the same nonzero offset, so an offset applied to only one of the estimates
    // or left out of the advice text would show up.
    for (CAnalysisSession* session : {&zones, &fitted}) {
        session->SetActiveOffset(0.7);
    }
    // Two passes: the second one on a stack of two.
    for (int pass = 0; pass < 2; ++pass) {
        const AnalysisPassResult zonePass = zones.RunAnalysisPass(star);
        const AnalysisPassResult fittedPass = fitted.RunAnalysisPass(star);
        // Only the zone session has to complete. The fitted one may end as NotMeasured on this
        // drawn star, and ExpectResultIsTheChosenEstimate accepts that if all its outputs agree.
        ASSERT_EQ(zonePass.outcome, Outcome::Completed);
        // The zone fit reads the same, bit for bit, whichever estimate is in use.
        EXPECT_EQ(fitted.ZoneFocusError(), zones.ZoneFocusError());
        // Without this, the equality above would also hold if both zone fits had failed and
        // returned kNoFocusError.
        EXPECT_NE(zones.ZoneFocusError(), kNoFocusError);
        if (GetParam() == MaskType::Plus) {
            EXPECT_EQ(fitted.ZoneSectorFocusErrors(), zones.ZoneSectorFocusErrors());
        }
        // Both sessions ran the fit on the same stack.
        EXPECT_EQ(fitted.FittedFocus().measured, zones.FittedFocus().measured);
        EXPECT_EQ(fitted.FittedFocus().error, zones.FittedFocus().error);
        ExpectResultIsTheChosenEstimate(zones, zonePass);
        ExpectResultIsTheChosenEstimate(fitted, fittedPass);
        EXPECT_EQ(zones.FocusError(), zones.ZoneFocusError());
    }
}

TEST_P(EstimateChoiceTest, AChangedChoiceShowsTheOtherReadingOfTheLastPassAtOnce) {
    TemporaryFolder folder;
    const std::string star =
        testing::WriteSyntheticStar(folder / "star.fits", MaskStar(GetParam()));
    CAnalysisSession session(Settings(GetParam(), FocusEstimate::Zones));
    ASSERT_EQ(session.RunAnalysisPass(star).outcome, Outcome::Completed);
    const double zone = session.FocusError();
    // Taken as a copy before the switch, so the expected value cannot change along with the
    // session. No pass runs after this point: SetEstimate alone must change the result, and
    // switching back must restore the first value exactly.
    const FittedFocusResult fitted = session.FittedFocus();
    session.SetEstimate(FocusEstimate::Fitted);
    EXPECT_EQ(session.FocusError(), fitted.measured ? fitted.error : kNoFocusError);
    EXPECT_EQ(session.ZoneFocusError(), zone);
    session.SetEstimate(FocusEstimate::Zones);
    EXPECT_EQ(session.FocusError(), zone);
}

std::string MaskName(const ::testing::TestParamInfo<MaskType>& mask) {
    return mask.param == MaskType::Plus ? "Plus" : "Standard";
}

INSTANTIATE_TEST_SUITE_P(Masks, EstimateChoiceTest,
                         ::testing::Values(MaskType::Standard, MaskType::Plus), MaskName);

// Needs no mask parameter, so it is a plain TEST; the instantiated tests run under the prefix
// Masks and stay a separate suite.
TEST(EstimateChoiceTest, APassWithoutAStarMeasuresNeitherEstimate) {
    TemporaryFolder folder;
    const std::string star =
        testing::WriteSyntheticStar(folder / "star.fits", MaskStar(MaskType::Standard));
    // A blank frame of the same size: sky only.
    SyntheticStarSpec blank = MaskStar(MaskType::Standard);
    // Both the star and its spikes have to go, since either would leave light to measure. The
    // noise and size stay those of the star frame.
    blank.starAmplitude = 0.0;
    blank.spikes.clear();
    const std::string sky = testing::WriteSyntheticStar(folder / "sky.fits", blank);
    CAnalysisSession session(Settings(MaskType::Standard, FocusEstimate::Fitted));
    // The star pass comes first so that the session has had a frame with a star in it. The blank
    // pass must then report no readings instead of keeping earlier ones.
    session.RunAnalysisPass(star);
    const AnalysisPassResult pass = session.RunAnalysisPass(sky);
    EXPECT_FALSE(pass.starFound);
    EXPECT_EQ(pass.outcome, Outcome::NotMeasured);
    EXPECT_FALSE(session.FittedFocus().measured);
    EXPECT_EQ(session.FittedFocus().error, kNoFocusError);
    EXPECT_EQ(session.ZoneFocusError(), kNoFocusError);
    EXPECT_EQ(session.FocusError(), kNoFocusError);
    EXPECT_EQ(session.Advice(false), " No focus analysis ");
}

// --- With a working fitted estimate --------------------------------------------------------------

struct FittedCase {
    double rotation;
    double trueError;  // pixels
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// FittedCase; otherwise failures print the raw bytes.
void PrintTo(const FittedCase& c, std::ostream* out) {
    *out << "rotation " << c.rotation << ", true error " << c.trueError << " px";
}

// Test names may hold only letters, digits and underscores, so a minus sign becomes "m": rotation
// 0 with error -12 is named Rot0Errorm12. Values are rounded to whole numbers, so two cases that
// round alike would get the same name, which GoogleTest rejects.
std::string FittedName(const ::testing::TestParamInfo<FittedCase>& info) {
    const auto number = [](double v) {
        return std::string(v < 0 ? "m" : "") + std::to_string(std::lround(std::fabs(v)));
    };
    return "Rot" + number(info.param.rotation) + "Error" + number(info.param.trueError);
}

// A bright simulated standard-mask star, through the real session with the fitted estimate in
// use: the result and the advice follow the fitted reading, which is within half a pixel of the
// truth, also where the zone fit has lost it.
class FittedEstimateSessionTest : public ::testing::TestWithParam<FittedCase> {};

TEST_P(FittedEstimateSessionTest, TheResultFollowsTheTrueErrorOfABrightStar) {
    const FittedCase c = GetParam();
    sim::OpticsSettings optics;
    optics.mask = MaskType::Standard;
    optics.rotation = c.rotation;
    optics.grid = 512;
    optics.wavelengths = 7;
    sim::CameraSettings camera;
    camera.width = 400;
    camera.height = 360;
    // The star sits at a fractional position away from the middle of the frame (row 180, column
    // 200), so the session has to locate it.
    camera.starRow = 171.3;
    camera.starCol = 207.8;
    camera.flux = 1e7;
    camera.seed = 5;
    sim::CSkySimulator simulator(optics, camera);
    // The first render, at a defocus of 1.0, only measures how many pixels of focus error one unit
    // gives. The second scales by it: if one unit gave 2 pixels, a true error of -12 would need -6
    // units.
    const double perWave = simulator.Render(0, 1.0).truth.focusError;
    const sim::SimulatedImage image = simulator.Render(1, c.trueError / perWave);
    // Confirms that the error really is proportional to the defocus; otherwise the tolerance below
    // would be measured against the wrong truth.
    ASSERT_NEAR(image.truth.focusError, c.trueError, 1e-6);
    TemporaryFolder folder;
    const auto file = folder / "frame.fits";
    sim::WriteWholeFile(file, sim::EncodeFrame(image.frame, sim::OutputFormat::Fits16));

    // Apart from the estimate, the session runs on default settings, and no offset is set, which
    // is why the advice below is formatted with 0.0.
    AnalysisSettings settings;
    settings.estimate = FocusEstimate::Fitted;
    CAnalysisSession session(settings);
    const AnalysisPassResult pass = session.RunAnalysisPass(file.string());
    ASSERT_EQ(pass.outcome, Outcome::Completed) << "the fit refused the star";
    ASSERT_TRUE(session.FittedFocus().measured);
    EXPECT_NEAR(session.FocusError(), c.trueError, 0.5);
    EXPECT_EQ(pass.focusError, session.FittedFocus().error);
    EXPECT_EQ(session.Advice(false),
              FormatFocusResult(session.FittedFocus().error, 0.0, settings.focusInDown, false));
    EXPECT_GT(session.FittedFocus().confidence, 0.0);
}

// The cases cover perfect focus, errors of both signs and a turned mask.
INSTANTIATE_TEST_SUITE_P(Cases, FittedEstimateSessionTest,
                         ::testing::Values(FittedCase{0.0, 0.0}, FittedCase{0.0, 6.0},
                                           FittedCase{0.0, -12.0}, FittedCase{35.0, 3.0}),
                         FittedName);

}  // namespace
}  // namespace vexalo
