#pragma once

#include <cstddef>
#include <string>

#include "image/CFITSFile.h"

namespace vexalo {

// Decodes a JPEG held in memory into the image's matrix as grey values (blue + green + red) / 3,
// setting width and height; flags are left alone. A truncated or corrupt stream gives false,
// leaves no matrix and puts a plain reason into `failure`.
bool DecodeJpeg(const unsigned char* data, std::size_t size, CFITSFile& image,
                std::string* failure);

}  // namespace vexalo
