#include "image/JpegDecoder.h"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace vexalo {

namespace {

// libjpeg's memory for one decode; a progressive picture keeps all its coefficients, and a
// lying header must not make it take more than this.
constexpr long kMaxDecoderMemoryBytes = 1L << 30;

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool truncated;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnError(j_common_ptr decoder) {
    auto* errors = reinterpret_cast<ErrorManager*>(decoder->err);
    (*decoder->err->format_message)(decoder, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings are silent, but running out of data means the file is incomplete (a capture program
// may still be writing it): the decode is then refused instead of padded with grey.
void OnMessage(j_common_ptr decoder, int level) {
    auto* errors = reinterpret_cast<ErrorManager*>(decoder->err);
    if (level < 0 && decoder->err->msg_code == JWRN_JPEG_EOF) {
        errors->truncated = true;
    }
}

void SetFailure(std::string* failure, const char* text) {
    if (failure != nullptr) {
        *failure = text;
    }
}

// One output scanline to grey. Adobe CMYK pictures store inverted ink, so a channel's light is
// ink * black / 255.
void ConvertRow(const JSAMPLE* row, J_COLOR_SPACE space, int width, float* out) {
    switch (space) {
        case JCS_GRAYSCALE:
            for (int j = 0; j < width; ++j) {
                out[j] = static_cast<float>(row[j]);
            }
            break;
        case JCS_CMYK:
            for (int j = 0; j < width; ++j) {
                const JSAMPLE* p = row + 4 * j;
                const double k = p[3] / 255.0;
                out[j] = static_cast<float>((p[0] * k + p[1] * k + p[2] * k) / 3.0);
            }
            break;
        default:
            for (int j = 0; j < width; ++j) {
                const JSAMPLE* p = row + 3 * j;
                out[j] = static_cast<float>((p[2] + p[1] + p[0]) / 3.0);
            }
            break;
    }
}

}  // namespace

bool DecodeJpeg(const unsigned char* data, std::size_t size, CFITSFile& image,
                std::string* failure) {
    jpeg_decompress_struct decoder{};
    ErrorManager errors{};
    decoder.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnError;
    errors.base.emit_message = OnMessage;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&decoder);
        image.FreeMatrix();
        if (failure != nullptr) {
            *failure = std::string("not a readable JPEG (") + errors.message + ")";
        }
        return false;
    }
    jpeg_create_decompress(&decoder);
    decoder.mem->max_memory_to_use = kMaxDecoderMemoryBytes;
    jpeg_mem_src(&decoder, data, static_cast<unsigned long>(size));
    jpeg_read_header(&decoder, TRUE);
    switch (decoder.jpeg_color_space) {
        case JCS_GRAYSCALE:
            decoder.out_color_space = JCS_GRAYSCALE;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            decoder.out_color_space = JCS_CMYK;
            break;
        default:
            decoder.out_color_space = JCS_RGB;
            break;
    }
    jpeg_calc_output_dimensions(&decoder);
    const int width = static_cast<int>(decoder.output_width);
    const int height = static_cast<int>(decoder.output_height);
    bool ok = CFITSFile::IsAllocatable(height, width);
    if (ok) {
        try {
            ok = image.EnsureMatrix(height, width);
        } catch (...) {
            jpeg_destroy_decompress(&decoder);
            throw;
        }
    }
    if (!ok) {
        jpeg_destroy_decompress(&decoder);
        SetFailure(failure, "the JPEG picture is too large");
        return false;
    }
    image.width = width;
    image.height = height;
    jpeg_start_decompress(&decoder);
    JSAMPARRAY row = (*decoder.mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(&decoder), JPOOL_IMAGE,
        decoder.output_width * static_cast<JDIMENSION>(decoder.output_components), 1);
    while (decoder.output_scanline < decoder.output_height && !errors.truncated) {
        const auto i = static_cast<int>(decoder.output_scanline);
        jpeg_read_scanlines(&decoder, row, 1);
        ConvertRow(row[0], decoder.out_color_space, width, &image.At(i, 0));
    }
    if (errors.truncated) {
        jpeg_destroy_decompress(&decoder);
        image.FreeMatrix();
        SetFailure(failure, "the JPEG file is truncated");
        return false;
    }
    jpeg_finish_decompress(&decoder);
    jpeg_destroy_decompress(&decoder);
    return true;
}

}  // namespace vexalo
