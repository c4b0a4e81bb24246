/*
 * Encodes a frame in memory as FITS, JPEG or TIFF, without touching the disk. EncodeFrame picks
 * the encoder; the FITS path stores the pixel values unscaled with the keywords, while JPEG and
 * TIFF divide by the white point from StretchWhitePoint and carry no keywords. Each library writes
 * into a growing buffer, and that buffer becomes the result only after the library has finished
 * the file, since the last bytes are written then. Failures reported by the libraries leave as
 * std::runtime_error.
 */
#include "simulator/ImageEncoding.h"

#include <fitsio.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace vexalo::sim {

namespace {

constexpr double kStretchPercentile = 0.999;

std::string FitsError(int status) {
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    return std::string("FITS encoding failed: ") + text;
}

// The buffer that CFITSIO grows with realloc while it writes a file in memory.
struct FitsMemory {
    // FITS files are made of 2880-byte blocks, so the buffer starts as four of them.
    std::size_t size = 2880 * 4;
    // Must come from malloc, because CFITSIO enlarges it with realloc and the destructor releases
    // it with free. Copying is deleted so that two objects never free the same block.
    void* data = std::malloc(size);
    FitsMemory() = default;
    FitsMemory(const FitsMemory&) = delete;
    FitsMemory& operator=(const FitsMemory&) = delete;
    ~FitsMemory() { std::free(data); }
};

std::vector<std::uint8_t> EncodeFits(const Frame& frame, bool floating,
                                     const FitsKeywords& keywords) {
    // CFITSIO keeps the addresses of data and size and updates both when the block moves, so this
    // object has to outlive the open file.
    FitsMemory memory;
    if (memory.data == nullptr) {
        throw std::bad_alloc();
    }
    // The pixels in the stored type, before CFITSIO is started so that nothing throws while
    // its file is open.
    std::vector<unsigned short> whole;
    if (!floating) {
        whole.assign(frame.adu.size(), 0);
        // Rounds to the nearest whole value and clamps to 16 bits: -3.2 becomes 0 and 70000
        // becomes 65535. No stretch is applied.
        std::transform(frame.adu.begin(), frame.adu.end(), whole.begin(), [](float v) {
            return static_cast<unsigned short>(std::clamp(std::lround(v), 0L, 65535L));
        });
    }
    std::vector<float> real = floating ? frame.adu : std::vector<float>{};

    fitsfile* file = nullptr;
    // CFITSIO calls do nothing once status holds an error, so the calls after creation can run
    // unchecked and the first failure is still there at the end.
    int status = 0;
    fits_create_memfile(&file, &memory.data, &memory.size, 2880 * 64, std::realloc, &status);
    if (status != 0) {
        throw std::runtime_error(FitsError(status));
    }
    // FITS names the fastest-varying axis first, so width comes before height for row-major
    // pixels.
    long axes[2] = {frame.width, frame.height};
    // Widened before multiplying, so that a large frame does not overflow int.
    const long long count = static_cast<long long>(frame.width) * frame.height;
    // USHORT_IMG is stored as BITPIX 16 with BZERO 32768.
    fits_create_img(file, floating ? FLOAT_IMG : USHORT_IMG, 2, axes, &status);
    char creator[] = "Vexalo sky simulator";
    fits_write_key(file, TSTRING, "CREATOR", creator, "program that made the image", &status);
    double defocus = keywords.defocusWaves;
    fits_write_key(file, TDOUBLE, "DEFOCUS", &defocus, "defocus, waves at 550 nm", &status);
    int number = keywords.frameNumber;
    fits_write_key(file, TINT, "FRAME", &number, "frame number in the series", &status);
    if (floating) {
        // CFITSIO counts elements from 1, so 1 is the first pixel.
        fits_write_img(file, TFLOAT, 1, count, real.data(), &status);
    } else {
        fits_write_img(file, TUSHORT, 1, count, whole.data(), &status);
    }
    // Flushed before the addresses are asked for and the file is closed, so that the header and
    // padded data are in the buffer.
    fits_flush_file(file, &status);
    LONGLONG headStart = 0;
    LONGLONG dataStart = 0;
    LONGLONG dataEnd = 0;
    fits_get_hduaddrll(file, &headStart, &dataStart, &dataEnd, &status);
    // Closing gets a status of its own, so that it runs after an earlier error and does not hide
    // it; the earlier error is the one reported.
    int closeStatus = 0;
    fits_close_file(file, &closeStatus);
    if (status != 0 || closeStatus != 0) {
        throw std::runtime_error(FitsError(status != 0 ? status : closeStatus));
    }
    // The data end is the end of the last 2880-byte block of the file; the buffer may be
    // larger.
    const auto* bytes = static_cast<const std::uint8_t*>(memory.data);
    const std::size_t length = std::min(memory.size, static_cast<std::size_t>(dataEnd));
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

std::vector<std::uint8_t> EncodeJpeg(const Frame& frame) {
    const float white = StretchWhitePoint(frame);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    // libjpeg's default error handler ends the process; ours throws instead.
    errors.error_exit = [](j_common_ptr common) {
        char text[JMSG_LENGTH_MAX] = {};
        (*common->err->format_message)(common, text);
        throw std::runtime_error(std::string("JPEG encoding failed: ") + text);
    };
    // A null buffer with size zero makes jpeg_mem_dest allocate its own memory, which the caller
    // must release with free.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> result;
    jpeg_create_compress(&info);
    try {
        jpeg_mem_dest(&info, &buffer, &size);
        info.image_width = static_cast<JDIMENSION>(frame.width);
        info.image_height = static_cast<JDIMENSION>(frame.height);
        info.input_components = 1;
        // The colour space has to be set before jpeg_set_defaults, which derives the other
        // parameters from it; the quality follows because the defaults would overwrite it.
        info.in_color_space = JCS_GRAYSCALE;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, 95, TRUE);
        jpeg_start_compress(&info, TRUE);
        std::vector<JSAMPLE> row(static_cast<std::size_t>(frame.width));
        // libjpeg advances next_scanline with each row written, so it serves as both the loop
        // counter and the row index.
        while (info.next_scanline < info.image_height) {
            const float* in = frame.adu.data() + static_cast<std::size_t>(info.next_scanline) *
                                                     static_cast<std::size_t>(frame.width);
            for (int c = 0; c < frame.width; ++c) {
                // With a white point of 2000, a pixel of 1000 gives 127.5 and is stored as 128;
                // pixels above the white point saturate at 255.
                row[c] =
                    static_cast<JSAMPLE>(std::clamp(std::lround(in[c] / white * 255.0f), 0L, 255L));
            }
            JSAMPROW rows[1] = {row.data()};
            jpeg_write_scanlines(&info, rows, 1);
        }
        // Finishing flushes the last data and sets buffer and size to their final values, so the
        // copy has to come after it.
        jpeg_finish_compress(&info);
        result.assign(buffer, buffer + size);
    } catch (...) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        throw;
    }
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return result;
}

// A growing byte buffer that libtiff writes through its client callbacks.
struct MemoryStream {
    std::vector<std::uint8_t> data;
    std::size_t position = 0;
};

tmsize_t StreamRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto* s = static_cast<MemoryStream*>(handle);
    // At or past the end nothing is available, and the short count returned tells libtiff so.
    const std::size_t available = s->position < s->data.size() ? s->data.size() - s->position : 0;
    const std::size_t n = std::min(available, static_cast<std::size_t>(size));
    std::memcpy(buffer, s->data.data() + s->position, n);
    s->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t StreamWrite(thandle_t handle, void* buffer, tmsize_t size) {
    auto* s = static_cast<MemoryStream*>(handle);
    const std::size_t n = static_cast<std::size_t>(size);
    // Only a write that passes the end grows the data: at position 8 of 10 bytes, writing 6 makes
    // 14. Writes inside it overwrite in place, as libtiff needs when it goes back to fill in
    // offsets.
    if (s->position + n > s->data.size()) {
        s->data.resize(s->position + n);
    }
    std::memcpy(s->data.data() + s->position, buffer, n);
    s->position += n;
    return size;
}

toff_t StreamSeek(thandle_t handle, toff_t offset, int whence) {
    auto* s = static_cast<MemoryStream*>(handle);
    long long base = 0;
    if (whence == SEEK_CUR) {
        base = static_cast<long long>(s->position);
    } else if (whence == SEEK_END) {
        base = static_cast<long long>(s->data.size());
    }
    // toff_t is unsigned, so the offset is made signed for backward seeks to work. A target past
    // the end is accepted, and a later write there fills the gap with zeros.
    const long long target = base + static_cast<long long>(offset);
    if (target < 0) {
        return static_cast<toff_t>(-1);
    }
    s->position = static_cast<std::size_t>(target);
    return static_cast<toff_t>(target);
}

int StreamClose(thandle_t) {
    return 0;
}

toff_t StreamSize(thandle_t handle) {
    return static_cast<MemoryStream*>(handle)->data.size();
}

// Returning 0 says that the file cannot be mapped, so libtiff uses the read callback instead.
int StreamMap(thandle_t, void**, toff_t*) {
    return 0;
}

void StreamUnmap(thandle_t, void*, toff_t) {}

std::vector<std::uint8_t> EncodeTiff(const Frame& frame) {
    const float white = StretchWhitePoint(frame);
    MemoryStream stream;
    TIFF* tiff = TIFFClientOpen("frame.tif", "w", &stream, StreamRead, StreamWrite, StreamSeek,
                                StreamClose, StreamSize, StreamMap, StreamUnmap);
    if (tiff == nullptr) {
        throw std::runtime_error("TIFF encoding failed: libtiff could not start a file");
    }
    // The chain stops at the first tag that fails. Its order matters for the strip size, which
    // libtiff works out from the width and sample layout set before it.
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(frame.width)) &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(frame.height)) &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
              TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0)) &&
              TIFFSetField(tiff, TIFFTAG_SOFTWARE, "Vexalo sky simulator");
    std::vector<std::uint16_t> row(static_cast<std::size_t>(frame.width));
    for (int r = 0; ok && r < frame.height; ++r) {
        const float* in = frame.adu.data() + static_cast<std::size_t>(r) * frame.width;
        for (int c = 0; c < frame.width; ++c) {
            // The same stretch as for JPEG over 16 bits: half the white point gives 32767.5,
            // stored as 32768.
            row[c] = static_cast<std::uint16_t>(
                std::clamp(std::lround(in[c] / white * 65535.0f), 0L, 65535L));
        }
        ok = TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(r), 0) == 1;
    }
    // Closing writes the directory through the callbacks, so it comes before the data is moved
    // out; it also precedes the throw, so that the handle is released on failure.
    TIFFClose(tiff);
    if (!ok) {
        throw std::runtime_error("TIFF encoding failed");
    }
    return std::move(stream.data);
}

}  // namespace

// The value shown as full white: the 99.9th percentile, so that a few very bright pixels do not
// darken the rest. The result is above zero for frames of finite values, which lets the encoders
// divide by it; an empty frame gives 1.
float StretchWhitePoint(const Frame& frame) {
    if (frame.adu.empty()) {
        return 1.0f;
    }
    // A copy, because nth_element reorders what it works on.
    std::vector<float> values(frame.adu);
    // For 1,000,000 pixels k is 998999, which leaves 1000 values at or above the white point.
    const auto k =
        static_cast<std::size_t>(kStretchPercentile * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    float white = values[k];
    // A frame that is nearly all zero has a percentile of 0; the brightest pixel is used then, but
    // at least 1.
    if (!(white > 0.0f)) {
        white = std::max(1.0f, *std::max_element(frame.adu.begin(), frame.adu.end()));
    }
    return white;
}

// Estimates the memory used by encoding, without counting the frame itself. For 1000 x 1000
// pixels: 6 MB for Fits16, 12 MB for FitsFloat, 5 MB for Jpeg and 10 MB for Tiff.
double EncodePeakBytes(int width, int height, OutputFormat format) {
    const double pixels = static_cast<double>(width) * height;
    switch (format) {
        case OutputFormat::Fits16:  // 16-bit copy, CFITSIO's file, the result
            return pixels * 3.0 * sizeof(std::uint16_t);
        case OutputFormat::FitsFloat:  // float copy, CFITSIO's file, the result
            return pixels * 3.0 * sizeof(float);
        case OutputFormat::Jpeg:  // the percentile's copy, then the compressed result
            return pixels * (sizeof(float) + 1.0);
        case OutputFormat::Tiff:  // the percentile's copy; the file growing by doubling
            return pixels * (sizeof(float) + 3.0 * sizeof(std::uint16_t));
    }
    return 0.0;
}

std::vector<std::uint8_t> EncodeFrame(const Frame& frame, OutputFormat format,
                                      const FitsKeywords& keywords) {
    switch (format) {
        case OutputFormat::Fits16:
            return EncodeFits(frame, false, keywords);
        case OutputFormat::FitsFloat:
            return EncodeFits(frame, true, keywords);
        case OutputFormat::Jpeg:
            return EncodeJpeg(frame);
        case OutputFormat::Tiff:
            return EncodeTiff(frame);
    }
    // Reached only with a value outside the four formats, which gives an empty result rather than
    // an exception.
    return {};
}

}  // namespace vexalo::sim
