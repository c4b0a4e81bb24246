#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Writers of small image files for tests and benchmarks, made with the same libraries a capture
// program uses (CFITSIO, libjpeg, libtiff), so the readers are checked against real encoders.
namespace vexalo::testing {

// A FITS primary image. `values` holds planes x height x width values in storage order (first
// row first). `cfitsioType` is the in-memory type passed to fits_write_img (TDOUBLE is fine for
// every BITPIX). `bitpix` is the stored BITPIX; `bzero`/`bscale` are written when not 0/1.
struct FitsSpec {
    int bitpix = 16;
    std::vector<long> axes;  // NAXIS1, NAXIS2, ...
    std::vector<double> values;
    double bzero = 0.0;
    double bscale = 1.0;
    // Tile-compressed (GZIP_1) in an extension after an empty primary HDU. Every equivalent
    // type but 64-bit integers, with bscale 1; values must fit the stored type.
    bool compress = false;
    // With compress: the CFITSIO compression type (0 means GZIP_1; RICE_1, HCOMPRESS_1,
    // PLIO_1), the tile shape (empty: the library's default, one row), the quantisation level
    // of floating-point tiles (0: lossless, which only GZIP can store) and the HCOMPRESS scale
    // and smoothing.
    int compression = 0;
    std::vector<long> tile;
    float quantizeLevel = 0.0f;
    float hcompressScale = 0.0f;
    int hcompressSmooth = 0;
    // Integer images: the stored value that marks an undefined pixel, written as BLANK when set.
    bool hasBlank = false;
    long long blank = 0;
};
// Returns an empty string on success, else CFITSIO's error text.
std::string WriteFits(const std::filesystem::path& file, const FitsSpec& fits);

// Replaces the value of the first header card named `key` (right-justified in columns 11 to 30
// when it fits there, else from column 11 on). Returns an empty string on success.
std::string SetFitsCardValue(const std::filesystem::path& file, const std::string& key,
                             const std::string& value);
// XORs byte `offset` of compressed tile `tile` (counted from 1) of the tile-compressed image in
// the first extension with `mask`. Returns an empty string on success.
std::string XorCompressedTileByte(const std::filesystem::path& file, long tile, long offset,
                                  std::uint8_t mask);

// An 8-bit picture: `samples` holds height x width x components bytes, first row at the top;
// components is 1 (grey) or 3 (red, green, blue).
struct PictureSpec {
    int width = 0;
    int height = 0;
    int components = 3;
    std::vector<std::uint8_t> samples;
};
bool WriteJpeg(const std::filesystem::path& file, const PictureSpec& picture, int quality = 95);
bool WriteTiff(const std::filesystem::path& file, const PictureSpec& picture, bool deflate = false);

// JPEG encoding choices beyond the quality, all made by libjpeg itself.
struct JpegOptions {
    int quality = 95;
    bool progressive = false;     // libjpeg's standard progressive scan script
    bool optimizeCoding = false;  // Huffman tables made for the picture (the smallest files)
    bool separateScans = false;   // sequential, one scan per component
    int restartRows = 0;          // a restart marker after every this many MCU rows
};
bool WriteJpeg(const std::filesystem::path& file, const PictureSpec& picture,
               const JpegOptions& options);

// The byte offsets of the start-of-scan markers of a JPEG, in file order.
std::vector<std::size_t> JpegScanStarts(const std::vector<std::uint8_t>& jpeg);
// The first `keep` bytes of a JPEG followed by an end-of-image marker, as a writer that stopped
// there and closed the file properly would leave it.
std::vector<std::uint8_t> JpegEndedAt(const std::vector<std::uint8_t>& jpeg, std::size_t keep);
// A copy of a JPEG whose frame header declares another size.
std::vector<std::uint8_t> JpegWithFrameSize(const std::vector<std::uint8_t>& jpeg, int width,
                                            int height);

// TIFF encoding choices, all made by libtiff itself.
enum class TiffCompression { None, Lzw, Deflate, PackBits, Jpeg };
struct TiffOptions {
    TiffCompression compression = TiffCompression::None;
    int rowsPerStrip = 16;
    int tileSize = 0;  // when positive: square tiles of this size (a multiple of 16), no strips
    // Only the first this many rows (or, tiled, the tile rows that hold them) are written, as a
    // capture program that stopped early leaves the file; libtiff records the strips or tiles
    // never written with no data. Negative: every row.
    int rowsWritten = -1;
};
bool WriteTiff(const std::filesystem::path& file, const PictureSpec& picture,
               const TiffOptions& options);
// The number of strips or tiles of a TIFF's first picture and a copy of the file in which
// strip or tile `index` claims only `count` bytes (its data stays where it was).
int TiffChunkCount(const std::vector<std::uint8_t>& tiff);
std::vector<std::uint8_t> TiffWithChunkByteCount(const std::vector<std::uint8_t>& tiff, int index,
                                                 std::uint32_t count);

// A copy of a TIFF whose first directory gives the single-valued field `tag` another value.
std::vector<std::uint8_t> TiffWithFieldValue(const std::vector<std::uint8_t>& tiff,
                                             std::uint32_t tag, std::uint32_t value);

// Runs `action` on another thread while watching the FIFO `fifo`: whenever a reader has it open
// (and would wait there for a writer for ever), it is opened for writing and closed at once, so
// that the reader sees an empty file and the action ends. Returns whether anyone opened it.
bool RunWatchingFifo(const std::filesystem::path& fifo, const std::function<void()>& action);

// Writes bytes to a file as they are.
void WriteBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file);

// A fresh, empty folder under the system's temporary folder, removed by the destructor.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// The folder of real test images (set by the build).
std::filesystem::path TestDataPath(const std::string& relative);

}  // namespace vexalo::testing
