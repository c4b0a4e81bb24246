#pragma once

#include <cstddef>
#include <string>

#include "image/CFITSFile.h"

namespace vexalo {

enum class PictureType { Unknown, Jpeg, Tiff };

PictureType PictureTypeForExtension(const std::string& extension);

// Reads a JPEG or TIFF picture into grey pixels, (blue + green + red) / 3 in 0..255, row 0 at the
// top of the picture. Returns 0 when the file name has no extension, otherwise 1; whether the
// picture was read is flags bit 0. `failure`, when given, receives a plain reason.
int ReadPictureFile(CFITSFile& image, std::string* failure = nullptr);

// The same for a picture held in memory (width, height, pixels and flags bit 0 are set).
bool ReadPictureBuffer(CFITSFile& image, PictureType type, const unsigned char* data,
                       std::size_t size, std::string* failure = nullptr);

}  // namespace vexalo
