// Feeds arbitrary bytes to the JPEG reader through the in-memory picture reader, then computes
// the statistics when pixels were loaded.

#include <cstddef>
#include <cstdint>
#include <new>

#include "image/CFITSFile.h"
#include "image/PictureReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vexalo::CFITSFile image;
    try {
        if (vexalo::ReadPictureBuffer(image, vexalo::PictureType::Jpeg, data, size) &&
            image.PixelsLoaded()) {
            image.ComputeStatistics();
        }
    } catch (const std::bad_alloc&) {
        // The documented answer to a request the allocator refuses; the program reports it.
    }
    return 0;
}
