#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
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

std::string WriteFloatFits(const std::filesystem::path& path, const CFITSFile& image) {
    testing::FitsSpec fits;
    fits.bitpix = -32;
    fits.axes = {image.width, image.height};
    fits.values.assign(image.Pixels(), image.Pixels() + static_cast<std::size_t>(image.width) *
                                                            static_cast<std::size_t>(image.height));
    EXPECT_EQ(testing::WriteFits(path, fits), "");
    return path.string();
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
    double focusError;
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
        ASSERT_EQ(session.RunAnalysisPass(path).outcome, AnalysisPassResult::Outcome::Completed)
            << name;
    }
    const LocatedStar& star = session.Star();
    EXPECT_EQ(star.rowFine, c.rowFine) << Hex(star.rowFine);
    EXPECT_EQ(star.columnFine, c.columnFine) << Hex(star.columnFine);
    EXPECT_EQ(star.flux, c.flux) << Hex(star.flux);
    EXPECT_EQ(star.background, c.background) << Hex(star.background);
    EXPECT_EQ(session.FocusError(), c.focusError) << Hex(session.FocusError());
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
                                   -0x1.184799fa264d9p-1},
                      RecordedCase{"M13Stack",
                                   {"fits/m13.fits", "fits/m13_gzip.fits", "fits/m13.fits"},
                                   Settings(MaskType::Standard, 3, 1.0, true),
                                   0x1.2276f7ed1ee99p+7,
                                   0x1.3f73602a9fedfp+7,
                                   0x1.bea3027c8p+18,
                                   0x1.6cp+7f,
                                   -0x1.1e319813e1ae8p+3},
                      RecordedCase{
                          "CropAspect",
                          {"fits/mask3_crop.fits", "fits/stars.fits", "fits/mask3_crop.fits"},
                          Settings(MaskType::Standard, 2, 1.2, true),
                          0x1.c540d83d5daa5p+7,
                          0x1.a7d98c159c2bcp+6,
                          0x1.e9dbb239p+18,
                          0x1.99fffep+7f,
                          0x1.7d6caaf82d65ep+3},
                      RecordedCase{"PlusPhotos",
                                   {"jpeg/mask9_misaligned.jpg", "jpeg/mask9_defocused.jpg"},
                                   Settings(MaskType::Plus, 2, 1.0, true),
                                   0x1.e745489591e2fp+7,
                                   0x1.e8350f61ca728p+7,
                                   0x1.9e8581e9aap+20,
                                   0x1.1p+4f,
                                   0x1.a9d496e3ea7fcp-3},
                      RecordedCase{"Raw",
                                   {"raw/colorchart.dng"},
                                   Settings(MaskType::Standard, 1, 1.0, true),
                                   0x1.8a5e15aa2e6b6p+8,
                                   0x1.004a8cc533cfdp+9,
                                   0x1.75ec309e88p+26,
                                   0x1.085p+12f,
                                   0x1.c25a81807add5p+5}),
    [](const ::testing::TestParamInfo<RecordedCase>& param) { return param.param.name; });

}  // namespace
}  // namespace vexalo
