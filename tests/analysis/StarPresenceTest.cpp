#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "SyntheticStar.h"
#include "analysis/StarPresence.h"

namespace vexalo {
namespace {

using testing::DrawSyntheticStar;
using testing::SyntheticStarSpec;

// A 300 x 200 frame of sky 100 with Gaussian noise of the given sigma, a gradient across it
// and, when starAmplitude > 0, a star at (80, 120).
CFITSFile Frame(double noise, double gradient, double starAmplitude) {
    SyntheticStarSpec plan;
    plan.width = 300;
    plan.height = 200;
    plan.noiseSigma = noise;
    plan.centreColumn = 120.0;
    plan.centreRow = 80.0;
    plan.starAmplitude = starAmplitude;
    plan.starSigma = 2.0;
    CFITSFile image;
    DrawSyntheticStar(plan, image);
    for (int r = 0; r < image.height; ++r) {
        for (int c = 0; c < image.width; ++c) {
            image.At(r, c) += static_cast<float>(gradient * (r + c));
        }
    }
    return image;
}

TEST(StarPresenceTest, NoiseSigmaIgnoresTheSkyLevelItsGradientAndTheStar) {
    for (double noise : {1.0, 10.0, 300.0}) {
        for (double gradient : {0.0, 2.0}) {
            const CFITSFile image = Frame(noise, gradient, 50000.0);
            EXPECT_NEAR(NoiseSigma(image), noise, 0.05 * noise)
                << "noise " << noise << " gradient " << gradient;
        }
    }
    // No noise, or no pair of defined neighbours: 0.
    EXPECT_EQ(NoiseSigma(Frame(0.0, 0.0, 0.0)), 0.0f);
    CFITSFile pixel;
    pixel.AllocatePixels(1, 1);
    pixel.At(0, 0) = 5.0f;
    EXPECT_EQ(NoiseSigma(pixel), 0.0f);
    CFITSFile undefined = Frame(10.0, 0.0, 0.0);
    std::fill_n(undefined.Pixels(), 300 * 200, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(NoiseSigma(undefined), 0.0f);
}

TEST(StarPresenceTest, CoarselyQuantisedNoiseStillHasANoiseLevel) {
    // Mostly zeros with a few ones: more than half the differences vanish.
    CFITSFile image;
    image.AllocatePixels(100, 100);
    std::mt19937 random(1);
    std::bernoulli_distribution one(0.1);
    for (int i = 0; i < 100 * 100; ++i) {
        image.Pixels()[i] = one(random) ? 1.0f : 0.0f;
    }
    const float sigma = NoiseSigma(image);
    EXPECT_GT(sigma, 0.1f);
    EXPECT_LT(sigma, 0.5f);
}

TEST(StarPresenceTest, AStarStandsOutAndAHotPixelDoesNot) {
    CFITSFile star = Frame(10.0, 0.0, 200.0);
    star.starRow = 80;
    star.starColumn = 120;
    EXPECT_TRUE(StarStandsOut(star, NoiseSigma(star)));
    // The same frame without the star but with a hot pixel where it was.
    CFITSFile hot = Frame(10.0, 0.0, 0.0);
    hot.At(80, 120) = 65535.0f;
    hot.starRow = 80;
    hot.starColumn = 120;
    EXPECT_FALSE(StarStandsOut(hot, NoiseSigma(hot)));
    // A sky that brightens by 0.2 per pixel towards the corner where the search ended.
    CFITSFile sloped = Frame(10.0, 0.2, 0.0);
    sloped.starRow = 180;
    sloped.starColumn = 280;
    EXPECT_FALSE(StarStandsOut(sloped, NoiseSigma(sloped)));
    // A star too close to the edges of a tiny image has no sky beside it.
    CFITSFile tiny;
    tiny.AllocatePixels(5, 5);
    std::fill_n(tiny.Pixels(), 25, 500.0f);
    tiny.At(2, 2) = 5000.0f;
    tiny.starRow = 2;
    tiny.starColumn = 2;
    EXPECT_FALSE(SkyNearStar(tiny, 2, 2).has_value());
    EXPECT_FALSE(StarStandsOut(tiny, NoiseSigma(tiny)));
}

TEST(StarPresenceTest, AFaintStarSpreadOutOfFocusStandsOutAsAWhole) {
    // A disc of radius 12 only 3 sigmas above the sky: no 3 x 3 core stands out, but the
    // medians of the larger boxes do.
    CFITSFile disc = Frame(10.0, 0.0, 0.0);
    for (int r = 0; r < disc.height; ++r) {
        for (int c = 0; c < disc.width; ++c) {
            if ((r - 100) * (r - 100) + (c - 150) * (c - 150) <= 144) {
                disc.At(r, c) += 30.0f;
            }
        }
    }
    const float sigma = NoiseSigma(disc);
    EXPECT_GT(StarSignificance(disc, 100, 150, sigma), 2.0 * kStarSignificance);
    // Nothing but noise beside it.
    EXPECT_LT(StarSignificance(disc, 100, 60, sigma), 0.5 * kStarSignificance);
    // A 2 x 2 cluster of hot pixels is no star either.
    CFITSFile hot = Frame(10.0, 0.0, 0.0);
    for (int r = 100; r <= 101; ++r) {
        for (int c = 150; c <= 151; ++c) {
            hot.At(r, c) = 65535.0f;
        }
    }
    EXPECT_LT(StarSignificance(hot, 100, 150, NoiseSigma(hot)), 0.5 * kStarSignificance);
    // Without noise anything above the sky stands out, and nothing does on a flat frame.
    CFITSFile clean = Frame(0.0, 0.0, 50.0);
    EXPECT_EQ(StarSignificance(clean, 80, 120, 0.0f), std::numeric_limits<double>::infinity());
    EXPECT_EQ(StarSignificance(Frame(0.0, 0.0, 0.0), 80, 120, 0.0f), 0.0);
}

}  // namespace
}  // namespace vexalo
