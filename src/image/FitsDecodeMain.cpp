// vexalo-fits-decode: decodes the tile-compressed FITS image on its standard input and writes
// its pixels to its standard output (FitsDecodeProtocol.h). The FITS readers start it so that a
// damaged tile, which can crash the FITS library or make it read out of bounds, never harms the
// program itself. Besides the library's own status of every tile it refuses compression
// parameters the library does not check and results no intact file can give: values outside
// the stored integer type, infinite quantised floats, and an image of zeros decoded from tiles
// that hold real data.

#include <fitsio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "image/FitsDecodeProtocol.h"
#include "image/SanitizerBuild.h"

namespace {

using vexalo::FitsDecodeExit;

// Ends at once with `code`: no exit handlers, so a sanitizer's leak report of the library's
// caches cannot turn a good decode into a failure.
[[noreturn]] void End(FitsDecodeExit code) {
    std::_Exit(static_cast<int>(code));
}

bool WriteAll(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ParseCount(const char* text, long long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value > 0;
}

// No core files of a decoder that a damaged tile crashed, and (outside sanitizer builds, whose
// shadow memory needs the address space) a bound on memory, so a tile that makes the library
// grow a buffer without end fails soon.
void LimitResources(std::uint64_t planeBytes) {
    rlimit core{0, 0};
    setrlimit(RLIMIT_CORE, &core);
#if !VEXALO_ADDRESS_SANITIZER
    const std::uint64_t limit = (std::uint64_t{1} << 30) + 3 * planeBytes;
    rlimit memory{limit, limit};
    setrlimit(RLIMIT_AS, &memory);
#else
    (void)planeBytes;
#endif
}

bool HasKey(fitsfile* file, const char* key) {
    char value[FLEN_VALUE] = {};
    int status = 0;
    fits_read_keyword(file, key, value, nullptr, &status);
    return status == 0;
}

bool HasColumn(fitsfile* file, const char* name) {
    std::string writable(name);
    int column = 0;
    int status = 0;
    fits_get_colnum(file, CASEINSEN, writable.data(), &column, &status);
    return status == 0;
}

// The value of the compression parameter called `name` (ZNAMEi = name, value in ZVALi), or
// `fallback` when the header names no such parameter. False when its value is not a number.
bool CompressionParameter(fitsfile* file, const char* name, double fallback, double& value) {
    value = fallback;
    for (int i = 1; i <= 999; ++i) {
        const std::string index = std::to_string(i);
        char parameter[FLEN_VALUE] = {};
        int status = 0;
        fits_read_key(file, TSTRING, ("ZNAME" + index).c_str(), parameter, nullptr, &status);
        if (status != 0) {
            return true;
        }
        if (std::strcmp(parameter, name) == 0) {
            fits_read_key(file, TDOUBLE, ("ZVAL" + index).c_str(), &value, nullptr, &status);
            return status == 0 && std::isfinite(value);
        }
    }
    return true;
}

// The compression parameters the library trusts without checking: the Rice block size and
// bytes per pixel, the HCOMPRESS scale, and the scale and zero of quantised floating-point
// tiles, without which the library takes the tiles' integers for float bits.
bool ParametersValid(fitsfile* file, int zbitpix, const std::string& type) {
    const bool quantisedType =
        type == "RICE_1" || type == "RICE_ONE" || type == "HCOMPRESS_1" || type == "PLIO_1";
    if (zbitpix < 0 && quantisedType &&
        (!(HasColumn(file, "ZSCALE") || HasKey(file, "ZSCALE")) ||
         !(HasColumn(file, "ZZERO") || HasKey(file, "ZZERO")))) {
        return false;
    }
    if (type == "RICE_1" || type == "RICE_ONE") {
        double blockSize = 0.0;
        double bytePix = 0.0;
        if (!CompressionParameter(file, "BLOCKSIZE", 32.0, blockSize) ||
            !CompressionParameter(file, "BYTEPIX", 4.0, bytePix)) {
            return false;
        }
        if (blockSize != 16.0 && blockSize != 32.0) {
            return false;
        }
        if (bytePix != 1.0 && bytePix != 2.0 && bytePix != 4.0) {
            return false;
        }
        // The integers of the tiles are as wide as the stored pixels (32 bits when quantised).
        const double storedBits = zbitpix > 0 ? zbitpix : 32.0;
        return bytePix * 8.0 >= storedBits;
    }
    if (type == "HCOMPRESS_1") {
        double scale = 0.0;
        return CompressionParameter(file, "SCALE", 0.0, scale) && scale >= 0.0;
    }
    return true;
}

// The range of values the stored integers give after scaling, as floats.
struct ValueRange {
    bool integer = false;  // stored as integers of at most 32 bits
    bool quantised = false;
    float low = 0.0f;
    float high = 0.0f;
};

ValueRange RangeOf(fitsfile* file, int zbitpix, const std::string& type) {
    ValueRange range;
    double rawLow = 0.0;
    double rawHigh = 0.0;
    switch (zbitpix) {
        case 8:
            rawLow = 0.0;
            rawHigh = 255.0;
            break;
        case 16:
            rawLow = -32768.0;
            rawHigh = 32767.0;
            break;
        case 32:
            rawLow = -2147483648.0;
            rawHigh = 2147483647.0;
            break;
        default:
            range.quantised = zbitpix < 0 && type != "GZIP_1" && type != "GZIP_2";
            range.quantised =
                range.quantised ||
                (zbitpix < 0 && (HasColumn(file, "ZSCALE") || HasKey(file, "ZSCALE")));
            return range;
    }
    double scale = 1.0;
    double zero = 0.0;
    int status = 0;
    fits_read_key(file, TDOUBLE, "BSCALE", &scale, nullptr, &status);
    status = 0;
    fits_read_key(file, TDOUBLE, "BZERO", &zero, nullptr, &status);
    double low = zero + scale * rawLow;
    double high = zero + scale * rawHigh;
    if (low > high) {
        std::swap(low, high);
    }
    range.integer = true;
    range.low = static_cast<float>(low);
    range.high = static_cast<float>(high);
    return range;
}

// The smallest and largest value (NaN takes no part), the count of finite values and whether
// any value differs from zero, over every plane decoded so far. One pass without branches.
struct ValueSummary {
    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
    std::uint64_t finite = 0;
    bool nonZero = false;
};

void Summarise(const std::vector<float>& values, ValueSummary& summary) {
    float low = summary.low;
    float high = summary.high;
    std::uint64_t finite = 0;
    bool nonZero = summary.nonZero;
    for (float v : values) {
        // A NaN fails both comparisons; it counts as a value that differs from zero.
        low = v < low ? v : low;
        high = v > high ? v : high;
        finite += std::isfinite(v) ? 1 : 0;
        nonZero = nonZero || v != 0.0f;
    }
    summary.low = low;
    summary.high = high;
    summary.finite += finite;
    summary.nonZero = nonZero;
}

// Whether every value is one the stored type can give: NaN (undefined) or a value in the
// integer range, and for quantised floats no infinity.
bool ValuesPlausible(const ValueSummary& summary, const ValueRange& range) {
    if (range.integer && (summary.low < range.low || summary.high > range.high)) {
        return false;
    }
    // Only an infinite value makes low -inf or high +inf (they start the other way round).
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    return !(range.quantised && (summary.low == -kInfinity || summary.high == kInfinity));
}

// Whether the compressed tiles are small enough to hold an image of zeros: every compression
// writes such a tile in a few dozen bytes, while a tile of real data takes about a byte or more
// per pixel. Zeros decoded from large tiles come from tiles the decoder misread.
bool TilesCouldHoldZeros(fitsfile* file, std::uint64_t pixels) {
    LONGLONG rows = 0;
    int status = 0;
    fits_get_num_rowsll(file, &rows, &status);
    if (status != 0) {
        return false;
    }
    std::uint64_t bytes = 0;
    for (const char* name : {"COMPRESSED_DATA", "GZIP_COMPRESSED_DATA", "UNCOMPRESSED_DATA"}) {
        std::string writable(name);
        int column = 0;
        status = 0;
        if (fits_get_colnum(file, CASEINSEN, writable.data(), &column, &status) != 0) {
            continue;
        }
        int typeCode = 0;
        LONGLONG repeat = 0;
        LONGLONG width = 0;
        fits_get_coltypell(file, column, &typeCode, &repeat, &width, &status);
        for (LONGLONG row = 1; row <= rows && status == 0; ++row) {
            LONGLONG length = 0;
            LONGLONG offset = 0;
            fits_read_descriptll(file, column, row, &length, &offset, &status);
            bytes += static_cast<std::uint64_t>(std::max<LONGLONG>(length, 0)) *
                     static_cast<std::uint64_t>(std::max<LONGLONG>(width, 1));
        }
        if (status != 0) {
            return false;
        }
    }
    return bytes <= 64 * static_cast<std::uint64_t>(rows) + pixels / 8;
}

}  // namespace

int main(int argc, char** argv) {
    long long width = 0;
    long long height = 0;
    long long planes = 0;
    if (argc != 4 || !ParseCount(argv[1], width) || !ParseCount(argv[2], height) ||
        !ParseCount(argv[3], planes)) {
        End(FitsDecodeExit::Usage);
    }
    const auto pixelsPerPlane =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (width > std::numeric_limits<int>::max() || height > std::numeric_limits<int>::max() ||
        pixelsPerPlane > (std::uint64_t{1} << 31)) {
        End(FitsDecodeExit::SizeMismatch);
    }
    LimitResources(pixelsPerPlane * sizeof(float));

    fitsfile* file = nullptr;
    int status = 0;
    if (fits_open_diskfile(&file, "/proc/self/fd/0", READONLY, &status) > 0) {
        status = 0;
        if (fits_open_diskfile(&file, "/dev/stdin", READONLY, &status) > 0) {
            End(FitsDecodeExit::CannotOpen);
        }
    }
    int naxis = 0;
    fits_get_img_dim(file, &naxis, &status);
    if (status == 0 && naxis == 0) {
        int hduType = 0;
        fits_movabs_hdu(file, 2, &hduType, &status);
        if (status == 0 && hduType != IMAGE_HDU) {
            End(FitsDecodeExit::CannotOpen);
        }
    }
    if (status != 0 || !fits_is_compressed_image(file, &status)) {
        End(FitsDecodeExit::CannotOpen);
    }

    // The image must be the one the reader saw.
    naxis = 0;
    fits_get_img_dim(file, &naxis, &status);
    if (status != 0 || naxis < 2) {
        End(FitsDecodeExit::SizeMismatch);
    }
    std::vector<LONGLONG> lengths(static_cast<std::size_t>(naxis), 0);
    fits_get_img_sizell(file, naxis, lengths.data(), &status);
    std::uint64_t availablePlanes = 1;
    for (std::size_t k = 2; k < lengths.size(); ++k) {
        if (lengths[k] < 1) {
            End(FitsDecodeExit::SizeMismatch);
        }
        // Counted up to 2^40 planes, far more than any request.
        constexpr std::uint64_t kMany = std::uint64_t{1} << 40;
        const auto length = static_cast<std::uint64_t>(lengths[k]);
        availablePlanes = length > kMany / availablePlanes ? kMany : availablePlanes * length;
    }
    if (status != 0 || lengths[0] != width || lengths[1] != height ||
        availablePlanes < static_cast<std::uint64_t>(planes)) {
        End(FitsDecodeExit::SizeMismatch);
    }

    int zbitpix = 0;
    char type[FLEN_VALUE] = {};
    fits_read_key(file, TINT, "ZBITPIX", &zbitpix, nullptr, &status);
    fits_read_key(file, TSTRING, "ZCMPTYPE", type, nullptr, &status);
    if (status != 0 || !ParametersValid(file, zbitpix, type)) {
        End(FitsDecodeExit::BadParameters);
    }
    const ValueRange range = RangeOf(file, zbitpix, type);
    // Undefined pixels become NaN: integer images mark them with BLANK (or ZBLANK), quantised
    // floating-point tiles with ZBLANK or the library's default null integer. Lossless
    // floating-point tiles carry their NaNs themselves and are passed on bit for bit (the
    // library's null checks would also turn their subnormal values into zeros).
    const bool marksNulls =
        HasKey(file, "BLANK") || HasKey(file, "ZBLANK") || HasColumn(file, "ZBLANK");
    const bool nullsToNaN = range.quantised || (range.integer && marksNulls);
    float nullValue = nullsToNaN ? std::numeric_limits<float>::quiet_NaN() : 0.0f;

    if (!WriteAll(vexalo::kFitsDecodeMagic, sizeof vexalo::kFitsDecodeMagic)) {
        End(FitsDecodeExit::WriteFailed);
    }
    ValueSummary summary;
    try {
        std::vector<float> plane(static_cast<std::size_t>(pixelsPerPlane));
        for (long long p = 0; p < planes; ++p) {
            int anyNull = 0;
            const auto first =
                static_cast<LONGLONG>(p * static_cast<long long>(pixelsPerPlane) + 1);
            fits_read_img(file, TFLOAT, first, static_cast<LONGLONG>(pixelsPerPlane), &nullValue,
                          plane.data(), &anyNull, &status);
            if (status > 0) {
                End(FitsDecodeExit::TileError);
            }
            Summarise(plane, summary);
            if (!ValuesPlausible(summary, range)) {
                End(FitsDecodeExit::ImplausibleValues);
            }
            if (!WriteAll(plane.data(), plane.size() * sizeof(float))) {
                End(FitsDecodeExit::WriteFailed);
            }
        }
    } catch (const std::bad_alloc&) {
        End(FitsDecodeExit::OutOfMemory);
    }
    if (!summary.nonZero &&
        !TilesCouldHoldZeros(file, pixelsPerPlane * static_cast<std::uint64_t>(planes))) {
        End(FitsDecodeExit::ZeroFromData);
    }
    // The trailer: how many of the values are finite, so that the reader can skip its own
    // search for undefined pixels when there is none.
    if (!WriteAll(&summary.finite, sizeof summary.finite)) {
        End(FitsDecodeExit::WriteFailed);
    }
    End(FitsDecodeExit::Success);
}
