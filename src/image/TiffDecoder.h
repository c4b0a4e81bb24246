#pragma once

#include <cstddef>
#include <string>

#include "image/CFITSFile.h"

namespace vexalo {

// Decodes the first picture of a TIFF held in memory through the library's RGBA reader,
// oriented top-left, into grey values (blue + green + red) / 3, setting width and height; flags
// are left alone. A corrupt file gives false, leaves no matrix and puts a plain reason into
// `failure`.
bool DecodeTiff(const unsigned char* data, std::size_t size, CFITSFile& image,
                std::string* failure);

}  // namespace vexalo
