#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexalo::sim {

enum class OutputFormat {
    Fits16,     // FITS, 16-bit unsigned ADU (BITPIX 16, BZERO 32768)
    FitsFloat,  // FITS, 32-bit float ADU (BITPIX -32)
    Jpeg,       // 8-bit grey JPEG, stretched
    Tiff,       // 16-bit grey TIFF, stretched
};

// A frame of height x width ADU values, row-major, first row at the top.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<float> adu;
};

// Header values written into FITS files.
struct FitsKeywords {
    double defocusWaves = 0.0;
    int frameNumber = 0;
};

// Encodes a frame into the bytes of a file of the format, in memory, so that a capture style can
// write the file in one go. FITS through CFITSIO, JPEG through libjpeg, TIFF through libtiff.
// The picture formats (JPEG, TIFF) carry the frame as a capture program saves a picture: a
// linear stretch from 0 to the frame's 99.9th percentile onto the full range of the format.
// Throws std::runtime_error when the library fails.
std::vector<std::uint8_t> EncodeFrame(const Frame& frame, OutputFormat format,
                                      const FitsKeywords& keywords = {});

// An upper bound of the bytes that encoding a width x height frame takes besides the frame: the
// pixels in the stored type, the library's file in memory and the returned bytes.
double EncodePeakBytes(int width, int height, OutputFormat format);

// The level (ADU) that the picture formats map to white.
float StretchWhitePoint(const Frame& frame);

}  // namespace vexalo::sim
