#include "image/JpegDecoder.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
// jerror.h after jpeglib.h, whose configuration enables the arithmetic-coding messages.
#include <jerror.h>

namespace vexalo {

namespace {

// libjpeg's memory for one decode; a progressive picture keeps all its coefficients, and a
// lying header must not make it take more than this.
constexpr long kMaxDecoderMemoryBytes = 1L << 30;

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    // A Huffman decoder met a marker (a real one, or the end-of-image marker put in where the
    // file ends) while a scan still needed data: it would fill the rest with grey.
    bool endedEarly;
    // The file ended without an end-of-image marker. After complete scans that is harmless; an
    // arithmetic decoder fills missing data with zeros without a warning, so for arithmetic
    // coding this is the only sign of a cut.
    bool fileEnded;
    // The compressed data do not decode (bad codes, lost restart markers, a scan that is not
    // allowed where it is): the decoder would guess.
    bool corrupt;
    char message[JMSG_LENGTH_MAX];
};

// Records which components a scan starting at DC (Ss = 0) covered. libjpeg reads the scans of
// a multi-scan file inside jpeg_start_decompress and calls the progress monitor before every
// step, with the scan being read in cur_comp_info; a scan that is started is always seen.
struct ScanWatch {
    jpeg_progress_mgr base;
    bool covered[MAX_COMPONENTS];
};

void NoteScan(j_decompress_ptr decoder, ScanWatch& watch) {
    if (decoder->Ss != 0) {
        return;
    }
    for (int i = 0; i < decoder->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        const int index = decoder->cur_comp_info[i]->component_index;
        if (index >= 0 && index < MAX_COMPONENTS) {
            watch.covered[index] = true;
        }
    }
}

void OnProgress(j_common_ptr common) {
    if (common->is_decompressor) {
        auto* decoder = reinterpret_cast<j_decompress_ptr>(common);
        NoteScan(decoder, *reinterpret_cast<ScanWatch*>(common->progress));
    }
}

[[noreturn]] void OnError(j_common_ptr decoder) {
    auto* errors = reinterpret_cast<ErrorManager*>(decoder->err);
    (*decoder->err->format_message)(decoder, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings (level -1) that data are missing or do not decode make the decode fail. The others
// are harmless: extra bytes before a marker, an unknown Adobe transform or JFIF version, a bad
// ICC profile, and odd spectral parameters of a sequential scan (which the decoder ignores; some
// encoders write them). Trace messages (level 0 and above) are ignored.
void OnMessage(j_common_ptr decoder, int level) {
    if (level >= 0) {
        return;
    }
    auto* errors = reinterpret_cast<ErrorManager*>(decoder->err);
    switch (decoder->err->msg_code) {
        case JWRN_HIT_MARKER:
            errors->endedEarly = true;
            break;
        case JWRN_JPEG_EOF:
            errors->fileEnded = true;
            break;
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_BOGUS_PROGRESSION:
            if (!errors->corrupt) {
                (*decoder->err->format_message)(decoder, errors->message);
            }
            errors->corrupt = true;
            break;
        default:
            break;
    }
}

// The fewest compressed bits that can hold `blocks` 8 x 8 blocks. A Huffman code is at least
// one bit long. A sequential scan codes every block with a DC code and at least one AC code (an
// end of block, or a coefficient), so two bits per block. A progressive file codes every
// block's DC in a DC scan (at least one bit), while its AC bands may be skipped block by block
// by end-of-band runs of up to 32767 blocks per code, so one bit per block. Arithmetic coding
// has no such floor (a flat picture takes a small fraction of a bit per block).
std::uint64_t MinimumBits(const jpeg_decompress_struct& decoder) {
    if (decoder.arith_code) {
        return 0;
    }
    std::uint64_t blocks = 0;
    for (int c = 0; c < decoder.num_components; ++c) {
        const jpeg_component_info& component = decoder.comp_info[c];
        blocks +=
            static_cast<std::uint64_t>(component.width_in_blocks) * component.height_in_blocks;
    }
    return blocks * (decoder.progressive_mode ? 1u : 2u);
}

// Whether the scans read so far give every coefficient of every component at full precision:
// for a progressive file libjpeg's coef_bits (-1 = never sent, else the last point transform);
// otherwise every component must have been in a scan.
bool ScansComplete(const jpeg_decompress_struct& decoder, const ScanWatch& watch) {
    if (decoder.progressive_mode) {
        for (int c = 0; c < decoder.num_components; ++c) {
            for (int k = 0; k < DCTSIZE2; ++k) {
                if (decoder.coef_bits[c][k] != 0) {
                    return false;
                }
            }
        }
        return true;
    }
    for (int c = 0; c < decoder.num_components; ++c) {
        if (!watch.covered[c]) {
            return false;
        }
    }
    return true;
}

void SetFailure(std::string* failure, const std::string& text) {
    if (failure != nullptr) {
        *failure = text;
    }
}

std::string FrameText(const jpeg_decompress_struct& decoder) {
    return std::to_string(decoder.image_width) + " x " + std::to_string(decoder.image_height);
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
    ScanWatch watch{};
    watch.base.progress_monitor = OnProgress;
    decoder.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnError;
    errors.base.emit_message = OnMessage;
    auto refuse = [&](const std::string& text) {
        jpeg_destroy_decompress(&decoder);
        image.FreeMatrix();
        image.width = 0;
        image.height = 0;
        SetFailure(failure, text);
        return false;
    };
    if (setjmp(errors.jump) != 0) {
        if (errors.base.msg_code == JERR_OUT_OF_MEMORY) {
            jpeg_destroy_decompress(&decoder);
            image.FreeMatrix();
            throw std::bad_alloc();
        }
        return refuse(std::string("not a readable JPEG (") + errors.message + ")");
    }
    jpeg_create_decompress(&decoder);
    decoder.mem->max_memory_to_use = kMaxDecoderMemoryBytes;
    decoder.progress = &watch.base;
    jpeg_mem_src(&decoder, data, static_cast<unsigned long>(size));
    jpeg_read_header(&decoder, TRUE);
    // The compressed data cannot be shorter than the file: a frame that needs more is refused
    // before anything the size of the frame is allocated.
    const std::uint64_t needed = MinimumBits(decoder);
    if (needed > static_cast<std::uint64_t>(size) * 8) {
        return refuse("the JPEG file is too short for its declared " + FrameText(decoder) +
                      " frame (" + std::to_string(size) + " bytes, at least " +
                      std::to_string((needed + 7) / 8) + " needed)");
    }
    NoteScan(&decoder, watch);  // jpeg_read_header stops at the first scan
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
    if (!CFITSFile::IsAllocatable(height, width)) {
        return refuse("the JPEG picture is too large");
    }
    // A file of several scans is read whole here, before the frame is allocated.
    jpeg_start_decompress(&decoder);
    const auto incomplete = [&] {
        return "the JPEG picture is incomplete: its scans do not cover the declared " +
               FrameText(decoder) + " frame";
    };
    const auto truncated = [&] {
        return "the JPEG file is truncated: its data end before the declared " +
               FrameText(decoder) + " frame is complete";
    };
    if (errors.endedEarly || (errors.fileEnded && decoder.arith_code)) {
        return refuse(truncated());
    }
    if (errors.corrupt) {
        return refuse(std::string("the JPEG data are corrupt (") + errors.message + ")");
    }
    if (jpeg_has_multiple_scans(&decoder) && !ScansComplete(decoder, watch)) {
        return refuse(incomplete());
    }
    image.width = width;
    image.height = height;
    bool allocated = false;
    try {
        allocated = image.EnsureMatrix(height, width);
    } catch (...) {
        jpeg_destroy_decompress(&decoder);
        throw;
    }
    if (!allocated) {
        return refuse("the image already holds pixels of another size");
    }
    JSAMPARRAY row = (*decoder.mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(&decoder), JPOOL_IMAGE,
        decoder.output_width * static_cast<JDIMENSION>(decoder.output_components), 1);
    const auto cut = [&] { return errors.endedEarly || (errors.fileEnded && decoder.arith_code); };
    while (decoder.output_scanline < decoder.output_height && !cut() && !errors.corrupt) {
        const auto i = static_cast<int>(decoder.output_scanline);
        jpeg_read_scanlines(&decoder, row, 1);
        ConvertRow(row[0], decoder.out_color_space, width, &image.At(i, 0));
    }
    if (cut()) {
        return refuse(truncated());
    }
    if (errors.corrupt) {
        return refuse(std::string("the JPEG data are corrupt (") + errors.message + ")");
    }
    jpeg_finish_decompress(&decoder);
    jpeg_destroy_decompress(&decoder);
    return true;
}

}  // namespace vexalo
