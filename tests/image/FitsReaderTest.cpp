/*
 * Tests the FITS loader from the file to the pixel matrix. Most tests write a small file with
 * WriteFits into a temporary folder, read it through Load, and compare PixelsOf with the values
 * written; for lossy tiles and real files the reference comes from ReadPlanesDirectly, which calls
 * CFITSIO itself. There are two routes to pixels: loading adds up the planes of the image, while
 * ComputeStatistics on an image that has only a path reads the first plane. Refused files must
 * leave no pixels, and the tests of damage and undefined pixels also look for the reason in the
 * failure text.
 */
#include <fitsio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "../support/TestCaseName.h"
#include "TestImageWriters.h"
#include "image/CFITSFile.h"
#include "image/FitsReader.h"
#include "image/ImageLoader.h"

namespace vexalo {
namespace {

using testing::FitsSpec;
using testing::TemporaryFolder;
using testing::TestDataPath;
using testing::WriteFits;

// Loads a file into a fresh image; the answer is the reader that succeeded.
ImageFormat Load(CFITSFile& image, const std::filesystem::path& file,
                 std::string* failure = nullptr) {
    // The reset comes before the path is set, so an image used for an earlier file starts again
    // from nothing.
    image.Reset();
    image.path = file.string();
    return LoadImageFile(image, failure);
}

// Copies the matrix row by row into one list. An image without a matrix gives an empty list, and
// two empty lists compare equal, so tests make sure that a file has loaded before they compare.
std::vector<float> PixelsOf(const CFITSFile& image) {
    if (!image.HasPixelMatrix()) {
        return {};
    }
    // The cast comes before the multiplication, so the product is formed in size_t and not in int.
    const auto n = static_cast<std::size_t>(image.MatrixRows()) * image.MatrixColumns();
    return std::vector<float>(image.Pixels(), image.Pixels() + n);
}

// The image's pixels read directly with CFITSIO: every plane in storage order, as floats.
struct FitsPlanes {
    long width = 0;
    long height = 0;
    std::vector<std::vector<float>> planes;
};

FitsPlanes ReadPlanesDirectly(const std::filesystem::path& file) {
    FitsPlanes result;
    fitsfile* f = nullptr;
    int status = 0;
    // Opens the name literally, without CFITSIO's bracket syntax. From here on the calls share
    // `status`: CFITSIO routines do nothing once it holds an error, so the first failure is the
    // one reported at the end.
    fits_open_diskfile(&f, file.string().c_str(), READONLY, &status);
    int naxis = 0;
    fits_get_img_dim(f, &naxis, &status);
    // A tile-compressed image cannot be in the primary HDU, which then has no axes. In that case
    // the image is looked for in HDU 2, the first extension.
    if (status == 0 && naxis == 0) {
        fits_movabs_hdu(f, 2, nullptr, &status);
        fits_get_img_dim(f, &naxis, &status);
    }
    std::vector<long> axes(static_cast<std::size_t>(std::max(naxis, 0)), 0);
    fits_get_img_size(f, naxis, axes.data(), &status);
    if (status == 0 && naxis >= 2) {
        result.width = axes[0];
        result.height = axes[1];
        long planes = 1;
        // Axes past the second multiply into one count of planes: lengths 2, 2, 2, 2 give four
        // planes of 2 x 2.
        for (std::size_t k = 2; k < axes.size(); ++k) {
            planes *= axes[k];
        }
        const LONGLONG n = static_cast<LONGLONG>(result.width) * result.height;
        for (long p = 0; p < planes && status == 0; ++p) {
            std::vector<float> plane(static_cast<std::size_t>(n));
            // A null value of 0 tells CFITSIO not to check for undefined pixels, so a NaN in a
            // float image comes through as NaN.
            float nullValue = 0.0f;
            int anyNull = 0;
            // CFITSIO counts pixels from 1: with 6 pixels to a plane, plane 0 starts at 1 and
            // plane 1 at 7.
            fits_read_img(f, TFLOAT, p * n + 1, n, &nullValue, plane.data(), &anyNull, &status);
            result.planes.push_back(std::move(plane));
        }
    }
    // The file is closed with a status of its own, since closing must not alter the error that is
    // checked next.
    int ignored = 0;
    fits_close_file(f, &ignored);
    // An EXPECT in a helper does not stop the test, so callers also check the planes they get
    // back.
    EXPECT_EQ(status, 0) << "reading " << file << " directly";
    return result;
}

// --- Pixel types -------------------------------------------------------------------------------

struct TypeCase {
    const char* name;
    int bitpix;
    // The offset FITS adds to each stored number. With 32768, a stored -32768 stands for 0 and a
    // stored 32767 for 65535; this is how unsigned types are kept in signed storage.
    double bzero;
    // The type code after the offset is taken into account, as expected in bitDepth: 16 bits with
    // BZERO 32768 gives 20, while the same 16 bits without an offset stays 16.
    int equivalentType;
    std::vector<double> values;  // 3 x 2, every value exact in float
};

class FitsPixelTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(FitsPixelTypes, ReadsEveryEquivalentTypeExactly) {
    const TypeCase& c = GetParam();
    TemporaryFolder folder;
    const auto file = folder / "typed.fits";
    FitsSpec fits;
    fits.bitpix = c.bitpix;
    fits.bzero = c.bzero;
    fits.axes = {3, 2};
    fits.values = c.values;
    ASSERT_EQ(WriteFits(file, fits), "");

    CFITSFile image;
    std::string failure;
    ASSERT_EQ(Load(image, file, &failure), ImageFormat::Fits) << failure;
    EXPECT_EQ(image.bitDepth, c.equivalentType);
    EXPECT_EQ(image.axisCount, 2);
    EXPECT_EQ(image.axisLengths, (std::vector<long long>{3, 2}));
    ASSERT_EQ(image.width, 3);
    ASSERT_EQ(image.height, 2);
    EXPECT_TRUE(image.PixelsLoaded());
    for (int r = 0; r < 2; ++r) {
        for (int col = 0; col < 3; ++col) {
            // Values are listed row by row with the first stored row first, so row 1, column 2 is
            // entry 1 * 3 + 2 = 5.
            EXPECT_EQ(image.At(r, col), static_cast<float>(c.values[r * 3 + col]))
                << "at (" << r << ", " << col << ")";
        }
    }
}

// The values cover both ends of each integer type as far as float can hold them. Just below 2^31
// floats are 128 apart, so 2147483520, which is 2^31 - 128, stands in for the largest signed
// value; below 2^32 the gap is 256, which gives 4294967040.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, FitsPixelTypes,
    ::testing::Values(
        TypeCase{"Byte", 8, 0.0, 8, {0, 1, 127, 128, 254, 255}},
        TypeCase{"SignedByte", 8, -128.0, 10, {-128, -1, 0, 1, 100, 127}},
        TypeCase{"Short", 16, 0.0, 16, {-32768, -1, 0, 1, 1234, 32767}},
        TypeCase{"UnsignedShort", 16, 32768.0, 20, {0, 1, 32767, 32768, 40000, 65535}},
        TypeCase{"Long", 32, 0.0, 32, {-2147483648.0, -65536, 0, 1, 16777216, 2147483520.0}},
        TypeCase{"UnsignedLong",
                 32,
                 2147483648.0,
                 40,
                 {0, 1, 65535, 16777216, 2147483648.0, 4294967040.0}},
        TypeCase{"LongLong",
                 64,
                 0.0,
                 64,
                 {-1099511627776.0, -1, 0, 1, 9007199254740992.0, 4611686018427387904.0}},
        TypeCase{"Float", -32, 0.0, -32, {-1.5, 0, 0.25, 1024.75, -3.0e38, 1.0e-30}},
        TypeCase{"Double", -64, 0.0, -64, {-2.5, 0, 0.125, 65536.5, -1.0e6, 3.0}}),
    [](const ::testing::TestParamInfo<TypeCase>& param) { return param.param.name; });

// --- Planes ------------------------------------------------------------------------------------

// Plane p, row r, column c holds 1000 p + 10 r + c (first stored row first).
std::vector<double> PlaneValues(long width, long height, long planes) {
    std::vector<double> values;
    // The nesting is the FITS storage order, with the column running fastest and the plane
    // slowest. With more than ten columns values repeat, as row 0, column 10 and row 1, column 0
    // both hold 10; sums and largest values can still be worked out by hand.
    for (long p = 0; p < planes; ++p) {
        for (long r = 0; r < height; ++r) {
            for (long c = 0; c < width; ++c) {
                values.push_back(static_cast<double>(1000 * p + 10 * r + c));
            }
        }
    }
    return values;
}

TEST(FitsPlanes, ImageIsTheSumOfItsPlanesWithTheFirstStoredRowAtTheTop) {
    // The shapes give 3, 1 and 4 planes. The second has a third axis of length 1, which must
    // change nothing, and the last spreads its planes over two axes.
    const std::vector<std::vector<long>> shapes = {{3, 2, 3}, {4, 3, 1}, {2, 2, 2, 2}};
    for (const std::vector<long>& axes : shapes) {
        long planes = 1;
        for (std::size_t k = 2; k < axes.size(); ++k) {
            planes *= axes[k];
        }
        SCOPED_TRACE(::testing::Message() << axes.size() << " axes, " << planes << " planes");
        TemporaryFolder folder;
        const auto file = folder / "planes.fits";
        FitsSpec fits;
        fits.bitpix = 16;
        fits.axes = axes;
        fits.values = PlaneValues(axes[0], axes[1], planes);
        ASSERT_EQ(WriteFits(file, fits), "");

        CFITSFile image;
        ASSERT_EQ(Load(image, file), ImageFormat::Fits);
        EXPECT_EQ(image.axisCount, static_cast<int>(axes.size()));
        ASSERT_EQ(image.width, axes[0]);
        ASSERT_EQ(image.height, axes[1]);
        for (int r = 0; r < image.height; ++r) {
            for (int c = 0; c < image.width; ++c) {
                // Sum over p of 1000 p + 10 r + c.
                const float expected =
                    static_cast<float>(1000 * planes * (planes - 1) / 2 + planes * (10 * r + c));
                // For three planes of 3 x 2, row 1, column 2 holds 12, 1012 and 2012, and their
                // sum is 1000 * 3 + 3 * 12 = 3036. An image read upside down would show 3006 there
                // instead.
                EXPECT_EQ(image.At(r, c), expected) << "at (" << r << ", " << c << ")";
            }
        }
    }
}

TEST(FitsPlanes, StatisticsOfAnUnloadedImageComeFromTheFirstPlane) {
    TemporaryFolder folder;
    const auto file = folder / "colour.fits";
    FitsSpec fits;
    fits.bitpix = 16;
    fits.axes = {3, 2, 3};
    fits.values = PlaneValues(3, 2, 3);  // plane 1 holds 0, 1, 2, 10, 11, 12
    ASSERT_EQ(WriteFits(file, fits), "");

    CFITSFile image;
    image.path = file.string();
    // Only the path is set, so the statistics have to open the file themselves.
    image.ComputeStatistics();
    EXPECT_EQ(image.statisticsValid, 1);
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.minimum, 0.0f);
    EXPECT_EQ(image.maximum, 12.0f);
    // The zero pixel is left out of the mean, though it still counts as the minimum: the six
    // values add up to 36, and 36 / 5 is 7.2, where dividing by six would give 6.
    EXPECT_FLOAT_EQ(image.mean, (1 + 2 + 10 + 11 + 12) / 5.0f);
    // The file must be closed again once the statistics are done.
    EXPECT_EQ(image.fitsHandle, nullptr);
}

TEST(FitsPlanes, CopyOfALoadedImageKeepsTheSummedPixelsForStatistics) {
    TemporaryFolder folder;
    const auto file = folder / "colour.fits";
    FitsSpec fits;
    fits.bitpix = 16;
    fits.axes = {3, 2, 3};
    fits.values = PlaneValues(3, 2, 3);
    ASSERT_EQ(WriteFits(file, fits), "");

    CFITSFile loaded;
    ASSERT_EQ(Load(loaded, file), ImageFormat::Fits);
    const CFITSFile copy(loaded);
    EXPECT_TRUE(copy.PixelsLoaded());
    // Copied a second time, because ComputeStatistics changes the image and `copy` is const. Had
    // either copy lost its pixels, the statistics would come from the file's first plane and run
    // from 0 to 12.
    CFITSFile stats(copy);
    stats.ComputeStatistics();
    // The sum of the three planes: 3000 + 3 (10 r + c); never re-read from the file.
    EXPECT_EQ(stats.minimum, 3000.0f);
    EXPECT_EQ(stats.maximum, 3036.0f);
}

// --- Refused and damaged files -----------------------------------------------------------------

struct RefusedCase {
    const char* name;
    std::vector<long> axes;
};

TEST(FitsRefused, ImagesWithoutTwoNonEmptyAxesGiveNoPixels) {
    const RefusedCase cases[] = {
        {"one axis", {5}},
        {"empty second axis", {4, 0}},
        {"empty first axis", {0, 4}},
        {"empty third axis", {2, 2, 0}},
        {"no axes", {}},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const auto file = folder / "refused.fits";
        FitsSpec fits;
        fits.bitpix = 16;
        fits.axes = c.axes;
        // A product over no axes would be 1, yet such an image has no pixels, so that case starts
        // at 0. An axis of length 0 makes the product 0 by itself.
        long count = c.axes.empty() ? 0 : 1;
        for (long length : c.axes) {
            count *= length;
        }
        fits.values.assign(static_cast<std::size_t>(count), 7.0);
        // Writing has to succeed: these are valid FITS files that hold no usable picture, so the
        // refusal below is the loader's own decision.
        ASSERT_EQ(WriteFits(file, fits), "");

        CFITSFile image;
        std::string failure;
        EXPECT_EQ(Load(image, file, &failure), ImageFormat::None);
        EXPECT_FALSE(image.PixelsLoaded());
        EXPECT_FALSE(image.HasPixelMatrix());
        EXPECT_FALSE(failure.empty());
        // The refusal must not leave the file open.
        EXPECT_EQ(image.fitsHandle, nullptr);
    }
}

TEST(FitsRefused, TruncatedDataGivesNoPixels) {
    TemporaryFolder folder;
    const auto whole = folder / "whole.fits";
    FitsSpec fits;
    fits.bitpix = 16;
    fits.axes = {64, 64};
    fits.values = PlaneValues(64, 64, 1);
    ASSERT_EQ(WriteFits(whole, fits), "");
    const auto size = std::filesystem::file_size(whole);
    ASSERT_EQ(size, 2880u * 4u);  // one header block, 8192 data bytes padded to three blocks

    // The first cut keeps the header and no data, the second half of the 8192 data bytes, and the
    // third is short by a single data byte.
    const std::uintmax_t cuts[] = {2880, 2880 + 4096, 2880 + 8191};
    for (std::uintmax_t cut : cuts) {
        SCOPED_TRACE(::testing::Message() << "cut at " << cut);
        const auto file = folder / ("cut" + std::to_string(cut) + ".fits");
        // Each cut is made on a new copy, since shrinking the original would spoil it for the next
        // round.
        std::filesystem::copy_file(whole, file);
        std::filesystem::resize_file(file, cut);
        CFITSFile image;
        std::string failure;
        EXPECT_EQ(Load(image, file, &failure), ImageFormat::None);
        EXPECT_FALSE(image.PixelsLoaded());
        EXPECT_FALSE(image.HasPixelMatrix());
        // The text has to name truncation; the tests of damaged tiles require the opposite, so the
        // two reasons stay apart.
        EXPECT_NE(failure.find("truncated"), std::string::npos) << failure;
    }
}

// --- File layout and names ---------------------------------------------------------------------

TEST(FitsLayout, TileCompressedExtensionReadsLikeThePlainImage) {
    struct Case {
        int bitpix;
        double bzero;
        double offset;  // added to every value so that it uses the type's range
    };
    // The pattern runs from 0 to 250 before the offset is added. With 40000 the values reach 40250
    // and fit 16 bits only as unsigned, while -15000 keeps them negative; the float offsets 0.5
    // and -0.25 are exact in binary.
    const Case cases[] = {{8, 0.0, 0.0},        {16, 0.0, -15000.0}, {16, 32768.0, 40000.0},
                          {32, 0.0, -100000.0}, {-32, 0.0, 0.5},     {-64, 0.0, -0.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "BITPIX " << c.bitpix << ", BZERO " << c.bzero);
        TemporaryFolder folder;
        FitsSpec fits;
        fits.bitpix = c.bitpix;
        fits.bzero = c.bzero;
        // Two different odd lengths, so swapped axes or a wrong row length would show in the
        // comparison.
        fits.axes = {37, 23};
        for (int i = 0; i < 37 * 23; ++i) {
            fits.values.push_back((i * 7919) % 251 + c.offset);
        }
        ASSERT_EQ(WriteFits(folder / "plain.fits", fits), "");
        // The same specification is written again with only the compression turned on, so a
        // difference between the two images can come only from how they are stored.
        fits.compress = true;
        ASSERT_EQ(WriteFits(folder / "compressed.fits", fits), "");

        CFITSFile plain;
        CFITSFile compressed;
        ASSERT_EQ(Load(plain, folder / "plain.fits"), ImageFormat::Fits);
        std::string failure;
        ASSERT_EQ(Load(compressed, folder / "compressed.fits", &failure), ImageFormat::Fits)
            << failure;
        EXPECT_EQ(compressed.width, 37);
        EXPECT_EQ(compressed.height, 23);
        EXPECT_EQ(compressed.bitDepth, plain.bitDepth);
        EXPECT_EQ(PixelsOf(compressed), PixelsOf(plain));
        // Compares with a value that was written, since the two images could agree with each other
        // and still both be wrong.
        EXPECT_EQ(compressed.At(0, 0), static_cast<float>(fits.values[0]));
    }
}

TEST(FitsLayout, NamesWithTheLibrarysSyntaxAreReadLiterally) {
    // CFITSIO's extended file names use brackets to pick an extension, a section of the image or a
    // compression, and parentheses for an output name. As plain file names they must open the file
    // itself, with its six pixels unchanged.
    const char* names[] = {"m42[1].fits", "m42[1:2,1:2].fits", "flat(2) [Ha].fts",
                           "dark[compress].fit"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TemporaryFolder folder;
        FitsSpec fits;
        fits.bitpix = 16;
        fits.axes = {3, 2};
        fits.values = {1, 2, 3, 4, 5, 6};
        // Written under a plain name: the writer's library would parse the brackets.
        ASSERT_EQ(WriteFits(folder / "plain.fits", fits), "");
        std::filesystem::rename(folder / "plain.fits", folder / name);

        CFITSFile image;
        std::string failure;
        ASSERT_EQ(Load(image, folder / name, &failure), ImageFormat::Fits) << failure;
        EXPECT_EQ(PixelsOf(image), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    }
}

// --- Real files --------------------------------------------------------------------------------

struct RealFileCase {
    const char* file;
    // The type code with the offset applied, as in TypeCase: files of unsigned 16-bit data expect
    // 20.
    int equivalentType;
    int width;
    int height;
    int axisCount;
};

class FitsRealFiles : public ::testing::TestWithParam<RealFileCase> {};

TEST_P(FitsRealFiles, PixelsAreTheSumOfThePlanesAsStored) {
    const RealFileCase& c = GetParam();
    const auto file = TestDataPath(c.file);
    // Checked first, so a missing data file is reported as that and not as a loader failure.
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    CFITSFile image;
    std::string failure;
    ASSERT_EQ(Load(image, file, &failure), ImageFormat::Fits) << failure;
    EXPECT_EQ(image.bitDepth, c.equivalentType);
    EXPECT_EQ(image.axisCount, c.axisCount);
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);

    const FitsPlanes direct = ReadPlanesDirectly(file);
    // Needed before front() is used, as a failed direct read gives back no planes.
    ASSERT_FALSE(direct.planes.empty());
    std::vector<float> expected(direct.planes.front().size(), 0.0f);
    for (const std::vector<float>& plane : direct.planes) {
        for (std::size_t i = 0; i < plane.size(); ++i) {
            // The sum is built in float, plane by plane in storage order. Float addition rounds
            // and the comparison below is exact, so a loader that adds in another order or
            // precision could differ in the last digit.
            expected[i] += plane[i];
        }
    }
    EXPECT_EQ(PixelsOf(image), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, FitsRealFiles,
                         ::testing::Values(RealFileCase{"fits/m13.fits", 16, 300, 300, 2},
                                           RealFileCase{"fits/m13_gzip.fits", 16, 300, 300, 2},
                                           RealFileCase{"fits/gray16bits.fits", 20, 256, 8, 2},
                                           RealFileCase{"fits/hotpixels.fits", 8, 100, 100, 2},
                                           RealFileCase{"fits/mask3_starfield.fits", 8, 1280, 1024,
                                                        2},
                                           RealFileCase{"fits/mask3_crop.fits", 8, 217, 375, 3},
                                           RealFileCase{"fits/stars.fits", 20, 120, 120, 3},
                                           RealFileCase{"fits/color8bits.fits", 8, 32, 8, 3},
                                           RealFileCase{"fits/color16bits.fits", 20, 256, 8, 3},
                                           RealFileCase{"fits/color32bits.fits", 40, 256, 8, 3},
                                           RealFileCase{"fits/colorfloat.fits", -32, 100, 8, 3},
                                           RealFileCase{"fits/colordouble.fits", -64, 100, 8, 3}),
                         [](const ::testing::TestParamInfo<RealFileCase>& param) {
                             // The path is turned into a test name by CaseName, because GoogleTest
                             // accepts only letters, digits and underscores there.
                             std::ostringstream text;
                             text << param.param.file;
                             return vexalo::testing::CaseName(text.str());
                         });

TEST(FitsRealFileValues, M13AndItsCompressedCopyHaveTheKnownRange) {
    CFITSFile plain;
    CFITSFile compressed;
    ASSERT_EQ(Load(plain, TestDataPath("fits/m13.fits")), ImageFormat::Fits);
    ASSERT_EQ(Load(compressed, TestDataPath("fits/m13_gzip.fits")), ImageFormat::Fits);
    EXPECT_EQ(PixelsOf(plain), PixelsOf(compressed));
    const std::vector<float> pixels = PixelsOf(plain);
    const auto [lo, hi] = std::minmax_element(pixels.begin(), pixels.end());
    // Fixed numbers tie the result to the file itself; the comparison above would pass even if
    // both images were misread in the same way.
    EXPECT_EQ(*lo, 109.0f);
    EXPECT_EQ(*hi, 3618.0f);
}

TEST(FitsRealFileValues, Gray16BitsSpansTheUnsignedRange) {
    CFITSFile image;
    ASSERT_EQ(Load(image, TestDataPath("fits/gray16bits.fits")), ImageFormat::Fits);
    image.ComputeStatistics();
    EXPECT_EQ(image.minimum, 0.0f);
    // 65280 is 255 * 256. It lies above 32767, so it can appear only if the offset for unsigned
    // data has been applied.
    EXPECT_EQ(image.maximum, 65280.0f);
}

TEST(FitsRealFileValues, DamagedFilesGiveNoPixels) {
    const char* files[] = {"fits-bad/hopper_naxis_zero.fits", "fits-bad/header_only.fits",
                           "fits-bad/bad_header_cards.fits"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const auto file = TestDataPath(name);
        ASSERT_TRUE(std::filesystem::exists(file));
        CFITSFile image;
        std::string failure;
        EXPECT_EQ(Load(image, file, &failure), ImageFormat::None);
        EXPECT_FALSE(image.PixelsLoaded());
        EXPECT_FALSE(image.HasPixelMatrix());
        EXPECT_FALSE(failure.empty());
        EXPECT_EQ(image.fitsHandle, nullptr);

        // Statistics of the same path must not load anything either.
        CFITSFile unloaded;
        // A second image with just the path takes the other route to the pixels, which has to
        // refuse the file as well.
        unloaded.path = file.string();
        unloaded.ComputeStatistics();
        EXPECT_EQ(unloaded.statisticsValid, 0);
        EXPECT_FALSE(unloaded.HasPixelMatrix());
    }
}

// --- Tile compression ----------------------------------------------------------------------

// A star on a sloped background with a fixed pattern of noise, as a capture program saves it:
// values 100 .. about 20500 (stored types of 16 bits or more), scaled by 1/7 for floats and
// folded into 0..255 for bytes.
std::vector<double> CompressionValues(int width, int height, int bitpix) {
    std::vector<double> values;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            // The star is centred at 55% of the width and 45% of the height. For 256 x 64 that is
            // column 140.8 and row 28.8, off the middle and between pixels, so the peak is not
            // symmetric.
            const double dx = c - width * 0.55;
            const double dy = r - height * 0.45;
            // Rounded down to a whole number, so integer types store it exactly. The remainder by
            // 97 gives noise from 0 to 96 that looks irregular but is the same on each run.
            double v =
                std::floor(100 + 3 * c + 2 * r + 20000 * std::exp(-(dx * dx + dy * dy) / 20.0) +
                           static_cast<double>((r * 7919 + c * 104729) % 97));
            if (bitpix == 8) {
                // Keeps the remainder by 256, so a value of 300 is stored as 44.
                v = static_cast<double>(static_cast<long>(v) % 256);
            } else if (bitpix < 0) {
                // The division is done in float, so the stored number is exactly a float and
                // lossless compression can be checked by equality.
                v = static_cast<double>(static_cast<float>(v) / 7.0f);
            }
            values.push_back(v);
        }
    }
    return values;
}

// A 256 x 64 image has 16384 pixels. The specification returned has compression switched on, and
// tests adjust single fields before writing it.
FitsSpec CompressedSpec(int compression, int bitpix, double bzero, std::vector<long> tile = {}) {
    FitsSpec fits;
    fits.bitpix = bitpix;
    fits.bzero = bzero;
    fits.axes = {256, 64};
    fits.values = CompressionValues(256, 64, bitpix);
    fits.compress = true;
    fits.compression = compression;
    fits.tile = std::move(tile);
    return fits;
}

struct CompressionCase {
    const char* name;
    int compression;
    int bitpix;
    double bzero;
    // The tile's lengths along the axes: {256, 16} cuts the 64 rows into four tiles. Left empty,
    // the specification names no tile shape.
    std::vector<long> tile;
    float quantizeLevel = 0.0f;  // floats: 0 stores them losslessly (GZIP only)
    float hcompressScale = 0.0f;
    int hcompressSmooth = 0;
};

class FitsCompression : public ::testing::TestWithParam<CompressionCase> {};

// Lossless tiles give back the original values exactly; quantised or scaled tiles give exactly
// what the FITS library itself decodes.
TEST_P(FitsCompression, ValidFilesLoadWithTheLibrarysPixels) {
    const CompressionCase& c = GetParam();
    TemporaryFolder folder;
    FitsSpec fits = CompressedSpec(c.compression, c.bitpix, c.bzero, c.tile);
    fits.quantizeLevel = c.quantizeLevel;
    fits.hcompressScale = c.hcompressScale;
    fits.hcompressSmooth = c.hcompressSmooth;
    ASSERT_EQ(WriteFits(folder / "compressed.fits", fits), "");
    // The same values without compression serve as the reference; the tile settings stay in the
    // specification, but the image is written plain.
    fits.compress = false;
    ASSERT_EQ(WriteFits(folder / "plain.fits", fits), "");

    CFITSFile plain;
    CFITSFile compressed;
    ASSERT_EQ(Load(plain, folder / "plain.fits"), ImageFormat::Fits);
    std::string failure;
    ASSERT_EQ(Load(compressed, folder / "compressed.fits", &failure), ImageFormat::Fits) << failure;
    EXPECT_EQ(compressed.bitDepth, plain.bitDepth);
    // Both settings have to be 0: quantising floats or scaling HCOMPRESS coefficients changes the
    // pixels, so the written values can no longer be the reference.
    const bool lossless = c.quantizeLevel == 0.0f && c.hcompressScale == 0.0f;
    if (lossless) {
        EXPECT_EQ(PixelsOf(compressed), PixelsOf(plain));
    } else {
        const FitsPlanes direct = ReadPlanesDirectly(folder / "compressed.fits");
        ASSERT_EQ(direct.planes.size(), 1u);
        EXPECT_EQ(PixelsOf(compressed), direct.planes[0]);
        // Guards the test itself: if the settings changed no pixel, the row would not exercise
        // lossy decoding at all.
        EXPECT_NE(PixelsOf(compressed), PixelsOf(plain)) << "the case should be lossy";
    }

    // The statistics of an image that was never loaded read the same first plane.
    CFITSFile unloaded;
    unloaded.path = (folder / "compressed.fits").string();
    unloaded.ComputeStatistics();
    EXPECT_EQ(unloaded.statisticsValid, 1);
    // The image has a single plane, so the first plane that the statistics read and the sum that
    // loading gives are the same pixels.
    EXPECT_EQ(PixelsOf(unloaded), PixelsOf(compressed));
}

// Rows with only five values leave quantising and scaling at 0 and are compared with the plain
// file. A sixth value of 4 quantises floats, and the row with a scale of 2.5 also turns smoothing
// on.
INSTANTIATE_TEST_SUITE_P(
    AllCompressions, FitsCompression,
    ::testing::Values(
        CompressionCase{"GzipUnsigned16", GZIP_1, 16, 32768.0, {}},
        CompressionCase{"Gzip2Signed32", GZIP_2, 32, 0.0, {256, 8}},
        CompressionCase{"GzipFloat", GZIP_1, -32, 0.0, {}},
        CompressionCase{"RiceSigned16", RICE_1, 16, 0.0, {256, 16}},
        CompressionCase{"RiceUnsigned16", RICE_1, 16, 32768.0, {}},
        CompressionCase{"RiceByte", RICE_1, 8, 0.0, {}},
        CompressionCase{"RiceSigned32", RICE_1, 32, 0.0, {}},
        CompressionCase{"RiceQuantisedFloat", RICE_1, -32, 0.0, {}, 4.0f},
        CompressionCase{"HcompressSigned16", HCOMPRESS_1, 16, 0.0, {}},
        CompressionCase{"HcompressScaledSmoothed", HCOMPRESS_1, 16, 0.0, {}, 0.0f, 2.5f, 1},
        CompressionCase{"HcompressQuantisedFloat", HCOMPRESS_1, -32, 0.0, {}, 4.0f, 0.0f, 0},
        CompressionCase{"PlioUnsigned16", PLIO_1, 16, 32768.0, {256, 16}},
        CompressionCase{"PlioByte", PLIO_1, 8, 0.0, {}}),
    [](const ::testing::TestParamInfo<CompressionCase>& param) { return param.param.name; });

TEST(FitsCompressionZeros, AnImageOfZerosLoadsInEveryCompression) {
    for (int compression : {GZIP_1, RICE_1, HCOMPRESS_1, PLIO_1}) {
        SCOPED_TRACE(compression);
        TemporaryFolder folder;
        FitsSpec fits = CompressedSpec(compression, 16, 0.0);
        // The size from CompressedSpec is kept and only the values change. Tiles without any
        // variation are an extreme for the encoders, since almost nothing is left to store.
        std::fill(fits.values.begin(), fits.values.end(), 0.0);
        ASSERT_EQ(WriteFits(folder / "zeros.fits", fits), "");
        CFITSFile image;
        std::string failure;
        ASSERT_EQ(Load(image, folder / "zeros.fits", &failure), ImageFormat::Fits) << failure;
        EXPECT_EQ(PixelsOf(image), std::vector<float>(fits.values.size(), 0.0f));
    }
}

TEST(FitsCompressionPlanes, ACompressedColourImageIsTheSumOfItsPlanes) {
    // GZIP and RICE stand for the lossless routes here; neither is given a quantise level or a
    // scale.
    for (int compression : {GZIP_1, RICE_1}) {
        SCOPED_TRACE(compression);
        TemporaryFolder folder;
        FitsSpec fits;
        fits.bitpix = 16;
        fits.axes = {32, 8, 3};
        fits.values = PlaneValues(32, 8, 3);
        ASSERT_EQ(WriteFits(folder / "plain.fits", fits), "");
        fits.compress = true;
        fits.compression = compression;
        ASSERT_EQ(WriteFits(folder / "compressed.fits", fits), "");

        CFITSFile plain;
        CFITSFile compressed;
        std::string failure;
        ASSERT_EQ(Load(plain, folder / "plain.fits"), ImageFormat::Fits);
        ASSERT_EQ(Load(compressed, folder / "compressed.fits", &failure), ImageFormat::Fits)
            << failure;
        EXPECT_EQ(PixelsOf(compressed), PixelsOf(plain));
        // The last pixel, row 7 and column 31, holds 101 in the first plane, then 1101 and 2101,
        // which add up to 3303.
        EXPECT_EQ(compressed.At(7, 31), 3000.0f + 3 * (70 + 31));

        CFITSFile firstPlane;
        firstPlane.path = (folder / "compressed.fits").string();
        firstPlane.ComputeStatistics();
        // The first plane alone ends at 101; a result of 3303 would mean that the statistics had
        // used the sum.
        EXPECT_EQ(firstPlane.maximum, 70.0f + 31.0f);
    }
}

TEST(FitsCompressionCards, SmoothingWrittenAsALogicalValueIsRead) {
    TemporaryFolder folder;
    FitsSpec fits = CompressedSpec(HCOMPRESS_1, 16, 0.0);
    fits.hcompressScale = 2.5f;
    fits.hcompressSmooth = 1;
    ASSERT_EQ(WriteFits(folder / "numeric.fits", fits), "");
    std::filesystem::copy_file(folder / "numeric.fits", folder / "logical.fits");
    // Only this card differs between the two files: the writer stored smoothing as a number, and
    // the copy says T. The tiles are untouched, so equal pixels mean that T was taken as the
    // number was.
    ASSERT_EQ(testing::SetFitsCardValue(folder / "logical.fits", "ZVAL2", "T"), "");

    CFITSFile numeric;
    CFITSFile logical;
    std::string failure;
    ASSERT_EQ(Load(numeric, folder / "numeric.fits", &failure), ImageFormat::Fits) << failure;
    ASSERT_EQ(Load(logical, folder / "logical.fits", &failure), ImageFormat::Fits) << failure;
    EXPECT_EQ(PixelsOf(logical), PixelsOf(numeric));
}

// One damage to a valid compressed file: a changed byte of a tile, or a header card's value.
struct DamageCase {
    // One row uses either the byte fields or the card fields, never both; rows that change a card
    // fill the byte fields with zeros just to reach `key`.
    const char* name;
    int compression;
    int bitpix;
    std::vector<long> tile;
    long tileNumber = 0;  // with byteOffset and mask: the byte to change
    long byteOffset = 0;
    // The bits to flip: 0x01 changes the lowest bit, while 0x70 flips three neighbouring bits.
    std::uint8_t mask = 0;
    const char* key = nullptr;  // else: the card to change
    const char* value = nullptr;
};

class FitsDamagedTiles : public ::testing::TestWithParam<DamageCase> {};

// The FITS library crashes, divides by zero, reads out of bounds or returns garbage on each of
// these; the reader refuses them all and says why.
TEST_P(FitsDamagedTiles, AreRefusedAsDamagedCompressedData) {
    const DamageCase& c = GetParam();
    TemporaryFolder folder;
    const auto file = folder / "damaged.fits";
    ASSERT_EQ(WriteFits(file, CompressedSpec(c.compression, c.bitpix, 0.0, c.tile)), "");
    // A key selects the card change, and without one a tile byte is changed. The file is valid
    // until this step, so the refusal can be traced to this one alteration.
    if (c.key != nullptr) {
        ASSERT_EQ(testing::SetFitsCardValue(file, c.key, c.value), "");
    } else {
        ASSERT_EQ(testing::XorCompressedTileByte(file, c.tileNumber, c.byteOffset, c.mask), "");
    }

    CFITSFile image;
    std::string failure;
    EXPECT_EQ(Load(image, file, &failure), ImageFormat::None);
    EXPECT_FALSE(image.PixelsLoaded());
    EXPECT_FALSE(image.HasPixelMatrix());
    EXPECT_EQ(image.fitsHandle, nullptr);
    // The file has its full length, so the failure must speak of damage and not of truncation.
    EXPECT_NE(failure.find("damaged"), std::string::npos) << failure;
    EXPECT_EQ(failure.find("truncated"), std::string::npos) << failure;

    CFITSFile unloaded;
    unloaded.path = file.string();
    // Statistics read the tiles by their own route, and must refuse them before any pixel is kept.
    unloaded.ComputeStatistics();
    EXPECT_EQ(unloaded.statisticsValid, 0);
    EXPECT_FALSE(unloaded.HasPixelMatrix());
}

// The first four rows alter compressed data, one for each method. The next seven give RICE a block
// size or a number of bytes per pixel that does not suit the data, and the last five change the
// pixel type or the method's name so that the label no longer matches the tiles.
INSTANTIATE_TEST_SUITE_P(
    Damages, FitsDamagedTiles,
    ::testing::Values(
        DamageCase{"RiceTileByte", RICE_1, 16, {256, 16}, 1, 14, 0x01},
        DamageCase{"HcompressTileByte", HCOMPRESS_1, 16, {}, 1, 7, 0x01},
        DamageCase{"PlioTileByte", PLIO_1, 16, {256, 16}, 1, 14, 0x70},
        DamageCase{"GzipTileByteAtFullLength", GZIP_1, 16, {}, 1, 10, 0x01},
        DamageCase{"RiceBlockSizeZero", RICE_1, 16, {}, 0, 0, 0, "ZVAL1", "0"},
        DamageCase{"RiceBlockSizeSeven", RICE_1, 16, {}, 0, 0, 0, "ZVAL1", "7"},
        DamageCase{"RiceBlockSizeHuge", RICE_1, 16, {}, 0, 0, 0, "ZVAL1", "100000"},
        DamageCase{"RiceBytePixZero", RICE_1, 16, {}, 0, 0, 0, "ZVAL2", "0"},
        DamageCase{"RiceBytePixOne", RICE_1, 16, {}, 0, 0, 0, "ZVAL2", "1"},
        DamageCase{"RiceBytePixThree", RICE_1, 16, {}, 0, 0, 0, "ZVAL2", "3"},
        DamageCase{"RiceBytePixEight", RICE_1, 16, {}, 0, 0, 0, "ZVAL2", "8"},
        DamageCase{"RiceLabelledFloat", RICE_1, 16, {}, 0, 0, 0, "ZBITPIX", "-32"},
        DamageCase{"RiceLabelledByte", RICE_1, 16, {}, 0, 0, 0, "ZBITPIX", "8"},
        DamageCase{"HcompressLabelledRice", HCOMPRESS_1, 16, {}, 0, 0, 0, "ZCMPTYPE", "'RICE_1'"},
        DamageCase{"HcompressLabelledPlio", HCOMPRESS_1, 16, {}, 0, 0, 0, "ZCMPTYPE", "'PLIO_1'"},
        DamageCase{"RiceLabelledPlio", RICE_1, 16, {}, 0, 0, 0, "ZCMPTYPE", "'PLIO_1'"}),
    [](const ::testing::TestParamInfo<DamageCase>& param) { return param.param.name; });

// --- Undefined pixels --------------------------------------------------------------------------

// Reads a 4 x 2 image whose `undefined` pixels (indices) must come back as NaN and the others
// exactly as written.
void ExpectUndefinedAt(const std::filesystem::path& file, const std::vector<double>& values,
                       const std::vector<std::size_t>& undefined) {
    CFITSFile image;
    std::string failure;
    ASSERT_EQ(Load(image, file, &failure), ImageFormat::Fits) << failure;
    const std::vector<float> pixels = PixelsOf(image);
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(pixels.size(), values.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        if (std::find(undefined.begin(), undefined.end(), i) != undefined.end()) {
            // NaN is unequal even to itself, so it needs isnan; a plain comparison would fail on a
            // correct result.
            EXPECT_TRUE(std::isnan(pixels[i])) << "pixel " << i << " is " << pixels[i];
        } else {
            EXPECT_EQ(pixels[i], static_cast<float>(values[i])) << "pixel " << i;
        }
    }
}

TEST(FitsUndefinedPixels, BlankIntegersAndNonFiniteFloatsReadAsNaN) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        int bitpix;
        double bzero;
        bool hasBlank;
        // BLANK is compared with the stored number, before BZERO is added. For unsigned shorts a
        // BLANK of 0 therefore marks the value 32768, stored as 0, while a real 0 is stored as
        // -32768 and stays defined.
        long long blank;
        std::vector<double> values;
        std::vector<std::size_t> undefined;
    };
    // Neighbours of the marker are included on purpose: -32767 beside a BLANK of -32768, and 254
    // beside 255, must survive. In the float rows both infinities become NaN like NaN itself,
    // while 1.0e-40, below float's normal range, has to come back as it was written.
    const Case cases[] = {
        {"short with BLANK",
         16,
         0.0,
         true,
         -32768,
         {-32768, 5, 7, -32768, 0, -32767, 32767, 1},
         {0, 3}},
        {"unsigned short with BLANK",
         16,
         32768.0,
         true,
         0,
         {32768, 0, 1, 65535, 40000, 2, 3, 4},
         {0}},
        {"byte with BLANK", 8, 0.0, true, 255, {255, 254, 0, 1, 2, 3, 4, 255}, {0, 7}},
        {"short with BLANK but none used", 16, 0.0, true, -32768, {1, 2, 3, 4, 5, 6, 7, 8}, {}},
        {"float", -32, 0.0, false, 0, {1.5, inf, -inf, nan, 0.0, -2.5, 1.0e-40, 3.0e38}, {1, 2, 3}},
        {"double", -64, 0.0, false, 0, {inf, 2.0, nan, -inf, 0.25, 1e-3, 7.0, 8.0}, {0, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        FitsSpec fits;
        fits.bitpix = c.bitpix;
        fits.bzero = c.bzero;
        fits.axes = {4, 2};
        fits.values = c.values;
        fits.hasBlank = c.hasBlank;
        fits.blank = c.blank;
        ASSERT_EQ(WriteFits(folder / "undefined.fits", fits), "");
        ExpectUndefinedAt(folder / "undefined.fits", c.values, c.undefined);
    }
}

TEST(FitsUndefinedPixels, CompressedFloatNaNReadsAsNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int compression : {RICE_1, GZIP_1}) {
        SCOPED_TRACE(compression);
        TemporaryFolder folder;
        FitsSpec fits = CompressedSpec(compression, -32, 0.0);
        // RICE works on integers, so floats have to be quantised for it; GZIP can keep them
        // losslessly with a level of 0.
        fits.quantizeLevel = compression == RICE_1 ? 4.0f : 0.0f;
        // The picks cover the first pixel, two inside, one of them in the second row at column 44,
        // and the last of the 16384.
        const std::vector<std::size_t> undefined = {0, 5, 300, 16383};
        for (std::size_t i : undefined) {
            fits.values[i] = nan;
        }
        ASSERT_EQ(WriteFits(folder / "nan.fits", fits), "");
        CFITSFile image;
        std::string failure;
        ASSERT_EQ(Load(image, folder / "nan.fits", &failure), ImageFormat::Fits) << failure;
        const std::vector<float> pixels = PixelsOf(image);
        const FitsPlanes direct = ReadPlanesDirectly(folder / "nan.fits");
        ASSERT_EQ(direct.planes.size(), 1u);
        ASSERT_EQ(pixels.size(), direct.planes[0].size());
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const bool isUndefined =
                std::find(undefined.begin(), undefined.end(), i) != undefined.end();
            if (isUndefined) {
                EXPECT_TRUE(std::isnan(pixels[i])) << "pixel " << i << " is " << pixels[i];
            } else if (compression == GZIP_1) {
                // GZIP kept the floats as they were, so the written values are the reference; for
                // RICE it is what CFITSIO decodes, as quantising has changed them.
                EXPECT_EQ(pixels[i], static_cast<float>(fits.values[i])) << "pixel " << i;
            } else {
                EXPECT_EQ(pixels[i], direct.planes[0][i]) << "pixel " << i;
            }
        }
    }
}

TEST(FitsUndefinedPixels, AnImageWithNoDefinedPixelIsRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        int bitpix;
        bool hasBlank;
        long long blank;
        double value;
        int compression;  // 0: not compressed
    };
    // Each row fills the whole image with one undefined value. In the short row, -1 is both the
    // pixel value and the BLANK marker.
    const Case cases[] = {
        {"float NaN", -32, false, 0, nan, 0},
        {"double infinity", -64, false, 0, inf, 0},
        {"short BLANK", 16, true, -1, -1, 0},
        {"gzip float NaN", -32, false, 0, nan, GZIP_1},
        {"rice float NaN", -32, false, 0, nan, RICE_1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        FitsSpec fits;
        fits.bitpix = c.bitpix;
        fits.axes = {16, 8};
        fits.values.assign(16 * 8, c.value);
        fits.hasBlank = c.hasBlank;
        fits.blank = c.blank;
        // The compression code doubles as the switch, because CFITSIO's codes for these methods
        // are not 0.
        fits.compress = c.compression != 0;
        fits.compression = c.compression;
        fits.quantizeLevel = c.compression == RICE_1 ? 4.0f : 0.0f;
        const auto file = folder / "undefined.fits";
        ASSERT_EQ(WriteFits(file, fits), "");
        CFITSFile image;
        std::string failure;
        EXPECT_EQ(Load(image, file, &failure), ImageFormat::None);
        EXPECT_FALSE(image.HasPixelMatrix());
        // The file is sound and its pixels can be read, so the text has to say that none is
        // defined instead of blaming damage.
        EXPECT_NE(failure.find("no defined pixel"), std::string::npos) << failure;

        CFITSFile unloaded;
        unloaded.path = file.string();
        unloaded.ComputeStatistics();
        EXPECT_EQ(unloaded.statisticsValid, 0);
    }
}

// --- Paths -------------------------------------------------------------------------------------

TEST(FitsPaths, PathsLongerThanTheLibraryTakesAreRead) {
    TemporaryFolder folder;
    std::filesystem::path deep = folder.path();
    // Folder names of 200 characters stay below the usual limit of 255 for one name, so only the
    // whole path grows long: past 1500, while CFITSIO's own buffers for file names hold about
    // 1000.
    while (deep.string().size() < 1500) {
        deep /= std::string(200, 'd');
    }
    std::filesystem::create_directories(deep);
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        FitsSpec fits = CompressedSpec(RICE_1, 16, 0.0);
        fits.compress = compress;
        // Written at a short path and then moved, since the writer uses the same library and its
        // limit. In the second round the rename replaces the long file left by the first.
        ASSERT_EQ(WriteFits(folder / "short.fits", fits), "");
        const auto file = deep / "long.fits";
        std::filesystem::rename(folder / "short.fits", file);
        ASSERT_GT(file.string().size(), 1500u);

        CFITSFile image;
        std::string failure;
        ASSERT_EQ(Load(image, file, &failure), ImageFormat::Fits) << failure;
        // The values are whole numbers that 16 bits and float both hold exactly, and RICE without
        // quantising is lossless, so both rounds can be compared with what was written.
        EXPECT_EQ(PixelsOf(image), std::vector<float>(fits.values.begin(), fits.values.end()));
    }
}

TEST(FitsPaths, APathLongerThanTheSystemTakesIsSaidToBeTooLong) {
    std::string path = "/tmp";
    // 5000 characters exceed the 4096 that Linux allows for a path. No file is created, as the
    // system would refuse it too.
    while (path.size() < 5000) {
        path += "/" + std::string(200, 'p');
    }
    path += "/frame.fits";
    CFITSFile image;
    image.path = path;
    std::string failure;
    // Calls the header reader directly, so the text checked is its own and not one combined from
    // several image readers.
    EXPECT_EQ(ReadFitsHeader(image, &failure), 0);
    EXPECT_NE(failure.find("too long"), std::string::npos) << failure;
}

// --- Header reading on its own -----------------------------------------------------------------

TEST(FitsHeader, ReadsSizeAndTypeWithoutPixels) {
    CFITSFile image;
    image.path = TestDataPath("fits/stars.fits").string();
    std::string failure;
    ASSERT_EQ(ReadFitsHeader(image, &failure), 1) << failure;
    EXPECT_EQ(image.headerRead, 1);
    EXPECT_EQ(image.width, 120);
    EXPECT_EQ(image.height, 120);
    EXPECT_EQ(image.bitDepth, 20);
    // Header reading reports the third axis although no plane is read.
    EXPECT_EQ(image.axisLengths, (std::vector<long long>{120, 120, 3}));
    EXPECT_FALSE(image.HasPixelMatrix());
    EXPECT_EQ(image.fitsHandle, nullptr);
}

TEST(FitsHeader, RefusesNamesAndPathsThatAreNotFitsFiles) {
    TemporaryFolder folder;
    // 3000 bytes are more than one FITS block of 2880, so the file is refused for its content and
    // not for being too short.
    testing::WriteBytes(folder / "text.fits", std::vector<std::uint8_t>(3000, 'x'));
    // Four kinds of failure: no name, a name without a file, a real file of another format, and
    // text under a FITS name.
    const std::string paths[] = {"", (folder / "missing.fits").string(),
                                 TestDataPath("jpeg/mask3_photo.jpg").string(),
                                 (folder / "text.fits").string()};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        CFITSFile image;
        image.path = path;
        std::string failure;
        EXPECT_EQ(ReadFitsHeader(image, &failure), 0);
        EXPECT_FALSE(failure.empty());
        // After a refusal the image must not claim a header, or later code could rely on sizes
        // that were never read.
        EXPECT_EQ(image.headerRead, 0);
        EXPECT_EQ(image.fitsHandle, nullptr);
    }
}

}  // namespace
}  // namespace vexalo
