#include "image/RawReader.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <new>
#include <vector>

namespace vexalo {

namespace {

// LibRaw's undemosaiced processing: no interpolation, the camera's own colour channels (no
// colour-space matrix, which would mix a pixel's single value into all channels) and no
// 45-degree rotation of Fuji sensors, so each sensor pixel stays where it was.
void SetUndemosaicedProcessing(LibRaw& processor) {
    libraw_output_params_t& params = processor.imgdata.params;
    params.no_interpolation = 1;
    params.output_color = 0;
    params.use_fuji_rotate = 0;
}

// LibRaw reports damaged image data through this callback (and would print it on the console)
// but still answers success; the reader counts it as a failure.
void OnDataError(void* userData, const char*, const int) {
    *static_cast<bool*>(userData) = true;
}

// Whether the unpacked sensor data holds anything but zeros. A decoder that finds no image data
// where the file says it is leaves the raw buffer cleared and reports success; no camera records
// an exactly black frame (the black level alone is above zero).
bool HasSensorData(const LibRaw& processor) {
    const libraw_rawdata_t& raw = processor.imgdata.rawdata;
    const libraw_image_sizes_t& sizes = processor.imgdata.sizes;
    auto anyNonZero = [&](const unsigned short* base, std::size_t valuesPerPixel) {
        const std::size_t pitch = sizes.raw_pitch / sizeof(unsigned short);
        for (std::size_t r = 0; r < sizes.raw_height; ++r) {
            const unsigned short* row = base + r * pitch;
            for (std::size_t k = 0; k < sizes.raw_width * valuesPerPixel; ++k) {
                if (row[k] != 0) {
                    return true;
                }
            }
        }
        return false;
    };
    if (raw.raw_image != nullptr) {
        return anyNonZero(raw.raw_image, 1);
    }
    if (raw.color3_image != nullptr) {
        return anyNonZero(&raw.color3_image[0][0], 3);
    }
    if (raw.color4_image != nullptr) {
        return anyNonZero(&raw.color4_image[0][0], 4);
    }
    return true;
}

// Sets to zero the sensor buffer that HasSensorData examines. Only raw_width x raw_height values
// per channel from the start are cleared: LibRaw always allocates at least that much.
void ClearSensorData(LibRaw& processor) {
    libraw_rawdata_t& raw = processor.imgdata.rawdata;
    const libraw_image_sizes_t& sizes = processor.imgdata.sizes;
    const std::size_t pixels = static_cast<std::size_t>(sizes.raw_width) * sizes.raw_height;
    if (raw.raw_image != nullptr) {
        std::fill_n(raw.raw_image, pixels, 0);
    } else if (raw.color3_image != nullptr) {
        std::fill_n(&raw.color3_image[0][0], pixels * 3, 0);
    } else if (raw.color4_image != nullptr) {
        std::fill_n(&raw.color4_image[0][0], pixels * 4, 0);
    }
}

// A stream over the file's bytes that notices when the decoder asks for data past the end of
// the file. LibRaw fills missing image data with zeros and reports success, so a camera file
// whose image data is cut away (a copy still in progress) would otherwise be read as black.
class TruncationWatchingStream : public LibRaw_buffer_datastream {
public:
    TruncationWatchingStream(const unsigned char* data, std::size_t size)
        : LibRaw_buffer_datastream(const_cast<unsigned char*>(data), size) {}

    // Only the image data is watched: identifying a file may probe past its end.
    void WatchFromNowOn(LibRaw& processor) {
        m_watching = true;
        m_processor = &processor;
    }
    bool RanOut() const { return m_ranOut; }

    // LibRaw allocates the sensor buffer without clearing it and then seeks to the image data
    // before its decoder runs. A decoder that finds no image data there (a cut-away file) leaves
    // the buffer as the memory happened to be, which HasSensorData could take for an image; it
    // is cleared at that first seek, so that missing data always reads as zeros.
    int seek(INT64 offset, int whence) override {
        if (m_processor != nullptr) {
            ClearSensorData(*m_processor);
            m_processor = nullptr;
        }
        return LibRaw_buffer_datastream::seek(offset, whence);
    }

    int read(void* target, size_t itemSize, size_t count) override {
        const int got = LibRaw_buffer_datastream::read(target, itemSize, count);
        if (m_watching && itemSize > 0 && count > 0 &&
            (got < 0 || static_cast<size_t>(got) < count)) {
            m_ranOut = true;
        }
        return got;
    }

    int get_char() override {
        const int c = LibRaw_buffer_datastream::get_char();
        if (m_watching && c < 0) {
            m_ranOut = true;
        }
        return c;
    }

private:
    bool m_watching = false;
    bool m_ranOut = false;
    LibRaw* m_processor = nullptr;  // whose sensor buffer is still to be cleared
};

int Decode(const unsigned char* data, std::size_t size, CFITSFile& image, std::string* failure) {
    // The processor is several hundred kilobytes: never on the stack.
    auto owner = std::make_unique<LibRaw>();
    LibRaw& processor = *owner;
    auto fail = [&](int code) {
        if (code == LIBRAW_UNSUFFICIENT_MEMORY) {
            // Reported by the loader like any other allocation that fails, with the size.
            image.width = processor.imgdata.sizes.iwidth;
            image.height = processor.imgdata.sizes.iheight;
            throw std::bad_alloc();
        }
        if (failure != nullptr) {
            *failure =
                std::string("not a readable camera RAW file (") + libraw_strerror(code) + ")";
        }
        return 0;
    };
    SetUndemosaicedProcessing(processor);
    bool damaged = false;
    processor.set_dataerror_handler(OnDataError, &damaged);
    TruncationWatchingStream stream(data, size);
    int code = processor.open_datastream(&stream);
    if (code != LIBRAW_SUCCESS) {
        return fail(code);
    }
    stream.WatchFromNowOn(processor);
    if ((code = processor.unpack()) != LIBRAW_SUCCESS) {
        return fail(code);
    }
    if (stream.RanOut() || damaged || !HasSensorData(processor)) {
        if (failure != nullptr) {
            *failure = "the camera RAW file is truncated or damaged: its image data is missing";
        }
        return 0;
    }
    if ((code = processor.dcraw_process()) != LIBRAW_SUCCESS) {
        return fail(code);
    }
    const libraw_image_sizes_t& sizes = processor.imgdata.sizes;
    const int width = sizes.iwidth;
    const int height = sizes.iheight;
    const auto* processed = processor.imgdata.image;
    if (processed == nullptr || !CFITSFile::IsAllocatable(height, width)) {
        return fail(LIBRAW_DATA_ERROR);
    }
    image.width = width;
    image.height = height;
    if (!image.EnsureMatrix(height, width)) {
        image.width = 0;
        image.height = 0;
        return fail(LIBRAW_DATA_ERROR);
    }
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j) {
            const auto* c = processed[static_cast<std::size_t>(i) * width + j];
            image.At(i, j) = static_cast<float>((c[0] + c[1] + c[2]) / 3.0);
        }
    }
    ApplyRawOrientation(image, sizes.flip);
    image.flags |= CFITSFile::kFlagPixelsLoaded;
    return 1;
}

}  // namespace

int ReadRawFile(CFITSFile& image, std::string* failure) {
    std::ifstream in(image.path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    std::vector<unsigned char> bytes(size > 0 ? static_cast<std::size_t>(size) : 0);
    in.seekg(0);
    if (size <= 0 || !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        if (failure != nullptr) {
            *failure = size == 0 ? "the file is empty" : "cannot read the file";
        }
        return 0;
    }
    return Decode(bytes.data(), bytes.size(), image, failure);
}

int ReadRawBuffer(CFITSFile& image, const unsigned char* data, std::size_t size,
                  std::string* failure) {
    return Decode(data, size, image, failure);
}

void ApplyRawOrientation(CFITSFile& image, int flip) {
    if (flip & 4) {
        const CFITSFile original(image);
        image.TransposeFrom(original);
        image.path = original.path;
        image.flags = original.flags;
        if (flip & 2) {
            image.MirrorLeftRight();
        }
        if (flip & 1) {
            image.MirrorTopBottom();
        }
    } else {
        if (flip & 2) {
            image.MirrorTopBottom();
        }
        if (flip & 1) {
            image.MirrorLeftRight();
        }
    }
}

}  // namespace vexalo
