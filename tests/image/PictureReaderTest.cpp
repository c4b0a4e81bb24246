#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "TestImageWriters.h"
#include "image/CFITSFile.h"
#include "image/PictureReader.h"

namespace vexalo {
namespace {

using testing::PictureSpec;
using testing::TemporaryFolder;
using testing::TestDataPath;

// A picture of 3 x 2 flat blocks of 16 x 16 pixels (whole JPEG MCUs), each block its own colour
// with its own grey value, so that position, orientation and the grey formula all show.
constexpr int kBlock = 16;
constexpr int kBlockColumns = 3;
constexpr int kBlockRows = 2;
constexpr int kWidth = kBlock * kBlockColumns;
constexpr int kHeight = kBlock * kBlockRows;

using Rgb = std::array<int, 3>;
// Grey (b + g + r) / 3: 80, 120, 90 / 255, 60, 116.67. A luminance-weighted grey would differ.
const Rgb kColours[kBlockRows][kBlockColumns] = {
    {{240, 0, 0}, {0, 240, 120}, {0, 30, 240}},
    {{255, 255, 255}, {30, 60, 90}, {200, 100, 50}},
};
const int kGreys[kBlockRows][kBlockColumns] = {{10, 50, 90}, {130, 170, 250}};

PictureSpec BlockPicture(int components) {
    PictureSpec picture;
    picture.width = kWidth;
    picture.height = kHeight;
    picture.components = components;
    for (int r = 0; r < kHeight; ++r) {
        for (int c = 0; c < kWidth; ++c) {
            const int br = r / kBlock;
            const int bc = c / kBlock;
            if (components == 1) {
                picture.samples.push_back(static_cast<std::uint8_t>(kGreys[br][bc]));
            } else {
                for (int k = 0; k < 3; ++k) {
                    picture.samples.push_back(static_cast<std::uint8_t>(kColours[br][bc][k]));
                }
            }
        }
    }
    return picture;
}

double ExpectedGrey(int components, int row, int column) {
    const int br = row / kBlock;
    const int bc = column / kBlock;
    if (components == 1) {
        return kGreys[br][bc];
    }
    const Rgb& rgb = kColours[br][bc];
    return (rgb[0] + rgb[1] + rgb[2]) / 3.0;
}

struct PictureCase {
    const char* name;
    const char* file;
    int components;
    bool deflate;
    // JPEG is lossy: only pixels this far inside their block are checked, within the tolerance.
    int margin;
    double tolerance;
};

class PictureReaderFormats : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureReaderFormats, ReadsGreyValuesTopRowFirst) {
    const PictureCase& c = GetParam();
    TemporaryFolder folder;
    const auto file = folder / c.file;
    const PictureSpec picture = BlockPicture(c.components);
    const std::string extension = file.extension().string();
    if (extension == ".jpg" || extension == ".jpeg") {
        ASSERT_TRUE(testing::WriteJpeg(file, picture, 100));
    } else {
        ASSERT_TRUE(testing::WriteTiff(file, picture, c.deflate));
    }

    CFITSFile image;
    image.path = file.string();
    std::string failure;
    EXPECT_EQ(ReadPictureFile(image, &failure), 1);
    ASSERT_TRUE(image.PixelsLoaded()) << failure;
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    for (int r = 0; r < kHeight; ++r) {
        for (int col = 0; col < kWidth; ++col) {
            const int inRow = r % kBlock;
            const int inColumn = col % kBlock;
            if (std::min({inRow, inColumn, kBlock - 1 - inRow, kBlock - 1 - inColumn}) < c.margin) {
                continue;
            }
            EXPECT_NEAR(image.At(r, col), ExpectedGrey(c.components, r, col), c.tolerance)
                << "at (" << r << ", " << col << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PictureReaderFormats,
    ::testing::Values(PictureCase{"JpegColour", "colour.jpg", 3, false, 3, 3.0},
                      PictureCase{"JpegGrey", "grey.jpeg", 1, false, 0, 1.0},
                      PictureCase{"TiffColour", "colour.tif", 3, false, 0, 1e-4},
                      PictureCase{"TiffGrey", "grey.tiff", 1, false, 0, 0.0},
                      PictureCase{"TiffColourDeflate", "colour.tif", 3, true, 0, 1e-4},
                      PictureCase{"TiffGreyDeflate", "grey.tif", 1, true, 0, 0.0}),
    [](const ::testing::TestParamInfo<PictureCase>& param) { return param.param.name; });

TEST(PictureReaderRealFiles, ReadsThePhotosAndRefusesTheTruncatedOne) {
    struct Case {
        const char* file;
        bool readable;
        int width;
        int height;
    };
    const Case cases[] = {
        {"jpeg/mask3_photo.jpg", true, 320, 195},
        {"jpeg/mask9_misaligned.jpg", true, 490, 490},
        {"jpeg/mask9_defocused.jpg", true, 490, 490},
        {"jpeg/truncated_jpeg.jpg", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto file = TestDataPath(c.file);
        ASSERT_TRUE(std::filesystem::exists(file));
        CFITSFile image;
        image.path = file.string();
        std::string failure;
        EXPECT_EQ(ReadPictureFile(image, &failure), 1);
        EXPECT_EQ(image.PixelsLoaded(), c.readable) << failure;
        if (c.readable) {
            EXPECT_EQ(image.width, c.width);
            EXPECT_EQ(image.height, c.height);
        } else {
            EXPECT_FALSE(image.HasPixelMatrix());
            EXPECT_FALSE(failure.empty());
        }
    }
}

TEST(PictureReaderNames, OnlyPictureExtensionsAreDecoded) {
    struct Case {
        std::string name;
        int answer;
    };
    TemporaryFolder folder;
    // A real JPEG under every name: only the extension decides whether it is decoded.
    const std::vector<std::uint8_t> jpeg = testing::ReadBytes(TestDataPath("jpeg/mask3_photo.jpg"));
    const Case cases[] = {{"noextension", 0}, {"photo.fits", 1}, {"photo.cr2", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::WriteBytes(folder / c.name, jpeg);
        CFITSFile image;
        image.path = (folder / c.name).string();
        std::string failure;
        EXPECT_EQ(ReadPictureFile(image, &failure), c.answer);
        EXPECT_FALSE(image.PixelsLoaded());
        EXPECT_FALSE(failure.empty());
    }
    CFITSFile missing;
    missing.path = (folder / "missing.jpg").string();
    std::string failure;
    EXPECT_EQ(ReadPictureFile(missing, &failure), 1);
    EXPECT_FALSE(missing.PixelsLoaded());
    EXPECT_FALSE(failure.empty());
}

TEST(PictureReaderBuffer, DecodesFromMemoryLikeFromAFile) {
    const std::vector<std::uint8_t> bytes =
        testing::ReadBytes(TestDataPath("jpeg/mask3_photo.jpg"));
    CFITSFile fromMemory;
    ASSERT_TRUE(ReadPictureBuffer(fromMemory, PictureType::Jpeg, bytes.data(), bytes.size()));
    CFITSFile fromFile;
    fromFile.path = TestDataPath("jpeg/mask3_photo.jpg").string();
    ReadPictureFile(fromFile);
    ASSERT_TRUE(fromFile.PixelsLoaded());
    const std::size_t n = 320u * 195u;
    EXPECT_TRUE(std::equal(fromMemory.Pixels(), fromMemory.Pixels() + n, fromFile.Pixels()));

    CFITSFile unknown;
    EXPECT_FALSE(ReadPictureBuffer(unknown, PictureType::Unknown, bytes.data(), bytes.size()));
    EXPECT_FALSE(unknown.PixelsLoaded());
}

}  // namespace
}  // namespace vexalo
