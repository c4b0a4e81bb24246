#pragma once

#include <cstddef>
#include <string>

#include "image/CFITSFile.h"

namespace vexalo {

// Reads a camera RAW file without demosaicing: every sensor pixel keeps its own value, so the
// grey image follows the colour mosaic. Pixel = (c0 + c1 + c2) / 3 of LibRaw's 16-bit output
// (black level subtracted, scaled to the white level), oriented as the camera recorded.
// Returns 1 on success and 0 on failure; `failure`, when given, receives a plain reason.
int ReadRawFile(CFITSFile& image, std::string* failure = nullptr);

// The same for a RAW file held in memory.
int ReadRawBuffer(CFITSFile& image, const unsigned char* data, std::size_t size,
                  std::string* failure = nullptr);

// Applies LibRaw's orientation value: with bit 2 the image is transposed, then mirrored left to
// right for bit 1 and top to bottom for bit 0; without bit 2 it is mirrored top to bottom for
// bit 1 and left to right for bit 0.
void ApplyRawOrientation(CFITSFile& image, int flip);

}  // namespace vexalo
