#pragma once

#include <string>

#include "image/CFITSFile.h"

namespace vexalo {

// The reader that produced an image's pixels.
enum class ImageFormat { None, Fits, Jpeg, Tiff, Raw };

// How a file-name extension routes a file to the readers.
enum class ExtensionClass { Fits, Jpeg, Tiff, Other };

// "fits", "jpeg", "tiff", "raw"; "none" for ImageFormat::None.
const char* ImageFormatName(ImageFormat format);

// The part of the file name after its last dot, without the dot, in lower case; empty when the
// name has no extension.
std::string FileExtension(const std::string& path);
ExtensionClass ClassifyExtension(const std::string& extension);

// Reads image.path into the image, which the caller has Reset. FITS extensions go to the FITS
// reader, JPEG extensions to the picture reader, everything else to the RAW reader; a TIFF that
// the RAW reader refuses is then read as a picture. Success is flags bit 0; the answer says
// which reader succeeded, and `failure`, when given, receives a plain reason on failure.
// Only a regular file (also through symbolic links) is given to a reader: a folder, a FIFO, a
// socket or a device is refused before anything opens it. A picture whose pixels do not fit in
// memory is a failure too ("not enough memory for an image of W x H pixels"), never an
// exception.
ImageFormat LoadImageFile(CFITSFile& image, std::string* failure = nullptr);

}  // namespace vexalo
