/*
 * Checks that ReadPictureFile and ReadPictureBuffer turn JPEG and TIFF pictures into float grey
 * values, top row first, and that they refuse incomplete ones without leaving pixels. The tests
 * let the libraries write pictures with known samples; the helpers for damaged files then cut
 * those bytes or change header fields. One table holds pictures that have to be refused, another
 * holds flat ones that compress extremely well and still have to be read, so together they bound
 * the size checks from both sides. The return value of ReadPictureFile does not tell success, so
 * the tests look at PixelsLoaded and the failure text.
 */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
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
// Columns and rows differ in number, which makes the frame 48 x 32, so swapped dimensions would be
// noticed.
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
// The six values all differ, so a block that is moved, mirrored or turned gives a wrong value.
const int kGreys[kBlockRows][kBlockColumns] = {{10, 50, 90}, {130, 170, 250}};

PictureSpec BlockPicture(int components) {
    PictureSpec picture;
    picture.width = kWidth;
    picture.height = kHeight;
    picture.components = components;
    for (int r = 0; r < kHeight; ++r) {
        for (int c = 0; c < kWidth; ++c) {
            // Pixel (20, 35) lies in block row 1 and block column 2, which is grey 250 or the
            // colour (200, 100, 50).
            const int br = r / kBlock;
            const int bc = c / kBlock;
            if (components == 1) {
                picture.samples.push_back(static_cast<std::uint8_t>(kGreys[br][bc]));
            } else {
                // Samples are interleaved: the three channels of a pixel stand together. Any
                // component count other than 1 comes here, so callers pass 1 or 3.
                for (int k = 0; k < 3; ++k) {
                    picture.samples.push_back(static_cast<std::uint8_t>(kColours[br][bc][k]));
                }
            }
        }
    }
    return picture;
}

double ExpectedGrey(int components, int row, int column) {
    // Uses the same block arithmetic as BlockPicture, so the two have to change together.
    const int br = row / kBlock;
    const int bc = column / kBlock;
    if (components == 1) {
        return kGreys[br][bc];
    }
    const Rgb& rgb = kColours[br][bc];
    // Dividing by 3.0 keeps the fraction: (200 + 100 + 50) / 3.0 is 116.67, where integer division
    // would give 116.
    return (rgb[0] + rgb[1] + rgb[2]) / 3.0;
}

struct PictureCase {
    const char* name;
    const char* file;
    int components;
    // Only the TIFF branch uses this; for a JPEG row it has no effect.
    bool deflate;
    // JPEG is lossy: only pixels this far inside their block are checked, within the tolerance.
    int margin;
    // The largest allowed difference in grey levels; 0.0 demands the exact value.
    double tolerance;
};

class PictureReaderFormats : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureReaderFormats, ReadsGreyValuesTopRowFirst) {
    const PictureCase& c = GetParam();
    TemporaryFolder folder;
    const auto file = folder / c.file;
    const PictureSpec picture = BlockPicture(c.components);
    const std::string extension = file.extension().string();
    // The comparison is case-sensitive, so a JPEG row with an upper-case extension would be
    // written as a TIFF.
    if (extension == ".jpg" || extension == ".jpeg") {
        ASSERT_TRUE(testing::WriteJpeg(file, picture, 100));
    } else {
        ASSERT_TRUE(testing::WriteTiff(file, picture, c.deflate));
    }

    CFITSFile image;
    image.path = file.string();
    std::string failure;
    EXPECT_EQ(ReadPictureFile(image, &failure), 1);
    // ASSERT stops the test here, so At is never called on a picture without pixels.
    ASSERT_TRUE(image.PixelsLoaded()) << failure;
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    for (int r = 0; r < kHeight; ++r) {
        for (int col = 0; col < kWidth; ++col) {
            const int inRow = r % kBlock;
            const int inColumn = col % kBlock;
            // The smallest distance to the four edges of the block. With margin 3, rows and
            // columns 3 to 12 of each block are checked, a centre of 10 x 10 pixels; with margin
            // 0, all pixels are.
            if (std::min({inRow, inColumn, kBlock - 1 - inRow, kBlock - 1 - inColumn}) < c.margin) {
                continue;
            }
            EXPECT_NEAR(image.At(r, col), ExpectedGrey(c.components, r, col), c.tolerance)
                << "at (" << r << ", " << col << ")";
        }
    }
}

// Grey JPEG needs no margin: the 16-pixel blocks consist of whole 8 x 8 transform blocks, each of
// one value, so only rounding remains. The colour JPEG tolerance of 3.0 still rejects 116.67 where
// 120 is expected. The 1e-4 for colour TIFF covers float rounding of thirds, while grey TIFF
// samples have to come back exactly.
INSTANTIATE_TEST_SUITE_P(
    Pictures, PictureReaderFormats,
    ::testing::Values(PictureCase{"JpegColour", "colour.jpg", 3, false, 3, 3.0},
                      PictureCase{"JpegGrey", "grey.jpeg", 1, false, 0, 1.0},
                      PictureCase{"TiffColour", "colour.tif", 3, false, 0, 1e-4},
                      PictureCase{"TiffGrey", "grey.tiff", 1, false, 0, 0.0},
                      PictureCase{"TiffColourDeflate", "colour.tif", 3, true, 0, 1e-4},
                      PictureCase{"TiffGreyDeflate", "grey.tif", 1, true, 0, 0.0}),
    [](const ::testing::TestParamInfo<PictureCase>& param) { return param.param.name; });

TEST(PictureReaderRealFiles, ReadsThePhotos) {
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
        // All ten progressive scans are whole; only the last byte of the end marker is cut.
        {"jpeg/truncated_jpeg.jpg", true, 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto file = TestDataPath(c.file);
        // Keeps a missing test file apart from a file that cannot be decoded.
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

// --- Pictures whose data do not cover their frame ------------------------------------------

using testing::JpegOptions;
using testing::TiffCompression;
using testing::TiffOptions;
using Bytes = std::vector<std::uint8_t>;

// A picture with detail everywhere (a ramp with a checker), so that every part of the compressed
// data carries information and a cut anywhere removes real rows.
PictureSpec DetailedPicture(int width, int height, int components) {
    PictureSpec picture;
    picture.width = width;
    picture.height = height;
    picture.components = components;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            for (int k = 0; k < components; ++k) {
                // The checker adds 0 or 60 to a ramp that stays below 190, so the sum is at most
                // 249 and never wraps. For r = 4, c = 0, k = 0 it is 4 + 60 = 64.
                const int checker = ((r / 4 + c / 4) % 2) * 60;
                picture.samples.push_back(
                    static_cast<std::uint8_t>((r + 2 * c + 40 * k) % 190 + checker));
            }
        }
    }
    return picture;
}

PictureSpec FlatPicture(int width, int height, int components, std::uint8_t value) {
    PictureSpec picture;
    picture.width = width;
    picture.height = height;
    picture.components = components;
    // The cast comes first so that the whole product is computed in size_t and a large frame
    // cannot overflow int.
    picture.samples.assign(static_cast<std::size_t>(width) * height * components, value);
    return picture;
}

Bytes JpegBytes(const std::filesystem::path& folder, const PictureSpec& picture,
                const JpegOptions& options) {
    // The name is fixed, so a second call in the same folder overwrites the file of the first.
    const auto file = folder / "written.jpg";
    EXPECT_TRUE(testing::WriteJpeg(file, picture, options));
    return testing::ReadBytes(file);
}

Bytes TiffBytes(const std::filesystem::path& folder, const PictureSpec& picture,
                const TiffOptions& options) {
    // The file stays in the folder after the call; TiffWithHalfChunk opens it again under this
    // name.
    const auto file = folder / "written.tif";
    EXPECT_TRUE(testing::WriteTiff(file, picture, options));
    return testing::ReadBytes(file);
}

// The JPEG cut in the middle of the compressed data of scan `scan` and closed with an
// end-of-image marker.
Bytes JpegEndedInScan(const Bytes& jpeg, std::size_t scan) {
    const std::vector<std::size_t> starts = testing::JpegScanStarts(jpeg);
    // EXPECT does not end the function. If the scan is missing, at() below throws instead of
    // reading past the end.
    EXPECT_GT(starts.size(), scan);
    const std::size_t begin = starts.at(scan);
    // A scan ends where the next one starts; the last one ends before the two bytes of the
    // end-of-image marker. With begin 600 and end 5000 the cut falls at 2800.
    const std::size_t end = scan + 1 < starts.size() ? starts[scan + 1] : jpeg.size() - 2;
    return testing::JpegEndedAt(jpeg, begin + (end - begin) / 2);
}

// The JPEG ended with an end-of-image marker right before scan `scan`.
Bytes JpegEndedBeforeScan(const Bytes& jpeg, std::size_t scan) {
    const std::vector<std::size_t> starts = testing::JpegScanStarts(jpeg);
    EXPECT_GT(starts.size(), scan);
    // Scans 0 to scan - 1 stay whole. The result is well formed up to its end marker and lacks
    // only the later scans.
    return testing::JpegEndedAt(jpeg, starts.at(scan));
}

// The TIFF whose strip or tile `index` claims half of its bytes.
Bytes TiffWithHalfChunk(const std::filesystem::path& folder, const PictureSpec& picture,
                        const TiffOptions& options, int index) {
    const Bytes tiff = TiffBytes(folder, picture, options);
    // The index counts from 0, so the picture needs at least index + 1 strips or tiles.
    EXPECT_GT(testing::TiffChunkCount(tiff), index);
    // The complete count is the distance to the next chunk or, for the last one, libtiff's
    // directory that follows the data; half of what libtiff wrote is what matters here.
    const auto file = folder / "written.tif";
    // Opens the unchanged file that TiffBytes has just written, only to ask libtiff for the byte
    // count of the chunk.
    TIFF* reader = TIFFOpen(file.string().c_str(), "r");
    EXPECT_NE(reader, nullptr);
    const auto full = static_cast<std::uint32_t>(
        TIFFGetStrileByteCount(reader, static_cast<std::uint32_t>(index)));
    TIFFClose(reader);
    // Only the count in the directory changes; the data bytes stay in place. An odd count rounds
    // down, so 3001 becomes 1500.
    return testing::TiffWithChunkByteCount(tiff, index, full / 2);
}

struct IncompleteCase {
    const char* name;
    const char* file;
    // Builds the damaged file in memory and may use the folder for the complete file it starts
    // from.
    std::function<Bytes(const std::filesystem::path& folder)> bytes;
    const char* reason;  // a part of the failure text
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it, the raw bytes of the struct would be printed.
void PrintTo(const IncompleteCase& c, std::ostream* out) {
    *out << c.name;
}

class PictureReaderIncomplete : public ::testing::TestWithParam<IncompleteCase> {};

TEST_P(PictureReaderIncomplete, IsRefusedWithoutPixels) {
    const IncompleteCase& c = GetParam();
    TemporaryFolder folder;
    const auto file = folder / c.file;
    testing::WriteBytes(file, c.bytes(folder.path()));
    CFITSFile image;
    image.path = file.string();
    std::string failure;
    // The answer is 1 although the picture is refused: the refusal shows in the missing pixels and
    // in the failure text.
    EXPECT_EQ(ReadPictureFile(image, &failure), 1);
    EXPECT_FALSE(image.PixelsLoaded());
    EXPECT_FALSE(image.HasPixelMatrix());
    EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
}

const JpegOptions kBaseline{};
// Restart markers let a decoder pick up again after damaged data, so this variant shows that lost
// rows are still noticed in such a file.
const JpegOptions kRestarts{.restartRows = 1};
// In a progressive file the scans refine the same frame step by step. A missing late scan leaves a
// full-sized but coarse picture, not missing rows.
const JpegOptions kProgressive{.progressive = true};
// Each component has a scan of its own, so a missing scan means a missing component over the whole
// frame.
const JpegOptions kSeparateScans{.separateScans = true};

Bytes TinyJpegClaimingAHugeFrame(const std::filesystem::path& folder) {
    // The data covers 256 pixels while the frame header promises 16 million, which would take 64
    // MB as floats. The expected text says that the file is too short for its frame, not that
    // decoding broke off.
    return testing::JpegWithFrameSize(JpegBytes(folder, DetailedPicture(16, 16, 3), kBaseline),
                                      4000, 4000);
}

// A TIFF of one strip of 16 x 16 Deflate-compressed pixels whose directory says that the strip
// holds 4000 x 4000.
Bytes TinyTiffClaimingAHugeFrame(const std::filesystem::path& folder) {
    Bytes tiff = TiffBytes(folder, DetailedPicture(16, 16, 1),
                           TiffOptions{.compression = TiffCompression::Deflate});
    tiff = testing::TiffWithFieldValue(tiff, TIFFTAG_IMAGEWIDTH, 4000);
    tiff = testing::TiffWithFieldValue(tiff, TIFFTAG_IMAGELENGTH, 4000);
    // RowsPerStrip is raised with the height so that the picture remains one strip; otherwise 4000
    // rows could call for more strips than the directory lists, and the file would fail for
    // another reason.
    return testing::TiffWithFieldValue(tiff, TIFFTAG_ROWSPERSTRIP, 4000);
}

TiffOptions Compressed(TiffCompression compression) {
    return TiffOptions{.compression = compression};
}

// The expected words separate the kinds of damage: truncated for data that end inside a scan,
// incomplete for whole scans that do not make up the picture, missing for strips or tiles never
// written, and too short for a frame the file cannot fill. Rows with a cut TIFF chunk expect only
// the word TIFF.
INSTANTIATE_TEST_SUITE_P(
    EndingEarly, PictureReaderIncomplete,
    ::testing::Values(
        IncompleteCase{"JpegEndsHalfwayAtEndOfImage", "half.jpg",
                       [](const auto& f) {
                           return JpegEndedInScan(
                               JpegBytes(f, DetailedPicture(128, 128, 3), kBaseline), 0);
                       },
                       "truncated"},
        IncompleteCase{"JpegGreyEndsHalfwayAtEndOfImage", "half.jpg",
                       [](const auto& f) {
                           return JpegEndedInScan(
                               JpegBytes(f, DetailedPicture(128, 128, 1), kBaseline), 0);
                       },
                       "truncated"},
        IncompleteCase{"JpegScanOfHalfTheDeclaredRows", "rows.jpg",
                       [](const auto& f) {
                           // The scan itself is whole, but it holds 200 rows and the header now
                           // claims 400, so the data run out halfway down the frame.
                           return testing::JpegWithFrameSize(
                               JpegBytes(f, DetailedPicture(64, 200, 3), kBaseline), 64, 400);
                       },
                       "truncated"},
        IncompleteCase{"JpegWithRestartsEndsHalfway", "restarts.jpg",
                       [](const auto& f) {
                           return JpegEndedInScan(
                               JpegBytes(f, DetailedPicture(128, 128, 3), kRestarts), 0);
                       },
                       "truncated"},
        IncompleteCase{"ProgressiveEndsInsideAScan", "progressive.jpg",
                       [](const auto& f) {
                           // Scan 2 is the third one. The two before it already cover the frame
                           // coarsely, so the loss can be seen only in the compressed data, not in
                           // missing rows.
                           return JpegEndedInScan(
                               JpegBytes(f, DetailedPicture(128, 128, 3), kProgressive), 2);
                       },
                       "truncated"},
        IncompleteCase{"ProgressiveEndsBetweenScans", "progressive.jpg",
                       [](const auto& f) {
                           // Scans 0 to 3 are whole and the file closes properly, so no data break
                           // off. The reader has to notice that the refinement is unfinished.
                           return JpegEndedBeforeScan(
                               JpegBytes(f, DetailedPicture(128, 128, 3), kProgressive), 4);
                       },
                       "incomplete"},
        IncompleteCase{"SeparateScansWithoutTheLastComponent", "scans.jpg",
                       [](const auto& f) {
                           // Scans 0 and 1 carry the first two components; the third never
                           // arrives.
                           return JpegEndedBeforeScan(
                               JpegBytes(f, DetailedPicture(128, 128, 3), kSeparateScans), 2);
                       },
                       "incomplete"},
        IncompleteCase{"TinyJpegClaimingAHugeFrame", "huge.jpg", TinyJpegClaimingAHugeFrame,
                       "too short"},
        IncompleteCase{"TiffStripsNeverWritten", "strips.tif",
                       [](const auto& f) {
                           // Only 32 of the 64 rows are written, while the directory still
                           // describes the full height.
                           return TiffBytes(f, DetailedPicture(64, 64, 3),
                                            TiffOptions{.rowsWritten = 32});
                       },
                       "missing"},
        IncompleteCase{"TiffDeflateStripsNeverWritten", "strips.tif",
                       [](const auto& f) {
                           return TiffBytes(f, DetailedPicture(64, 64, 1),
                                            TiffOptions{.compression = TiffCompression::Deflate,
                                                        .rowsWritten = 40});
                       },
                       "missing"},
        IncompleteCase{"TiffTilesNeverWritten", "tiles.tif",
                       [](const auto& f) {
                           // Tiles of 16 pixels make 4 columns and 4 rows. Writing 32 rows fills
                           // the upper two tile rows and leaves the lower two without data.
                           return TiffBytes(f, DetailedPicture(64, 64, 3),
                                            TiffOptions{.tileSize = 16, .rowsWritten = 32});
                       },
                       "missing"},
        IncompleteCase{"TiffLzwStripCut", "cut.tif",
                       [](const auto& f) {
                           // Index 1 is the second strip, so the first still decodes and the
                           // failure comes after some rows were read. The pixels of those rows
                           // must not remain in the image.
                           return TiffWithHalfChunk(f, DetailedPicture(64, 64, 3),
                                                    Compressed(TiffCompression::Lzw), 1);
                       },
                       "TIFF"},
        IncompleteCase{"TiffDeflateStripCut", "cut.tif",
                       [](const auto& f) {
                           return TiffWithHalfChunk(f, DetailedPicture(64, 64, 3),
                                                    Compressed(TiffCompression::Deflate), 1);
                       },
                       "TIFF"},
        IncompleteCase{"TiffPackBitsStripCut", "cut.tif",
                       [](const auto& f) {
                           return TiffWithHalfChunk(f, DetailedPicture(64, 64, 3),
                                                    Compressed(TiffCompression::PackBits), 1);
                       },
                       "TIFF"},
        IncompleteCase{"TiffJpegStripCut", "cut.tif",
                       [](const auto& f) {
                           // The strip is a JPEG stream inside a TIFF, so the cut is met by
                           // another decoder than in the JPEG rows above.
                           return TiffWithHalfChunk(f, DetailedPicture(64, 64, 3),
                                                    Compressed(TiffCompression::Jpeg), 1);
                       },
                       "TIFF"},
        IncompleteCase{"TiffDeflateTileCut", "cut.tif",
                       [](const auto& f) {
                           // With four tiles in a row, tile 5 is the second tile of the second row
                           // and covers rows and columns 16 to 31, in the inside of the picture.
                           return TiffWithHalfChunk(
                               f, DetailedPicture(64, 64, 1),
                               TiffOptions{.compression = TiffCompression::Deflate, .tileSize = 16},
                               5);
                       },
                       "TIFF"},
        IncompleteCase{"TinyTiffClaimingAHugeFrame", "huge.tif", TinyTiffClaimingAHugeFrame,
                       "too short"},
        // Found by fuzzing: compression 0 has no decoder, which the library says only when it
        // decodes, after the frame was allocated.
        IncompleteCase{"TiffOfUnknownCompressionClaimingAHugeFrame", "huge.tif",
                       [](const auto& f) {
                           // Apart from the compression tag this is the file of the row above, yet
                           // the text has to name the compression, not the shortage of data.
                           return testing::TiffWithFieldValue(TinyTiffClaimingAHugeFrame(f),
                                                              TIFFTAG_COMPRESSION, 0);
                       },
                       "compression (0) is not supported"}),
    [](const ::testing::TestParamInfo<IncompleteCase>& param) { return param.param.name; });

// Complete pictures at the edge of what the size checks allow: flat pictures compress as far as
// their encoders go, and each must still be read with its own values.
struct CompleteCase {
    const char* name;
    const char* file;
    // Also gets the picture, so the bytes and the values the test expects come from the same
    // samples.
    std::function<Bytes(const std::filesystem::path& folder, const PictureSpec& picture)> bytes;
    int width;
    int height;
    int components;
};

void PrintTo(const CompleteCase& c, std::ostream* out) {
    *out << c.name;
}

class PictureReaderCompleteExtremes : public ::testing::TestWithParam<CompleteCase> {};

TEST_P(PictureReaderCompleteExtremes, AreRead) {
    const CompleteCase& c = GetParam();
    TemporaryFolder folder;
    const auto file = folder / c.file;
    const PictureSpec picture = FlatPicture(c.width, c.height, c.components, 77);
    const Bytes bytes = c.bytes(folder.path(), picture);
    testing::WriteBytes(file, bytes);
    CFITSFile image;
    image.path = file.string();
    std::string failure;
    ReadPictureFile(image, &failure);
    // The byte count is printed because the size checks weigh the length of the file against its
    // frame.
    ASSERT_TRUE(image.PixelsLoaded()) << failure << " (" << bytes.size() << " bytes)";
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    const std::size_t n = static_cast<std::size_t>(c.width) * c.height;
    // One grey level of difference is allowed because some rows use lossy JPEG compression; with
    // the others the value comes back as 77.
    EXPECT_TRUE(std::all_of(image.Pixels(), image.Pixels() + n,
                            [](float v) { return std::abs(v - 77.0f) <= 1.0f; }));
}

// Each row lies on the permitted side of a size check. A limit made stricter than an encoder can
// compress would refuse one of these complete pictures.
INSTANTIATE_TEST_SUITE_P(
    FlatPictures, PictureReaderCompleteExtremes,
    ::testing::Values(
        CompleteCase{"JpegOptimisedGrey", "flat.jpg",
                     [](const auto& f, const auto& p) {
                         // Low quality and optimised code tables make the file for about a million
                         // pixels as small as this writer gets it.
                         return JpegBytes(f, p, JpegOptions{.quality = 10, .optimizeCoding = true});
                     },
                     1024, 1024, 1},
        CompleteCase{"JpegOptimisedColour", "flat.jpg",
                     [](const auto& f, const auto& p) {
                         // Neither 1000 nor 600 is a multiple of 16, so the frame may end within a
                         // coded block, and the padding there must not be taken for missing data.
                         return JpegBytes(f, p, JpegOptions{.quality = 10, .optimizeCoding = true});
                     },
                     1000, 600, 3},
        CompleteCase{
            "JpegProgressiveOptimised", "flat.jpg",
            [](const auto& f, const auto& p) {
                // The small data are also spread over several scans, so a single scan can be very
                // short for the size of the frame.
                return JpegBytes(
                    f, p, JpegOptions{.quality = 10, .progressive = true, .optimizeCoding = true});
            },
            1024, 768, 3},
        CompleteCase{"JpegSeparateScansWithRestarts", "flat.jpg",
                     [](const auto& f, const auto& p) {
                         // Joins the two layouts whose cut versions are refused above; whole, they
                         // have to be read.
                         return JpegBytes(f, p,
                                          JpegOptions{.separateScans = true, .restartRows = 2});
                     },
                     640, 480, 3},
        // Complete scans without the end-of-image marker: nothing of the frame is missing.
        CompleteCase{"JpegWithoutEndMarker", "flat.jpg",
                     [](const auto& f, const auto& p) {
                         // Removes the two bytes of the end-of-image marker and leaves the
                         // compressed data complete.
                         Bytes bytes = JpegBytes(f, p, kBaseline);
                         bytes.resize(bytes.size() - 2);
                         return bytes;
                     },
                     300, 200, 3},
        CompleteCase{"ProgressiveWithoutEndMarker", "flat.jpg",
                     [](const auto& f, const auto& p) {
                         // Here the reader has to tell from the scans alone that the refinement is
                         // finished, since no marker says so.
                         Bytes bytes = JpegBytes(f, p, kProgressive);
                         bytes.resize(bytes.size() - 2);
                         return bytes;
                     },
                     300, 200, 3},
        CompleteCase{"TiffDeflate", "flat.tif",
                     [](const auto& f, const auto& p) {
                         // The whole picture is one strip of 1,048,576 equal bytes. Deflate
                         // shrinks data by at most about 1032 to 1, so roughly 1 KB is left, and
                         // that must still count as enough.
                         return TiffBytes(f, p,
                                          TiffOptions{.compression = TiffCompression::Deflate,
                                                      .rowsPerStrip = 1024});
                     },
                     1024, 1024, 1},
        CompleteCase{"TiffLzw", "flat.tif",
                     [](const auto& f, const auto& p) {
                         return TiffBytes(f, p,
                                          TiffOptions{.compression = TiffCompression::Lzw,
                                                      .rowsPerStrip = 1024});
                     },
                     1024, 1024, 1},
        CompleteCase{"TiffPackBits", "flat.tif",
                     [](const auto& f, const auto& p) {
                         // PackBits codes a run of up to 128 equal bytes in 2 bytes. A row of 1024
                         // pixels takes 8 runs or 16 bytes, so the picture takes about 16 KB, much
                         // more than with Deflate.
                         return TiffBytes(f, p,
                                          TiffOptions{.compression = TiffCompression::PackBits,
                                                      .rowsPerStrip = 1024});
                     },
                     1024, 1024, 1},
        CompleteCase{"TiffJpeg", "flat.tif",
                     [](const auto& f, const auto& p) {
                         // The 512 rows make 8 strips, each a separate JPEG stream with few bytes
                         // for its 64 rows.
                         return TiffBytes(
                             f, p,
                             TiffOptions{.compression = TiffCompression::Jpeg, .rowsPerStrip = 64});
                     },
                     512, 512, 3},
        CompleteCase{"TiffDeflateTiles", "flat.tif",
                     [](const auto& f, const auto& p) {
                         // Tiles of 256 pixels make 4 columns and 3 rows. The right column holds
                         // only 1000 - 768 = 232 picture columns and the bottom row 700 - 512 =
                         // 188 picture rows; the rest of those tiles is padding and must not reach
                         // the image.
                         return TiffBytes(
                             f, p,
                             TiffOptions{.compression = TiffCompression::Deflate, .tileSize = 256});
                     },
                     1000, 700, 3}),
    [](const ::testing::TestParamInfo<CompleteCase>& param) { return param.param.name; });

// The real truncated file ends with the first byte of its end-of-image marker: its pixels are
// those of the file with the marker completed, and a cut a few bytes earlier, inside the last
// scan, is refused.
TEST(PictureReaderRealFiles, TruncatedFileLacksOnlyItsEndMarker) {
    const Bytes bytes = testing::ReadBytes(TestDataPath("jpeg/truncated_jpeg.jpg"));
    ASSERT_GT(bytes.size(), 3u);
    // Confirms that the file really ends in the middle of the marker FF D9, on which the rest of
    // the test depends.
    ASSERT_EQ(bytes.back(), 0xFF);
    Bytes completed = bytes;
    completed.push_back(0xD9);
    CFITSFile asIs;
    CFITSFile whole;
    std::string failure;
    ASSERT_TRUE(ReadPictureBuffer(asIs, PictureType::Jpeg, bytes.data(), bytes.size(), &failure))
        << failure;
    ASSERT_TRUE(
        ReadPictureBuffer(whole, PictureType::Jpeg, completed.data(), completed.size(), &failure))
        << failure;
    ASSERT_EQ(asIs.width, whole.width);
    ASSERT_EQ(asIs.height, whole.height);
    const std::size_t n = static_cast<std::size_t>(whole.width) * whole.height;
    // Both buffers hold the same compressed data, so the pixels have to be identical, not just
    // close.
    EXPECT_TRUE(std::equal(asIs.Pixels(), asIs.Pixels() + n, whole.Pixels()));

    // Cutting 3 bytes removes the lone FF and the last two bytes of the scan, the smallest loss of
    // picture data tried here; 50 and 1000 go deeper into it.
    for (std::size_t cut : {3u, 50u, 1000u}) {
        SCOPED_TRACE(cut);
        CFITSFile shorter;
        EXPECT_FALSE(ReadPictureBuffer(shorter, PictureType::Jpeg, bytes.data(), bytes.size() - cut,
                                       &failure));
        EXPECT_FALSE(shorter.HasPixelMatrix());
        EXPECT_NE(failure.find("truncated"), std::string::npos) << failure;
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
    // The answer tells whether the name has an extension to act on, not whether a picture was
    // read: photo.fits and photo.cr2 give 1 and still leave no pixels. In each row a failure text
    // is expected.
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
    // A missing file with a picture extension also gives 1, so callers have to look at the pixels
    // before using the image.
    EXPECT_EQ(ReadPictureFile(missing, &failure), 1);
    EXPECT_FALSE(missing.PixelsLoaded());
    EXPECT_FALSE(failure.empty());
}

TEST(PictureReaderBuffer, DecodesFromMemoryLikeFromAFile) {
    const std::vector<std::uint8_t> bytes =
        testing::ReadBytes(TestDataPath("jpeg/mask3_photo.jpg"));
    CFITSFile fromMemory;
    // The failure argument may be left out, here and in ReadPictureFile.
    ASSERT_TRUE(ReadPictureBuffer(fromMemory, PictureType::Jpeg, bytes.data(), bytes.size()));
    CFITSFile fromFile;
    fromFile.path = TestDataPath("jpeg/mask3_photo.jpg").string();
    ReadPictureFile(fromFile);
    ASSERT_TRUE(fromFile.PixelsLoaded());
    // The 320 x 195 pixels of this photo, as in the table of ReadsThePhotos.
    const std::size_t n = 320u * 195u;
    EXPECT_TRUE(std::equal(fromMemory.Pixels(), fromMemory.Pixels() + n, fromFile.Pixels()));

    CFITSFile unknown;
    // The bytes are a valid JPEG, but the type given by the caller decides: with Unknown the
    // reader refuses instead of guessing from the content.
    EXPECT_FALSE(ReadPictureBuffer(unknown, PictureType::Unknown, bytes.data(), bytes.size()));
    EXPECT_FALSE(unknown.PixelsLoaded());
}

}  // namespace
}  // namespace vexalo
