#pragma once

#include <cstddef>
#include <string>

#include "image/CFITSFile.h"

namespace vexalo {

// Decodes a JPEG held in memory into the image's matrix as grey values (blue + green + red) / 3,
// setting width and height; flags are left alone. A stream whose data do not cover the declared
// frame (cut short, ended by a marker, scans or components missing) or are corrupt gives false,
// leaves no matrix and puts a plain reason into `failure`; a frame too large for the stream's
// byte count is refused before it is allocated. Width and height hold the declared size while
// the frame is allocated, so that a std::bad_alloc can be reported with it.
bool DecodeJpeg(const unsigned char* data, std::size_t size, CFITSFile& image,
                std::string* failure);

}  // namespace vexalo
