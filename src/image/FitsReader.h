#pragma once

#include <mutex>
#include <string>

#include "image/CFITSFile.h"

namespace vexalo {

// The process-wide mutex that serialises every call into the FITS library. Recursive: the
// pixel read takes it again inside the header read.
std::recursive_mutex& FitsMutex();

// Each returns 1 on success and 0 on failure; on failure `failure`, when given, receives a
// plain reason. They hold the FITS mutex while they run.

// Reads and checks the header of image.path: equivalent type, at least two axes, every axis
// at least 1. Sets width, height, bitDepth, axisCount, axisLengths and headerRead.
int ReadFitsHeader(CFITSFile& image, std::string* failure = nullptr);
// Reads the header if needed, then the sum of all image planes into the pixel matrix.
// Tile-compressed images are decoded by the helper process (FitsDecodeProcess), so that damaged
// tiles are refused instead of crashing this process. Undefined pixels (BLANK values of integer
// images, NaN and infinities) read as NaN; an image with no defined pixel is refused.
int ReadFitsPixels(CFITSFile& image, std::string* failure = nullptr);
// Reads only the first plane into the pixel matrix; leaves the FITS file open for the caller
// to close.
int ReadFitsFirstPlane(CFITSFile& image, std::string* failure = nullptr);

// Closes image.fitsHandle (under the FITS mutex) and sets it to null.
void CloseFitsHandle(CFITSFile& image);

}  // namespace vexalo
