#pragma once

#include <cstdint>
#include <filesystem>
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
