#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "SyntheticStar.h"
#include "TestImageWriters.h"
#include "analysis/CAnalysisSession.h"

// Sessions whose frames are resampled for a pixel aspect ratio other than 1: every stage that
// keeps buffers from frame to frame (the stack and its recycled entries, the stacked image, the
// shift and statistics buffers) must work on the resampled size.
namespace vexalo {
namespace {

using testing::DrawSyntheticStar;
using testing::SpikeSpec;
using testing::SyntheticStarSpec;
using testing::TemporaryFolder;
using testing::WriteFloatFits;

// A star with the five spikes of the standard mask at rotation 0 once its rows are stretched by
// `aspect`: the camera's pixels are not square, and the analysis sees the mask's pattern only
// after the pixel aspect ratio is applied.
SyntheticStarSpec SpikedStar(int width, int height, double column, double row,
                             double aspect = 1.0) {
    SyntheticStarSpec plan;
    plan.width = width;
    plan.height = height;
    plan.centreColumn = column;
    plan.centreRow = row;
    plan.background = 200.0;
    plan.noiseSigma = 3.0;
    plan.starAmplitude = 20000.0;
    plan.starSigma = 2.0;
    for (double angle : {0.0, 20.0, 160.0, 80.0, 100.0}) {
        const double t = angle * std::numbers::pi / 180.0;
        const double inFile =
            std::atan2(std::sin(t) / aspect, std::cos(t)) * 180.0 / std::numbers::pi;
        plan.spikes.push_back(SpikeSpec{0.0, 0.0, inFile, 600.0, 1.2});
    }
    return plan;
}

std::string WriteStar(const TemporaryFolder& folder, const std::string& name,
                      const SyntheticStarSpec& plan) {
    return testing::WriteSyntheticStar(folder / name, plan);
}

AnalysisSettings AspectSettings(double aspect, int stackCount) {
    AnalysisSettings settings;
    settings.autoDetectMask = false;
    settings.annulusRadius = 16;
    settings.annulusWidth = 8;
    settings.stackCount = stackCount;
    settings.pixelAspectRatio = aspect;
    return settings;
}

// The row a file row lands on after ResampleFrom to `rows` rows: sampling row i reads file row
// i / (rows / height).
double ResampledRow(double fileRow, int height, int rows) {
    return fileRow * static_cast<double>(static_cast<float>(rows) / static_cast<float>(height));
}

struct FrameSize {
    int width;
    int height;
};

struct AspectTableCase {
    FrameSize size;
    // The ratio whose session also runs 15 deep; -1: every ratio does.
    double deepAspect;
};

// Every aspect ratio and the stack depths 1, 3 and 15 through whole passes at one frame size:
// the stack fills to its depth, recycles its oldest entries, the star is tracked where it is and
// the error is a number. Depth + 1 passes per session, the star drifting between three places.
// The large frames run 15 deep at one ratio each, which keeps the sanitizer build's time down.
class AspectTable : public ::testing::TestWithParam<AspectTableCase> {};

TEST_P(AspectTable, ResampledFramesStackTrackAndMeasure) {
    const FrameSize size = GetParam().size;
    const std::vector<double> aspects = {0.0 /* clamped to 0.66 */, 0.99, 1.01, 1.2, 1.5};
    TemporaryFolder folder;
    // Three frames per ratio, the star a few pixels apart in each.
    std::vector<std::pair<double, double>> stars;  // file row, column
    for (int k = 0; k < 3; ++k) {
        stars.emplace_back(size.height / 2 + 3.0 - 2.0 * k + 0.3,
                           size.width / 2 - 4.0 + 3.0 * k + 0.6);
    }
    auto framesFor = [&](double aspect) {
        std::vector<std::string> files;
        const double stretch = std::clamp(aspect, 0.66, 1.5);
        for (int k = 0; k < 3; ++k) {
            files.push_back(WriteStar(
                folder, std::to_string(k) + ".fits",
                SpikedStar(size.width, size.height, stars[k].second, stars[k].first, stretch)));
        }
        return files;
    };
    for (double aspect : aspects) {
        const std::vector<std::string> files = framesFor(aspect);
        std::vector<int> depths = {1, 3};
        if (GetParam().deepAspect < 0.0 || GetParam().deepAspect == aspect) {
            depths.push_back(15);
        }
        for (int depth : depths) {
            CAnalysisSession session(AspectSettings(aspect, depth));
            const double a = session.Settings().pixelAspectRatio;
            const int rows = static_cast<int>(a * size.height);
            for (int pass = 1; pass <= depth + 1; ++pass) {
                SCOPED_TRACE("aspect " + std::to_string(aspect) + ", depth " +
                             std::to_string(depth) + ", pass " + std::to_string(pass));
                const int k = pass % 3;
                const AnalysisPassResult result = session.RunAnalysisPass(files[k]);
                // A frame cut within about a hundred pixels of the star cannot show the rings
                // where the spikes are resolved: it is analysed and stacked but not measured.
                const bool small = std::min(rows, size.width) < 200;
                if (small && result.outcome == AnalysisPassResult::Outcome::NotMeasured) {
                    EXPECT_TRUE(result.refusal == kRefusalFrameTooSmall ||
                                result.refusal == kRefusalNoSpikes)
                        << result.refusal;
                } else {
                    ASSERT_EQ(result.outcome, AnalysisPassResult::Outcome::Completed)
                        << result.failure << result.refusal;
                }
                const CFITSFile& working = session.WorkingImage();
                EXPECT_EQ(working.width, size.width);
                EXPECT_EQ(working.height, rows);
                EXPECT_EQ(working.MatrixRows(), rows);
                EXPECT_EQ(working.MatrixColumns(), size.width);
                EXPECT_EQ(session.CurrentImage().height, size.height);
                EXPECT_EQ(session.StackSize(), std::min(pass, depth));
                const CFITSFile& stacked = session.StackedImage();
                EXPECT_EQ(stacked.height, rows);
                EXPECT_EQ(stacked.width, size.width);
                EXPECT_EQ(stacked.MatrixRows(), rows);
                EXPECT_EQ(session.StackCentreRow(), rows / 2);
                EXPECT_EQ(session.StackCentreColumn(), size.width / 2);
                EXPECT_NEAR(session.Star().rowFine, ResampledRow(stars[k].first, size.height, rows),
                            0.35);
                EXPECT_NEAR(session.Star().columnFine, stars[k].second, 0.35);
                // Straight spikes stay straight and still cross at the star when the rows are
                // stretched: the error stays near zero.
                if (result.outcome == AnalysisPassResult::Outcome::Completed) {
                    EXPECT_NEAR(session.FocusError(), 0.0, 1.0);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, AspectTable,
                         ::testing::Values(AspectTableCase{{100, 100}, -1.0},
                                           AspectTableCase{{200, 150}, -1.0},
                                           AspectTableCase{{640, 480}, 0.0},
                                           AspectTableCase{{800, 600}, 1.5},
                                           AspectTableCase{{480, 640}, 1.01}),
                         [](const ::testing::TestParamInfo<AspectTableCase>& param) {
                             return std::to_string(param.param.size.width) + "x" +
                                    std::to_string(param.param.size.height);
                         });

// Sizes and aspect changing in the middle of a session: each change empties the stack and the
// search starts afresh; the stack then fills again at the new size.
TEST(AnalysisSessionAspectTest, SizeAndAspectChangesMidStackStartAFreshStack) {
    TemporaryFolder folder;
    // Each frame as the camera of each ratio takes it.
    std::map<std::pair<std::string, double>, std::string> frames;
    auto frame = [&](const std::string& name, int width, int height, double column, double row) {
        for (double aspect : {0.66, 1.0, 1.1, 1.2, 1.5}) {
            frames[{name, aspect}] = WriteStar(folder, name + std::to_string(aspect) + ".fits",
                                               SpikedStar(width, height, column, row, aspect));
        }
        return name;
    };
    const std::string small = frame("small", 200, 150, 97.4, 78.2);
    const std::string large = frame("large", 640, 480, 330.6, 236.3);
    const std::string tall = frame("tall", 480, 640, 241.2, 318.7);

    struct Step {
        std::string file;
        double aspect;
        int rows;
        int stackSize;
    };
    const std::vector<Step> steps = {
        {small, 1.1, 165, 1}, {small, 1.1, 165, 2}, {large, 1.1, 528, 1},  {large, 1.1, 528, 2},
        {large, 1.1, 528, 3}, {large, 1.1, 528, 3}, {large, 0.66, 316, 1}, {large, 0.66, 316, 2},
        {small, 0.66, 99, 1}, {tall, 1.5, 960, 1},  {tall, 1.5, 960, 2},   {tall, 1.0, 640, 1},
        {tall, 1.0, 640, 2},  {tall, 1.2, 768, 1},  {small, 1.2, 180, 1},  {small, 1.2, 180, 2},
        {small, 1.2, 180, 3}, {small, 1.2, 180, 3},
    };
    CAnalysisSession session(AspectSettings(1.1, 3));
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        AnalysisSettings settings = session.Settings();
        settings.pixelAspectRatio = step.aspect;
        session.SetSettings(settings);
        const AnalysisPassResult result =
            session.RunAnalysisPass(frames.at({step.file, step.aspect}));
        // The small frame may be too small to measure, the others are measured.
        if (step.file == small && result.outcome == AnalysisPassResult::Outcome::NotMeasured) {
            EXPECT_EQ(result.refusal, kRefusalFrameTooSmall);
        } else {
            ASSERT_EQ(result.outcome, AnalysisPassResult::Outcome::Completed) << result.refusal;
        }
        EXPECT_EQ(session.WorkingImage().height, step.rows);
        EXPECT_EQ(session.StackedImage().height, step.rows);
        EXPECT_EQ(session.StackedImage().MatrixRows(), step.rows);
        EXPECT_EQ(session.StackSize(), step.stackSize);
        if (result.outcome == AnalysisPassResult::Outcome::Completed) {
            EXPECT_NEAR(session.FocusError(), 0.0, 1.0);
        }
    }
}

// A frame resampled on loading gives exactly the pass of the same frame stored already
// resampled: the resampled image is analysed like any other.
TEST(AnalysisSessionAspectTest, ResamplingOnLoadEqualsAFrameStoredResampled) {
    TemporaryFolder folder;
    for (double aspect : {0.66, 1.2, 1.5}) {
        SCOPED_TRACE("aspect " + std::to_string(aspect));
        CFITSFile frame;
        DrawSyntheticStar(SpikedStar(400, 300, 203.3, 151.8, aspect), frame);
        const auto original = WriteFloatFits(folder / "original.fits", frame);
        CFITSFile resampled;
        resampled.ResampleFrom(frame, frame.width, static_cast<int>(aspect * frame.height));
        const auto stored = WriteFloatFits(folder / "resampled.fits", resampled);

        for (int stack : {1, 3}) {
            CAnalysisSession onLoad(AspectSettings(aspect, stack));
            CAnalysisSession byHand(AspectSettings(1.0, stack));
            for (int pass = 0; pass < 4; ++pass) {
                ASSERT_EQ(onLoad.RunAnalysisPass(original).outcome,
                          AnalysisPassResult::Outcome::Completed);
                ASSERT_EQ(byHand.RunAnalysisPass(stored).outcome,
                          AnalysisPassResult::Outcome::Completed);
                EXPECT_EQ(onLoad.Star().rowFine, byHand.Star().rowFine);
                EXPECT_EQ(onLoad.Star().columnFine, byHand.Star().columnFine);
                EXPECT_EQ(onLoad.Star().flux, byHand.Star().flux);
                EXPECT_EQ(onLoad.FocusError(), byHand.FocusError());
                EXPECT_EQ(onLoad.StackSize(), byHand.StackSize());
            }
        }
    }
}

}  // namespace
}  // namespace vexalo
