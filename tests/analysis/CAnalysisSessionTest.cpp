#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "SyntheticStar.h"
#include "TestImageWriters.h"
#include "analysis/CAnalysisSession.h"
#include "analysis/FocusEstimation.h"
#include "analysis/ResultText.h"

namespace vexalo {
namespace {

using testing::DrawSyntheticStar;
using testing::SpikeSpec;
using testing::SyntheticStarSpec;
using testing::TemporaryFolder;
using Outcome = AnalysisPassResult::Outcome;

// Records what a pass reports, as the progress panel would show it.
class RecordingObserver : public IAnalysisObserver {
public:
    // The "pass " prefix keeps this entry apart from those of the stages, which begin with their
    // own text. The count is part of the string, so a pass titled "Focus analysis..." with 5
    // stages is recorded as "pass Focus analysis... 5". Building a std::string also copies the
    // title, so the entry doesn't depend on how long the caller's pointer stays valid.
    void PassStarted(const char* title, int stageCount) override {
        events.push_back(std::string("pass ") + title + " " + std::to_string(stageCount));
    }
    // Records only the text and the step count, as in "Acquire image... 2"; the stage value itself
    // is dropped, so a test can't tell two stages with equal text and count apart.
    void StageStarted(AnalysisStage, const char* text, int stepCount) override {
        events.push_back(std::string(text) + " " + std::to_string(stepCount));
    }
    // Both step counters keep adding up over passes. Clearing `events` doesn't reset them, so an
    // exact count has to be checked before the next pass runs.
    void StageStepped() override { ++stageSteps; }
    void PassStepped() override { ++passSteps; }
    void ResultReady(const std::string& text) override { report = text; }

    // Matches the whole entry including its count: "Detect mask... 2" is found, "Detect mask..."
    // is not. The search covers everything since `events` was last cleared, so tests clear it
    // before the pass they ask about.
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
    // The centre comes in as column, then row, the reverse of the row-first order in which the
    // tests read it back. StandardStar(200, 180, 90, 80, 100) puts the star at column 90 and row
    // 80 on a sky of 100.
    SyntheticStarSpec plan;
    plan.width = width;
    plan.height = height;
    plan.centreColumn = column;
    plan.centreRow = row;
    plan.background = background;
    plan.starAmplitude = 20000.0;
    plan.starSigma = 2.0;
    // The order of the angles matters to callers that change a single spike: the cloud test moves
    // spikes[3], which is the one at 80 degrees.
    for (double angle : {0.0, 20.0, 160.0, 80.0, 100.0}) {
        plan.spikes.push_back(SpikeSpec{0.0, 0.0, angle, 600.0, 1.2});
    }
    return plan;
}

std::string WriteStarFile(const TemporaryFolder& folder, const std::string& name,
                          const SyntheticStarSpec& plan) {
    return testing::WriteSyntheticStar(folder / name, plan);
}

// With mask detection off, the annulus keeps the radius 20 and width 8 given here, so it covers 20
// to 28 pixels from the star. Tests that use this don't depend on what a first alignment would
// choose.
AnalysisSettings FixedGeometry() {
    AnalysisSettings settings;
    settings.autoDetectMask = false;
    settings.annulusRadius = 20;
    settings.annulusWidth = 8;
    return settings;
}

// The session's position has to be updated on each pass for this to work, because the star is
// somewhere else in every file. Five passes against a stack of three also make the oldest images
// drop out.
TEST(AnalysisSessionTest, StacksTheLastImagesAndFollowsADriftingStar) {
    TemporaryFolder folder;
    AnalysisSettings settings = FixedGeometry();
    settings.stackCount = 3;
    CAnalysisSession session(settings);
    for (int pass = 1; pass <= 5; ++pass) {
        // The star drifts 3 pixels down and 2 to the left per image; the sky brightens.
        const double row = 90.0 + 3.0 * pass;
        // Pass 1 has the star at row 93, column 108, and pass 5 at row 105, column 100. The sky
        // level of 100 * pass marks each image, so the mean of the stack shows which ones are in
        // it.
        const double column = 110.0 - 2.0 * pass;
        const auto file = WriteStarFile(folder, "img" + std::to_string(pass) + ".fits",
                                        StandardStar(200, 180, column, row, 100.0 * pass));
        const AnalysisPassResult result = session.RunAnalysisPass(file);
        // A fatal check, since each later pass builds on the position and stack left by this one.
        ASSERT_EQ(result.outcome, AnalysisPassResult::Outcome::Completed) << result.failure;
        // Over the five passes the expected size runs 1, 2, 3, 3, 3.
        EXPECT_EQ(session.StackSize(), std::min(pass, 3));
        EXPECT_NEAR(session.Star().rowFine, row, 0.2) << "pass " << pass;
        EXPECT_NEAR(session.Star().columnFine, column, 0.2) << "pass " << pass;
        // The selected position is the true centre rounded to a whole pixel. Adding 0.5 before the
        // cast rounds correctly here because the coordinates are positive.
        EXPECT_EQ(session.SelectedStarRow(), static_cast<int>(row + 0.5));
        EXPECT_EQ(session.SelectedStarColumn(), static_cast<int>(column + 0.5));
    }
    // The stacked image is the mean of passes 5, 4 and 3: its sky is (500 + 400 + 300) / 3.
    const CFITSFile& stacked = session.StackedImage();
    // The stack is centred on the middle of the frame, 180 / 2 = 90 and 200 / 2 = 100, not on the
    // star's place in the last file. The row shows the difference, as the last star stood at row
    // 105; its column was 100 already.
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
    // The new star is 35 rows and 40 columns away from the last one, at row 105 and column 100, so
    // the old position can't pass for the new one.
    EXPECT_NEAR(session.Star().rowFine, 70.0, 0.2);
    EXPECT_NEAR(session.Star().columnFine, 60.0, 0.2);
    EXPECT_EQ(session.StackedImage().width, 160);
}

TEST(AnalysisSessionTest, AFileThatIsNoImageChangesNothing) {
    TemporaryFolder folder;
    CAnalysisSession session(FixedGeometry());
    const auto good = WriteStarFile(folder, "good.fits", StandardStar(200, 200, 100, 100, 100));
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

TEST(AnalysisSessionTest, TheCurrentImagesStatisticsFollowEachPass) {
    // The star-selection view's contrast: the statistics of the image as loaded, made after a
    // pass and made again after the next pass brought another image.
    TemporaryFolder folder;
    CAnalysisSession session(FixedGeometry());
    EXPECT_EQ(session.PassCount(), 0u);
    // The two skies differ so that statistics kept from the first image would fail against the
    // second: a mean near 100 can't match one near 400.
    for (const double background : {100.0, 400.0}) {
        SCOPED_TRACE(background);
        const auto path = WriteStarFile(folder, "star" + std::to_string(background) + ".fits",
                                        StandardStar(128, 96, 60, 50, background));
        const std::uint64_t before = session.PassCount();
        session.RunAnalysisPass(path);
        EXPECT_EQ(session.PassCount(), before + 1);
        CFITSFile fresh;
        fresh.CopyFrom(session.CurrentImage());
        // The copy is marked as having no valid statistics before they are computed, so that the
        // reference values come from its pixels and not from anything that came along with the
        // copy.
        fresh.statisticsValid = 0;
        fresh.ComputeStatistics();
        const CFITSFile& current = session.CurrentImageWithStatistics();
        // Equality without a tolerance holds because both sides come from the same pixels. A
        // difference means that the session's statistics belong to another image or to another
        // state of it.
        EXPECT_EQ(current.mean, fresh.mean);
        EXPECT_EQ(current.standardDeviation, fresh.standardDeviation);
        EXPECT_EQ(current.maximum, fresh.maximum);
        EXPECT_EQ(current.minimum, fresh.minimum);
    }
}

TEST(AnalysisSessionTest, ReportsTheStagesInOrderAndDetectsOnlyWhenAsked) {
    TemporaryFolder folder;
    const auto file = WriteStarFile(folder, "a.fits", StandardStar(200, 200, 100, 100, 100));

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
        // Turning the mask by 30 degrees lowers every spike angle by 30, so 0, 20, 160, 80 and 100
        // become -30, -10, 130, 50 and 70. The test then expects +30 back as the mask rotation,
        // which fixes the sign convention.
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
    // The expected size is taken from FirstPassAnnulus for the radius of 16 checked just above. A
    // change to that sizing rule therefore doesn't break this test, while a session that stops
    // applying the rule does.
    const AnnulusSize annulus = FirstPassAnnulus(16);
    EXPECT_EQ(session.Settings().annulusRadius, annulus.radius);
    EXPECT_EQ(session.Settings().annulusWidth, annulus.width);
    EXPECT_NEAR(session.Settings().maskRotation, 30, 1);
    // Later passes do not align again.
    EXPECT_FALSE(session.RunAnalysisPass(file).aligned);
}

TEST(AnalysisSessionTest, StopsWhenTheProgramCloses) {
    TemporaryFolder folder;
    const auto file = WriteStarFile(folder, "a.fits", StandardStar(200, 200, 100, 100, 100));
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
    // Height comes before width here: 100 rows of 80 pixels. With a ratio of 1.2 the rows become
    // 100 * 1.2 = 120 and the width stays 80.
    image.AllocatePixels(100, 80);
    std::fill_n(image.Pixels(), 100 * 80, 1.0f);
    image.path = "frame.fits";
    // The image is built in memory and not loaded, so the flag is set by hand. The stretch changes
    // the pixel buffer's size and still has to keep both this flag and the path.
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
    // The limits are read back straight after construction, before any pass: 80 becomes 65, 5
    // becomes 16, 100 becomes 32, 40 becomes 15 and 3.0 becomes 1.5. Only the radius is tested at
    // its lower limit, the others at their upper one.
    EXPECT_EQ(session.Settings().maskRotation, 65);
    EXPECT_EQ(session.Settings().annulusRadius, 16);
    EXPECT_EQ(session.Settings().annulusWidth, 32);
    EXPECT_EQ(session.Settings().stackCount, 15);
    EXPECT_DOUBLE_EQ(session.Settings().pixelAspectRatio, 1.5);
}

// Frames without a star, as a camera delivers them when a cloud passes, the shutter stays shut,
// the sky saturates or the file holds next to nothing.
testing::FitsSpec FloatFrame(int width, int height, double value) {
    testing::FitsSpec fits;
    // In FITS, -32 means 32-bit floating point, which can hold fractions and NaN. Cases that need
    // integer data change bitpix after calling this.
    fits.bitpix = -32;
    fits.axes = {width, height};
    // Both factors are widened before they are multiplied, so the product is not computed in int.
    fits.values.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), value);
    return fits;
}

// A flat sky of 100 with Gaussian noise of 10, plus `slope` per column.
testing::FitsSpec NoiseFrame(int width, int height, double slope = 0.0) {
    testing::FitsSpec fits = FloatFrame(width, height, 0.0);
    // The fixed seed gives the same frame on every call with the same size, so a failing case can
    // be repeated.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(100.0, 10.0);
    for (std::size_t i = 0; i < fits.values.size(); ++i) {
        // The values run row by row, so i % width is the column. With a slope of 0.5 and a width
        // of 200, the sky rises by 99.5 from the first to the last column, about ten times the
        // noise.
        fits.values[i] =
            noise(random) + slope * static_cast<double>(i % static_cast<std::size_t>(width));
    }
    return fits;
}

struct NoStarCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture anything. Each frame is
    // built when its test runs, not when the table is set up.
    testing::FitsSpec (*make)();
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case by its name.
// Without it, the message would show the raw bytes of the struct, pointers included.
void PrintTo(const NoStarCase& c, std::ostream* out) {
    *out << c.name;
}

const NoStarCase kNoStarFrames[] = {
    {"AllZero",
     [] {
         testing::FitsSpec fits = FloatFrame(200, 150, 0.0);
         fits.bitpix = 16;
         return fits;
     }},
    {"Constant", [] { return FloatFrame(200, 150, 1234.5); }},
    {"Saturated",
     [] {
         testing::FitsSpec fits = FloatFrame(200, 150, 65535.0);
         fits.bitpix = 16;
         // Signed 16-bit data with an offset of 32768 covers 0 to 65535, so the full value of
         // 65535 is stored as 32767, the largest number the type holds.
         fits.bzero = 32768.0;
         return fits;
     }},
    {"OnePixel", [] { return FloatFrame(1, 1, 500.0); }},
    {"FiveByFive", [] { return FloatFrame(5, 5, 500.0); }},
    {"FiveByFiveNoise", [] { return NoiseFrame(5, 5); }},
    {"FlatNoise", [] { return NoiseFrame(200, 150); }},
    {"SkyGradient", [] { return NoiseFrame(200, 150, 0.5); }},
    // Hot pixels stuck at the top of the range, one of them where the search starts.
    {"NoiseWithHotPixels",
     [] {
         testing::FitsSpec fits = NoiseFrame(200, 150);
         // A step of 997 over 30000 pixels gives 31 hot pixels, at indices 0 to 29910. As 997 is
         // not a multiple of the width of 200, they don't line up in one column.
         for (std::size_t i = 0; i < fits.values.size(); i += 997) {
             fits.values[i] = 65535.0;
         }
         // Index 75 * 200 + 100 is row 75, column 100, the middle of a frame of 200 by 150. The
         // loop doesn't reach it, because 15100 is not a multiple of 997.
         fits.values[75 * 200 + 100] = 65535.0;
         return fits;
     }},
    {"AllNaN", [] { return FloatFrame(100, 100, std::numeric_limits<double>::quiet_NaN()); }},
};

// Joins the frame and the mask into one name, such as "AllZeroPlus". GoogleTest accepts only
// letters, digits and underscores here and needs each name to be unique, so new table entries must
// keep to that.
std::string NoStarName(const ::testing::TestParamInfo<std::tuple<NoStarCase, MaskType>>& param) {
    return std::string(std::get<0>(param.param).name) +
           (std::get<1>(param.param) == MaskType::Plus ? "Plus" : "Standard");
}

class NoStarTest : public ::testing::TestWithParam<std::tuple<NoStarCase, MaskType>> {};

TEST_P(NoStarTest, MeasuresNothingStacksNothingAndKeepsTheFirstPassAlignment) {
    const auto& [frame, mask] = GetParam();
    TemporaryFolder folder;
    const auto file = folder / "frame.fits";
    ASSERT_EQ(testing::WriteFits(file, frame.make()), "");
    AnalysisSettings settings;  // auto-align on
    settings.maskType = mask;
    CAnalysisSession session(settings);
    const AnalysisPassResult pass = session.RunAnalysisPass(file.string());
    // Analysed without a result, or (a frame without a defined pixel) not readable at all.
    EXPECT_TRUE(pass.outcome == Outcome::NotMeasured || pass.outcome == Outcome::NotLoaded);
    EXPECT_FALSE(pass.starFound);
    EXPECT_FALSE(pass.aligned);
    EXPECT_FALSE(session.AlignedOnce());
    EXPECT_EQ(session.StackSize(), 0);
    EXPECT_EQ(session.FocusError(), kNoFocusError);
    EXPECT_EQ(session.Advice(false), " No focus analysis ");
    EXPECT_EQ(session.Advice(true), " No focus analysis ");
    // Only a frame that was loaded and analysed is required to say so in the report; one that
    // failed to load has no such line to check.
    if (pass.outcome == Outcome::NotMeasured) {
        EXPECT_NE(session.Report().find("\r\n No focus analysis "), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, NoStarTest,
                         ::testing::Combine(::testing::ValuesIn(kNoStarFrames),
                                            ::testing::Values(MaskType::Standard, MaskType::Plus)),
                         NoStarName);

TEST(AnalysisSessionTest, ACloudForgetsTheLastErrorAndLeavesTheStackAlone) {
    TemporaryFolder folder;
    const auto first = WriteStarFile(folder, "a.fits", StandardStar(200, 180, 90, 80, 100));
    SyntheticStarSpec moved = StandardStar(200, 180, 96, 84, 100);
    moved.spikes[3].y = 2.0;  // the second pair of spikes no longer crosses at the star
    const auto second = WriteStarFile(folder, "b.fits", moved);
    const auto cloud = folder / "cloud.fits";
    ASSERT_EQ(testing::WriteFits(cloud, NoiseFrame(200, 180)), "");

    AnalysisSettings settings = FixedGeometry();
    settings.stackCount = 3;
    // Two sessions with equal settings get the same star images, and only one of them also gets
    // the cloud. Any difference at the end is therefore due to the cloud.
    CAnalysisSession clear(settings);
    CAnalysisSession clouded(settings);
    for (CAnalysisSession* session : {&clear, &clouded}) {
        ASSERT_EQ(session->RunAnalysisPass(first).outcome, Outcome::Completed);
    }
    EXPECT_TRUE(clouded.HasFocusError());

    const AnalysisPassResult pass = clouded.RunAnalysisPass(cloud.string());
    EXPECT_EQ(pass.outcome, Outcome::NotMeasured);
    EXPECT_FALSE(pass.starFound);
    // The error of the star before the cloud is not reported again as new.
    EXPECT_FALSE(clouded.HasFocusError());
    EXPECT_EQ(clouded.FocusError(), kNoFocusError);
    // The full text is compared, so nothing from the earlier measurement can remain in it. The
    // count stays at 1/3 because the stack still holds only the first star.
    EXPECT_EQ(clouded.Report(),
              " " + ShortenPath(cloud.string()) + "\r\n Stack count: 1/3\r\n No focus analysis ");
    // The cloud is not stacked, and the star is looked for where it was.
    EXPECT_EQ(clouded.StackSize(), 1);
    EXPECT_EQ(clouded.SelectedStarRow(), 80);
    EXPECT_EQ(clouded.SelectedStarColumn(), 90);

    // When the sky clears, the result is the one of a session that never saw the cloud.
    for (CAnalysisSession* session : {&clear, &clouded}) {
        ASSERT_EQ(session->RunAnalysisPass(second).outcome, Outcome::Completed);
        EXPECT_EQ(session->StackSize(), 2);
    }
    // Both stacks hold the same two images in the same order, so the errors must be identical, not
    // just close. The next check rules out that they agree merely because neither session measured
    // anything.
    EXPECT_EQ(clouded.FocusError(), clear.FocusError());
    EXPECT_NE(clouded.FocusError(), kNoFocusError);
    EXPECT_NEAR(clouded.Star().rowFine, 84.0, 0.2);
}

TEST(AnalysisSessionTest, AFirstFrameWithoutAStarLeavesTheAlignmentToTheFirstStar) {
    TemporaryFolder folder;
    const auto cloud = folder / "cloud.fits";
    ASSERT_EQ(testing::WriteFits(cloud, NoiseFrame(256, 256)), "");
    const auto star = WriteStarFile(folder, "star.fits", StandardStar(256, 256, 128, 128, 100));
    // Alignment happens once, on the first pass that finds a star. If the cloud used it up, the
    // star that follows would be analysed with a rotation and annulus that were never fitted to
    // it.
    CAnalysisSession session;  // auto-align on
    const AnalysisPassResult first = session.RunAnalysisPass(cloud.string());
    EXPECT_EQ(first.outcome, Outcome::NotMeasured);
    EXPECT_FALSE(first.aligned);
    EXPECT_FALSE(session.AlignedOnce());

    const AnalysisPassResult second = session.RunAnalysisPass(star);
    EXPECT_EQ(second.outcome, Outcome::Completed);
    EXPECT_TRUE(second.aligned);
    // The cloud must leave no trace in the sizing: the extent is again 16, as when a star comes
    // first, and the annulus follows from it.
    EXPECT_EQ(session.StarExtentRadius(), 16);
    const AnnulusSize annulus = FirstPassAnnulus(16);
    EXPECT_EQ(session.Settings().annulusRadius, annulus.radius);
    EXPECT_EQ(session.Settings().annulusWidth, annulus.width);
}

TEST(AnalysisSessionTest, AZoneWithTooFewPixelsMeasuresNothing) {
    TemporaryFolder folder;
    // A star in a frame so small that the annulus (radius 20..28) misses zone A's sectors
    // altogether: the star is found and stacked, but there is no line to fit in zone A.
    const auto file = WriteStarFile(folder, "small.fits", StandardStar(40, 40, 20, 20, 100));
    CAnalysisSession session(FixedGeometry());
    const AnalysisPassResult pass = session.RunAnalysisPass(file);
    EXPECT_EQ(pass.outcome, Outcome::NotMeasured);
    // This sets the case apart from a frame without a star: the outcome is the same, but here the
    // star counts as found and its image stays in the stack, while the error is still the value
    // for no result.
    EXPECT_TRUE(pass.starFound);
    EXPECT_EQ(session.StackSize(), 1);
    EXPECT_EQ(session.FocusError(), kNoFocusError);
    EXPECT_EQ(session.Advice(false), " No focus analysis ");
}

// Every real photograph of a star through the Plus mask is measured: with the error the focus
// estimation gives on the stacked image when nothing is asked of its zones where the fitted spike
// lines confirm it, else with the lines' reading (the defocused photograph, which the zone fit at
// the automatic annulus reads with the wrong sign). The 3-spike photographs lack the standard
// mask's 80/100-degree pair: they show no pattern of either mask and are not measured.
struct PhotoCase {
    const char* file;
    MaskType mask;
    double magnitude;  // of the reading, pixels; 0: not measured
};

class StarPhotoTest : public ::testing::TestWithParam<PhotoCase> {};

TEST_P(StarPhotoTest, IsMeasuredAsBefore) {
    AnalysisSettings settings;
    settings.maskType = GetParam().mask;
    CAnalysisSession session(settings);
    const AnalysisPassResult pass =
        session.RunAnalysisPass(testing::TestDataPath(GetParam().file).string());
    EXPECT_TRUE(pass.starFound);
    if (GetParam().magnitude == 0.0) {
        ASSERT_EQ(pass.outcome, Outcome::NotMeasured);
        EXPECT_FALSE(pass.refusal.empty());
        EXPECT_EQ(session.Advice(false), " No focus analysis ");
        return;
    }
    ASSERT_EQ(pass.outcome, Outcome::Completed) << pass.failure << pass.refusal;
    const AnalysisSettings& s = session.Settings();
    const CFITSFile& stacked = session.StackedImage();
    double unconditional = 0.0;
    if (s.maskType == MaskType::Plus) {
        unconditional = PlusFocusError(stacked, session.Zones(), s.maskRotation, s.annulusRadius,
                                       s.annulusWidth, session.StackCentreColumn(),
                                       session.StackCentreRow(), 0.0)
                            .error;
    } else {
        unconditional =
            StandardFocusError(stacked, session.Zones(), s.annulusRadius, s.annulusWidth,
                               session.StackCentreColumn(), session.StackCentreRow(), 0.0);
    }
    EXPECT_EQ(session.FocusError(),
              session.CheckedFromFit() ? session.FittedFocus().error : unconditional);
    EXPECT_NEAR(std::fabs(session.FocusError()), GetParam().magnitude, 0.3);
    EXPECT_GE(session.Confidence(), 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Photos, StarPhotoTest,
    ::testing::Values(PhotoCase{"fits/mask3_starfield.fits", MaskType::Standard, 0.0},
                      PhotoCase{"fits/mask3_crop.fits", MaskType::Standard, 0.0},
                      PhotoCase{"jpeg/mask3_photo.jpg", MaskType::Standard, 0.0},
                      PhotoCase{"jpeg/mask3_photo.jpg", MaskType::Plus, 0.0},
                      PhotoCase{"fits/mask3_crop.fits", MaskType::Plus, 0.0},
                      PhotoCase{"jpeg/mask9_misaligned.jpg", MaskType::Plus, 1.8},
                      PhotoCase{"jpeg/mask9_defocused.jpg", MaskType::Plus, 3.4}),
    [](const ::testing::TestParamInfo<PhotoCase>& param) {
        std::string name = param.param.file;
        name = name.substr(name.find('/') + 1);
        name = name.substr(0, name.find('.'));
        return name + (param.param.mask == MaskType::Plus ? "AsPlus" : "AsStandard");
    });

// Synthetic stars in noise, from one whose core stands only 16 noise sigmas high to one whose
// core is clipped at the full well, through either mask: every one is measured, near focus.
struct SyntheticCase {
    const char* name;
    // Amplitudes are heights in pixel values, to be read against the sky of 100 and the noise of
    // 10 set in the test: a spike of 60 stands 6 noise sigmas high.
    double starAmplitude;
    double starSigma;
    double spikeAmplitude;
    MaskType mask;
};

std::string SyntheticName(const ::testing::TestParamInfo<SyntheticCase>& param) {
    return param.param.name;
}

class SyntheticStarTest : public ::testing::TestWithParam<SyntheticCase> {};

TEST_P(SyntheticStarTest, IsMeasured) {
    const SyntheticCase& c = GetParam();
    SyntheticStarSpec plan;
    plan.width = 240;
    plan.height = 200;
    // A centre between pixels, so that the measurement can't rely on the star sitting exactly on
    // the pixel grid.
    plan.centreColumn = 117.3;
    plan.centreRow = 96.6;
    plan.background = 100.0;
    plan.noiseSigma = 10.0;
    plan.starAmplitude = c.starAmplitude;
    plan.starSigma = c.starSigma;
    // The Plus mask has nine spikes in three groups, around 0, -120 and -240 degrees, each with
    // neighbours 10 degrees to either side. Both branches name the vector type because a
    // conditional expression can't take bare braced lists.
    const std::vector<double> angles =
        c.mask == MaskType::Plus
            ? std::vector<double>{0, 10, -10, -120, -110, -130, -240, -230, -250}
            : std::vector<double>{0, 20, 160, 80, 100};
    for (double angle : angles) {
        plan.spikes.push_back(SpikeSpec{0.0, 0.0, angle, c.spikeAmplitude, 1.2});
    }
    CFITSFile image;
    DrawSyntheticStar(plan, image);
    testing::FitsSpec fits;
    fits.bitpix = 16;
    fits.bzero = 32768.0;
    fits.axes = {image.width, image.height};
    for (std::size_t i = 0; i < static_cast<std::size_t>(image.width) * image.height; ++i) {
        // Clamping to the range that the 16-bit file can hold is what saturates the bright cases:
        // a core of 1e7 becomes a plateau at 65535. Rounding then leaves whole numbers for the
        // integer format.
        fits.values.push_back(
            std::round(std::clamp(static_cast<double>(image.Pixels()[i]), 0.0, 65535.0)));
    }
    TemporaryFolder folder;
    const auto file = folder / "star.fits";
    ASSERT_EQ(testing::WriteFits(file, fits), "");

    AnalysisSettings settings = FixedGeometry();
    settings.maskType = c.mask;
    CAnalysisSession session(settings);
    const AnalysisPassResult pass = session.RunAnalysisPass(file.string());
    ASSERT_EQ(pass.outcome, Outcome::Completed);
    EXPECT_TRUE(pass.starFound);
    // The spikes cross at the star, so the true error is zero. The tolerance is wider than the 0.3
    // allowed for the stars without added noise.
    EXPECT_NEAR(session.FocusError(), 0.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Stars, SyntheticStarTest,
    ::testing::Values(SyntheticCase{"FaintStandard", 200.0, 1.5, 60.0, MaskType::Standard},
                      SyntheticCase{"FaintPlus", 200.0, 1.5, 60.0, MaskType::Plus},
                      SyntheticCase{"BrightStandard", 20000.0, 2.0, 600.0, MaskType::Standard},
                      SyntheticCase{"WideStandard", 3000.0, 6.0, 300.0, MaskType::Standard},
                      SyntheticCase{"SaturatedStandard", 1e7, 4.0, 3000.0, MaskType::Standard},
                      SyntheticCase{"SaturatedPlus", 1e7, 4.0, 3000.0, MaskType::Plus}),
    SyntheticName);

}  // namespace
}  // namespace vexalo
