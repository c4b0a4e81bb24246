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

tmsize_t WriteStream(thandle_t, void*, tmsize_t) { return -1; }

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

int CloseStream(thandle_t) { return 0; }

toff_t StreamSize(thandle_t handle) { return static_cast<MemoryStream*>(handle)->size; }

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

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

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
    auto fail = [&](const std::string& what) {
        image.FreeMatrix();
        if (failure != nullptr) {
            *failure = message.empty() ? what : what + " (" + message + ")";
        }
        return false;
    };
    MemoryStream stream{data, size, 0};
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxLibraryAllocationBytes);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, nullptr);
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpenExt(
        "picture", "r", &stream, ReadStream, WriteStream, SeekStream, CloseStream, StreamSize,
        MapStream, UnmapStream, options.get()));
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
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    if (!image.EnsureMatrix(h, w)) {
        return fail("the image already holds pixels of another size");
    }
    // Left uninitialised: the library writes every pixel, and a lying header then costs no
    // memory beyond what is really decoded.
    const std::size_t count = static_cast<std::size_t>(width) * height;
    std::unique_ptr<std::uint32_t[]> raster(new std::uint32_t[count]);
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.get(), ORIENTATION_TOPLEFT,
                                   1)) {
        return fail("cannot decode the TIFF picture");
    }
    float* pixels = image.Pixels();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t p = raster[i];
        pixels[i] = static_cast<float>((TIFFGetB(p) + TIFFGetG(p) + TIFFGetR(p)) / 3.0);
    }
    image.width = w;
    image.height = h;
    return true;
}

}  // namespace vexalo
