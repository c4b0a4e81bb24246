#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "SyntheticStar.h"
#include "TestImageWriters.h"
#include "analysis/CAnalysisSession.h"

// Pixels without a value (NaN, and the infinities) take no part in the analysis: the star
// search, the stack, the mask detection and the spike fits skip them. Frames without such
// pixels keep the results they always had, to the last bit.
namespace vexalo {
namespace {

using testing::DrawSyntheticStar;
using testing::SpikeSpec;
using testing::SyntheticStarSpec;
using testing::TemporaryFolder;
using testing::TestDataPath;
using testing::WriteFloatFits;

std::string Hex(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", v);
    return text;
}

// A noisy sky with a star and the five spikes of the standard mask at rotation 0.
SyntheticStarSpec NoisyStar(int width, int height, double column, double row, std::uint32_t seed) {
    SyntheticStarSpec plan;
    plan.width = width;
    plan.height = height;
    plan.centreColumn = column;
    plan.centreRow = row;
    plan.background = 300.0;
    plan.noiseSigma = 8.0;
    plan.seed = seed;
    plan.starAmplitude = 15000.0;
    plan.starSigma = 2.2;
    for (double angle : {0.0, 20.0, 160.0, 80.0, 100.0}) {
        plan.spikes.push_back(SpikeSpec{0.0, 0.0, angle, 500.0, 1.3});
    }
    plan.hotPixels = {{10, 12, 9000.0f}, {140, 30, 7000.0f}};
    return plan;
}

// --- Frames without undefined pixels keep their results ---------------------------------------

struct RecordedCase {
    const char* name;
    std::vector<std::string> files;  // "synthetic:N" = the N-th synthetic frame
    AnalysisSettings settings;
    // The last pass, as the code measured it before undefined pixels were handled.
    double rowFine;
    double columnFine;
    double flux;
    float background;
    double focusError;  // the zone fit's reading
    // No reading is given: the frames show no spike pattern of the mask (a sky field, a 3-spike
    // mask, a chart, two different photographs averaged), or a pattern stretched out of the
    // mask's angles.
    bool refused = false;
};

AnalysisSettings Settings(MaskType mask, int stack, double aspect, bool autoAlign) {
    AnalysisSettings s;
    s.maskType = mask;
    s.stackCount = stack;
    s.pixelAspectRatio = aspect;
    s.autoDetectMask = autoAlign;
    return s;
}

class RecordedResults : public ::testing::TestWithParam<RecordedCase> {};

TEST_P(RecordedResults, FiniteFramesGiveTheSameBits) {
    const RecordedCase& c = GetParam();
    TemporaryFolder folder;
    CAnalysisSession session(c.settings);
    for (const std::string& name : c.files) {
        std::string path;
        if (name.rfind("synthetic:", 0) == 0) {
            const int k = std::stoi(name.substr(10));
            CFITSFile frame;
            DrawSyntheticStar(NoisyStar(220, 170, 101.3 + 2.1 * k, 88.6 - 1.7 * k,
                                        static_cast<std::uint32_t>(7 + k)),
                              frame);
            path = WriteFloatFits(folder / (name.substr(10) + ".fits"), frame);
        } else {
            path = TestDataPath(name).string();
        }
        // Every frame is read and analysed; the last one is measured. A frame on the way may
        // measure nothing: stars.fits, a plain star without spikes, has no spike pixel in the
        // annulus sized on mask3_crop.
        const auto outcome = session.RunAnalysisPass(path).outcome;
        if (&name == &c.files.back()) {
            ASSERT_EQ(outcome, c.refused ? AnalysisPassResult::Outcome::NotMeasured
                                         : AnalysisPassResult::Outcome::Completed)
                << name;
        } else {
            ASSERT_TRUE(outcome == AnalysisPassResult::Outcome::Completed ||
                        outcome == AnalysisPassResult::Outcome::NotMeasured)
                << name;
        }
    }
    if (c.refused) {
        // What the zone fit reads on such frames is no reading: nothing of it need stay.
        EXPECT_FALSE(session.Refusal().empty());
        return;
    }
    const LocatedStar& star = session.Star();
    EXPECT_EQ(star.rowFine, c.rowFine) << Hex(star.rowFine);
    EXPECT_EQ(star.columnFine, c.columnFine) << Hex(star.columnFine);
    EXPECT_EQ(star.flux, c.flux) << Hex(star.flux);
    EXPECT_EQ(star.background, c.background) << Hex(star.background);
    // The zone fit's own reading keeps its bits; the advice gives it only where the spike
    // lines confirm it.
    EXPECT_EQ(session.ZoneFocusError(), c.focusError) << Hex(session.ZoneFocusError());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, RecordedResults,
    ::testing::Values(RecordedCase{"SyntheticStack",
                                   {"synthetic:0", "synthetic:1", "synthetic:2", "synthetic:3"},
                                   Settings(MaskType::Standard, 3, 1.0, true),
                                   0x1.4e05a76ed5fep+6,
                                   0x1.ae78840272fc8p+6,
                                   0x1.d58bfc6b4p+19,
                                   0x1.33008cp+8f,
                                   0x1.1a71e2f2b557p-8},
                      RecordedCase{"SyntheticAspect",
                                   {"synthetic:0", "synthetic:1"},
                                   Settings(MaskType::Standard, 2, 1.2, false),
                                   0x1.a11e81068a929p+6,
                                   0x1.9d9c67b01cb98p+6,
                                   0x1.0dfe6deap+20,
                                   0x1.33343ap+8f,
                                   0x1.c96764b69e0cp-9},
                      RecordedCase{"StarField",
                                   {"fits/mask3_starfield.fits"},
                                   Settings(MaskType::Plus, 1, 1.0, true),
                                   0x1.7487b3cc15badp+9,
                                   0x1.1fc897e260194p+9,
                                   0x1.0f590c7be8p+17,
                                   0x1p+3f,
                                   -0x1.184799fa264d9p-1,
                                   true},
                      RecordedCase{"M13Stack",
                                   {"fits/m13.fits", "fits/m13_gzip.fits", "fits/m13.fits"},
                                   Settings(MaskType::Standard, 3, 1.0, true),
                                   0x1.2276f7ed1ee99p+7,
                                   0x1.3f73602a9fedfp+7,
                                   0x1.bea3027c8p+18,
                                   0x1.6cp+7f,
                                   -0x1.1e319813e1ae8p+3,
                                   true},
                      RecordedCase{
                          "CropAspect",
                          {"fits/mask3_crop.fits", "fits/stars.fits", "fits/mask3_crop.fits"},
                          Settings(MaskType::Standard, 2, 1.2, true),
                          0x1.c540d83d5daa5p+7,
                          0x1.a7d98c159c2bcp+6,
                          0x1.e9dbb239p+18,
                          0x1.99fffep+7f,
                          0x1.7d6caaf82d65ep+3,
                          true},
                      RecordedCase{"PlusPhotos",
                                   {"jpeg/mask9_misaligned.jpg", "jpeg/mask9_defocused.jpg"},
                                   Settings(MaskType::Plus, 2, 1.0, true),
                                   0x1.e745489591e2fp+7,
                                   0x1.e8350f61ca728p+7,
                                   0x1.9e8581e9aap+20,
                                   0x1.1p+4f,
                                   0x1.a9d496e3ea7fcp-3,
                                   true},
                      RecordedCase{"Raw",
                                   {"raw/colorchart.dng"},
                                   Settings(MaskType::Standard, 1, 1.0, true),
                                   0x1.8a5e15aa2e6b6p+8,
                                   0x1.004a8cc533cfdp+9,
                                   0x1.75ec309e88p+26,
                                   0x1.085p+12f,
                                   0x1.c25a81807add5p+5,
                                   true}),
    [](const ::testing::TestParamInfo<RecordedCase>& param) { return param.param.name; });

// --- Frames with undefined pixels -------------------------------------------------------------

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

constexpr int kWidth = 220;
constexpr int kHeight = 170;
constexpr double kStarColumn = 101.3;
constexpr double kStarRow = 88.6;

// The star with the crossing of spikes D and E two pixels off that of B and C: a focus error
// of about 2 pixels, far from "near-perfect".
void DrawDefocusedStar(CFITSFile& frame, std::uint32_t seed = 7) {
    SyntheticStarSpec plan = NoisyStar(kWidth, kHeight, kStarColumn, kStarRow, seed);
    plan.spikes[3].y = 2.0;
    plan.spikes[4].y = 2.0;
    DrawSyntheticStar(plan, frame);
}

using Damage = void (*)(CFITSFile&);

void NoDamage(CFITSFile&) {}

// Far from the star and its spikes' annulus.
void BlockInACorner(CFITSFile& f) {
    for (int r = 2; r < 30; ++r) {
        for (int c = 180; c < 215; ++c) {
            f.At(r, c) = kNaN;
        }
    }
}

void RowFarAway(CFITSFile& f) {
    for (int c = 0; c < kWidth; ++c) {
        f.At(160, c) = kNaN;
    }
}

void InfinitiesFarAway(CFITSFile& f) {
    f.At(5, 5) = kInf;
    f.At(150, 200) = -kInf;
    f.At(165, 10) = kInf;
}

// On the star's core.
void BlockOnTheStar(CFITSFile& f) {
    for (int r = 88; r < 90; ++r) {
        for (int c = 100; c < 103; ++c) {
            f.At(r, c) = kNaN;
        }
    }
}

// Through the spikes, a few rows below the star.
void RowThroughTheSpikes(CFITSFile& f) {
    for (int c = 0; c < kWidth; ++c) {
        f.At(100, c) = kNaN;
    }
}

// One pixel in 50 everywhere, the star included.
template <bool kInfinite>
void Scattered(CFITSFile& f) {
    std::mt19937 random(99);
    std::uniform_int_distribution<int> pick(0, 49);
    for (int r = 0; r < kHeight; ++r) {
        for (int c = 0; c < kWidth; ++c) {
            if (pick(random) == 0) {
                f.At(r, c) = kInfinite ? ((r + c) % 2 == 0 ? kInf : -kInf) : kNaN;
            }
        }
    }
}

struct PassResult {
    AnalysisPassResult::Outcome outcome;
    double rowFine;
    double columnFine;
    double flux;
    double focusError;
    int rotation;
    int stackSize;
};

// One session over the frames (auto-align on: the first pass also detects the mask).
std::vector<PassResult> RunFrames(const std::vector<CFITSFile>& frames, int stackCount) {
    TemporaryFolder folder;
    AnalysisSettings settings;
    settings.stackCount = stackCount;
    CAnalysisSession session(settings);
    std::vector<PassResult> results;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const auto path = WriteFloatFits(folder / (std::to_string(k) + ".fits"), frames[k]);
        const AnalysisPassResult pass = session.RunAnalysisPass(path);
        results.push_back({pass.outcome, session.Star().rowFine, session.Star().columnFine,
                           session.Star().flux, session.FocusError(),
                           session.Settings().maskRotation, session.StackSize()});
    }
    return results;
}

struct DamageCase {
    const char* name;
    Damage damage;
    bool awayFromTheStar;  // then the results are those of the undamaged frame, exactly
};

class UndefinedPixelFrames : public ::testing::TestWithParam<DamageCase> {};

TEST_P(UndefinedPixelFrames, MeasureLikeTheFrameWithoutThem) {
    CFITSFile clean;
    DrawDefocusedStar(clean);
    CFITSFile damaged(clean);
    GetParam().damage(damaged);
    const PassResult want = RunFrames({clean}, 1)[0];
    const PassResult got = RunFrames({damaged}, 1)[0];
    ASSERT_EQ(got.outcome, AnalysisPassResult::Outcome::Completed);
    EXPECT_NEAR(want.focusError, 2.0, 0.5);
    if (GetParam().awayFromTheStar) {
        EXPECT_EQ(got.rowFine, want.rowFine);
        EXPECT_EQ(got.columnFine, want.columnFine);
        EXPECT_EQ(got.flux, want.flux);
        EXPECT_EQ(got.rotation, want.rotation);
        EXPECT_EQ(got.focusError, want.focusError);
    } else {
        // Missing pixels of the star or the spikes move the centroid and the fitted lines a
        // little: the measurement stays that of the same star.
        EXPECT_NEAR(got.rowFine, want.rowFine, 0.2);
        EXPECT_NEAR(got.columnFine, want.columnFine, 0.2);
        EXPECT_EQ(got.rotation, want.rotation);
        EXPECT_NEAR(got.focusError, want.focusError, 0.3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damages, UndefinedPixelFrames,
    ::testing::Values(DamageCase{"None", NoDamage, true},
                      DamageCase{"BlockInACorner", BlockInACorner, true},
                      DamageCase{"RowFarAway", RowFarAway, true},
                      DamageCase{"InfinitiesFarAway", InfinitiesFarAway, true},
                      DamageCase{"BlockOnTheStar", BlockOnTheStar, false},
                      DamageCase{"RowThroughTheSpikes", RowThroughTheSpikes, false},
                      DamageCase{"ScatteredNaN", Scattered<false>, false},
                      DamageCase{"ScatteredInfinities", Scattered<true>, false}),
    [](const ::testing::TestParamInfo<DamageCase>& param) { return param.param.name; });

// An infinite pixel is as undefined as a NaN one: the same places give the same bits.
TEST(UndefinedPixelFramesEquivalence, InfinitiesMeasureExactlyLikeNaN) {
    CFITSFile nan;
    DrawDefocusedStar(nan);
    CFITSFile inf(nan);
    Scattered<false>(nan);
    Scattered<true>(inf);
    const PassResult a = RunFrames({nan}, 1)[0];
    const PassResult b = RunFrames({inf}, 1)[0];
    EXPECT_EQ(a.rowFine, b.rowFine);
    EXPECT_EQ(a.columnFine, b.columnFine);
    EXPECT_EQ(a.flux, b.flux);
    EXPECT_EQ(a.focusError, b.focusError);
}

// A blank frame (no pixel with a value) is unreadable and leaves the stack alone; a frame that
// is mostly blank adds what it has. Neither makes the good frames after it read differently
// from good frames, let alone "near-perfect".
TEST(UndefinedPixelStack, BlankAndMostlyBlankFramesDoNotSpoilTheGoodOnes) {
    std::vector<CFITSFile> good(4);
    for (std::size_t k = 0; k < good.size(); ++k) {
        DrawDefocusedStar(good[k], static_cast<std::uint32_t>(20 + k));
    }
    CFITSFile blank(good[0]);
    std::fill_n(blank.Pixels(), kWidth * kHeight, kNaN);
    CFITSFile mostlyBlank(good[1]);
    // Only a band of rows around the star keeps its values: 80 % of the frame is NaN.
    for (int r = 0; r < kHeight; ++r) {
        if (r < 72 || r >= 106) {
            std::fill_n(&mostlyBlank.At(r, 0), kWidth, kNaN);
        }
    }

    const std::vector<PassResult> reference = RunFrames({good[0], good[2], good[3]}, 3);
    const std::vector<PassResult> withBlank = RunFrames({good[0], blank, good[2], good[3]}, 3);
    EXPECT_EQ(withBlank[1].outcome, AnalysisPassResult::Outcome::NotLoaded);
    EXPECT_EQ(withBlank[1].stackSize, 1);
    for (int k = 0; k < 3; ++k) {
        const PassResult& want = reference[k];
        const PassResult& got = withBlank[k == 0 ? 0 : k + 1];
        EXPECT_EQ(got.outcome, AnalysisPassResult::Outcome::Completed);
        EXPECT_EQ(got.stackSize, want.stackSize);
        EXPECT_EQ(got.focusError, want.focusError) << "pass " << k;
        EXPECT_NEAR(got.focusError, 2.0, 0.5);
    }

    const std::vector<PassResult> withMostlyBlank =
        RunFrames({good[0], mostlyBlank, good[2], good[3]}, 3);
    for (std::size_t k = 0; k < withMostlyBlank.size(); ++k) {
        const PassResult& got = withMostlyBlank[k];
        SCOPED_TRACE("pass " + std::to_string(k));
        EXPECT_EQ(got.outcome, AnalysisPassResult::Outcome::Completed);
        EXPECT_EQ(got.stackSize, static_cast<int>(k) + 1 > 3 ? 3 : static_cast<int>(k) + 1);
        EXPECT_NEAR(got.rowFine, kStarRow, 0.2);
        EXPECT_NEAR(got.columnFine, kStarColumn, 0.2);
        EXPECT_NEAR(got.focusError, 2.0, 0.5);
    }
}

}  // namespace
}  // namespace vexalo
