/*
 * Checks CFITSFile by building images in memory, running an operation on them and reading back
 * pixels and public fields. MakeImage feeds the tests that need chosen pixel values, and
 * HasNoStatistics is the common test for statistics that were dropped or never obtained. Expected
 * values are either worked by hand or come from a slower reference: BruteForceRing for ring
 * offsets and ring percentiles, SampleBilinear for shifted images. SampleBilinear is itself pinned
 * to literal values first, so a mistake there also undermines the shift tests that lean on it. The
 * tests build their own images, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "TestImageWriters.h"
#include "image/CFITSFile.h"

namespace vexalo {
namespace {

// An image of rows x columns whose pixel (r, c) is value(r, c).
CFITSFile MakeImage(int rows, int columns, const std::function<float(int, int)>& value) {
    // The matrix has to be allocated before At is used, because the loops write straight into it.
    // Values are requested in row order, left to right, which matters to callers whose function
    // has state, such as a random generator.
    CFITSFile image;
    image.AllocatePixels(rows, columns);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            image.At(r, c) = value(r, c);
        }
    }
    image.flags |= CFITSFile::kFlagPixelsLoaded;
    return image;
}

// An image from explicit rows of values.
CFITSFile MakeImage(const std::vector<std::vector<float>>& rows) {
    // The first row sets the column count. The list must therefore hold at least one row, and the
    // later rows must be at least as long, or the lambda would index past their end.
    return MakeImage(static_cast<int>(rows.size()), static_cast<int>(rows.front().size()),
                     [&](int r, int c) { return rows[r][c]; });
}

// Powers of two, so that every weighted sum below is exact in float.
CFITSFile PowersImage() {
    return MakeImage({{1, 2, 4, 8}, {16, 32, 64, 128}, {256, 512, 1024, 2048}});
}

// All five fields must be in their empty state together. The maximum has its own marker, so a
// change that resets minimum and maximum to the same constant would be caught here unless the two
// constants are equal.
bool HasNoStatistics(const CFITSFile& image) {
    return image.minimum == kStatisticsNone && image.maximum == kStatisticsNoneMaximum &&
           image.mean == kStatisticsNone && image.standardDeviation == kStatisticsNone &&
           image.statisticsValid == 0;
}

// --- Bilinear sampling -------------------------------------------------------------------------

struct SampleCase {
    // Positions are fractional, counted from pixel centres: (0, 0) is the centre of the first
    // pixel, and (0.5, 0) lies half way to the pixel below it.
    float row;
    float column;
    float expected;
};

// The valid range is 0 <= row < height and 0 <= column < width. Between the last pixel and that
// limit the missing neighbour is left out, so the edge pixel counts alone. Worked case (0.25,
// 1.75): row 0 gives 2 * 0.25 + 4 * 0.75 = 3.5, row 1 gives 32 * 0.25 + 64 * 0.75 = 56, and 3.5 *
// 0.75 + 56 * 0.25 = 16.625. With row and column swapped the result would be 245.
TEST(CFITSFileSampleBilinear, InterpolatesClampsAndRefusesOutside) {
    const CFITSFile image = PowersImage();  // 3 rows x 4 columns
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The huge and NaN positions have to be refused before any conversion to int, since converting
    // a float that does not fit is undefined behaviour. NaN fails every ordered comparison, so a
    // range check must be written so that NaN ends up on the refusing side.
    const SampleCase cases[] = {
        {0.0f, 0.0f, 1.0f},             // the first pixel itself
        {1.0f, 2.0f, 64.0f},            // a pixel itself
        {0.0f, 0.5f, 1.5f},             // between two columns
        {0.5f, 0.0f, 8.5f},             // between two rows
        {0.5f, 0.5f, 12.75f},           // the mean of four pixels
        {0.25f, 1.75f, 16.625f},        // unequal weights: rows and columns not swapped
        {2.0f, 3.0f, 2048.0f},          // the last pixel
        {2.0f, 3.5f, 2048.0f},          // last row, half a pixel past the last column
        {2.5f, 1.0f, 512.0f},           // past the last row: that row alone
        {1.5f, 3.5f, 1088.0f},          // last column, between two rows
        {2.99f, 3.99f, 2048.0f},        // just inside the far corner
        {-0.01f, 3.0f, OUTSIDE_IMAGE},  // just above the first row
        {0.0f, -0.01f, OUTSIDE_IMAGE},  // just left of the first column
        {3.0f, 0.0f, OUTSIDE_IMAGE},    // row = height
        {0.0f, 4.0f, OUTSIDE_IMAGE},    // column = width
        {-1e30f, 0.0f, OUTSIDE_IMAGE},  // far beyond any int
        {1e30f, 1e30f, OUTSIDE_IMAGE},
        {nan, 0.0f, OUTSIDE_IMAGE},
        {0.0f, nan, OUTSIDE_IMAGE},
    };
    for (const SampleCase& c : cases) {
        EXPECT_FLOAT_EQ(image.SampleBilinear(c.row, c.column), c.expected)
            << "at (" << c.row << ", " << c.column << ")";
    }
}

// Width and height are set without allocating, as when only the dimensions are known. The position
// lies within 3 x 4, so the sampler must look at the pixel matrix and not just at the dimensions.
TEST(CFITSFileSampleBilinear, ImageWithoutPixelsIsOutsideEverywhere) {
    CFITSFile image;
    image.width = 4;
    image.height = 3;
    EXPECT_EQ(image.SampleBilinear(1.0f, 1.0f), OUTSIDE_IMAGE);
}

// --- Neighbour mean ----------------------------------------------------------------------------

TEST(CFITSFileNeighbourMean, AveragesTheNeighboursInsideTheImage) {
    const CFITSFile image = PowersImage();
    struct Case {
        int row;
        int column;
        float expected;
    };
    // The divisor is the number of neighbours that exist, not a fixed eight. At the top-left
    // corner those are 2, 16 and 32, which gives 50 / 3.
    const Case cases[] = {
        {1, 1, (1 + 2 + 4 + 16 + 64 + 256 + 512 + 1024) / 8.0f},  // all eight, centre excluded
        {0, 0, (2 + 16 + 32) / 3.0f},                             // top-left corner
        {0, 1, (1 + 4 + 16 + 32 + 64) / 5.0f},                    // top edge
        {2, 3, (64 + 128 + 1024) / 3.0f},                         // bottom-right corner
        {1, 3, (4 + 8 + 64 + 1024 + 2048) / 5.0f},                // right edge
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(image.NeighbourMean(c.row, c.column), c.expected)
            << "at (" << c.row << ", " << c.column << ")";
    }
    // A lone pixel has no neighbours at all. The agreed result is 0, not the NaN that 0 / 0 would
    // produce and not the pixel's own 42.
    const CFITSFile single = MakeImage({{42.0f}});
    EXPECT_EQ(single.NeighbourMean(0, 0), 0.0f);
}

// --- Shifting ----------------------------------------------------------------------------------

TEST(CFITSFileShiftImage, WholePixelShiftMovesPixelsAndMarksTheUncoveredOnes) {
    // The untouched copy is needed because ShiftImage works in place. A positive shift moves
    // content down and right, so target (r, c) takes its value from source (r - 1, c - 2); for
    // example, the 1 at (0, 0) ends up at (1, 2).
    const CFITSFile original = PowersImage();
    CFITSFile image = original;
    image.ShiftImage(1.0f, 2.0f);
    for (int r = 0; r < image.height; ++r) {
        for (int c = 0; c < image.width; ++c) {
            const bool covered = r >= 1 && c >= 2;
            EXPECT_EQ(image.At(r, c), covered ? original.At(r - 1, c - 2) : OUTSIDE_IMAGE)
                << "at (" << r << ", " << c << ")";
        }
    }
}

// Row 0 would have to read source row -0.5, which is outside, so it is marked and not blended with
// a nonexistent row. Row 1 reads row 0.5: at column 0 that is (1 + 16) / 2 = 8.5.
TEST(CFITSFileShiftImage, HalfRowShiftLeavesTheFirstRowOutside) {
    const CFITSFile original = PowersImage();
    CFITSFile image = original;
    image.ShiftImage(0.5f, 0.0f);
    for (int c = 0; c < image.width; ++c) {
        EXPECT_EQ(image.At(0, c), OUTSIDE_IMAGE);
        for (int r = 1; r < image.height; ++r) {
            EXPECT_EQ(image.At(r, c), (original.At(r - 1, c) + original.At(r, c)) / 2)
                << "at (" << r << ", " << c << ")";
        }
    }
}

// With negative shifts the source position moves past the last row and column, to 2.5 and 3.25 at
// most. Both are still below height 3 and width 4, so the edge rule of the sampler applies and no
// pixel becomes OUTSIDE_IMAGE.
TEST(CFITSFileShiftImage, NegativeFractionalShiftSamplesBelowAndRight) {
    const CFITSFile original = PowersImage();
    CFITSFile image = original;
    image.ShiftImage(-0.5f, -0.25f);
    for (int r = 0; r < image.height; ++r) {
        for (int c = 0; c < image.width; ++c) {
            EXPECT_EQ(image.At(r, c), original.SampleBilinear(static_cast<float>(r) + 0.5f,
                                                              static_cast<float>(c) + 0.25f));
            EXPECT_NE(image.At(r, c), OUTSIDE_IMAGE);
        }
    }
    // A literal anchor, so the test does not rest on SampleBilinear alone. Source position (0.5,
    // 0.25) gives 1.25 in row 0 and 20 in row 1, and their mean is 10.625.
    EXPECT_EQ(image.At(0, 0), 10.625f);
}

// Two sets of bookkeeping are checked: the whole-pixel star position and shift counters take the
// rounded shift, while the fine position takes the exact one. The rounding matches floor(x + 0.5),
// so -1.5 becomes -1 and -0.51 becomes -1, whereas std::round would turn -1.5 into -2.
TEST(CFITSFileShiftImage, MovesTheStarByTheNearestWholePixelAndForgetsStatistics) {
    struct Case {
        float shift;
        int nearest;
    };
    // Halves go up (towards +infinity), as the shift bookkeeping rounds.
    const Case cases[] = {{0.0f, 0},  {0.49f, 0},   {0.5f, 1},   {1.5f, 2},   {2.0f, 2},
                          {-0.5f, 0}, {-0.51f, -1}, {-1.2f, -1}, {-1.5f, -1}, {-1.7f, -2}};
    for (const Case& rowCase : cases) {
        // Every row shift is paired with two column shifts, 1.5 (nearest 2) and -1.2 (nearest -1).
        // As the column values usually differ from the row values, a mix-up of the two axes shows.
        for (const Case& columnCase : {cases[3], cases[7]}) {
            CFITSFile image = PowersImage();
            // Statistics are computed first and asserted valid; otherwise the later check that the
            // shift discards them would pass on an image that never had them.
            image.ComputeStatistics();
            ASSERT_EQ(image.statisticsValid, 1);
            image.starRow = 10;
            image.starColumn = 20;
            image.starRowFine = 10.25;
            image.starColumnFine = 20.5;
            image.ShiftImage(rowCase.shift, columnCase.shift);
            SCOPED_TRACE(::testing::Message()
                         << "shift (" << rowCase.shift << ", " << columnCase.shift << ")");
            EXPECT_EQ(image.starRow, 10 + rowCase.nearest);
            EXPECT_EQ(image.starColumn, 20 + columnCase.nearest);
            EXPECT_EQ(image.shiftRow, rowCase.nearest);
            EXPECT_EQ(image.shiftColumn, columnCase.nearest);
            EXPECT_DOUBLE_EQ(image.starRowFine, 10.25 + static_cast<double>(rowCase.shift));
            EXPECT_DOUBLE_EQ(image.starColumnFine, 20.5 + static_cast<double>(columnCase.shift));
            EXPECT_TRUE(HasNoStatistics(image));
        }
    }
}

// --- Statistics --------------------------------------------------------------------------------

struct StatisticsCase {
    // Used as the suffix of the generated test name, so it must be unique in the list and, by
    // GoogleTest's rules, made of letters and digits only.
    const char* name;
    std::vector<float> pixels;
    float minimum;
    float maximum;
    float mean;
    // The sample deviation, dividing by n - 1, over the pixels above the minimum. Ramp leaves 2 to
    // 6 with mean 4, squared deviations summing to 10, and sqrt(10 / 4) = 1.5811388. With one
    // pixel left the expected value is 0.
    float standardDeviation;
};

// An empty fixture that only carries the parameter; each entry of the list instantiated below
// becomes its own test.
class CFITSFileStatistics : public ::testing::TestWithParam<StatisticsCase> {};

// Every pixel equal to the minimum is left out, not just one of them: in TenZerosTenFours all ten
// zeros go and the mean is 4. When nothing remains, as in AllEqual, the mean falls back to the
// common value 5 with deviation 0.
TEST_P(CFITSFileStatistics, LeavesTheMinimumOutOfMeanAndDeviation) {
    const StatisticsCase& c = GetParam();
    // The count must be even. With an odd count, n / 2 would round down and the last value would
    // silently be missing from the image.
    const int n = static_cast<int>(c.pixels.size());
    // Two rows, so that the row/column indexing takes part.
    CFITSFile image =
        MakeImage(2, n / 2, [&](int r, int col) { return c.pixels[r * (n / 2) + col]; });
    image.ComputeStatistics();
    EXPECT_EQ(image.statisticsValid, 1);
    EXPECT_EQ(image.minimum, c.minimum);
    EXPECT_EQ(image.maximum, c.maximum);
    EXPECT_FLOAT_EQ(image.mean, c.mean);
    EXPECT_NEAR(image.standardDeviation, c.standardDeviation, 1e-5);
}

// Expands (count, value) pairs in the order given, so {{9, 2}, {1, 7}} becomes nine 2s followed by
// one 7. Counts must not be negative, since the cast to size_t would make them enormous.
std::vector<float> Repeat(std::vector<std::pair<int, float>> runs) {
    std::vector<float> values;
    for (const auto& [count, value] : runs) {
        values.insert(values.end(), static_cast<std::size_t>(count), value);
    }
    return values;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CFITSFileStatistics,
    ::testing::Values(StatisticsCase{"TenZerosTenFours", Repeat({{10, 0.0f}, {10, 4.0f}}), 0, 4, 4,
                                     0},
                      StatisticsCase{"AllEqual", Repeat({{12, 5.0f}}), 5, 5, 5, 0},
                      StatisticsCase{"OnePixelDiffers", Repeat({{9, 2.0f}, {1, 7.0f}}), 2, 7, 7, 0},
                      StatisticsCase{"Ramp", {1, 2, 3, 4, 5, 6}, 1, 6, 4, 1.5811388f},
                      StatisticsCase{"Negative", {-3, -1, 2, -3}, -3, 2, 0.5f, 2.1213203f},
                      StatisticsCase{"MaximumFirst", {9, 1, 1, 3}, 1, 9, 6, 4.2426407f}),
    [](const ::testing::TestParamInfo<StatisticsCase>& param) { return param.param.name; });

// There are two ways to be empty: no matrix and no path to read one from, and a matrix allocated
// with size 0 x 0. The second also requires that AllocatePixels accepts zero sizes without
// throwing.
TEST(CFITSFileStatisticsEdge, EmptyImageGetsNoStatistics) {
    CFITSFile neverAllocated;
    neverAllocated.ComputeStatistics();
    EXPECT_TRUE(HasNoStatistics(neverAllocated));

    CFITSFile zeroSized;
    zeroSized.AllocatePixels(0, 0);
    zeroSized.ComputeStatistics();
    EXPECT_TRUE(HasNoStatistics(zeroSized));
}

// The tolerances of 0.01 are far wider than the effect of the one replaced pixel. Each value
// occurs 120000 times in the 24 million pixels, so removing a single 1000 moves the mean by about
// 99.5 / 24000000.
TEST(CFITSFileStatisticsEdge, MeanOfTwentyFourMillionPixelsIsExact) {
    // Every non-minimum pixel cycles through 1000..1199 (mean 1099.5, deviation
    // sqrt((200^2 - 1) / 12)); one black pixel is the minimum and takes no part. A float sum
    // would stop growing long before the last pixel.
    constexpr int kRows = 4000;
    constexpr int kColumns = 6000;
    CFITSFile image;
    image.AllocatePixels(kRows, kColumns);
    float* p = image.Pixels();
    const std::size_t n = static_cast<std::size_t>(kRows) * kColumns;
    for (std::size_t i = 0; i < n; ++i) {
        p[i] = static_cast<float>(1000 + i % 200);
    }
    // Pixel 0 would otherwise be 1000, and then all 120000 pixels of that value would be the
    // minimum and drop out, which would raise the mean to 1100.
    p[0] = 0.0f;
    image.ComputeStatistics();
    EXPECT_EQ(image.minimum, 0.0f);
    EXPECT_EQ(image.maximum, 1199.0f);
    EXPECT_NEAR(image.mean, 1099.5, 0.01);
    EXPECT_NEAR(image.standardDeviation, std::sqrt((200.0 * 200.0 - 1.0) / 12.0), 0.01);
}

TEST(CFITSFileStatisticsEdge, AnImageHoldingPixelsNeverReadsItsFileAgain) {
    // A FITS file of 10 rows; an image that keeps its path but holds 15 resampled rows (as after
    // the pixel-aspect correction) must keep its own size and pixels: the statistics describe
    // them, whatever the file says.
    testing::TemporaryFolder folder;
    testing::FitsSpec fits;
    fits.bitpix = -32;
    // The axis lengths run in FITS order, fastest axis first: 8 columns, then 10 rows. The 80
    // values written below must match their product.
    fits.axes = {8, 10};
    fits.values.assign(80, 5.0);
    const auto file = folder / "frame.fits";
    ASSERT_EQ(testing::WriteFits(file, fits), "");

    // Each pixel holds its row number, so the maximum is 14, while the file is 5 throughout. The
    // maximum therefore tells which source the statistics came from.
    CFITSFile image = MakeImage(15, 8, [](int r, int) { return static_cast<float>(r); });
    image.path = file.string();
    image.ComputeStatistics();
    EXPECT_EQ(image.height, 15);
    EXPECT_EQ(image.width, 8);
    EXPECT_EQ(image.MatrixRows(), 15);
    EXPECT_EQ(image.statisticsValid, 1);
    EXPECT_EQ(image.maximum, 14.0f);

    // An image without pixels still gets them from its file.
    CFITSFile unread;
    // Only the path is set. ComputeStatistics has to load the file by itself, and doing so also
    // fills in the height and the matrix.
    unread.path = file.string();
    unread.ComputeStatistics();
    EXPECT_EQ(unread.height, 10);
    EXPECT_EQ(unread.MatrixRows(), 10);
    EXPECT_EQ(unread.maximum, 5.0f);
}

// --- Pixels without a value -------------------------------------------------------------------

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// NaN and the infinities have no value: the statistics are those of the other pixels, whatever
// the undefined ones are and wherever they lie (first, last, the would-be minimum or maximum).
TEST(CFITSFileUndefinedPixels, StatisticsCoverOnlyThePixelsWithAValue) {
    // The minimum 0 occurs three times, so 4, 4, 7, 1 and 4 are what counts: mean 4 and deviation
    // sqrt(18 / 4). An infinity taken as a value would replace the maximum 7 or the minimum 0.
    const std::vector<float> defined = {0, 4, 4, 0, 7, 1, 4, 0};
    const std::vector<std::vector<float>> undefinedSets = {
        {kNaN}, {kInf}, {-kInf}, {kNaN, kInf, -kInf}, {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}};
    CFITSFile plain = MakeImage(2, 4, [&](int r, int c) { return defined[r * 4 + c]; });
    plain.ComputeStatistics();
    for (const auto& undefined : undefinedSets) {
        for (bool atFront : {true, false}) {
            std::vector<float> values = defined;
            values.insert(atFront ? values.begin() : values.end(), undefined.begin(),
                          undefined.end());
            // Two rows need an even count. The padding is itself undefined, so it cannot change
            // the expected statistics: 8 values plus one undefined make 9, padded to 10 and laid
            // out as 2 x 5.
            if (values.size() % 2 != 0) {
                values.push_back(kNaN);
            }
            const int columns = static_cast<int>(values.size() / 2);
            CFITSFile image =
                MakeImage(2, columns, [&](int r, int c) { return values[r * columns + c]; });
            image.ComputeStatistics();
            SCOPED_TRACE(::testing::Message()
                         << undefined.size() << " undefined, front " << atFront);
            EXPECT_EQ(image.statisticsValid, 1);
            EXPECT_EQ(image.minimum, plain.minimum);
            EXPECT_EQ(image.maximum, plain.maximum);
            // Exact equality is intended: skipping a pixel must leave the same arithmetic on the
            // same values in the same order, with no rounding difference to allow for.
            EXPECT_EQ(image.mean, plain.mean);
            EXPECT_EQ(image.standardDeviation, plain.standardDeviation);
        }
    }
}

// Without a single finite pixel, the statistics must return to their markers and not keep starting
// values of a minimum or maximum search.
TEST(CFITSFileUndefinedPixels, AnImageWithoutAValueHasNoStatistics) {
    for (float undefined : {kNaN, kInf, -kInf}) {
        CFITSFile image = MakeImage(3, 5, [&](int, int) { return undefined; });
        image.ComputeStatistics();
        EXPECT_EQ(image.statisticsValid, 0) << undefined;
        EXPECT_TRUE(HasNoStatistics(image)) << undefined;
    }
    // One pixel with a value is enough.
    CFITSFile one = MakeImage(3, 5, [](int r, int c) { return r == 2 && c == 1 ? 9.0f : kNaN; });
    one.ComputeStatistics();
    EXPECT_EQ(one.statisticsValid, 1);
    // The one value is both minimum and maximum. Leaving out the minimum leaves nothing to
    // average, so the mean falls back to that value.
    EXPECT_EQ(one.minimum, 9.0f);
    EXPECT_EQ(one.maximum, 9.0f);
    EXPECT_EQ(one.mean, 9.0f);
}

// A corner without a value takes no part in a bilinear sample: a corner of zero weight never
// matters, and the weights of the other corners are scaled up. No sample is ever infinite.
TEST(CFITSFileUndefinedPixels, SamplesBlendOnlyTheCornersWithAValue) {
    for (float undefined : {kNaN, kInf, -kInf}) {
        SCOPED_TRACE(::testing::Message() << undefined);
        // The two undefined pixels sit at opposite corners, so both cells of the 2 x 3 image have
        // exactly one undefined corner, once at the top left and once at the bottom right.
        const CFITSFile image = MakeImage({{undefined, 2, 4}, {8, 16, undefined}});
        // Whole pixels next to the undefined one are themselves.
        EXPECT_EQ(image.SampleBilinear(0, 1), 2.0f);
        // Pixel (1, 0) lies directly below the undefined one, and its other corners have weight
        // zero. Multiplying an infinity or NaN by zero gives NaN, so zero weights must be skipped
        // and not merely multiplied in.
        EXPECT_EQ(image.SampleBilinear(1, 0), 8.0f);
        EXPECT_EQ(image.SampleBilinear(0, 2), 4.0f);
        // A position inside the image without any usable corner gives NaN, also where the pixel is
        // an infinity. That keeps it apart from OUTSIDE_IMAGE, which is kept for positions beyond
        // the edge.
        EXPECT_TRUE(std::isnan(image.SampleBilinear(0, 0)));
        // Half way along the top row: only pixel (0, 1) carries weight and a value.
        EXPECT_EQ(image.SampleBilinear(0, 0.5f), 2.0f);
        // The centre of the first cell: the three defined corners, a third each.
        EXPECT_FLOAT_EQ(image.SampleBilinear(0.5f, 0.5f), (2.0f + 8.0f + 16.0f) / 3.0f);
        // A quarter into the second cell: weights 9/16, 3/16, 3/16 of (0,1), (0,2), (1,1).
        EXPECT_FLOAT_EQ(image.SampleBilinear(0.25f, 1.25f),
                        (9.0f * 2.0f + 3.0f * 4.0f + 3.0f * 16.0f) / 15.0f);
    }
    const CFITSFile none = MakeImage({{kNaN, kInf}, {-kInf, kNaN}});
    EXPECT_TRUE(std::isnan(none.SampleBilinear(0.5f, 0.5f)));
}

// A whole-pixel shift moves an undefined pixel without spreading it to its neighbours.
TEST(CFITSFileUndefinedPixels, WholePixelShiftMovesUndefinedPixelsAlone) {
    // Every other pixel holds a number unique to its position, r * 7 + c, so the loop below can
    // tell from the value alone where it came from.
    CFITSFile image = MakeImage(6, 7, [](int r, int c) {
        return r == 2 && c == 3 ? kNaN : (r == 4 && c == 1 ? kInf : static_cast<float>(r * 7 + c));
    });
    image.ShiftImage(1.0f, -1.0f);
    int undefined = 0;
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 7; ++c) {
            const float v = image.At(r, c);
            if (!std::isfinite(v)) {
                ++undefined;
                // The infinity arrives as NaN as well, because a shift takes its values from
                // samples and those are never infinite.
                EXPECT_TRUE(std::isnan(v)) << r << ", " << c;
            } else if (v != OUTSIDE_IMAGE) {
                // Target (r, c) reads source (r - 1, c + 1), whose value is (r - 1) * 7 + c + 1.
                // Row 0 and the last column have no source and hold OUTSIDE_IMAGE, which the
                // condition above skips.
                EXPECT_EQ(v, static_cast<float>((r - 1) * 7 + c + 1)) << r << ", " << c;
            }
        }
    }
    // (2, 3) went to (3, 2) and (4, 1) to (5, 0); nothing else is undefined.
    EXPECT_EQ(undefined, 2);
    EXPECT_TRUE(std::isnan(image.At(3, 2)));
    EXPECT_TRUE(std::isnan(image.At(5, 0)));
}

TEST(CFITSFileUndefinedPixels, PercentilesAndNeighbourMeansSkipThem) {
    const CFITSFile image = MakeImage({{1, kNaN, 3}, {kInf, 5, -kInf}, {7, 8, kNaN}});
    const RingOffsetList all = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {0, 0},
                                {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
    // Defined: 1, 3, 5, 7, 8.
    EXPECT_EQ(image.ZonePercentile(all, 1, 1, 0.0), 1.0f);
    // The index is taken from the defined values alone: five of them give (5 - 1) * 0.5 = 2, the
    // third in order. Counting all nine positions would pick another element.
    EXPECT_EQ(image.ZonePercentile(all, 1, 1, 0.5), 5.0f);
    EXPECT_EQ(image.ZonePercentile(all, 1, 1, 1.0), 8.0f);
    // The offsets are (dx, dy), so these reach the -infinity at (1, 2) and the NaN at (0, 1). With
    // no value left the zone counts as empty and yields 0.
    EXPECT_EQ(image.ZonePercentile({{1, 0}, {0, -1}}, 1, 1, 0.5), 0.0f);
    EXPECT_FLOAT_EQ(image.NeighbourMean(1, 1), (1.0f + 3.0f + 7.0f + 8.0f) / 4.0f);
    const CFITSFile blank = MakeImage({{kNaN, kNaN}, {kNaN, kNaN}});
    EXPECT_EQ(blank.NeighbourMean(0, 0), 0.0f);
}

// The return value is false as soon as one result is not finite, whether the input was already
// undefined or the multiplication overflowed. The image has 1.1 million pixels, so the answer must
// also hold for pixels far from the start.
TEST(CFITSFileUndefinedPixels, ScalingTellsWhetherEveryResultHasAValue) {
    CFITSFile image = MakeImage(1100, 1000, [](int r, int c) { return static_cast<float>(r + c); });
    EXPECT_TRUE(image.ScalePixels(0.5f));
    EXPECT_EQ(image.At(1099, 999), 1049.0f);
    image.At(700, 3) = kNaN;
    EXPECT_FALSE(image.ScalePixels(2.0f));
    // The NaN is removed first, so that the next false can only come from the overflow: 3e38 * 4
    // exceeds the largest float, about 3.4e38.
    image.At(700, 3) = 1.0f;
    image.At(0, 0) = 3e38f;
    EXPECT_FALSE(image.ScalePixels(4.0f));  // beyond the float range
}

// --- Ring offsets ------------------------------------------------------------------------------

std::set<std::pair<int, int>> BruteForceRing(int inner, int outer) {
    // The reference definition of a ring: inner <= distance < outer, compared as squares in
    // integers so that no rounding blurs the borders. With inner >= outer, as in (4, 4) or (6, 3),
    // the result is empty.
    std::set<std::pair<int, int>> ring;
    for (int dy = -outer; dy <= outer; ++dy) {
        for (int dx = -outer; dx <= outer; ++dx) {
            const int d2 = dx * dx + dy * dy;
            if (inner * inner <= d2 && d2 < outer * outer) {
                ring.insert({dx, dy});
            }
        }
    }
    return ring;
}

TEST(CFITSFileRingOffsets, MatchEveryOffsetOfTheRingExactlyOnce) {
    const std::pair<int, int> rings[] = {{0, 2}, {2, 4},   {0, 16},  {16, 18}, {0, 1},
                                         {1, 2}, {2, 3},   {3, 7},   {5, 40},  {0, 5},
                                         {7, 8}, {10, 11}, {25, 26}, {4, 4},   {6, 3}};
    // One image serves all the rings, so an answer kept for one pair of radii must not be returned
    // for another.
    CFITSFile image;
    for (const auto& [inner, outer] : rings) {
        SCOPED_TRACE(::testing::Message() << "ring (" << inner << ", " << outer << ")");
        const RingOffsetList& ring = image.RingOffsets(inner, outer);
        std::set<std::pair<int, int>> seen;
        for (const RingOffset& o : ring) {
            // Duplicates are caught here because the set comparison below cannot see them. An
            // offset listed twice would count its pixel twice in a percentile.
            EXPECT_TRUE(seen.insert({o.dx, o.dy}).second)
                << "(" << o.dx << ", " << o.dy << ") twice";
        }
        EXPECT_EQ(seen, BruteForceRing(inner, outer));
    }
}

TEST(CFITSFileRingOffsets, SmallRingsHaveTheirKnownSize) {
    CFITSFile image;
    // Squared distances 4 to 8 qualify: four offsets at 4, eight at 5 and four at 8, sixteen in
    // total. Squares 6 and 7 cannot be formed from two integers.
    EXPECT_EQ(image.RingOffsets(2, 3).size(), 16u);
    EXPECT_EQ(image.RingOffsets(0, 1), (RingOffsetList{{0, 0}}));
    EXPECT_EQ(image.RingOffsets(0, 2).size(), 9u);
}

TEST(CFITSFileRingOffsets, ReferencesStayValidWhileOtherRingsAreAdded) {
    CFITSFile image;
    // The reference is held while 32 other rings are requested. Storage that moves its elements as
    // it grows would leave this reference dangling, so the container behind RingOffsets must keep
    // its elements in place.
    const RingOffsetList& first = image.RingOffsets(3, 7);
    const RingOffsetList snapshot = first;
    for (int outer = 8; outer < 40; ++outer) {
        image.RingOffsets(1, outer);
    }
    // The addresses are compared, not the contents: asking again must return the same stored list.
    // The contents are checked separately against the copy taken earlier.
    EXPECT_EQ(&first, &image.RingOffsets(3, 7));
    EXPECT_EQ(first, snapshot);
}

// --- Percentiles -------------------------------------------------------------------------------

TEST(CFITSFilePercentile, PicksTheTruncatedIndexOfTheSortedValues) {
    // The values are stored out of order to make sorting necessary. The index is (4 - 1) * q cut
    // down to an integer: 0.33 gives 0.99, index 0, and 0.34 gives 1.02, index 1. There is no
    // rounding to nearest and no interpolation, so q = 0.5 gives 2, not 2.5.
    const CFITSFile image = MakeImage({{4, 1}, {3, 2}});
    const RingOffsetList square = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    const std::pair<double, float> cases[] = {{0.0, 1.0f}, {0.33, 1.0f}, {0.34, 2.0f},
                                              {0.5, 2.0f}, {0.99, 3.0f}, {1.0, 4.0f}};
    for (const auto& [q, expected] : cases) {
        EXPECT_EQ(image.ZonePercentile(square, 0, 0, q), expected) << "q " << q;
    }
}

TEST(CFITSFilePercentile, EmptyZoneGivesZero) {
    // Four ways to have nothing to rank: an empty offset list, a ring beyond the far corner, a
    // ring that ends above the first row, and an image without pixels. They all give 0.
    const CFITSFile image = MakeImage({{4, 1}, {3, 2}});
    EXPECT_EQ(image.ZonePercentile({}, 0, 0, 0.5), 0.0f);
    EXPECT_EQ(image.RingPercentile(100, 100, 0, 2, 0.5), 0.0f);
    EXPECT_EQ(image.RingPercentile(-50, 0, 0, 16, 1.0), 0.0f);
    CFITSFile noPixels;
    EXPECT_EQ(noPixels.RingPercentile(0, 0, 0, 2, 0.5), 0.0f);
}

// Brute force: the values of the ring's positions inside the image, sorted.
float ExpectedRingPercentile(const CFITSFile& image, int centreRow, int centreColumn, int inner,
                             int outer, double q) {
    std::vector<float> values;
    for (const auto& [dx, dy] : BruteForceRing(inner, outer)) {
        const int r = centreRow + dy;
        const int c = centreColumn + dx;
        if (r >= 0 && r < image.height && c >= 0 && c < image.width) {
            values.push_back(image.At(r, c));
        }
    }
    // Needed before the index is computed, because size() - 1 wraps to a huge number for an empty
    // vector.
    if (values.empty()) {
        return 0.0f;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(static_cast<double>(values.size() - 1) * q)];
}

TEST(CFITSFilePercentile, RingsCountOnlyThePixelsInsideTheImage) {
    // The fixed seed gives the same pixels on every run with a given standard library, so a
    // failure can be repeated.
    std::mt19937 random(20240917);
    std::uniform_int_distribution<int> value(0, 999);
    const CFITSFile image =
        MakeImage(23, 31, [&](int, int) { return static_cast<float>(value(random)); });
    // The centres cover the middle, corners, edges and two points outside the image. From (-3, 5)
    // the ring (0, 2) misses the image, while (2, 4) still reaches row 0, so an outside centre
    // must not be refused outright.
    const std::pair<int, int> centres[] = {{11, 15}, {0, 0},  {22, 30}, {0, 15},
                                           {11, 30}, {-3, 5}, {25, 33}, {2, 1}};
    const std::pair<int, int> rings[] = {{0, 2}, {2, 4}, {0, 16}, {16, 18}, {3, 7}};
    const double qs[] = {0.0, 0.1, 0.5, 0.9, 1.0};
    for (const auto& [row, column] : centres) {
        for (const auto& [inner, outer] : rings) {
            for (double q : qs) {
                EXPECT_EQ(image.RingPercentile(row, column, inner, outer, q),
                          ExpectedRingPercentile(image, row, column, inner, outer, q))
                    << "centre (" << row << ", " << column << "), ring (" << inner << ", " << outer
                    << "), q " << q;
            }
        }
    }
}

// --- Copying and allocation --------------------------------------------------------------------

TEST(CFITSFileCopy, CopiesAllButFluxBackgroundAndAxesIntoIndependentPixels) {
    CFITSFile source = PowersImage();
    source.path = "/data/m42.fits";
    source.starRow = 1;
    source.starColumn = 2;
    source.shiftRow = -3;
    source.shiftColumn = 4;
    source.starRowFine = 1.25;
    source.starColumnFine = 2.5;
    source.starFlux = 12345.0;
    source.background = 17.0f;
    // The source needs valid statistics, otherwise the comparisons below would only match markers
    // with markers. The path set above is not opened, since the image already holds pixels.
    source.ComputeStatistics();
    source.fitsStatus = 107;
    source.bitDepth = 20;
    source.axisCount = 2;
    source.axisLengths = {4, 3};
    source.headerRead = 1;

    CFITSFile copy;
    // The target starts with nonzero values so that the zeros expected later prove CopyFrom clears
    // these two fields; left untouched, they would still read 99 and 5.
    copy.starFlux = 99.0;
    copy.background = 5.0f;
    copy.CopyFrom(source);

    EXPECT_EQ(copy.path, source.path);
    EXPECT_EQ(copy.starRow, 1);
    EXPECT_EQ(copy.starColumn, 2);
    EXPECT_EQ(copy.shiftRow, -3);
    EXPECT_EQ(copy.shiftColumn, 4);
    EXPECT_EQ(copy.starRowFine, 1.25);
    EXPECT_EQ(copy.starColumnFine, 2.5);
    EXPECT_EQ(copy.minimum, source.minimum);
    EXPECT_EQ(copy.maximum, source.maximum);
    EXPECT_EQ(copy.mean, source.mean);
    EXPECT_EQ(copy.standardDeviation, source.standardDeviation);
    EXPECT_EQ(copy.statisticsValid, 1);
    EXPECT_EQ(copy.fitsStatus, 107);
    EXPECT_EQ(copy.bitDepth, 20);
    EXPECT_EQ(copy.axisCount, 2);
    EXPECT_EQ(copy.width, 4);
    EXPECT_EQ(copy.height, 3);
    EXPECT_EQ(copy.headerRead, 1);
    EXPECT_EQ(copy.flags, source.flags);
    EXPECT_EQ(copy.starFlux, 0.0);
    EXPECT_EQ(copy.background, 0.0f);
    // The axis count is copied but the axis lengths are not, so code working on a copy must use
    // width and height and not index axisLengths by axisCount.
    EXPECT_TRUE(copy.axisLengths.empty());

    ASSERT_TRUE(copy.HasPixelMatrix());
    // Both different storage and equal contents are required. The write to the copy further down
    // then confirms that the source keeps its own 32 at (1, 1).
    EXPECT_NE(copy.Pixels(), source.Pixels());
    EXPECT_TRUE(std::equal(source.Pixels(), source.Pixels() + 12, copy.Pixels()));
    copy.At(1, 1) = -1.0f;
    EXPECT_EQ(source.At(1, 1), 32.0f);
}

TEST(CFITSFileAllocation, RefusesRequestsBeyondThirtyTwoBitsOfBytes) {
    struct Case {
        int rows;
        int columns;
        bool allocatable;
    };
    // The limit sits at 2^32 bytes with 4 bytes per pixel. 32768 x 32768 is 2^30 pixels, exactly
    // 2^32 bytes, and is refused; 32767 x 32768 is 131072 bytes less and is accepted. Zero or
    // negative sizes are never allocatable.
    const Case cases[] = {
        {40000, 30000, false}, {32768, 32768, false}, {1, 1 << 30, false},
        {65536, 16384, false}, {32767, 32768, true},  {1, 1, true},
        {0, 5, false},         {5, 0, false},         {-1, 5, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CFITSFile::IsAllocatable(c.rows, c.columns), c.allocatable)
            << c.rows << " x " << c.columns;
        // Sizes of zero are left out because AllocatePixels accepts 0 x 0. The accepted sizes are
        // only asked about, not allocated, as the largest would take almost 4 GiB.
        if (!c.allocatable && c.rows > 0 && c.columns > 0) {
            // Starting from a filled 3 x 4 image shows that a refused request also drops the old
            // matrix, so a caller that catches bad_alloc finds an image without pixels, not its
            // former content.
            CFITSFile image = PowersImage();
            EXPECT_THROW(image.AllocatePixels(c.rows, c.columns), std::bad_alloc)
                << c.rows << " x " << c.columns;
            EXPECT_FALSE(image.HasPixelMatrix());
            EXPECT_EQ(image.MatrixRows(), 0);
            EXPECT_EQ(image.MatrixColumns(), 0);
        }
    }
}

// --- Geometric operations ----------------------------------------------------------------------

float Code(int r, int c) {
    // Gives each position its own number as long as there are fewer than 101 columns: (2, 3)
    // becomes 203. A swapped or mirrored index is then visible in the value.
    return static_cast<float>(100 * r + c);
}

TEST(CFITSFileGeometry, HalvingPicksEverySecondPixel) {
    const CFITSFile source = MakeImage(6, 8, Code);
    CFITSFile half;
    // The target size is given as width, then height, the reverse of the rows-first order of
    // MakeImage and AllocatePixels. The source step is 8 / 4 = 2 columns and 6 / 3 = 2 rows.
    half.ResampleFrom(source, 4, 3);
    ASSERT_EQ(half.width, 4);
    ASSERT_EQ(half.height, 3);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(half.At(r, c), source.At(2 * r, 2 * c)) << "at (" << r << ", " << c << ")";
        }
    }
}

// The source step is 0.5, so target (1, 1) reads (0.5, 0.5), the mean of 0, 4, 8 and 16, which is
// 7. The last row and column read position 1.5, past the last pixel, and repeat the edge value.
TEST(CFITSFileGeometry, DoublingSamplesBetweenPixels) {
    const CFITSFile source = MakeImage({{0, 4}, {8, 16}});
    CFITSFile twice;
    twice.ResampleFrom(source, 4, 4);
    const std::vector<std::vector<float>> expected = {
        {0, 2, 4, 4}, {4, 7, 10, 10}, {8, 12, 16, 16}, {8, 12, 16, 16}};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(twice.At(r, c), expected[r][c]) << "at (" << r << ", " << c << ")";
        }
    }
}

TEST(CFITSFileGeometry, TransposeSwapsRowsAndColumns) {
    // A source that is not square makes sure that the dimensions are swapped along with the
    // pixels.
    const CFITSFile source = MakeImage(2, 3, Code);
    CFITSFile transposed;
    transposed.TransposeFrom(source);
    ASSERT_EQ(transposed.width, 2);
    ASSERT_EQ(transposed.height, 3);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(transposed.At(r, c), Code(c, r));
        }
    }
}

TEST(CFITSFileGeometry, MirrorsOddAndEvenSizes) {
    // Odd lengths have a middle row or column that must stay in place, even ones have none, and a
    // length of 1 has nothing to swap. A loop that ran over the full length would swap every pair
    // twice and undo the mirror.
    const std::pair<int, int> sizes[] = {{3, 3}, {2, 4}, {1, 5}, {4, 1}, {5, 2}, {1, 1}};
    for (const auto& [rows, columns] : sizes) {
        SCOPED_TRACE(::testing::Message() << rows << " x " << columns);
        CFITSFile leftRight = MakeImage(rows, columns, Code);
        leftRight.MirrorLeftRight();
        CFITSFile topBottom = MakeImage(rows, columns, Code);
        topBottom.MirrorTopBottom();
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                EXPECT_EQ(leftRight.At(r, c), Code(r, columns - 1 - c));
                EXPECT_EQ(topBottom.At(r, c), Code(rows - 1 - r, c));
            }
        }
    }
}

// --- Pixel arithmetic --------------------------------------------------------------------------

TEST(CFITSFileArithmetic, ScaleAndReplaceTouchEveryPixel) {
    CFITSFile image = MakeImage({{1, -2, 0}, {4, 0, 6}});
    image.ScalePixels(2.5f);
    EXPECT_EQ(image.At(0, 0), 2.5f);
    EXPECT_EQ(image.At(0, 1), -5.0f);
    EXPECT_EQ(image.At(1, 2), 15.0f);

    image.ShiftImage(0.0f, 1.0f);  // the first column now holds OUTSIDE_IMAGE
    // The first argument is the value sought and the second its replacement. The shifted rows are
    // {outside, 2.5, -5} and {outside, 10, 0}, and only the marked pixels may change.
    image.ReplaceValue(OUTSIDE_IMAGE, -7.0f);
    const std::vector<std::vector<float>> expected = {{-7, 2.5f, -5}, {-7, 10, 0}};
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(image.At(r, c), expected[r][c]) << "at (" << r << ", " << c << ")";
        }
    }
}

TEST(CFITSFileArithmetic, AccumulateAddsAndForgetsStarAndStatistics) {
    CFITSFile sum = MakeImage(3, 4, Code);
    const CFITSFile other = MakeImage(3, 4, [](int r, int c) { return static_cast<float>(r - c); });
    // Statistics, star position and shift are all filled in first, so that each reset checked
    // below is a real change. They described the single image and no longer fit the sum.
    sum.ComputeStatistics();
    sum.starRow = 1;
    sum.starColumn = 2;
    sum.starRowFine = 1.5;
    sum.starColumnFine = 2.5;
    sum.shiftRow = 3;
    sum.shiftColumn = 4;
    sum.AccumulateImage(other);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(sum.At(r, c), Code(r, c) + static_cast<float>(r - c));
        }
    }
    EXPECT_EQ(sum.starRow, kNoStarPosition);
    EXPECT_EQ(sum.starColumn, kNoStarPosition);
    EXPECT_EQ(sum.starRowFine, kNoStarPosition);
    EXPECT_EQ(sum.starColumnFine, kNoStarPosition);
    EXPECT_EQ(sum.shiftRow, 0);
    EXPECT_EQ(sum.shiftColumn, 0);
    EXPECT_TRUE(HasNoStatistics(sum));
}

// The shift is worked out row by row (and on several threads for large images); every pixel
// must still be exactly the bilinear sample the definition names, special values included.
TEST(CFITSFileShiftImage, EveryPixelIsExactlyTheBilinearSampleOfItsSource) {
    std::mt19937 random(77);
    std::uniform_real_distribution<float> value(-50.0f, 5000.0f);
    // The small size and the one of 1.1 million pixels are there to reach both the plain and the
    // threaded path, which must agree bit for bit with the sampler.
    for (const auto& [rows, columns] : {std::pair{37, 53}, std::pair{1100, 1000}}) {
        CFITSFile original;
        original.AllocatePixels(rows, columns);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                original.At(r, c) = value(random);
            }
        }
        // The undefined pixels test blending at a cell within the image and at the far corner,
        // where the edge rule applies as well.
        original.At(3, 4) = std::numeric_limits<float>::quiet_NaN();
        original.At(rows - 1, columns - 1) = std::numeric_limits<float>::infinity();
        // The pairs cover no shift, halves, mixed signs, a tiny shift and one that moves
        // everything out. With 1e-5, row 0 falls just outside, while in the large image row 1099
        // minus 1e-5 rounds back to 1099 in float.
        for (const auto& [dRow, dColumn] :
             {std::pair{0.0f, 0.0f}, std::pair{0.5f, -0.5f}, std::pair{3.25f, -7.75f},
              std::pair{1e-5f, -1e-5f}, std::pair{-12.6f, 40.1f},
              std::pair{static_cast<float>(rows) + 2.0f, 0.0f}}) {
            CFITSFile shifted(original);
            shifted.ShiftImage(dRow, dColumn);
            int mismatches = 0;
            for (int i = 0; i < rows; ++i) {
                for (int j = 0; j < columns; ++j) {
                    // The source position must be formed as a float subtraction, as here. Working
                    // it out in double or by stepping along the row could round differently and
                    // break the exact match.
                    const float expected = original.SampleBilinear(static_cast<float>(i) - dRow,
                                                                   static_cast<float>(j) - dColumn);
                    const float got = shifted.At(i, j);
                    // NaN never equals itself, so an expected NaN needs its own test. Mismatches
                    // are counted so that a fault gives one message per shift and not one per
                    // pixel.
                    const bool same = std::isnan(expected) ? std::isnan(got) : got == expected;
                    mismatches += same ? 0 : 1;
                }
            }
            EXPECT_EQ(mismatches, 0)
                << rows << " x " << columns << " shifted by " << dRow << ", " << dColumn;
        }
    }
}

// A refilled image of the same size reuses its memory; the pixels must still be its own.
TEST(CFITSFileAllocation, RefillingAnImageOfTheSameSizeKeepsNoOldPixels) {
    CFITSFile image;
    image.AllocatePixels(4, 5);
    std::fill_n(image.Pixels(), 20, 7.0f);
    CFITSFile other;
    other.AllocatePixels(4, 5);
    std::fill_n(other.Pixels(), 20, 2.0f);
    // Source and target have the same size, so the old matrix may be reused; a pixel that still
    // read 7 would mean that the copy was skipped or incomplete.
    image.CopyFrom(other);
    EXPECT_EQ(image.At(3, 4), 2.0f);
    image.Reset();
    EXPECT_FALSE(image.HasPixelMatrix());
    // After Reset a different size is requested, so the matrix dimensions must follow the new
    // request and not the earlier 4 x 5.
    image.AllocatePixels(2, 3);
    EXPECT_EQ(image.MatrixRows(), 2);
    EXPECT_EQ(image.MatrixColumns(), 3);
}

}  // namespace
}  // namespace vexalo
