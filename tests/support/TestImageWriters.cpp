/*
 * Encodes small FITS, JPEG and TIFF files from in-memory specs and edits encoded bytes to make
 * altered variants. The FITS editors change a file in place through ReadBytes and WriteBytes,
 * while the JPEG and TIFF editors take a byte vector and return a changed copy. TIFF edits go
 * through FindTiffField, which locates a value, and WithFieldValue, which overwrites it without
 * moving other bytes. FITS functions report failure as text, the picture writers as false, and a
 * TIFF edit of an absent field value throws.
 */
#include "TestImageWriters.h"

#include <fcntl.h>
#include <fitsio.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace vexalo::testing {

namespace {

std::string StatusText(int status) {
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    return text;
}

// Converts here rather than in CFITSIO, so that the in-memory type equals the image type. The cast
// drops fractions for integer types (3.7 becomes 3), and values must lie within the range of T. A
// status already set by an earlier call makes the write do nothing.
template <typename T>
void WriteValuesAs(fitsfile* f, int datatype, const std::vector<double>& values, int* status) {
    std::vector<T> converted(values.size());
    std::transform(values.begin(), values.end(), converted.begin(),
                   [](double v) { return static_cast<T>(v); });
    fits_write_img(f, datatype, 1, static_cast<LONGLONG>(converted.size()), converted.data(),
                   status);
}

// CFITSIO compresses only from the in-memory type that matches the image's equivalent type, so
// a compressed image is created with that type (which writes BZERO itself) and its values are
// written from it. Returns false for a combination it cannot compress.
bool WriteCompressedImage(fitsfile* f, const FitsSpec& fits, std::vector<long>& axes, int* status) {
    const int naxis = static_cast<int>(axes.size());
    const auto create = [&](int imageType) {
        fits_create_img(f, imageType, naxis, axes.data(), status);
    };
    // Refused before any HDU is created.
    if (fits.bscale != 1.0) {
        return false;
    }
    if (fits.bitpix == 8 && fits.bzero == 0.0) {
        create(BYTE_IMG);
        WriteValuesAs<unsigned char>(f, TBYTE, fits.values, status);
    } else if (fits.bitpix == 8 && fits.bzero == -128.0) {
        create(SBYTE_IMG);
        WriteValuesAs<signed char>(f, TSBYTE, fits.values, status);
    } else if (fits.bitpix == 16 && fits.bzero == 0.0) {
        create(SHORT_IMG);
        WriteValuesAs<short>(f, TSHORT, fits.values, status);
    } else if (fits.bitpix == 16 && fits.bzero == 32768.0) {
        create(USHORT_IMG);
        WriteValuesAs<unsigned short>(f, TUSHORT, fits.values, status);
    } else if (fits.bitpix == 32 && fits.bzero == 0.0) {
        create(LONG_IMG);
        WriteValuesAs<int>(f, TINT, fits.values, status);
    } else if (fits.bitpix == 32 && fits.bzero == 2147483648.0) {
        create(ULONG_IMG);
        WriteValuesAs<unsigned int>(f, TUINT, fits.values, status);
    } else if (fits.bitpix == -32 && fits.bzero == 0.0) {
        create(FLOAT_IMG);
        if (std::none_of(fits.values.begin(), fits.values.end(),
                         [](double v) { return std::isnan(v); })) {
            WriteValuesAs<float>(f, TFLOAT, fits.values, status);
        } else {
            // NaN pixels are written as the library's undefined value (ZBLANK in quantised
            // tiles), as capture and reduction programs write them: passed as a marker value.
            float marker = -1.0e30f;
            std::vector<float> converted(fits.values.size());
            std::transform(
                fits.values.begin(), fits.values.end(), converted.begin(),
                [marker](double v) { return std::isnan(v) ? marker : static_cast<float>(v); });
            // Each element equal to the marker is written as undefined, so a real pixel of exactly
            // that value would become undefined too.
            fits_write_imgnull(f, TFLOAT, 1, static_cast<LONGLONG>(converted.size()),
                               converted.data(), &marker, status);
        }
    } else if (fits.bitpix == -64 && fits.bzero == 0.0) {
        create(DOUBLE_IMG);
        WriteValuesAs<double>(f, TDOUBLE, fits.values, status);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// CFITSIO calls do nothing once status is set, so the calls can run in sequence and the first
// error is still there to report at the end.
std::string WriteFits(const std::filesystem::path& file, const FitsSpec& fits) {
    // fits_create_file fails when the file already exists.
    std::filesystem::remove(file);
    fitsfile* f = nullptr;
    int status = 0;
    const std::string name = file.string();
    fits_create_file(&f, name.c_str(), &status);
    if (status != 0) {
        return StatusText(status);
    }
    std::vector<long> axes = fits.axes;
    if (fits.compress) {
        // A compressed image is stored as a binary table, which cannot be the primary HDU. The
        // compression settings below must come before the image is created, because CFITSIO
        // applies them at that moment.
        fits_create_img(f, 8, 0, nullptr, &status);  // empty primary
        fits_set_compression_type(f, fits.compression != 0 ? fits.compression : GZIP_1, &status);
        if (!fits.tile.empty()) {
            std::vector<long> tile = fits.tile;
            fits_set_tile_dim(f, static_cast<int>(tile.size()), tile.data(), &status);
        }
        if (fits.hcompressScale != 0.0f || fits.hcompressSmooth != 0) {
            fits_set_hcomp_scale(f, fits.hcompressScale, &status);
            fits_set_hcomp_smooth(f, fits.hcompressSmooth, &status);
        }
        // Floating-point tiles are stored losslessly, not quantized, unless a level is given.
        fits_set_quantize_level(f, fits.quantizeLevel, &status);
        if (!WriteCompressedImage(f, fits, axes, &status)) {
            // Closing uses its own status because the text returned here replaces any library
            // error. The file created above stays on disk.
            int ignored = 0;
            fits_close_file(f, &ignored);
            return "no compressed form for this BITPIX, BZERO and BSCALE";
        }
    } else {
        fits_create_img(f, fits.bitpix, static_cast<int>(axes.size()), axes.data(), &status);
        if (fits.bscale != 1.0 || fits.bzero != 0.0) {
            double bscale = fits.bscale;
            double bzero = fits.bzero;
            fits_update_key(f, TDOUBLE, "BSCALE", &bscale, nullptr, &status);
            fits_update_key(f, TDOUBLE, "BZERO", &bzero, nullptr, &status);
            // Writing the keywords alone does not change how the open image converts values; this
            // call does. Stored = (value - bzero) / bscale, so with bzero 100 and bscale 2 a value
            // of 300 is stored as 100.
            fits_set_bscale(f, bscale, bzero, &status);
        }
        // Only the keyword is written. A pixel becomes undefined when its stored value equals
        // blank: with blank -32768 and bzero 32768, that is a value of 0.
        if (fits.hasBlank) {
            LONGLONG blank = fits.blank;
            fits_update_key(f, TLONGLONG, "BLANK", &blank, nullptr, &status);
        }
        if (!fits.values.empty()) {
            // Copied because fits_write_img takes a non-const pointer.
            std::vector<double> values = fits.values;
            fits_write_img(f, TDOUBLE, 1, static_cast<LONGLONG>(values.size()), values.data(),
                           &status);
        }
    }
    // The file is closed even when status already holds an error, and that error is kept. A
    // failure while flushing the last data is reported here as well.
    fits_close_file(f, &status);
    return status != 0 ? StatusText(status) : std::string();
}

// Walks the raw file in 80-byte cards and overwrites the first match in place, so the file keeps
// its length. The walk does not stop at END, so a card missing from the primary header can be
// found in an extension's header. The value must fit in 70 characters, the room left on a card.
std::string SetFitsCardValue(const std::filesystem::path& file, const std::string& key,
                             const std::string& value) {
    std::vector<std::uint8_t> bytes = ReadBytes(file);
    // FITS keywords are padded to eight characters: BZERO is searched as "BZERO   = ". The full
    // width keeps a key from matching a longer one that starts the same way.
    const std::string start = (key + "        ").substr(0, 8) + "= ";
    for (std::size_t card = 0; card + 80 <= bytes.size(); card += 80) {
        auto field = bytes.begin() + static_cast<std::ptrdiff_t>(card);
        if (std::equal(start.begin(), start.end(), field)) {
            // Clears the rest of the card, including any comment, so that no part of a longer old
            // value remains.
            std::fill_n(field + 10, 70, ' ');
            // Offsets count from 0 within the card. The two-character value 16 starts at offset 28
            // and ends at offset 29, which is column 30.
            const std::size_t column = value.size() < 20 ? 30 - value.size() : 10;
            std::copy(value.begin(), value.end(), field + static_cast<std::ptrdiff_t>(column));
            WriteBytes(file, bytes);
            return "";
        }
    }
    return "no " + key + " card";
}

// Uses CFITSIO only to find where the tile's bytes lie, then changes the closed file directly, so
// the library cannot recompress the data or correct it. Applying the same mask twice restores the
// file.
std::string XorCompressedTileByte(const std::filesystem::path& file, long tile, long offset,
                                  std::uint8_t mask) {
    fitsfile* f = nullptr;
    int status = 0;
    // Takes the name literally, without CFITSIO's extended file name syntax.
    fits_open_diskfile(&f, file.string().c_str(), READONLY, &status);
    fits_movabs_hdu(f, 2, nullptr, &status);
    char columnName[] = "COMPRESSED_DATA";
    int column = 0;
    fits_get_colnum(f, CASEINSEN, columnName, &column, &status);
    LONGLONG length = 0;
    LONGLONG heapOffset = 0;
    // The table has one row per tile. Its COMPRESSED_DATA cell holds no data, only the byte length
    // and the position within the heap.
    fits_read_descriptll(f, column, tile, &length, &heapOffset, &status);
    LONGLONG headStart = 0;
    LONGLONG dataStart = 0;
    LONGLONG dataEnd = 0;
    fits_get_hduaddrll(f, &headStart, &dataStart, &dataEnd, &status);
    LONGLONG rowBytes = 0;
    LONGLONG rows = 0;
    fits_read_key(f, TLONGLONG, "NAXIS1", &rowBytes, nullptr, &status);
    fits_read_key(f, TLONGLONG, "NAXIS2", &rows, nullptr, &status);
    // The heap follows the table rows unless THEAP gives another start: 200 rows of 8 bytes put it
    // 1600 bytes after the start of the data.
    LONGLONG heapStart = rowBytes * rows;
    // THEAP is optional, so its absence goes into a separate status and does not count as a
    // failure.
    int noHeapKey = 0;
    fits_read_key(f, TLONGLONG, "THEAP", &heapStart, nullptr, &noHeapKey);
    int ignored = 0;
    fits_close_file(f, &ignored);
    if (status != 0) {
        return StatusText(status);
    }
    // An offset past the end would alter a neighbouring tile. A tile of length 0 accepts no
    // offset.
    if (offset < 0 || offset >= length) {
        return "the tile holds only " + std::to_string(length) + " bytes";
    }
    std::vector<std::uint8_t> bytes = ReadBytes(file);
    // With data at 5760, the heap at 1600, the tile at 100 and offset 5, the byte is at 7465 in
    // the file.
    const auto at = static_cast<std::size_t>(dataStart + heapStart + heapOffset + offset);
    if (at >= bytes.size()) {
        return "the tile lies outside the file";
    }
    bytes[at] ^= mask;
    WriteBytes(file, bytes);
    return "";
}

bool WriteJpeg(const std::filesystem::path& file, const PictureSpec& picture, int quality) {
    JpegOptions options;
    options.quality = quality;
    return WriteJpeg(file, picture, options);
}

// Everything but the compression keeps its default, so the file has strips of 16 rows.
bool WriteTiff(const std::filesystem::path& file, const PictureSpec& picture, bool deflate) {
    TiffOptions options;
    options.compression = deflate ? TiffCompression::Deflate : TiffCompression::None;
    return WriteTiff(file, picture, options);
}

// Returns false when the file cannot be opened or closed. Errors inside libjpeg go to the handler
// of jpeg_std_error, which by default prints a message and ends the program.
bool WriteJpeg(const std::filesystem::path& file, const PictureSpec& picture,
               const JpegOptions& options) {
    FILE* out = std::fopen(file.string().c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    jpeg_compress_struct encoder{};
    jpeg_error_mgr errors{};
    // The error handler must be in place before jpeg_create_compress, which can already report an
    // error.
    encoder.err = jpeg_std_error(&errors);
    jpeg_create_compress(&encoder);
    jpeg_stdio_dest(&encoder, out);
    encoder.image_width = static_cast<JDIMENSION>(picture.width);
    encoder.image_height = static_cast<JDIMENSION>(picture.height);
    encoder.input_components = picture.components;
    encoder.in_color_space = picture.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Derives its settings from the input colour space, so that is set above; it resets the coding
    // parameters, so the options are applied below.
    jpeg_set_defaults(&encoder);
    jpeg_set_quality(&encoder, options.quality, TRUE);
    encoder.optimize_coding = options.optimizeCoding ? TRUE : FALSE;
    encoder.restart_in_rows = options.restartRows;
    // The encoder keeps only a pointer to these entries, so the vector has to live until
    // compression has finished.
    std::vector<jpeg_scan_info> scans;
    if (options.progressive) {
        // Progressive wins when separateScans is set too.
        jpeg_simple_progression(&encoder);
    } else if (options.separateScans) {
        // num_components comes from jpeg_set_defaults: 1 for grey and 3 for colour, which is coded
        // as YCbCr.
        for (int c = 0; c < encoder.num_components; ++c) {
            jpeg_scan_info scan{};
            scan.comps_in_scan = 1;
            scan.component_index[0] = c;
            // Coefficients 0 to 63 in one pass, with the zeroed approximation fields, make an
            // ordinary sequential scan.
            scan.Ss = 0;
            scan.Se = 63;
            scans.push_back(scan);
        }
        encoder.scan_info = scans.data();
        encoder.num_scans = static_cast<int>(scans.size());
    }
    jpeg_start_compress(&encoder, TRUE);
    const std::size_t stride = static_cast<std::size_t>(picture.width) * picture.components;
    // The library advances next_scanline with each row written. The const_cast is needed because
    // the interface takes non-const rows, although it only reads them.
    while (encoder.next_scanline < encoder.image_height) {
        auto* row = const_cast<JSAMPLE*>(picture.samples.data() + encoder.next_scanline * stride);
        jpeg_write_scanlines(&encoder, &row, 1);
    }
    // Writes the end-of-image marker and flushes the buffer, so it must come before fclose.
    jpeg_finish_compress(&encoder);
    jpeg_destroy_compress(&encoder);
    return std::fclose(out) == 0;
}

// Hops from marker to marker by segment length, and reads byte by byte only through entropy-coded
// data. It stops at the end-of-image marker, at a byte that is not 0xFF where a marker is due, or
// when fewer than four bytes remain.
std::vector<std::size_t> JpegScanStarts(const std::vector<std::uint8_t>& jpeg) {
    std::vector<std::size_t> starts;
    std::size_t i = 2;  // after the start-of-image marker
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        const std::uint8_t marker = jpeg[i + 1];
        if (marker == 0xD9) {
            break;
        }
        // The length is big-endian and counts its own two bytes but not the marker. For FF E0 00
        // 10 it is 16, and the next marker is 18 bytes on.
        const std::size_t length = static_cast<std::size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (marker != 0xDA) {
            i += 2 + length;
            continue;
        }
        starts.push_back(i);
        // Entropy-coded data runs to the next marker that is neither a stuffed zero nor a
        // restart marker.
        i += 2 + length;
        while (i + 1 < jpeg.size() && !(jpeg[i] == 0xFF && jpeg[i + 1] != 0 &&
                                        (jpeg[i + 1] < 0xD0 || jpeg[i + 1] > 0xD7))) {
            ++i;
        }
    }
    return starts;
}

// keep must not exceed the size of the JPEG. A keep of 1000 gives 1002 bytes, or 1001 when the
// last kept byte was 0xFF.
std::vector<std::uint8_t> JpegEndedAt(const std::vector<std::uint8_t>& jpeg, std::size_t keep) {
    std::vector<std::uint8_t> bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(keep));
    // A cut right after a 0xFF byte would make it the start of a marker.
    if (!bytes.empty() && bytes.back() == 0xFF) {
        bytes.pop_back();
    }
    bytes.push_back(0xFF);
    bytes.push_back(0xD9);
    return bytes;
}

// Changes only the first frame header and leaves the coded data as it is. Each size is stored in
// 16 bits, so it must be at most 65535. Without a frame header the copy is unchanged.
std::vector<std::uint8_t> JpegWithFrameSize(const std::vector<std::uint8_t>& jpeg, int width,
                                            int height) {
    std::vector<std::uint8_t> bytes = jpeg;
    std::size_t i = 2;
    // Nine bytes reach from the marker to the end of the width: marker 2, length 2, precision 1,
    // height 2, width 2.
    while (i + 9 <= bytes.size() && bytes[i] == 0xFF) {
        const std::uint8_t marker = bytes[i + 1];
        // C4, C8 and CC lie in the range of the frame markers but are not frame headers; C4, for
        // one, defines Huffman tables.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // High byte first: a height of 300 is written as 01 2C.
            bytes[i + 5] = static_cast<std::uint8_t>(height >> 8);
            bytes[i + 6] = static_cast<std::uint8_t>(height);
            bytes[i + 7] = static_cast<std::uint8_t>(width >> 8);
            bytes[i + 8] = static_cast<std::uint8_t>(width);
            break;
        }
        i += 2 + (static_cast<std::size_t>(bytes[i + 2]) << 8 | bytes[i + 3]);
    }
    return bytes;
}

// Layout and compression tags are set before the first write, since libtiff fixes them once data
// is written. The first failed write ends the loops, and the file is closed in either case.
bool WriteTiff(const std::filesystem::path& file, const PictureSpec& picture,
               const TiffOptions& options) {
    TIFF* tiff = TIFFOpen(file.string().c_str(), "w");
    if (tiff == nullptr) {
        return false;
    }
    std::uint16_t compression = COMPRESSION_NONE;
    switch (options.compression) {
        case TiffCompression::None:
            break;
        case TiffCompression::Lzw:
            compression = COMPRESSION_LZW;
            break;
        case TiffCompression::Deflate:
            compression = COMPRESSION_ADOBE_DEFLATE;
            break;
        case TiffCompression::PackBits:
            compression = COMPRESSION_PACKBITS;
            break;
        case TiffCompression::Jpeg:
            compression = COMPRESSION_JPEG;
            break;
    }
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(picture.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(picture.height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(picture.components));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(8));
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(ORIENTATION_TOPLEFT));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, static_cast<std::uint16_t>(PLANARCONFIG_CONTIG));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 static_cast<std::uint16_t>(picture.components == 1 ? PHOTOMETRIC_MINISBLACK
                                                                    : PHOTOMETRIC_RGB));
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    // A request for more rows than the picture has is reduced to its height.
    const int rows =
        options.rowsWritten < 0 ? picture.height : std::min(options.rowsWritten, picture.height);
    const std::size_t stride = static_cast<std::size_t>(picture.width) * picture.components;
    bool ok = true;
    if (options.tileSize > 0) {
        const auto size = static_cast<std::uint32_t>(options.tileSize);
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, size);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, size);
        const std::size_t tileStride = static_cast<std::size_t>(size) * picture.components;
        std::vector<std::uint8_t> tile(tileStride * size);
        // A tile row is written whole once it begins within rows: with rowsWritten 20 and tiles of
        // 16, the tops are 0 and 16, so picture rows 0 to 31 are stored.
        for (int top = 0; top < rows && ok; top += options.tileSize) {
            for (int left = 0; left < picture.width && ok; left += options.tileSize) {
                // Tiles have full size even at the right and bottom edges. Clearing gives zero
                // padding there instead of leftovers from the previous tile.
                std::fill(tile.begin(), tile.end(), 0);
                for (int r = top; r < std::min(top + options.tileSize, picture.height); ++r) {
                    // A picture 40 wide with tiles of 16 has its last tile at left = 32, which
                    // takes 8 columns.
                    const int columns = std::min(options.tileSize, picture.width - left);
                    std::copy_n(picture.samples.data() + r * stride +
                                    static_cast<std::size_t>(left) * picture.components,
                                static_cast<std::size_t>(columns) * picture.components,
                                tile.data() + static_cast<std::size_t>(r - top) * tileStride);
                }
                ok = TIFFWriteTile(tiff, tile.data(), static_cast<std::uint32_t>(left),
                                   static_cast<std::uint32_t>(top), 0, 0) > 0;
            }
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(options.rowsPerStrip));
        // Rows go in ascending order, because libtiff cannot write the scanlines of a compressed
        // strip at random.
        for (int r = 0; r < rows && ok; ++r) {
            auto* row = const_cast<std::uint8_t*>(picture.samples.data() + r * stride);
            ok = TIFFWriteScanline(tiff, row, static_cast<std::uint32_t>(r), 0) == 1;
        }
    }
    // Flushes the last strip and writes the directory. It returns nothing, so ok covers only the
    // tile and row writes.
    TIFFClose(tiff);
    return ok;
}

namespace {

// One field of the first directory of a classic TIFF: where its values are, how many, and
// whether they are 16-bit.
struct TiffField {
    // Offset from the start of the file; it can point into the directory entry itself.
    std::size_t values = 0;
    std::uint32_t count = 0;
    bool shorts = false;
    bool found = false;
};

// Reads only the first directory. A file under 8 bytes or an absent tag gives found = false, while
// an offset beyond the data makes at() throw std::out_of_range.
TiffField FindTiffField(const std::vector<std::uint8_t>& tiff, std::uint32_t wanted) {
    TiffField field;
    if (tiff.size() < 8) {
        return field;
    }
    const bool little = tiff[0] == 'I';
    // Assembles a number in the byte order of the file: 2C 01 is 300 in a little-endian file, as
    // is 01 2C in a big-endian one.
    auto get = [&](std::size_t at, int size) {
        std::uint32_t value = 0;
        for (int k = 0; k < size; ++k) {
            const std::uint32_t byte = tiff.at(at + static_cast<std::size_t>(k));
            value |= little ? byte << (8 * k) : byte << (8 * (size - 1 - k));
        }
        return value;
    };
    // Byte 4 of the header holds the position of the first directory, which is a 2-byte entry
    // count followed by entries of 12 bytes.
    const std::size_t directory = get(4, 4);
    const std::uint32_t entries = get(directory, 2);
    for (std::uint32_t e = 0; e < entries; ++e) {
        const std::size_t entry = directory + 2 + 12 * e;
        if (get(entry, 2) != wanted) {
            continue;
        }
        // Within an entry, the type is at 2, the number of values at 4 and the value or its
        // position at 8. Every type other than SHORT is taken as 4 bytes wide.
        field.shorts = get(entry + 2, 2) == TIFF_SHORT;
        field.count = get(entry + 4, 4);
        const std::size_t bytes = field.count * (field.shorts ? 2u : 4u);
        // Values that fit in 4 bytes are held in the entry itself. Two shorts do; three take 6
        // bytes and are stored elsewhere.
        field.values = bytes <= 4 ? entry + 8 : get(entry + 8, 4);
        field.found = true;
        break;
    }
    return field;
}

// A TIFF is laid out in strips or in tiles, each with its own tag for the byte counts.
TiffField FindChunkByteCounts(const std::vector<std::uint8_t>& tiff) {
    const TiffField strips = FindTiffField(tiff, TIFFTAG_STRIPBYTECOUNTS);
    return strips.found ? strips : FindTiffField(tiff, TIFFTAG_TILEBYTECOUNTS);
}

// Overwrites one value at its existing width, so every offset in the file remains valid. A 16-bit
// field keeps only the low 16 bits: 70000 becomes 4464.
std::vector<std::uint8_t> WithFieldValue(const std::vector<std::uint8_t>& tiff,
                                         const TiffField& field, int index, std::uint32_t value) {
    if (!field.found || index < 0 || static_cast<std::uint32_t>(index) >= field.count) {
        throw std::runtime_error("no such TIFF field value");
    }
    std::vector<std::uint8_t> bytes = tiff;
    const bool little = tiff[0] == 'I';
    const int size = field.shorts ? 2 : 4;
    const std::size_t at = field.values + static_cast<std::size_t>(index) * size;
    for (int k = 0; k < size; ++k) {
        const int shift = little ? 8 * k : 8 * (size - 1 - k);
        bytes.at(at + static_cast<std::size_t>(k)) = static_cast<std::uint8_t>(value >> shift);
    }
    return bytes;
}

}  // namespace

// Gives 0 when neither byte count field is found.
int TiffChunkCount(const std::vector<std::uint8_t>& tiff) {
    return static_cast<int>(FindChunkByteCounts(tiff).count);
}

std::vector<std::uint8_t> TiffWithChunkByteCount(const std::vector<std::uint8_t>& tiff, int index,
                                                 std::uint32_t count) {
    return WithFieldValue(tiff, FindChunkByteCounts(tiff), index, count);
}

// Changes the first value only; any further values of the field stay as they are.
std::vector<std::uint8_t> TiffWithFieldValue(const std::vector<std::uint8_t>& tiff,
                                             std::uint32_t tag, std::uint32_t value) {
    return WithFieldValue(tiff, FindTiffField(tiff, tag), 0, value);
}

// Polls until the action has returned, so an action that waits for something other than this FIFO
// keeps the caller waiting too. The action must not throw: an exception leaving the thread's
// function ends the program.
bool RunWatchingFifo(const std::filesystem::path& fifo, const std::function<void()>& action) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        action();
        // Set after the action has returned, and atomic because the other thread reads it.
        done = true;
    });
    bool opened = false;
    while (!done) {
        // Opening the write end without waiting succeeds only while a reader has the FIFO open;
        // closing it at once gives that reader an end of file.
        const int end = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // With no reader the open fails at once instead of waiting, and the loop tries again after
        // a short sleep.
        if (end >= 0) {
            opened = true;
            ::close(end);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker.join();
    return opened;
}

void WriteBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The stream buffer iterators take every byte, including whitespace. A file that cannot be opened
// gives an empty vector, so SetFitsCardValue then reports a missing card.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TemporaryFolder::TemporaryFolder() {
    std::random_device entropy;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("vexalo-test-" + std::to_string(entropy()));
        // Returns false when the folder already exists, so another number is tried and a folder in
        // use is never taken over. Other errors throw std::filesystem::filesystem_error.
        if (std::filesystem::create_directory(candidate)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // The overload with an error code reports removal errors there instead of throwing, as an
    // exception leaving a destructor would end the program.
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TestDataPath(const std::string& relative) {
    return std::filesystem::path(VEXALO_TESTDATA_DIR) / relative;
}

}  // namespace vexalo::testing
