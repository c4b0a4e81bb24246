#include <fitsio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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
    image.Reset();
    image.path = file.string();
    return LoadImageFile(image, failure);
}

std::vector<float> PixelsOf(const CFITSFile& image) {
    if (!image.HasPixelMatrix()) {
        return {};
    }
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
    fits_open_diskfile(&f, file.string().c_str(), READONLY, &status);
    int naxis = 0;
    fits_get_img_dim(f, &naxis, &status);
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
        for (std::size_t k = 2; k < axes.size(); ++k) {
            planes *= axes[k];
        }
        const LONGLONG n = static_cast<LONGLONG>(result.width) * result.height;
        for (long p = 0; p < planes && status == 0; ++p) {
            std::vector<float> plane(static_cast<std::size_t>(n));
            float nullValue = 0.0f;
            int anyNull = 0;
            fits_read_img(f, TFLOAT, p * n + 1, n, &nullValue, plane.data(), &anyNull, &status);
            result.planes.push_back(std::move(plane));
        }
    }
    int ignored = 0;
    fits_close_file(f, &ignored);
    EXPECT_EQ(status, 0) << "reading " << file << " directly";
    return result;
}

// --- Pixel types -------------------------------------------------------------------------------

struct TypeCase {
    const char* name;
    int bitpix;
    double bzero;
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
            EXPECT_EQ(image.At(r, col), static_cast<float>(c.values[r * 3 + col]))
                << "at (" << r << ", " << col << ")";
        }
    }
}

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
    image.ComputeStatistics();
    EXPECT_EQ(image.statisticsValid, 1);
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.minimum, 0.0f);
    EXPECT_EQ(image.maximum, 12.0f);
    EXPECT_FLOAT_EQ(image.mean, (1 + 2 + 10 + 11 + 12) / 5.0f);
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
        long count = c.axes.empty() ? 0 : 1;
        for (long length : c.axes) {
            count *= length;
        }
        fits.values.assign(static_cast<std::size_t>(count), 7.0);
        ASSERT_EQ(WriteFits(file, fits), "");

        CFITSFile image;
        std::string failure;
        EXPECT_EQ(Load(image, file, &failure), ImageFormat::None);
        EXPECT_FALSE(image.PixelsLoaded());
        EXPECT_FALSE(image.HasPixelMatrix());
        EXPECT_FALSE(failure.empty());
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

    const std::uintmax_t cuts[] = {2880, 2880 + 4096, 2880 + 8191};
    for (std::uintmax_t cut : cuts) {
        SCOPED_TRACE(::testing::Message() << "cut at " << cut);
        const auto file = folder / ("cut" + std::to_string(cut) + ".fits");
        std::filesystem::copy_file(whole, file);
        std::filesystem::resize_file(file, cut);
        CFITSFile image;
        std::string failure;
        EXPECT_EQ(Load(image, file, &failure), ImageFormat::None);
        EXPECT_FALSE(image.PixelsLoaded());
        EXPECT_FALSE(image.HasPixelMatrix());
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
    const Case cases[] = {{8, 0.0, 0.0},        {16, 0.0, -15000.0}, {16, 32768.0, 40000.0},
                          {32, 0.0, -100000.0}, {-32, 0.0, 0.5},     {-64, 0.0, -0.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "BITPIX " << c.bitpix << ", BZERO " << c.bzero);
        TemporaryFolder folder;
        FitsSpec fits;
        fits.bitpix = c.bitpix;
        fits.bzero = c.bzero;
        fits.axes = {37, 23};
        for (int i = 0; i < 37 * 23; ++i) {
            fits.values.push_back((i * 7919) % 251 + c.offset);
        }
        ASSERT_EQ(WriteFits(folder / "plain.fits", fits), "");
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
        EXPECT_EQ(compressed.At(0, 0), static_cast<float>(fits.values[0]));
    }
}

TEST(FitsLayout, NamesWithTheLibrarysSyntaxAreReadLiterally) {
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
    int equivalentType;
    int width;
    int height;
    int axisCount;
};

class FitsRealFiles : public ::testing::TestWithParam<RealFileCase> {};

TEST_P(FitsRealFiles, PixelsAreTheSumOfThePlanesAsStored) {
    const RealFileCase& c = GetParam();
    const auto file = TestDataPath(c.file);
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    CFITSFile image;
    std::string failure;
    ASSERT_EQ(Load(image, file, &failure), ImageFormat::Fits) << failure;
    EXPECT_EQ(image.bitDepth, c.equivalentType);
    EXPECT_EQ(image.axisCount, c.axisCount);
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);

    const FitsPlanes direct = ReadPlanesDirectly(file);
    ASSERT_FALSE(direct.planes.empty());
    std::vector<float> expected(direct.planes.front().size(), 0.0f);
    for (const std::vector<float>& plane : direct.planes) {
        for (std::size_t i = 0; i < plane.size(); ++i) {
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
                                           RealFileCase{"fits/colordouble.fits", -64, 100, 8, 3}));

TEST(FitsRealFileValues, M13AndItsCompressedCopyHaveTheKnownRange) {
    CFITSFile plain;
    CFITSFile compressed;
    ASSERT_EQ(Load(plain, TestDataPath("fits/m13.fits")), ImageFormat::Fits);
    ASSERT_EQ(Load(compressed, TestDataPath("fits/m13_gzip.fits")), ImageFormat::Fits);
    EXPECT_EQ(PixelsOf(plain), PixelsOf(compressed));
    const std::vector<float> pixels = PixelsOf(plain);
    const auto [lo, hi] = std::minmax_element(pixels.begin(), pixels.end());
    EXPECT_EQ(*lo, 109.0f);
    EXPECT_EQ(*hi, 3618.0f);
}

TEST(FitsRealFileValues, Gray16BitsSpansTheUnsignedRange) {
    CFITSFile image;
    ASSERT_EQ(Load(image, TestDataPath("fits/gray16bits.fits")), ImageFormat::Fits);
    image.ComputeStatistics();
    EXPECT_EQ(image.minimum, 0.0f);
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
        unloaded.path = file.string();
        unloaded.ComputeStatistics();
        EXPECT_EQ(unloaded.statisticsValid, 0);
        EXPECT_FALSE(unloaded.HasPixelMatrix());
    }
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
    EXPECT_EQ(image.axisLengths, (std::vector<long long>{120, 120, 3}));
    EXPECT_FALSE(image.HasPixelMatrix());
    EXPECT_EQ(image.fitsHandle, nullptr);
}

TEST(FitsHeader, RefusesNamesAndPathsThatAreNotFitsFiles) {
    TemporaryFolder folder;
    testing::WriteBytes(folder / "text.fits", std::vector<std::uint8_t>(3000, 'x'));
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
        EXPECT_EQ(image.headerRead, 0);
        EXPECT_EQ(image.fitsHandle, nullptr);
    }
}

}  // namespace
}  // namespace vexalo
