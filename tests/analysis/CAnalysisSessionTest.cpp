#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SyntheticStar.h"
#include "TestImageWriters.h"
#include "analysis/CAnalysisSession.h"
#include "analysis/ResultText.h"

namespace vexalo {
namespace {

using testing::DrawSyntheticStar;
using testing::SpikeSpec;
using testing::SyntheticStarSpec;
using testing::TemporaryFolder;

// Records what a pass reports, as the progress panel would show it.
class RecordingObserver : public IAnalysisObserver {
public:
    void PassStarted(const char* title, int stageCount) override {
        events.push_back(std::string("pass ") + title + " " + std::to_string(stageCount));
    }
    void StageStarted(AnalysisStage, const char* text, int stepCount) override {
        events.push_back(std::string(text) + " " + std::to_string(stepCount));
    }
    void StageStepped() override { ++stageSteps; }
    void PassStepped() override { ++passSteps; }
    void ResultReady(const std::string& text) override { report = text; }

    bool Saw(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    std::vector<std::string> events;
    int stageSteps = 0;
    int passSteps = 0;
    std::string report;
};

// A star with the five spikes of the standard mask at rotation 0, crossing at the centre.
SyntheticStarSpec StandardStar(int width, int height, double column, double row,
                               double background) {
    SyntheticStarSpec plan;
    plan.width = width;
    plan.height = height;
    plan.centreColumn = column;
    plan.centreRow = row;
    plan.background = background;
    plan.starAmplitude = 20000.0;
    plan.starSigma = 2.0;
    for (double angle : {0.0, 20.0, 160.0, 80.0, 100.0}) {
        plan.spikes.push_back(SpikeSpec{0.0, 0.0, angle, 600.0, 1.2});
    }
    return plan;
}

std::string WriteStarFile(const TemporaryFolder& folder, const std::string& name,
                          const SyntheticStarSpec& plan) {
    CFITSFile image;
    DrawSyntheticStar(plan, image);
    testing::FitsSpec fits;
    fits.bitpix = -32;
    fits.axes = {image.width, image.height};
    fits.values.assign(image.Pixels(), image.Pixels() + static_cast<std::size_t>(image.width) *
                                                            static_cast<std::size_t>(image.height));
    const auto path = folder / name;
    EXPECT_EQ(testing::WriteFits(path, fits), "");
    return path.string();
}

AnalysisSettings FixedGeometry() {
    AnalysisSettings settings;
    settings.autoDetectMask = false;
    settings.annulusRadius = 20;
    settings.annulusWidth = 8;
    return settings;
}

TEST(AnalysisSessionTest, StacksTheLastImagesAndFollowsADriftingStar) {
    TemporaryFolder folder;
    AnalysisSettings settings = FixedGeometry();
    settings.stackCount = 3;
    CAnalysisSession session(settings);
    for (int pass = 1; pass <= 5; ++pass) {
        // The star drifts 3 pixels down and 2 to the left per image; the sky brightens.
        const double row = 90.0 + 3.0 * pass;
        const double column = 110.0 - 2.0 * pass;
        const auto file = WriteStarFile(folder, "img" + std::to_string(pass) + ".fits",
                                        StandardStar(200, 180, column, row, 100.0 * pass));
        const AnalysisPassResult result = session.RunAnalysisPass(file);
        ASSERT_EQ(result.outcome, AnalysisPassResult::Outcome::Completed) << result.failure;
        EXPECT_EQ(session.StackSize(), std::min(pass, 3));
        EXPECT_NEAR(session.Star().rowFine, row, 0.2) << "pass " << pass;
        EXPECT_NEAR(session.Star().columnFine, column, 0.2) << "pass " << pass;
        EXPECT_EQ(session.SelectedStarRow(), static_cast<int>(row + 0.5));
        EXPECT_EQ(session.SelectedStarColumn(), static_cast<int>(column + 0.5));
    }
    // The stacked image is the mean of passes 5, 4 and 3: its sky is (500 + 400 + 300) / 3.
    const CFITSFile& stacked = session.StackedImage();
    EXPECT_EQ(session.StackCentreRow(), 90);
    EXPECT_EQ(session.StackCentreColumn(), 100);
    // (Away from the spikes and from the borders that the shifts filled with sky.)
    EXPECT_NEAR(stacked.At(30, 170), 400.0f, 1.0f);
    EXPECT_NEAR(stacked.At(150, 30), 400.0f, 1.0f);
    // Centred spikes crossing at the star: the error is near zero.
    EXPECT_NEAR(session.FocusError(), 0.0, 0.3);
    EXPECT_EQ(session.Advice(false), " Focus near-perfect ");

    // An image of another size empties the stack and searches for the star afresh.
    const auto other =
        WriteStarFile(folder, "other.fits", StandardStar(160, 150, 60.0, 70.0, 100.0));
    ASSERT_EQ(session.RunAnalysisPass(other).outcome, AnalysisPassResult::Outcome::Completed);
    EXPECT_EQ(session.StackSize(), 1);
    EXPECT_NEAR(session.Star().rowFine, 70.0, 0.2);
    EXPECT_NEAR(session.Star().columnFine, 60.0, 0.2);
    EXPECT_EQ(session.StackedImage().width, 160);
}

TEST(AnalysisSessionTest, AFileThatIsNoImageChangesNothing) {
    TemporaryFolder folder;
    CAnalysisSession session(FixedGeometry());
    const auto good = WriteStarFile(folder, "good.fits", StandardStar(128, 128, 64, 64, 100));
    ASSERT_EQ(session.RunAnalysisPass(good).outcome, AnalysisPassResult::Outcome::Completed);
    const double error = session.FocusError();
    const std::string report = session.Report();

    testing::WriteBytes(folder / "bad.fits", {'n', 'o', 't', ' ', 'f', 'i', 't', 's'});
    const AnalysisPassResult bad = session.RunAnalysisPass((folder / "bad.fits").string());
    EXPECT_EQ(bad.outcome, AnalysisPassResult::Outcome::NotLoaded);
    EXPECT_FALSE(bad.failure.empty());
    EXPECT_EQ(session.StackSize(), 1);
    EXPECT_EQ(session.FocusError(), error);
    EXPECT_EQ(session.Report(), report);

    const AnalysisPassResult missing = session.RunAnalysisPass((folder / "none.fits").string());
    EXPECT_EQ(missing.outcome, AnalysisPassResult::Outcome::NotLoaded);
}

TEST(AnalysisSessionTest, ReportsTheStagesInOrderAndDetectsOnlyWhenAsked) {
    TemporaryFolder folder;
    const auto file = WriteStarFile(folder, "a.fits", StandardStar(128, 128, 64, 64, 100));

    RecordingObserver observer;
    CAnalysisSession session(FixedGeometry());
    session.SetObserver(&observer);
    ASSERT_EQ(session.RunAnalysisPass(file).outcome, AnalysisPassResult::Outcome::Completed);
    EXPECT_EQ(observer.events,
              (std::vector<std::string>{"pass Focus analysis... 5", "Acquire image... 2",
                                        "Center star... 2", "Prepare image... 1",
                                        "Estimate error... 2"}));
    EXPECT_EQ(observer.passSteps, 4);
    EXPECT_EQ(observer.report, session.Report());

    // The Align button: the next pass detects, the one after does not.
    observer.events.clear();
    session.RequestAlign();
    EXPECT_TRUE(session.RunAnalysisPass(file).aligned);
    EXPECT_TRUE(observer.Saw("Detect mask... 2"));
    EXPECT_FALSE(session.AlignPending());
    observer.events.clear();
    EXPECT_FALSE(session.RunAnalysisPass(file).aligned);
    EXPECT_FALSE(observer.Saw("Detect mask... 2"));

    // A running focuser sequence stacks at least three images.
    observer.events.clear();
    session.SetFocusSequence(FocusSequenceMode::Calibrating, 2);
    ASSERT_EQ(session.RunAnalysisPass(file).outcome, AnalysisPassResult::Outcome::Completed);
    EXPECT_TRUE(observer.Saw("Prepare image... 3"));
    EXPECT_NE(session.Report().find("\r\n Calibration pass: 3/6\r\n"), std::string::npos);
}

TEST(AnalysisSessionTest, FirstPassWithAutoAlignSizesTheAnnulusAndFindsTheRotation) {
    TemporaryFolder folder;
    // Spikes of the standard mask at rotation 30: zone A's spike runs at -30 degrees.
    SyntheticStarSpec plan = StandardStar(256, 256, 128, 128, 100);
    plan.spikes.clear();
    for (double angle : {0.0, 20.0, 160.0, 80.0, 100.0}) {
        plan.spikes.push_back(SpikeSpec{0.0, 0.0, angle - 30.0, 600.0, 1.2});
    }
    const auto file = WriteStarFile(folder, "a.fits", plan);
    AnalysisSettings settings;  // auto-align on
    CAnalysisSession session(settings);
    const AnalysisPassResult result = session.RunAnalysisPass(file);
    ASSERT_EQ(result.outcome, AnalysisPassResult::Outcome::Completed);
    EXPECT_TRUE(result.aligned);
    EXPECT_TRUE(session.AlignedOnce());
    // A small star stops the radius growth at once.
    EXPECT_EQ(session.StarExtentRadius(), 16);
    const AnnulusSize annulus = FirstPassAnnulus(16);
    EXPECT_EQ(session.Settings().annulusRadius, annulus.radius);
    EXPECT_EQ(session.Settings().annulusWidth, annulus.width);
    EXPECT_NEAR(session.Settings().maskRotation, 30, 1);
    // Later passes do not align again.
    EXPECT_FALSE(session.RunAnalysisPass(file).aligned);
}

TEST(AnalysisSessionTest, StopsWhenTheProgramCloses) {
    TemporaryFolder folder;
    const auto file = WriteStarFile(folder, "a.fits", StandardStar(128, 128, 64, 64, 100));
    CAnalysisSession session(FixedGeometry());
    session.SetExitCheck([] { return true; });
    EXPECT_EQ(session.RunAnalysisPass(file).outcome, AnalysisPassResult::Outcome::Stopped);
    EXPECT_EQ(session.StackSize(), 0);
    EXPECT_EQ(session.FocusError(), kNoFocusError);
}

TEST(AnalysisSessionTest, PixelAspectStretchesTheRows) {
    AnalysisSettings settings;
    settings.pixelAspectRatio = 1.2;
    CAnalysisSession session(settings);
    CFITSFile image;
    image.AllocatePixels(100, 80);
    std::fill_n(image.Pixels(), 100 * 80, 1.0f);
    image.path = "frame.fits";
    image.flags = CFITSFile::kFlagPixelsLoaded;
    session.ApplyPixelAspect(image);
    EXPECT_EQ(image.height, 120);
    EXPECT_EQ(image.width, 80);
    EXPECT_EQ(image.path, "frame.fits");
    EXPECT_TRUE(image.PixelsLoaded());
}

TEST(AnalysisSessionTest, SettingsAreClampedIntoTheirRanges) {
    AnalysisSettings settings;
    settings.maskType = MaskType::Plus;
    settings.maskRotation = 80;
    settings.annulusRadius = 5;
    settings.annulusWidth = 100;
    settings.stackCount = 40;
    settings.pixelAspectRatio = 3.0;
    const CAnalysisSession session(settings);
    EXPECT_EQ(session.Settings().maskRotation, 65);
    EXPECT_EQ(session.Settings().annulusRadius, 16);
    EXPECT_EQ(session.Settings().annulusWidth, 32);
    EXPECT_EQ(session.Settings().stackCount, 15);
    EXPECT_DOUBLE_EQ(session.Settings().pixelAspectRatio, 1.5);
}

}  // namespace
}  // namespace vexalo
