// Writes small, valid files of the kinds each reader takes into the seed folders of the fuzz
// targets: FITS of every pixel type (with and without BZERO/BSCALE, several planes,
// tile-compressed), grey and colour JPEGs, grey and colour TIFFs with and without Deflate, and
// JPEGs and TIFFs that end early or declare far more than their data hold.
// Small pictures keep every fuzzing run fast; the real test files are copied beside them by
// fuzz/make-seeds.sh.
//   vexalo_fuzz_seeds SEED_FOLDER   (writes SEED_FOLDER/fits, /jpeg and /tiff)

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "TestImageWriters.h"

namespace {

namespace fs = std::filesystem;
namespace vt = vexalo::testing;

// A small star on a sloped background, in 0..1.
double Star(int row, int column, int height, int width) {
    const double dy = row - height * 0.45;
    const double dx = column - width * 0.55;
    return 0.1 + 0.1 * column / width + 0.8 * std::exp(-(dx * dx + dy * dy) / 4.0);
}

std::vector<double> StarValues(int width, int height, int planes, double low, double high) {
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(width) * height * planes);
    for (int p = 0; p < planes; ++p) {
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c) {
                values.push_back(
                    std::round(low + (high - low) * Star(r, c, height, width) * (1.0 - 0.2 * p)));
            }
        }
    }
    return values;
}

vt::PictureSpec StarPicture(int width, int height, int components) {
    vt::PictureSpec picture;
    picture.width = width;
    picture.height = height;
    picture.components = components;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const double level = 255.0 * Star(r, c, height, width);
            for (int k = 0; k < components; ++k) {
                picture.samples.push_back(static_cast<std::uint8_t>(level * (1.0 - 0.1 * k)));
            }
        }
    }
    return picture;
}

// A copy of a GZIP_1 tile-compressed file whose first tile claims 6 bytes fewer than its gzip
// stream holds: the stream then stops inside its trailer. The CFITSIO 4.2 tile decoder loops
// for ever on such a tile, so the FITS reader must refuse it before the library decodes it.
bool WriteCutGzipTile(const fs::path& source, const fs::path& target) {
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    fitsfile* file = nullptr;
    int status = 0;
    fits_open_diskfile(&file, target.string().c_str(), READWRITE, &status);
    int hduType = 0;
    fits_movabs_hdu(file, 2, &hduType, &status);
    char columnName[] = "COMPRESSED_DATA";
    int column = 0;
    fits_get_colnum(file, CASEINSEN, columnName, &column, &status);
    LONGLONG length = 0;
    LONGLONG offset = 0;
    fits_read_descriptll(file, column, 1, &length, &offset, &status);
    if (status == 0 && length > 6) {
        fits_write_descript(file, column, 1, length - 6, offset, &status);
    }
    int closeStatus = 0;
    fits_close_file(file, &closeStatus);
    if (status != 0 || closeStatus != 0) {
        std::fprintf(stderr, "%s: CFITSIO error %d\n", target.string().c_str(),
                     status != 0 ? status : closeStatus);
        return false;
    }
    return true;
}

// A copy of a tile-compressed file with one header card's value replaced (right-justified in
// columns 11 to 30 when it fits there, else from column 11 on).
bool WriteWithCardValue(const fs::path& source, const fs::path& target, const std::string& key,
                        const std::string& value) {
    vt::WriteBytes(target, vt::ReadBytes(source));
    const std::string error = vt::SetFitsCardValue(target, key, value);
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", source.string().c_str(), error.c_str());
        return false;
    }
    return true;
}

struct FitsSeed {
    const char* name;
    int bitpix;
    std::vector<long> axes;
    double low;
    double high;
    double bzero = 0.0;
    double bscale = 1.0;
    bool compress = false;
    int compression = 0;  // with compress: the CFITSIO compression type (0: GZIP_1)
    float quantizeLevel = 0.0f;
    float hcompressScale = 0.0f;
    int hcompressSmooth = 0;
};

bool WriteFitsSeeds(const fs::path& folder) {
    const std::vector<FitsSeed> seeds = {
        {"u8.fits", 8, {16, 12}, 0, 255},
        {"s8.fits", 8, {16, 12}, -128, 127, -128.0},
        {"i16.fits", 16, {16, 12}, -2000, 30000},
        {"u16.fits", 16, {16, 12}, 0, 65535, 32768.0},
        {"u16_scaled.fits", 16, {16, 12}, 100, 20000, 100.0, 2.0},
        {"i32.fits", 32, {16, 12}, -100000, 2000000},
        {"u32.fits", 32, {16, 12}, 0, 4000000000.0, 2147483648.0},
        {"i64.fits", 64, {16, 12}, -5, 1e12},
        {"f32.fits", -32, {16, 12}, -0.5, 1.5},
        {"f64.fits", -64, {16, 12}, -0.5, 1.5},
        {"u16_planes.fits", 16, {8, 6, 3}, 0, 65535, 32768.0},
        {"u8_cube.fits", 8, {4, 3, 2, 2}, 0, 255},
        {"u16_gzip.fits", 16, {16, 12}, 0, 65535, 32768.0, 1.0, true},
        {"f32_gzip.fits", -32, {16, 12}, -0.5, 1.5, 0.0, 1.0, true},
        {"i16_rice.fits", 16, {16, 12}, -2000, 30000, 0.0, 1.0, true, RICE_1},
        {"u8_rice.fits", 8, {16, 12}, 0, 255, 0.0, 1.0, true, RICE_1},
        {"f32_rice.fits", -32, {16, 12}, -0.5, 1.5, 0.0, 1.0, true, RICE_1, 4.0f},
        {"i16_hcompress.fits", 16, {16, 12}, -2000, 30000, 0.0, 1.0, true, HCOMPRESS_1},
        {"i16_hcompress_smooth.fits",
         16,
         {16, 12},
         -2000,
         30000,
         0.0,
         1.0,
         true,
         HCOMPRESS_1,
         0.0f,
         2.5f,
         1},
        {"f32_hcompress.fits", -32, {16, 12}, -0.5, 1.5, 0.0, 1.0, true, HCOMPRESS_1, 4.0f},
        // CFITSIO 4.2 reads past its buffer when it PLIO-compresses this small a 16-bit image.
        {"u8_plio.fits", 8, {16, 12}, 0, 255, 0.0, 1.0, true, PLIO_1},
    };
    bool ok = true;
    for (const FitsSeed& seed : seeds) {
        vt::FitsSpec plan;
        plan.bitpix = seed.bitpix;
        plan.axes = seed.axes;
        int planes = 1;
        for (std::size_t k = 2; k < seed.axes.size(); ++k) {
            planes *= static_cast<int>(seed.axes[k]);
        }
        plan.values = StarValues(static_cast<int>(seed.axes[0]), static_cast<int>(seed.axes[1]),
                                 planes, seed.low, seed.high);
        if (seed.bitpix < 0) {
            plan.values[3] = std::numeric_limits<double>::quiet_NaN();
        }
        plan.bzero = seed.bzero;
        plan.bscale = seed.bscale;
        plan.compress = seed.compress;
        plan.compression = seed.compression;
        plan.quantizeLevel = seed.quantizeLevel;
        plan.hcompressScale = seed.hcompressScale;
        plan.hcompressSmooth = seed.hcompressSmooth;
        const std::string error = vt::WriteFits(folder / seed.name, plan);
        if (!error.empty()) {
            std::fprintf(stderr, "%s: %s\n", seed.name, error.c_str());
            ok = false;
        }
    }
    ok = WriteCutGzipTile(folder / "u16_gzip.fits", folder / "u16_gzip_cut_tile.fits") && ok;
    // CFITSIO 4.2 divides by a ZTILEn of 0, and overflows the buffers of its error messages and
    // column names on a long ZNAXISn value that is no number and on an unquoted TTYPEn of 70
    // characters, as soon as it moves to the extension.
    const fs::path compressed = folder / "u16_gzip.fits";
    ok = WriteWithCardValue(compressed, folder / "u16_gzip_ztile0.fits", "ZTILE2", "0") && ok;
    ok = WriteWithCardValue(compressed, folder / "u16_gzip_znaxis_text.fits", "ZNAXIS1",
                            std::string(40, 'x')) &&
         ok;
    // Rice parameters the library divides by or trusts, and HCOMPRESS smoothing written as T.
    const fs::path rice = folder / "i16_rice.fits";
    ok = WriteWithCardValue(rice, folder / "i16_rice_block0.fits", "ZVAL1", "0") && ok;
    ok = WriteWithCardValue(rice, folder / "i16_rice_bytepix3.fits", "ZVAL2", "3") && ok;
    ok = WriteWithCardValue(rice, folder / "i16_rice_as_plio.fits", "ZCMPTYPE", "'PLIO_1'") && ok;
    ok = WriteWithCardValue(folder / "i16_hcompress_smooth.fits",
                            folder / "i16_hcompress_smooth_t.fits", "ZVAL2", "T") &&
         ok;
    return WriteWithCardValue(compressed, folder / "u16_gzip_ttype_unquoted.fits", "TTYPE1",
                              std::string(70, 'A')) &&
           ok;
}

// The bytes of a JPEG written with `options`, ended with an end-of-image marker in the middle
// of scan `scan`'s data (middle = false: right before that scan).
std::vector<std::uint8_t> JpegEndingEarly(const fs::path& folder, const vt::PictureSpec& picture,
                                          const vt::JpegOptions& options, std::size_t scan,
                                          bool middle) {
    const fs::path file = folder / "ending-early.tmp";
    if (!vt::WriteJpeg(file, picture, options)) {
        return {};
    }
    const std::vector<std::uint8_t> jpeg = vt::ReadBytes(file);
    fs::remove(file);
    const std::vector<std::size_t> starts = vt::JpegScanStarts(jpeg);
    if (scan >= starts.size()) {
        return {};
    }
    const std::size_t begin = starts[scan];
    const std::size_t end = scan + 1 < starts.size() ? starts[scan + 1] : jpeg.size() - 2;
    return vt::JpegEndedAt(jpeg, middle ? begin + (end - begin) / 2 : begin);
}

bool WriteSeed(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) {
        std::fprintf(stderr, "%s: not written\n", file.string().c_str());
        return false;
    }
    vt::WriteBytes(file, bytes);
    return true;
}

// Pictures that end early, as capture programs that stopped writing leave them, and headers
// that declare far more than the data hold.
bool WriteEndingEarlySeeds(const fs::path& jpegFolder, const fs::path& tiffFolder) {
    const vt::PictureSpec colour = StarPicture(48, 32, 3);
    bool ok = WriteSeed(jpegFolder / "ends_in_scan.jpg",
                        JpegEndingEarly(jpegFolder, colour, {}, 0, true));
    ok = WriteSeed(
             jpegFolder / "restarts_end_in_scan.jpg",
             JpegEndingEarly(jpegFolder, colour, vt::JpegOptions{.restartRows = 1}, 0, true)) &&
         ok;
    ok = WriteSeed(
             jpegFolder / "progressive_ends_between_scans.jpg",
             JpegEndingEarly(jpegFolder, colour, vt::JpegOptions{.progressive = true}, 4, false)) &&
         ok;
    ok = WriteSeed(
             jpegFolder / "progressive_ends_in_scan.jpg",
             JpegEndingEarly(jpegFolder, colour, vt::JpegOptions{.progressive = true}, 2, true)) &&
         ok;
    ok = WriteSeed(jpegFolder / "separate_scans_without_last.jpg",
                   JpegEndingEarly(jpegFolder, colour, vt::JpegOptions{.separateScans = true}, 2,
                                   false)) &&
         ok;
    ok = vt::WriteJpeg(jpegFolder / "progressive.jpg", colour,
                       vt::JpegOptions{.progressive = true, .optimizeCoding = true}) &&
         ok;
    ok = vt::WriteJpeg(jpegFolder / "separate_scans_restarts.jpg", colour,
                       vt::JpegOptions{.separateScans = true, .restartRows = 1}) &&
         ok;
    const fs::path half = jpegFolder / "half_rows.tmp";
    if (vt::WriteJpeg(half, StarPicture(16, 16, 3), {})) {
        const std::vector<std::uint8_t> bytes = vt::ReadBytes(half);
        ok = WriteSeed(jpegFolder / "frame_of_twice_the_rows.jpg",
                       vt::JpegWithFrameSize(bytes, 16, 32)) &&
             ok;
        ok = WriteSeed(jpegFolder / "frame_far_too_large.jpg",
                       vt::JpegWithFrameSize(bytes, 16000, 16000)) &&
             ok;
        fs::remove(half);
    }

    const vt::PictureSpec grey = StarPicture(32, 32, 1);
    using vt::TiffCompression;
    ok = vt::WriteTiff(tiffFolder / "strips_missing.tif", colour,
                       vt::TiffOptions{.rowsWritten = 16}) &&
         ok;
    ok = vt::WriteTiff(
             tiffFolder / "tiles_missing_deflate.tif", grey,
             vt::TiffOptions{
                 .compression = TiffCompression::Deflate, .tileSize = 16, .rowsWritten = 16}) &&
         ok;
    const std::pair<const char*, TiffCompression> compressions[] = {
        {"lzw", TiffCompression::Lzw},
        {"packbits", TiffCompression::PackBits},
        {"jpeg", TiffCompression::Jpeg},
    };
    for (const auto& [name, compression] : compressions) {
        const fs::path whole = tiffFolder / (std::string(name) + ".tif");
        ok = vt::WriteTiff(whole, colour, vt::TiffOptions{.compression = compression}) && ok;
        const std::vector<std::uint8_t> bytes = vt::ReadBytes(whole);
        if (vt::TiffChunkCount(bytes) > 1) {
            ok = WriteSeed(tiffFolder / (std::string(name) + "_strip_cut.tif"),
                           vt::TiffWithChunkByteCount(bytes, 1, 7)) &&
                 ok;
        }
    }
    const fs::path tiny = tiffFolder / "frame_far_too_large.tmp";
    if (vt::WriteTiff(
            tiny, grey,
            vt::TiffOptions{.compression = TiffCompression::Deflate, .rowsPerStrip = 32})) {
        std::vector<std::uint8_t> bytes = vt::ReadBytes(tiny);
        bytes = vt::TiffWithFieldValue(bytes, 256, 16000);  // ImageWidth
        bytes = vt::TiffWithFieldValue(bytes, 257, 16000);  // ImageLength
        bytes = vt::TiffWithFieldValue(bytes, 278, 16000);  // RowsPerStrip
        ok = WriteSeed(tiffFolder / "frame_far_too_large.tif", bytes) && ok;
        fs::remove(tiny);
    }
    return ok;
}

bool WritePictureSeeds(const fs::path& jpegFolder, const fs::path& tiffFolder) {
    bool ok = vt::WriteJpeg(jpegFolder / "grey.jpg", StarPicture(16, 12, 1));
    ok = vt::WriteJpeg(jpegFolder / "colour.jpg", StarPicture(16, 12, 3)) && ok;
    ok = vt::WriteJpeg(jpegFolder / "colour_odd_q40.jpg", StarPicture(33, 17, 3), 40) && ok;
    ok = vt::WriteTiff(tiffFolder / "grey.tif", StarPicture(16, 12, 1)) && ok;
    ok = vt::WriteTiff(tiffFolder / "grey_deflate.tif", StarPicture(16, 12, 1), true) && ok;
    ok = vt::WriteTiff(tiffFolder / "colour.tif", StarPicture(16, 12, 3)) && ok;
    ok = vt::WriteTiff(tiffFolder / "colour_deflate.tif", StarPicture(33, 17, 3), true) && ok;
    return WriteEndingEarlySeeds(jpegFolder, tiffFolder) && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SEED_FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    for (const char* kind : {"fits", "jpeg", "tiff"}) {
        fs::create_directories(root / kind);
    }
    bool ok = WriteFitsSeeds(root / "fits");
    ok = WritePictureSeeds(root / "jpeg", root / "tiff") && ok;
    return ok ? 0 : 1;
}
