#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "simulator/ImageEncoding.h"

namespace vexalo::sim {

// How a capture program puts its images into the folder.
enum class CaptureStyle {
    Sequence,   // a new name per image: img0001.fits, img0002.fits, ...
    Rename,     // each image written as img0001.tmp, then renamed to img0001.fits, ...
    Alternate,  // each image written as ~tmp.fit, then as focus.fit; the two names alternate
    Overwrite,  // every image written over one name: image.fits
};

// The file-name extension (with its dot) of a format: .fits for FITS (.fit for the alternating
// style's two names), .jpg and .tif for the pictures.
std::string OutputExtension(OutputFormat format, CaptureStyle style);

// Writes encoded images into a folder the way the capture style does. Every file is written
// with one open, write and close, so the folder sees one creation (or truncation), its writes
// and one close per file, and a rename as one move.
class CCaptureWriter {
public:
    CCaptureWriter(std::filesystem::path folder, CaptureStyle style, OutputFormat format);

    // Writes the next image; returns the path under which it is complete. Throws
    // std::runtime_error with the system's reason when the folder refuses it.
    std::filesystem::path Write(const std::vector<std::uint8_t>& bytes);

    // The names (in the folder) that the next image will go through, in order.
    std::vector<std::string> NextNames() const;
    int ImagesWritten() const { return m_count; }

private:
    std::filesystem::path m_folder;
    CaptureStyle m_style;
    OutputFormat m_format;
    int m_count = 0;
};

// Writes bytes to a file with a single open (create or truncate), write and close.
void WriteWholeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace vexalo::sim
