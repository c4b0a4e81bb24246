// Feeds arbitrary bytes to the FITS reader. The reader opens files by path only, so each input
// is written to this process's own scratch file with a .fits extension (in /dev/shm when it
// exists, so the many small writes stay in memory) and read through LoadImageFile, as the
// program reads a new file; the statistics are computed when pixels were loaded.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "image/CFITSFile.h"
#include "image/ImageLoader.h"

namespace {

const std::string& ScratchPath() {
    static const std::string path = [] {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::is_directory("/dev/shm", error)
                                                 ? std::filesystem::path("/dev/shm")
                                                 : std::filesystem::temp_directory_path();
        const auto name = "vexalo-fits-fuzz-" + std::to_string(::getpid()) + ".fits";
        return (folder / name).string();
    }();
    return path;
}

void RemoveScratch() {
    std::remove(ScratchPath().c_str());
}

bool WriteScratch(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(ScratchPath().c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ScratchPath();
    std::atexit(RemoveScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!WriteScratch(data, size)) {
        std::abort();  // the scratch folder is unusable: nothing would be tested
    }
    vexalo::CFITSFile image;
    image.path = ScratchPath();
    try {
        if (vexalo::LoadImageFile(image) == vexalo::ImageFormat::Fits && image.PixelsLoaded()) {
            image.ComputeStatistics();
        }
    } catch (const std::bad_alloc&) {
        // The documented answer to a request the allocator refuses; the program reports it.
    }
    return 0;
}
