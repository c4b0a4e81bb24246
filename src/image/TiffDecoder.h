#pragma once

#include <cstddef>
#include <string>

#include "image/CFITSFile.h"

namespace vexalo {

// Decodes the first picture of a TIFF held in memory through the library's RGBA reader,
// oriented top-left, into grey values (blue + green + red) / 3, setting width and height; flags
// are left alone. A corrupt file, or one whose strips or tiles do not cover the declared frame
// (missing, past the end of the file, too short for their share of the frame under their
// compression, or cut inside JPEG data), gives false, leaves no matrix and puts a plain reason
// into `failure`; the strips and tiles are checked before the frame is allocated.
bool DecodeTiff(const unsigned char* data, std::size_t size, CFITSFile& image,
                std::string* failure);

}  // namespace vexalo
