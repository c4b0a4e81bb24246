#include "image/TiffDecoder.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vexalo {

namespace {

// The largest single allocation the library may make for one file's strips and tiles.
constexpr tmsize_t kMaxLibraryAllocationBytes = tmsize_t{1} << 30;

// A read-only stream over the caller's bytes.
struct MemoryStream {
    const unsigned char* data;
    toff_t size;
    toff_t position;
};

tmsize_t ReadStream(thandle_t handle, void* buffer, tmsize_t count) {
    auto* stream = static_cast<MemoryStream*>(handle);
    if (count <= 0 || stream->position >= stream->size) {
        return 0;
    }
    const toff_t available = stream->size - stream->position;
    const toff_t n = std::min(static_cast<toff_t>(count), available);
    std::memcpy(buffer, stream->data + stream->position, static_cast<std::size_t>(n));
    stream->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t WriteStream(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t SeekStream(thandle_t handle, toff_t offset, int whence) {
    auto* stream = static_cast<MemoryStream*>(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR) {
        base = stream->position;
    } else if (whence == SEEK_END) {
        base = stream->size;
    } else if (whence != SEEK_SET) {
        return static_cast<toff_t>(-1);
    }
    if (offset > UINT64_MAX - base) {
        return static_cast<toff_t>(-1);
    }
    stream->position = base + offset;
    return stream->position;
}

int CloseStream(thandle_t) {
    return 0;
}

toff_t StreamSize(thandle_t handle) {
    return static_cast<MemoryStream*>(handle)->size;
}

int MapStream(thandle_t handle, void** base, toff_t* size) {
    auto* stream = static_cast<MemoryStream*>(handle);
    *base = const_cast<unsigned char*>(stream->data);
    *size = stream->size;
    return 1;
}

void UnmapStream(thandle_t, void*, toff_t) {}

// Keeps the library's first error text for the failure reason; nothing goes to the console.
// `format` is the library's printf format for `arguments` (declared so, clang accepts passing
// it on to vsnprintf under -Wformat-nonliteral).
[[gnu::format(printf, 4, 0)]] int OnError(TIFF*, void* userData, const char*, const char* format,
                                          va_list arguments) {
    auto* message = static_cast<std::string*>(userData);
    if (message->empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        *message = text;
    }
    return 1;
}

// The library's warnings are mostly harmless (unknown tags, odd but usable values), but its JPEG
// codec passes libjpeg's warnings on as warnings of the module "JPEGLib": premature end of
// data, corrupt data. Those mean a damaged strip or tile, so the first is kept as the reason.
[[gnu::format(printf, 4, 0)]] int OnWarning(TIFF*, void* userData, const char* module,
                                            const char* format, va_list arguments) {
    auto* damage = static_cast<std::string*>(userData);
    if (module != nullptr && std::strcmp(module, "JPEGLib") == 0 && damage->empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        *damage = text;
    }
    return 1;
}

// The fewest bytes in which a strip or tile of `raw` decoded bytes can be stored under the
// compression, 1 when no useful floor is known. Uncompressed data are stored as they are.
// PackBits codes a run of at most 128 equal bytes in 2 bytes. An LZW code is at least 9 bits
// and stands for at most 4096 bytes (the code table has 4096 entries, each one byte longer than
// an earlier one). Deflate codes at most 258 bytes in one length and one distance code of at
// least one bit each, so at most 1032 bytes per byte. Other compressions (JPEG, which may be
// arithmetic-coded, CCITT, LZMA, Zstandard, ...) are only required to have some data.
std::uint64_t MinimumChunkBytes(std::uint16_t compression, std::uint64_t raw) {
    switch (compression) {
        case COMPRESSION_NONE:
            return raw;
        case COMPRESSION_PACKBITS:
            return 2 * ((raw + 127) / 128);
        case COMPRESSION_LZW:
            return (raw + 4095) / 4096;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return (raw + 1031) / 1032;
        default:
            return 1;
    }
}

// Checks, before any pixel memory is allocated, that the picture's compression can be decoded
// and that every strip or tile is in the file and large enough for its share of the declared
// frame; the reason goes to `reason`.
bool ChunksCoverFrame(TIFF* tiff, std::uint64_t fileSize, std::uint32_t width, std::uint32_t height,
                      std::string& reason) {
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    const bool tiled = TIFFIsTiled(tiff) != 0;
    const std::uint32_t chunks = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    const char* kind = tiled ? "tile" : "strip";
    std::uint32_t rowsPerStrip = height;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::max<std::uint32_t>(1, std::min(rowsPerStrip, height));
    const std::uint32_t stripsPerPlane = (height + rowsPerStrip - 1) / rowsPerStrip;
    const std::string frame = std::to_string(width) + " x " + std::to_string(height);
    // The library opens a picture of any compression number and fails only when it decodes.
    if (!TIFFIsCODECConfigured(compression)) {
        reason = "the TIFF compression (" + std::to_string(compression) + ") is not supported";
        return false;
    }
    if (chunks == 0) {
        reason = "the TIFF picture has no image data";
        return false;
    }
    for (std::uint32_t i = 0; i < chunks; ++i) {
        const std::uint64_t offset = TIFFGetStrileOffset(tiff, i);
        const std::uint64_t count = TIFFGetStrileByteCount(tiff, i);
        const std::string which =
            std::string(kind) + " " + std::to_string(i + 1) + " of " + std::to_string(chunks);
        if (count == 0 || offset == 0) {
            reason = "the TIFF picture is incomplete: " + which + " of the declared " + frame +
                     " frame is missing";
            return false;
        }
        if (offset > fileSize || count > fileSize - offset) {
            reason = "the TIFF file is truncated: " + which + " ends past the end of the file";
            return false;
        }
        std::uint64_t raw = 0;
        if (tiled) {
            raw = static_cast<std::uint64_t>(TIFFTileSize64(tiff));
        } else {
            const std::uint32_t first = (i % stripsPerPlane) * rowsPerStrip;
            const std::uint32_t rows = std::min(rowsPerStrip, height - std::min(first, height));
            raw = static_cast<std::uint64_t>(TIFFVStripSize64(tiff, rows));
        }
        const std::uint64_t minimum = MinimumChunkBytes(compression, raw);
        if (count < minimum) {
            reason = "the TIFF file is too short for its declared " + frame + " frame: " + which +
                     " holds " + std::to_string(count) + " bytes, at least " +
                     std::to_string(minimum) + " needed";
            return false;
        }
    }
    return true;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

}  // namespace

bool DecodeTiff(const unsigned char* data, std::size_t size, CFITSFile& image,
                std::string* failure) {
    std::string message;
    std::string damage;
    auto fail = [&](const std::string& what) {
        image.FreeMatrix();
        image.width = 0;
        image.height = 0;
        if (failure != nullptr) {
            *failure = message.empty() ? what : what + " (" + message + ")";
        }
        return false;
    };
    MemoryStream stream{data, size, 0};
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxLibraryAllocationBytes);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &damage);
    std::unique_ptr<TIFF, TiffCloser> tiff(
        TIFFClientOpenExt("picture", "r", &stream, ReadStream, WriteStream, SeekStream, CloseStream,
                          StreamSize, MapStream, UnmapStream, options.get()));
    if (!tiff) {
        return fail("not a readable TIFF");
    }
    char reason[1024] = {};
    if (!TIFFRGBAImageOK(tiff.get(), reason)) {
        message = reason;
        return fail("unsupported TIFF picture");
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    if (width > INT32_MAX || height > INT32_MAX ||
        !CFITSFile::IsAllocatable(static_cast<int>(height), static_cast<int>(width))) {
        return fail("the TIFF picture is too large");
    }
    std::string coverage;
    if (!ChunksCoverFrame(tiff.get(), size, width, height, coverage)) {
        message.clear();
        return fail(coverage);
    }
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    image.width = w;
    image.height = h;
    if (!image.EnsureMatrix(h, w)) {
        return fail("the image already holds pixels of another size");
    }
    // Left uninitialised: the library writes every pixel.
    const std::size_t count = static_cast<std::size_t>(width) * height;
    std::unique_ptr<std::uint32_t[]> raster(new std::uint32_t[count]);
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.get(), ORIENTATION_TOPLEFT,
                                   1)) {
        return fail("cannot decode the TIFF picture");
    }
    if (!damage.empty()) {
        message = damage;
        return fail("the TIFF picture is damaged or incomplete");
    }
    float* pixels = image.Pixels();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t p = raster[i];
        pixels[i] = static_cast<float>((TIFFGetB(p) + TIFFGetG(p) + TIFFGetR(p)) / 3.0);
    }
    return true;
}

}  // namespace vexalo
