#pragma once

#include <cstdint>

// What the FITS decoder helper (vexalo-fits-decode) and the reader that starts it agree on.
//
// The helper decodes a tile-compressed FITS image outside the reading process, so that a
// damaged tile that crashes or misleads the FITS library costs only the helper. It is started
// with the open FITS file as its standard input and a pipe as its standard output:
//
//   vexalo-fits-decode WIDTH HEIGHT PLANES
//
// It reads the file with CFITSIO, checks that the image has WIDTH x HEIGHT pixels and at least
// PLANES planes, writes kFitsDecodeMagic, then PLANES x WIDTH x HEIGHT pixels as native
// 32-bit floats (the library's scaled values; undefined pixels as NaN), then the count of
// finite values among them as a native unsigned 64-bit integer, and exits with
// FitsDecodeExit::Success only when every tile decoded cleanly and the values are plausible for
// the stored type. Any other end - another exit code, a signal, a time-out, too few or too many
// bytes - means that the compressed data cannot be trusted.
namespace vexalo {

inline constexpr char kFitsDecodeHelperName[] = "vexalo-fits-decode";
inline constexpr std::uint8_t kFitsDecodeMagic[8] = {'V', 'X', 'F', 'D', '1', 0, 0, 0};

enum class FitsDecodeExit : int {
    Success = 0,
    Usage = 2,
    CannotOpen = 3,
    SizeMismatch = 4,
    TileError = 5,
    BadParameters = 6,
    ImplausibleValues = 7,
    ZeroFromData = 8,
    WriteFailed = 9,
    OutOfMemory = 10,
};

// A plain explanation of a helper's exit code, for the reader's failure text.
inline const char* FitsDecodeExitText(int code) {
    switch (static_cast<FitsDecodeExit>(code)) {
        case FitsDecodeExit::Success:
            return "decoded";
        case FitsDecodeExit::CannotOpen:
            return "the decoder cannot open the image";
        case FitsDecodeExit::SizeMismatch:
            return "the decoder sees another image size";
        case FitsDecodeExit::TileError:
            return "a tile does not decode";
        case FitsDecodeExit::BadParameters:
            return "invalid compression parameters";
        case FitsDecodeExit::ImplausibleValues:
            return "the tiles decode to values the stored type cannot hold";
        case FitsDecodeExit::ZeroFromData:
            return "the tiles decode to nothing but zeros";
        case FitsDecodeExit::WriteFailed:
            return "the decoder could not pass the pixels on";
        case FitsDecodeExit::OutOfMemory:
            return "the decoder ran out of memory";
        case FitsDecodeExit::Usage:
            break;
    }
    return "the decoder failed";
}

}  // namespace vexalo
