#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analysis/StarMeasurement.h"
#include "image/CFITSFile.h"

namespace vexalo {
namespace {

constexpr float kSky = 100.0f;
constexpr double kPi = 3.141592653589793;

// A computed image of rows x columns pixels, all equal to `level`.
CFITSFile MakeFlatImage(int rows, int columns, float level) {
    CFITSFile image;
    image.AllocatePixels(rows, columns);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            image.At(r, c) = level;
        }
    }
    image.flags |= CFITSFile::kFlagPixelsLoaded;
    return image;
}

// Adds peak * exp(-d^2 / (2 sigma^2)) around (row, column); beyond 10 sigma the term is
// negligible and left out.
void AddGaussianStar(CFITSFile& image, double row, double column, double peak, double sigma) {
    const int reach = static_cast<int>(std::ceil(10.0 * sigma));
    const int r0 = static_cast<int>(row);
    const int c0 = static_cast<int>(column);
    for (int r = std::max(0, r0 - reach); r <= std::min(image.height - 1, r0 + reach); ++r) {
        for (int c = std::max(0, c0 - reach); c <= std::min(image.width - 1, c0 + reach); ++c) {
            const double dr = r - row;
            const double dc = c - column;
            const double add = peak * std::exp(-(dr * dr + dc * dc) / (2.0 * sigma * sigma));
            image.At(r, c) = static_cast<float>(image.At(r, c) + add);
        }
    }
}

// Adds `amount` to every pixel whose offset from (row, column) has
// inner^2 <= dx^2 + dy^2 < outer^2: a uniform disc for inner = 0, else an annulus.
void AddDisc(CFITSFile& image, int row, int column, int inner, int outer, float amount) {
    for (int r = 0; r < image.height; ++r) {
        for (int c = 0; c < image.width; ++c) {
            const int d2 = (r - row) * (r - row) + (c - column) * (c - column);
            if (d2 >= inner * inner && d2 < outer * outer) {
                image.At(r, c) += amount;
            }
        }
    }
}

// Adds noise drawn uniformly from [-amplitude, amplitude], seeded.
void AddUniformNoise(CFITSFile& image, float amplitude, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> noise(-amplitude, amplitude);
    for (int r = 0; r < image.height; ++r) {
        for (int c = 0; c < image.width; ++c) {
            image.At(r, c) += noise(generator);
        }
    }
}

// A compact star whose excess is a whole number on every pixel: a 5 x 5 block of `excess`
// above the sky. Every flux sum over it is exact, so equal stars tie exactly.
void AddBlockStar(CFITSFile& image, int row, int column, float excess) {
    for (int r = row - 2; r <= row + 2; ++r) {
        for (int c = column - 2; c <= column + 2; ++c) {
            image.At(r, c) += excess;
        }
    }
}

// Intensity centroid of the pixels above `sky` within `radius` of (row, column), computed
// directly from the pixel grid.
struct Centroid {
    double row = 0.0;
    double column = 0.0;
    double flux = 0.0;
};
Centroid PixelCentroid(const CFITSFile& image, float sky, int row, int column, int radius) {
    Centroid c;
    double sr = 0.0;
    double sc = 0.0;
    for (int r = 0; r < image.height; ++r) {
        for (int k = 0; k < image.width; ++k) {
            const int d2 = (r - row) * (r - row) + (k - column) * (k - column);
            const double excess = static_cast<double>(image.At(r, k)) - sky;
            if (d2 < radius * radius && excess > 0.0) {
                sr += r * excess;
                sc += k * excess;
                c.flux += excess;
            }
        }
    }
    c.row = sr / c.flux;
    c.column = sc / c.flux;
    return c;
}

// Number of integer offsets strictly closer than `radius` to the origin.
int PointsWithin(int radius) {
    int n = 0;
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            n += dx * dx + dy * dy < radius * radius ? 1 : 0;
        }
    }
    return n;
}

// The radius the half-flux measurement gives a set of n pixels: that of a disc of n pixels,
// less half a pixel.
double RingRadius(int n) {
    return std::sqrt(n / kPi) - 0.5;
}

// --- CentroidStep, RefineStar, MeasureStarFlux ---------------------------------------------

TEST(StarMeasurementCentroidStep, WeighsOnlySamplesAboveTheRingMedian) {
    // Excess 1 and 3 on one row, and a dark pixel below them that must not pull the centroid.
    CFITSFile image = MakeFlatImage(60, 60, kSky);
    image.At(20, 20) = kSky + 1.0f;
    image.At(20, 22) = kSky + 3.0f;
    image.At(25, 21) = kSky - 50.0f;
    // From a whole pixel the samples are the pixels; from half a pixel off they are bilinear
    // blends, whose weighted sums keep the same first moment.
    for (const double startColumn : {20.0, 20.5}) {
        SCOPED_TRACE(startColumn);
        const CentroidResult c = CentroidStep(image, 16, 20.0, startColumn);
        EXPECT_DOUBLE_EQ(c.row, 20.0);
        EXPECT_DOUBLE_EQ(c.column, 21.5);
        EXPECT_DOUBLE_EQ(c.flux, 4.0);
        EXPECT_EQ(c.background, kSky);
    }
}

TEST(StarMeasurementCentroidStep, FlatImageHasNoFluxAndKeepsThePosition) {
    CFITSFile image = MakeFlatImage(50, 50, kSky);
    const CentroidResult c = CentroidStep(image, 16, 30.25, 12.75);
    EXPECT_EQ(c.row, 30.25);
    EXPECT_EQ(c.column, 12.75);
    EXPECT_EQ(c.flux, 0.0);
    EXPECT_EQ(c.background, kSky);
    EXPECT_EQ(image.statisticsValid, 1);
}

TEST(StarMeasurementCentroidStep, BackgroundRingIsCentredOnThePositionPlusHalfTruncated) {
    // Pixel value = row number, so the ring's median tells which row the ring was centred on.
    CFITSFile image = MakeFlatImage(60, 60, 0.0f);
    for (int r = 0; r < 60; ++r) {
        for (int c = 0; c < 60; ++c) {
            image.At(r, c) = static_cast<float>(r);
        }
    }
    struct Case {
        double row;
        int centreRow;
    };
    // trunc(v + 0.5): -0.6 goes to row 0 (not -1), 2.5 to row 3 (not 2), 7.49 to row 7.
    for (const Case& k : {Case{-0.6, 0}, Case{2.5, 3}, Case{7.49, 7}}) {
        SCOPED_TRACE(k.row);
        const CentroidResult c = CentroidStep(image, 16, k.row, 30.0);
        EXPECT_EQ(c.background, image.RingPercentile(k.centreRow, 30, 16, 18, 0.5));
    }
    EXPECT_NE(image.RingPercentile(0, 30, 16, 18, 0.5), image.RingPercentile(-1, 30, 16, 18, 0.5));
    EXPECT_NE(image.RingPercentile(3, 30, 16, 18, 0.5), image.RingPercentile(2, 30, 16, 18, 0.5));
}

TEST(StarMeasurementRefineStar, ZeroFluxKeepsTheStartAndOutsideStartsClampOnlyTheWholePixel) {
    // A flat image gives no flux anywhere: the start is kept as the fine position. A start
    // outside the image stays outside in the fine position; the whole pixel is clamped.
    struct Case {
        int row, column;
        int wantRow, wantColumn;
    };
    const Case cases[] = {{30, 40, 30, 40}, {50, 150, 50, 99}, {-20, 50, 0, 50}, {130, -7, 99, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.row) + "," + std::to_string(k.column));
        CFITSFile image = MakeFlatImage(100, 100, kSky);
        RefineStar(image, 16, k.row, k.column);
        EXPECT_EQ(image.starRow, k.wantRow);
        EXPECT_EQ(image.starColumn, k.wantColumn);
        EXPECT_EQ(image.starRowFine, k.row);
        EXPECT_EQ(image.starColumnFine, k.column);
        EXPECT_EQ(image.starFlux, 0.0);
    }
}

TEST(StarMeasurementRefineStar, ConvergesOnTheIntensityCentroid) {
    CFITSFile image = MakeFlatImage(100, 100, kSky);
    AddGaussianStar(image, 40.3, 69.6, 1000.0, 2.0);
    // From 14 pixels away the first disc holds only the star's edge; it takes a few steps.
    RefineStar(image, 16, 28, 78);
    const Centroid want = PixelCentroid(image, kSky, 40, 70, 16);
    EXPECT_NEAR(image.starRowFine, want.row, 1e-3);
    EXPECT_NEAR(image.starColumnFine, want.column, 1e-3);
    EXPECT_NEAR(image.starFlux, want.flux, 1e-4 * want.flux);
    EXPECT_EQ(image.background, kSky);
    EXPECT_EQ(image.starRow, 40);
    EXPECT_EQ(image.starColumn, 70);
}

TEST(StarMeasurementMeasureStarFlux, MeasuresAtTheStoredPositionWithoutMovingIt) {
    // The block holds 25 x 200 of excess; bilinear samples at any offset keep that sum.
    struct Case {
        double row, column;
    };
    for (const Case& k : {Case{40.0, 50.0}, Case{40.25, 49.5}}) {
        SCOPED_TRACE(std::to_string(k.row) + "," + std::to_string(k.column));
        CFITSFile image = MakeFlatImage(100, 100, kSky);
        AddBlockStar(image, 40, 50, 200.0f);
        image.starRow = 40;
        image.starColumn = 50;
        image.starRowFine = k.row;
        image.starColumnFine = k.column;
        MeasureStarFlux(image, 16);
        EXPECT_EQ(image.starFlux, 5000.0);
        EXPECT_EQ(image.background, kSky);
        EXPECT_EQ(image.starRowFine, k.row);
        EXPECT_EQ(image.starColumnFine, k.column);
        EXPECT_EQ(image.starRow, 40);
        EXPECT_EQ(image.starColumn, 50);
    }
}

// --- InterpolateThreePoint -------------------------------------------------------------------

TEST(StarMeasurementInterpolateThreePoint, EachBranchGivesTheHandComputedValue) {
    struct Case {
        const char* what;
        double t, f0, f1, f2, r0, r1, r2;
        double want;
    };
    const Case cases[] = {
        // (F1 - F0) / (F2 - F0) = 0.1: badly spaced. The target is closest to point 1 and
        // farthest from points 0 and 2 equally: line through points 1 and 2.
        {"badly spaced, points 1-2", 5, 0, 1, 10, 0, 1, 2, 1.0 + 4.0 / 9.0},
        // Point 2 is the farthest: line through points 0 and 1.
        {"badly spaced, points 0-1", 3, 0, 1, 10, 0, 1, 2, 3.0},
        // Point 1 is the farthest and point 2 not the farthest: line through points 0 and 2.
        {"badly spaced, points 0-2", 6, 0, -1, 10, 0, 1, 2, 1.2},
        // Points 0 and 1 at the same F span no line; the line from point 1 to point 2 is used.
        {"badly spaced, flat first pair", 3, 2, 2, 10, 1, 2, 3, 2.125},
        // Unequal spacing: the parabola R = -F^2/120 + 17F/60 through (0,0), (4,1), (10,2).
        {"Neville", 6, 0, 4, 10, 0, 1, 2, 1.4},
        // Equal spacing: the parabola R = 0.02F^2 + 0.1F through (0,0), (5,1), (10,3).
        {"equal spacing", 7, 0, 5, 10, 0, 1, 3, 1.68},
    };
    for (const Case& k : cases) {
        EXPECT_NEAR(InterpolateThreePoint(k.t, k.f0, k.f1, k.f2, k.r0, k.r1, k.r2), k.want, 1e-12)
            << k.what;
    }
}

// --- HalfFluxDiameter ------------------------------------------------------------------------

// An image with a uniform disc or annulus of excess 100 around (50, 50), with the star's fine
// position, flux and background set as a refinement would leave them.
CFITSFile DiscStar(int inner, int outer) {
    CFITSFile image = MakeFlatImage(100, 100, kSky);
    AddDisc(image, 50, 50, inner, outer, 100.0f);
    image.starRowFine = 50.0;
    image.starColumnFine = 50.0;
    image.starFlux = 100.0 * (PointsWithin(outer) - PointsWithin(inner));
    image.background = kSky;
    return image;
}

TEST(StarMeasurementHalfFluxDiameter, UniformDiscMatchesItsHalfFluxDiameter) {
    // Half the flux of a uniform disc of n pixels lies within the disc of n / 2 pixels, whose
    // diameter the measurement gives one pixel short (a ring counts half a pixel less than its
    // equal-area radius). Radius 10 ends in ring 7, by three-point interpolation.
    const CFITSFile image = DiscStar(0, 10);
    const double want = 2.0 * (std::sqrt(PointsWithin(10) / 2.0 / kPi) - 0.5);
    EXPECT_NEAR(HalfFluxDiameter(image, 16, 0.5), want, 0.05);
}

TEST(StarMeasurementHalfFluxDiameter, EarlyRingsInterpolateLinearly) {
    // A disc of radius 3 holds 25 pixels of excess 100; half is 1250. Rings 0-1 hold 9 pixels
    // (900), rings 0-2 all 25 (2500): the target is met in ring 2, between the radii of 9 and 25
    // pixels, on a straight line.
    const CFITSFile image = DiscStar(0, 3);
    ASSERT_EQ(PointsWithin(2), 9);
    ASSERT_EQ(PointsWithin(3), 25);
    const double r1 = RingRadius(9);
    const double r2 = RingRadius(25);
    const double want = 2.0 * (r1 + (r2 - r1) * (1250.0 - 900.0) / (2500.0 - 900.0));
    EXPECT_NEAR(HalfFluxDiameter(image, 16, 0.5), want, 1e-9);
}

TEST(StarMeasurementHalfFluxDiameter, RefinedGaussianStar) {
    // A Gaussian's half-flux diameter is 2 sigma sqrt(2 ln 2); the rings are measured half a
    // pixel short of their equal-area radius.
    CFITSFile image = MakeFlatImage(100, 100, kSky);
    const double sigma = 3.0;
    AddGaussianStar(image, 50.0, 50.0, 1000.0, sigma);
    RefineStar(image, 16, 50, 50);
    const double want = 2.0 * sigma * std::sqrt(2.0 * std::log(2.0)) - 1.0;
    EXPECT_NEAR(HalfFluxDiameter(image, 16, 0.5), want, 0.25);
}

TEST(StarMeasurementHalfFluxDiameter, ZeroWhenNotReachedOrReachedInTheFirstRing) {
    struct Case {
        const char* what;
        int inner, outer, maxRadius;
    };
    const Case cases[] = {
        {"flux not reached within the rings", 0, 10, 5},
        {"all the flux in the centre pixel", 0, 1, 16},
        {"no rings at all", 0, 10, 0},
    };
    for (const Case& k : cases) {
        const CFITSFile image = DiscStar(k.inner, k.outer);
        EXPECT_EQ(HalfFluxDiameter(image, k.maxRadius, 0.5), 0.0) << k.what;
    }
}

TEST(StarMeasurementHalfFluxDiameter, RingStarWithEmptyInnerRingsStaysFinite) {
    // All the flux lies in ring 6; rings 4 and 5 add nothing, so the last two enclosed fluxes
    // are equal. With 30 % of the flux the point farthest from the target is ring 6 itself;
    // the line between the two flat points would divide by zero, the one from ring 5 to ring
    // 6 is used.
    const CFITSFile image = DiscStar(6, 7);
    const double r5 = RingRadius(PointsWithin(6));
    const double r6 = RingRadius(PointsWithin(7));
    const double d = HalfFluxDiameter(image, 16, 0.3);
    EXPECT_NEAR(d, 2.0 * (r5 + 0.3 * (r6 - r5)), 1e-9);
}

// --- ReduceToHalf -----------------------------------------------------------------------------

// Equal values, or both NaN.
bool SameSample(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) ||
           std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

TEST(StarMeasurementReduceToHalf, SamePixelsAsTheGeneralResampler) {
    // Random values with blanks, infinities and negative zeros sprinkled in: a non-finite
    // neighbour of a sampled pixel makes the bilinear blend NaN, and the reduction must agree.
    // Odd sizes are not an exact half and take the general path.
    struct Case {
        int rows, columns;
    };
    for (const Case& k : {Case{260, 300}, Case{260, 301}, Case{131, 130}, Case{2, 2}, Case{1, 4}}) {
        SCOPED_TRACE(std::to_string(k.rows) + "x" + std::to_string(k.columns));
        CFITSFile image = MakeFlatImage(k.rows, k.columns, 0.0f);
        std::mt19937 generator(12345u);
        std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
        std::uniform_int_distribution<int> special(0, 49);
        const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(), -0.0f, OUTSIDE_IMAGE};
        for (int r = 0; r < k.rows; ++r) {
            for (int c = 0; c < k.columns; ++c) {
                const int s = special(generator);
                image.At(r, c) = s < 5 ? specials[s] : value(generator);
            }
        }
        CFITSFile want;
        want.ResampleFrom(image, k.columns / 2, k.rows / 2);
        CFITSFile got;
        ReduceToHalf(image, got);
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        EXPECT_EQ(got.flags, want.flags);
        int mismatches = 0;
        for (int r = 0; r < want.height; ++r) {
            for (int c = 0; c < want.width; ++c) {
                mismatches += SameSample(got.At(r, c), want.At(r, c)) ? 0 : 1;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// --- FindStar --------------------------------------------------------------------------------

TEST(StarMeasurementFindStar, SingleStarFromTheCentreHint) {
    CFITSFile image = MakeFlatImage(100, 100, kSky);
    AddGaussianStar(image, 40.3, 69.6, 1000.0, 2.0);
    int row = -1;
    int column = -1;
    FindStar(image, kSearchCentroidRadius, row, column, {});
    const Centroid want = PixelCentroid(image, kSky, 40, 70, 16);
    EXPECT_NEAR(image.starRowFine, want.row, 1e-3);
    EXPECT_NEAR(image.starColumnFine, want.column, 1e-3);
    EXPECT_NEAR(want.row, 40.3, 1e-3);
    EXPECT_NEAR(want.column, 69.6, 1e-3);
    EXPECT_EQ(row, 40);
    EXPECT_EQ(column, 70);
    EXPECT_EQ(image.starRow, 40);
    EXPECT_EQ(image.starColumn, 70);
}

TEST(StarMeasurementFindStar, OfEqualStarsTheOneMetFirstByTheSpiralWins) {
    // Each ring around the hint is walked: bottom row right to left, right column upwards, top
    // row left to right, left column downwards. Equal stars tie exactly, and a tie keeps the
    // first.
    struct Case {
        const char* what;
        int hintRow, hintColumn;
        int row1, column1, row2, column2;
        int wantRow, wantColumn;
    };
    const Case cases[] = {
        {"right column before left column", 50, 50, 50, 30, 50, 70, 50, 70},
        {"bottom row before top row", 50, 50, 30, 50, 70, 50, 70, 50},
        {"top row before left column", 50, 50, 50, 30, 30, 50, 30, 50},
        {"bottom row runs right to left", 40, 50, 80, 30, 80, 70, 80, 70},
        {"right column runs upwards", 50, 40, 30, 80, 70, 80, 70, 80},
        {"top row runs left to right", 60, 50, 20, 70, 20, 30, 20, 30},
        {"left column runs downwards", 50, 60, 70, 20, 30, 20, 30, 20},
        {"the nearer ring first", 50, 40, 50, 70, 50, 15, 50, 15},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CFITSFile image = MakeFlatImage(100, 100, kSky);
        AddBlockStar(image, k.row1, k.column1, 200.0f);
        AddBlockStar(image, k.row2, k.column2, 200.0f);
        int row = k.hintRow;
        int column = k.hintColumn;
        FindStar(image, kSearchCentroidRadius, row, column, {});
        EXPECT_EQ(row, k.wantRow);
        EXPECT_EQ(column, k.wantColumn);
        EXPECT_EQ(image.starFlux, 5000.0);
    }
}

TEST(StarMeasurementFindStar, BrighterStarFartherAwayWins) {
    CFITSFile image = MakeFlatImage(100, 100, kSky);
    AddBlockStar(image, 50, 60, 100.0f);
    AddBlockStar(image, 20, 20, 300.0f);
    int row = -1;
    int column = -1;
    FindStar(image, kSearchCentroidRadius, row, column, {});
    EXPECT_EQ(row, 20);
    EXPECT_EQ(column, 20);
}

TEST(StarMeasurementFindStar, BlankPixelAtAStarCentreDoesNotEndTheSearch) {
    // The nearer, fainter star has a blank (NaN) centre pixel, on which its centroid lands.
    // The search must still go on to the brighter star.
    CFITSFile image = MakeFlatImage(100, 100, kSky);
    AddBlockStar(image, 50, 60, 50.0f);
    image.At(50, 60) = std::numeric_limits<float>::quiet_NaN();
    AddBlockStar(image, 50, 10, 400.0f);
    int row = -1;
    int column = -1;
    FindStar(image, kSearchCentroidRadius, row, column, {});
    EXPECT_EQ(row, 50);
    EXPECT_EQ(column, 10);
}

TEST(StarMeasurementFindStar, LargeImageIsSearchedAtReducedSizeAndRefinedAtFullSize) {
    // 1000 x 800 is halved three times to 125 x 100; the star must come out at full-size
    // precision with the full-size flux.
    CFITSFile image = MakeFlatImage(800, 1000, kSky);
    AddUniformNoise(image, 2.0f, 20240611u);
    const double sigma = 4.0;
    const double peak = 2000.0;
    AddGaussianStar(image, 612.4, 233.7, peak, sigma);
    int row = -1;
    int column = -1;
    FindStar(image, kSearchCentroidRadius, row, column, {});
    EXPECT_EQ(image.width, 1000);
    EXPECT_EQ(image.height, 800);
    EXPECT_EQ(row, 612);
    EXPECT_EQ(column, 234);
    EXPECT_EQ(image.starRow, 612);
    EXPECT_EQ(image.starColumn, 234);
    EXPECT_NEAR(image.starRowFine, 612.4, 0.05);
    EXPECT_NEAR(image.starColumnFine, 233.7, 0.05);
    const double totalFlux = 2.0 * kPi * sigma * sigma * peak;
    EXPECT_NEAR(image.starFlux, totalFlux, 0.02 * totalFlux);
    EXPECT_NEAR(image.background, kSky, 0.5);
}

TEST(StarMeasurementFindStar, StarAtTheImageEdge) {
    // A star centred on the last column, half of it outside: found, with its whole-pixel
    // position inside the image and equal to its rounded fine position.
    CFITSFile image = MakeFlatImage(100, 100, kSky);
    AddGaussianStar(image, 30.0, 99.0, 1000.0, 1.5);
    int row = -1;
    int column = -1;
    FindStar(image, kSearchCentroidRadius, row, column, {});
    EXPECT_EQ(row, 30);
    EXPECT_GE(image.starColumnFine, 97.0);
    EXPECT_LT(image.starColumnFine, 100.0);
    EXPECT_EQ(column, std::min(static_cast<int>(image.starColumnFine + 0.5), 99));
    EXPECT_EQ(image.starColumn, column);
}

TEST(StarMeasurementFindStar, ExitRequestLeavesTheHintsAndTheImageUntouched) {
    struct Case {
        const char* what;
        int rows, columns;
        int hintRow, hintColumn;
        int answersFalseFirst;  // calls answered false before the first true
    };
    const Case cases[] = {
        {"spiral, at once", 100, 100, -1, -1, 0},
        {"spiral, during the walk", 100, 100, 10, 20, 25},
        {"halving, at once", 800, 1000, -1, -1, 0},
        {"halving, during the walk", 800, 1000, 400, 300, 25},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CFITSFile image = MakeFlatImage(k.rows, k.columns, kSky);
        AddGaussianStar(image, k.rows * 0.8, k.columns * 0.8, 1000.0, 3.0);
        int calls = 0;
        const ExitCheck exitRequested = [&] { return calls++ >= k.answersFalseFirst; };
        int row = k.hintRow;
        int column = k.hintColumn;
        FindStar(image, kSearchCentroidRadius, row, column, exitRequested);
        EXPECT_EQ(row, k.hintRow);
        EXPECT_EQ(column, k.hintColumn);
        EXPECT_EQ(calls, k.answersFalseFirst + 1);
        EXPECT_EQ(image.starRow, kNoStarPosition);
        EXPECT_EQ(image.starColumn, kNoStarPosition);
        EXPECT_EQ(image.starRowFine, kNoStarPosition);
        EXPECT_EQ(image.starFlux, 0.0);
    }
}

TEST(StarMeasurementFindStar, ExitCheckAnsweringFalseIsAskedAndTheSearchCompletes) {
    CFITSFile image = MakeFlatImage(100, 100, kSky);
    AddGaussianStar(image, 80.0, 80.0, 1000.0, 3.0);
    int calls = 0;
    int row = -1;
    int column = -1;
    FindStar(image, kSearchCentroidRadius, row, column, [&] {
        ++calls;
        return false;
    });
    EXPECT_GT(calls, 0);
    EXPECT_EQ(row, 80);
    EXPECT_EQ(column, 80);
}

}  // namespace
}  // namespace vexalo
