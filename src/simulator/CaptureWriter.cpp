/*
 * Stores encoded images in a folder with the file operations of a chosen capture style. NextNames
 * derives the names from the style, the format and the count of finished images, and Write works
 * through that same list, so names asked for beforehand match those used. The count rises only
 * once every file step has succeeded; after an exception the next Write uses the same names again.
 */
#include "simulator/CaptureWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace vexalo::sim {

namespace {

// Four digits are a minimum: 7 gives "img0007", 12345 gives "img12345".
std::string Numbered(const char* stem, int number, const std::string& extension) {
    char text[32];
    std::snprintf(text, sizeof(text), "%s%04d", stem, number);
    return text + extension;
}

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path, int error) {
    throw std::runtime_error("cannot " + what + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace

std::string OutputExtension(OutputFormat format, CaptureStyle style) {
    switch (format) {
        case OutputFormat::Fits16:
        case OutputFormat::FitsFloat:
            return style == CaptureStyle::Alternate ? ".fit" : ".fits";
        case OutputFormat::Jpeg:
            return ".jpg";
        case OutputFormat::Tiff:
            return ".tif";
    }
    return ".fits";
}

void WriteWholeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // O_TRUNC empties an existing file, so a shorter image leaves no tail of the previous one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        Fail("create", path, errno);
    }
    std::size_t written = 0;
    // write may accept only part of the data, so the loop resumes at the offset reached. Empty
    // input skips it and leaves an empty file.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            // A signal interrupted the call before any byte was taken; the same range is tried
            // again.
            if (errno == EINTR) {
                continue;
            }
            // Saved first because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            Fail("write", path, error);
        }
        written += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(fd) != 0) {
        Fail("close", path, errno);
    }
}

CCaptureWriter::CCaptureWriter(std::filesystem::path folder, CaptureStyle style,
                               OutputFormat format)
    : m_folder(std::move(folder)), m_style(style), m_format(format) {}

// The order is binding: Write takes names[0] as the first file and, for two-name styles, names[1]
// as the finished one.
std::vector<std::string> CCaptureWriter::NextNames() const {
    const std::string extension = OutputExtension(m_format, m_style);
    const int number = m_count + 1;
    switch (m_style) {
        case CaptureStyle::Sequence:
            return {Numbered("img", number, extension)};
        case CaptureStyle::Rename:
            return {Numbered("img", number, ".tmp"), Numbered("img", number, extension)};
        case CaptureStyle::Alternate:
            return {"~tmp" + extension, "focus" + extension};
        case CaptureStyle::Overwrite:
            return {"image" + extension};
    }
    return {};
}

std::filesystem::path CCaptureWriter::Write(const std::vector<std::uint8_t>& bytes) {
    const std::vector<std::string> names = NextNames();
    std::filesystem::path complete;
    switch (m_style) {
        case CaptureStyle::Sequence:
        case CaptureStyle::Overwrite:
            complete = m_folder / names[0];
            WriteWholeFile(complete, bytes);
            break;
        case CaptureStyle::Rename: {
            const std::filesystem::path temporary = m_folder / names[0];
            complete = m_folder / names[1];
            WriteWholeFile(temporary, bytes);
            // Both names lie in one folder, so the final name appears in a single step with its
            // full content. If the rename fails, the .tmp file stays behind.
            std::error_code error;
            std::filesystem::rename(temporary, complete, error);
            if (error) {
                throw std::runtime_error("cannot rename " + temporary.string() + " to " +
                                         complete.string() + ": " + error.message());
            }
            break;
        }
        case CaptureStyle::Alternate:
            // The capture program saves the frame under its working name, then again under
            // the name it shows; the next frame's working copy completes the shown one.
            WriteWholeFile(m_folder / names[0], bytes);
            complete = m_folder / names[1];
            WriteWholeFile(complete, bytes);
            break;
    }
    ++m_count;
    return complete;
}

}  // namespace vexalo::sim
