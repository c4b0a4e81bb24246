/*
 * These tests compare what the raw reader puts into a CFITSFile with values taken straight from
 * LibRaw, and check that unreadable input yields no pixels. ReadSensorDirectly supplies the
 * reference: black-subtracted samples and mosaic colours in row-major order, so one index
 * addresses the same pixel there and in the reader's grey image. The pixel test first fits a scale
 * per colour from the output, then holds each pixel to that scale. The orientation test needs no
 * file and turns a small hand-filled frame instead.
 */
#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TestImageWriters.h"
#include "image/CFITSFile.h"
#include "image/ImageLoader.h"
#include "image/RawReader.h"

namespace vexalo {
namespace {

using testing::TestDataPath;

// The sensor values of the visible area as LibRaw unpacks them, before any processing: the
// value minus its black level and the colour of the mosaic at each pixel.
struct SensorData {
    int width = 0;
    int height = 0;
    int flip = 0;
    std::vector<double> signal;  // raw - black, row-major over the visible area
    std::vector<int> colour;     // the mosaic colour index, 0..3
};

// Failures are recorded without stopping the caller, and the result then keeps width 0 and empty
// vectors. The caller therefore has to check the width before it uses the samples.
SensorData ReadSensorDirectly(const std::filesystem::path& file) {
    SensorData data;
    auto processor = std::make_unique<LibRaw>();
    if (processor->open_file(file.string().c_str()) != LIBRAW_SUCCESS ||
        processor->unpack() != LIBRAW_SUCCESS) {
        ADD_FAILURE() << "LibRaw cannot read " << file;
        return data;
    }
    const libraw_image_sizes_t& sizes = processor->imgdata.sizes;
    const libraw_colordata_t& colour = processor->imgdata.color;
    const unsigned short* raw = processor->imgdata.rawdata.raw_image;
    if (raw == nullptr) {
        ADD_FAILURE() << file << " is not a single-value mosaic";
        return data;
    }
    data.width = sizes.width;
    data.height = sizes.height;
    data.flip = sizes.flip;
    // LibRaw gives the row pitch in bytes, while raw is indexed in 16-bit samples. A pitch of 4000
    // bytes, for instance, means 2000 samples per row.
    const std::size_t pitch = sizes.raw_pitch / sizeof(unsigned short);
    for (int r = 0; r < data.height; ++r) {
        for (int c = 0; c < data.width; ++c) {
            const int cfa = processor->COLOR(r, c);
            // The black level is a sum: a common level, a correction per colour, and an optional
            // repeating pattern. Entries 4 and 5 of cblack hold the pattern's height and width,
            // and its values start at entry 6. With a 2 x 2 pattern, row 3 and column 2 use entry
            // 6 + 1 * 2 + 0 = 8. The zero check also prevents a modulo by zero.
            double black = colour.black + colour.cblack[cfa];
            if (colour.cblack[4] > 0 && colour.cblack[5] > 0) {
                black += colour.cblack[6 + (r % colour.cblack[4]) * colour.cblack[5] +
                                       c % colour.cblack[5]];
            }
            // Row and column count from the visible corner, but the buffer covers the full sensor,
            // so both margins are added.
            const std::size_t at =
                (static_cast<std::size_t>(r) + sizes.top_margin) * pitch + c + sizes.left_margin;
            data.signal.push_back(raw[at] - black);
            data.colour.push_back(cfa);
        }
    }
    return data;
}

TEST(RawReader, ColourChartHasLibRawsVisibleSize) {
    const auto file = TestDataPath("raw/colorchart.dng");
    auto processor = std::make_unique<LibRaw>();
    ASSERT_EQ(processor->open_file(file.string().c_str()), LIBRAW_SUCCESS);
    const libraw_image_sizes_t& sizes = processor->imgdata.sizes;
    EXPECT_EQ(sizes.raw_width, 1888);
    EXPECT_EQ(sizes.raw_height, 1182);

    CFITSFile image;
    image.path = file.string();
    std::string failure;
    ASSERT_EQ(ReadRawFile(image, &failure), 1) << failure;
    EXPECT_TRUE(image.PixelsLoaded());
    EXPECT_EQ(image.width, sizes.width);
    EXPECT_EQ(image.height, sizes.height);
    // Strictly smaller than the full sensor, so an image that still includes the masked border
    // fails.
    EXPECT_LT(image.width, 1888);
    EXPECT_LT(image.height, 1182);
}

TEST(RawReader, EverySensorPixelKeepsItsOwnValue) {
    const auto file = TestDataPath("raw/colorchart.dng");
    const SensorData sensor = ReadSensorDirectly(file);
    ASSERT_GT(sensor.width, 0);
    ASSERT_EQ(sensor.flip, 0) << "the comparison below assumes an unrotated picture";

    CFITSFile image;
    image.path = file.string();
    std::string failure;
    ASSERT_EQ(ReadRawFile(image, &failure), 1) << failure;
    // With equal dimensions, index i below stays within both buffers and means the same pixel in
    // each.
    ASSERT_EQ(image.width, sensor.width);
    ASSERT_EQ(image.height, sensor.height);
    const float* grey = image.Pixels();
    const std::size_t n = sensor.signal.size();

    // One scale per mosaic colour (white balance and range), fitted by least squares through
    // the origin over the lit pixels below the output ceiling; then every pixel must follow it.
    // The output is 16-bit per channel, so the grey value of one lit channel tops out at a third
    // of 65535, and each channel value is truncated to a whole number: on average the grey value
    // lies a sixth below the exact product, which the fit adds back.
    constexpr double kLit = 64.0;
    constexpr double kGreyCeiling = 65535.0 / 3.0;
    constexpr double kTruncation = 1.0 / 6.0;
    std::array<double, 4> products{};
    std::array<double, 4> squares{};
    for (std::size_t i = 0; i < n; ++i) {
        // Clipped pixels would pull the slope down, and near-black ones are dominated by rounding,
        // so neither takes part in the fit.
        if (sensor.signal[i] > kLit && grey[i] < kGreyCeiling - 1.0) {
            products[sensor.colour[i]] += (grey[i] + kTruncation) * sensor.signal[i];
            squares[sensor.colour[i]] += sensor.signal[i] * sensor.signal[i];
        }
    }
    // A colour without usable pixels keeps scale 0, which also avoids dividing by zero.
    std::array<double, 4> scale{};
    for (int c = 0; c < 4; ++c) {
        if (squares[c] > 0.0) {
            scale[c] = products[c] / squares[c];
            EXPECT_GT(scale[c], 0.0) << "colour " << c;
        }
    }

    int mismatches = 0;
    int darkLitPixels = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Noise can put a sample below black, and such a pixel is expected to be 0. For a lit one,
        // scale 2 and signal 300 give 600 - 1/6, about 599.83, and a grey value within 1 of that
        // passes.
        const double signal = std::max(sensor.signal[i], 0.0);
        const double expected = std::min(
            scale[sensor.colour[i]] * signal - (signal > 0.0 ? kTruncation : 0.0), kGreyCeiling);
        if (std::fabs(grey[i] - expected) > 1.0) {
            // Only the first ten mismatches are printed, but the count goes on for the final
            // check.
            if (++mismatches <= 10) {
                ADD_FAILURE() << "pixel (" << i / sensor.width << ", " << i % sensor.width
                              << "), colour " << sensor.colour[i] << ": grey " << grey[i]
                              << ", expected " << expected << " from raw - black "
                              << sensor.signal[i];
            }
        }
        // The tolerance of 1 can hide a lost pixel when the scale is small: scale 0.01 and signal
        // 80 expect about 0.63, so a grey of 0 would pass above. This count catches it.
        if (sensor.signal[i] > kLit && grey[i] == 0.0f) {
            ++darkLitPixels;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(darkLitPixels, 0) << "lit sensor pixels read as black";
}

TEST(RawReader, FilesWithTheImageDataCutAwayGiveNoPixels) {
    const char* files[] = {"CanonRaw.cr2", "CanonRaw.cr3", "CanonRaw.crw", "DNG.dng",
                           "FujiFilm.raf", "Minolta.mrw",  "Nikon.nef",    "Panasonic.rw2"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const auto file = TestDataPath(std::string("raw-bad/") + name);
        // A missing file would also fail to load and so satisfy the checks below for the wrong
        // reason.
        ASSERT_TRUE(std::filesystem::exists(file));
        CFITSFile image;
        image.path = file.string();
        std::string failure;
        EXPECT_EQ(ReadRawFile(image, &failure), 0);
        EXPECT_FALSE(failure.empty());
        EXPECT_FALSE(image.PixelsLoaded());

        // A fresh object keeps the general loader's result independent of the direct call above.
        CFITSFile loaded;
        loaded.path = file.string();
        EXPECT_EQ(LoadImageFile(loaded), ImageFormat::None);
        EXPECT_FALSE(loaded.PixelsLoaded());
    }
}

TEST(RawReader, BuffersThatAreNotRawFilesAreRefused) {
    CFITSFile image;
    std::string failure;
    EXPECT_EQ(ReadRawBuffer(image, nullptr, 0, &failure), 0);
    const std::vector<unsigned char> text(4096, 'a');
    EXPECT_EQ(ReadRawBuffer(image, text.data(), text.size(), &failure), 0);
    EXPECT_FALSE(failure.empty());
    EXPECT_FALSE(image.PixelsLoaded());
}

// --- Orientation -------------------------------------------------------------------------------

struct OrientationCase {
    int flip;
    // Outer vector is rows, so its size is the expected height after turning.
    std::vector<std::vector<float>> expected;
};

// Unequal sides expose a missing swap of width and height, and six distinct values expose any
// misplaced pixel. For flip 6 the bottom-left 4 moves to the top left, and the first row becomes 4
// 1.
TEST(RawOrientation, RotatesAsTheCameraRecorded) {
    // 2 rows x 3 columns:  1 2 3
    //                      4 5 6
    const OrientationCase cases[] = {
        {0, {{1, 2, 3}, {4, 5, 6}}},
        {3, {{6, 5, 4}, {3, 2, 1}}},    // 180 degrees
        {6, {{4, 1}, {5, 2}, {6, 3}}},  // 90 degrees clockwise
        {5, {{3, 6}, {2, 5}, {1, 4}}},  // 90 degrees counter-clockwise
    };
    for (const OrientationCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flip " << c.flip);
        CFITSFile image;
        image.AllocatePixels(2, 3);
        for (int i = 0; i < 6; ++i) {
            image.Pixels()[i] = static_cast<float>(i + 1);
        }
        image.path = "frame.cr2";
        // No reader ran here, so the loaded flag is set by hand to check below that turning
        // preserves it.
        image.flags = CFITSFile::kFlagPixelsLoaded;
        ApplyRawOrientation(image, c.flip);
        const int rows = static_cast<int>(c.expected.size());
        const int columns = static_cast<int>(c.expected.front().size());
        // The size checks abort on a mismatch, so At is not called with indices outside the image.
        ASSERT_EQ(image.height, rows);
        ASSERT_EQ(image.width, columns);
        for (int r = 0; r < rows; ++r) {
            for (int col = 0; col < columns; ++col) {
                EXPECT_EQ(image.At(r, col), c.expected[r][col])
                    << "at (" << r << ", " << col << ")";
            }
        }
        EXPECT_EQ(image.path, "frame.cr2");
        EXPECT_TRUE(image.PixelsLoaded());
    }
}

}  // namespace
}  // namespace vexalo
