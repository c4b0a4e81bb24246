/*
 * Sends one small seeded frame through EncodeFrame, writes the bytes to a temporary file and loads
 * them again with LoadImageFile, so the simulator's encoders are checked against the project's own
 * readers. FITS has to return each value exactly, while JPEG and TIFF are compared with a stretch
 * computed here from StretchWhitePoint.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "TestImageWriters.h"
#include "image/ImageLoader.h"
#include "simulator/CaptureWriter.h"
#include "simulator/ImageEncoding.h"

namespace vexalo::sim {
namespace {

// A frame of seeded random ADU with a bright corner, so the stretch has something to clip.
Frame TestFrame() {
    // Width and height differ, so swapped rows and columns would show. The values are whole
    // numbers up to 65535, which fit 16 unsigned bits without loss.
    Frame f;
    f.width = 37;
    f.height = 23;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> adu(0, 4000);
    for (int i = 0; i < f.width * f.height; ++i) {
        f.adu.push_back(static_cast<float>(adu(rng)));
    }
    f.adu[0] = 65535.0f;
    return f;
}

CFITSFile ReadBack(const Frame& frame, OutputFormat format, const std::string& name,
                   ImageFormat expected) {
    // The folder object ends with this call, so callers use the loaded pixels and not image.path.
    // A failed load is recorded without stopping here; the callers assert the size before they
    // call At.
    vexalo::testing::TemporaryFolder folder;
    const auto path = folder / name;
    WriteWholeFile(path, EncodeFrame(frame, format));
    CFITSFile image;
    image.path = path.string();
    std::string failure;
    EXPECT_EQ(LoadImageFile(image, &failure), expected) << failure;
    return image;
}

TEST(ImageEncodingTest, FitsFormatsKeepEveryValue) {
    const Frame frame = TestFrame();
    for (const OutputFormat format : {OutputFormat::Fits16, OutputFormat::FitsFloat}) {
        const CFITSFile image = ReadBack(frame, format, "frame.fits", ImageFormat::Fits);
        ASSERT_EQ(image.width, frame.width);
        ASSERT_EQ(image.height, frame.height);
        EXPECT_EQ(image.bitDepth, format == OutputFormat::Fits16 ? 20 : -32);
        for (int r = 0; r < frame.height; ++r) {
            for (int c = 0; c < frame.width; ++c) {
                ASSERT_EQ(image.At(r, c), frame.adu[static_cast<std::size_t>(r) * frame.width + c])
                    << r << "," << c;
            }
        }
    }
}

// The pictures hold the frame stretched from 0 to its 99.9th percentile; the readers give grey
// levels 0..255 of it (the TIFF reader keeps the high byte of the 16-bit samples).
TEST(ImageEncodingTest, PicturesHoldTheStretchedFrame) {
    const Frame frame = TestFrame();
    const float white = StretchWhitePoint(frame);
    // Of the 851 pixels, less than one lies above the 99.9th percentile, so the white point has to
    // come from the random values (at most 4000) and not from the 65535 corner.
    ASSERT_GT(white, 3900.0f);
    ASSERT_LT(white, 4001.0f);
    const struct {
        OutputFormat format;
        const char* name;
        ImageFormat reader;
        double tolerance;  // grey levels: JPEG is lossy
    } cases[] = {{OutputFormat::Jpeg, "frame.jpg", ImageFormat::Jpeg, 12.0},
                 {OutputFormat::Tiff, "frame.tif", ImageFormat::Tiff, 1.0}};
    for (const auto& c : cases) {
        const CFITSFile image = ReadBack(frame, c.format, c.name, c.reader);
        ASSERT_EQ(image.width, frame.width);
        ASSERT_EQ(image.height, frame.height);
        double worst = 0.0;
        for (int r = 0; r < frame.height; ++r) {
            for (int k = 0; k < frame.width; ++k) {
                // With a white point of 4000, ADU 2000 gives 127.5, and the 65535 corner is
                // clipped to 255.
                const double expected =
                    std::min(255.0, frame.adu[static_cast<std::size_t>(r) * frame.width + k] /
                                        white * 255.0);
                worst = std::max(worst, std::fabs(image.At(r, k) - expected));
            }
        }
        EXPECT_LE(worst, c.tolerance) << c.name;
    }
}

}  // namespace
}  // namespace vexalo::sim
