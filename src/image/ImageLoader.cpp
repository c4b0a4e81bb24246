#include "image/ImageLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <new>
#include <system_error>

#include "image/FitsReader.h"
#include "image/PictureReader.h"
#include "image/RawReader.h"

namespace vexalo {

const char* ImageFormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::Fits:
            return "fits";
        case ImageFormat::Jpeg:
            return "jpeg";
        case ImageFormat::Tiff:
            return "tiff";
        case ImageFormat::Raw:
            return "raw";
        case ImageFormat::None:
            break;
    }
    return "none";
}

std::string FileExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty() && extension.front() == '.') {
        extension.erase(0, 1);
    }
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

ExtensionClass ClassifyExtension(const std::string& extension) {
    if (extension == "fts" || extension == "fit" || extension == "fits") {
        return ExtensionClass::Fits;
    }
    if (extension == "jpg" || extension == "jpeg") {
        return ExtensionClass::Jpeg;
    }
    if (extension == "tif" || extension == "tiff") {
        return ExtensionClass::Tiff;
    }
    return ExtensionClass::Other;
}

namespace {

// What a failed look-up of the path means, in plain words.
std::string PathFailure(int error) {
    switch (error) {
        case ENOENT:
            return "no such file";
        case EACCES:
        case EPERM:
            return "permission denied";
        case ENOTDIR:
            return "a part of the path is not a folder";
        case ENAMETOOLONG:
            return "the path is too long";
        case ELOOP:
            return "too many levels of symbolic links";
        default:
            return std::error_code(error, std::generic_category()).message();
    }
}

std::string KindFailure(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder, not an image file";
    }
    if (S_ISFIFO(mode)) {
        return "not a regular file (a FIFO)";
    }
    if (S_ISSOCK(mode)) {
        return "not a regular file (a socket)";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "not a regular file (a device)";
    }
    return "not a regular file";
}

// Whether the path names a regular file (directly or through symbolic links) that this process
// may read. Nothing but a regular file is ever opened here: opening a FIFO waits for a writer,
// and a device may never end. Every reader opens the file only after this check.
bool IsReadableRegularFile(const std::string& path, std::string& reason) {
    if (path.empty()) {
        reason = "no such file";
        return false;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        reason = PathFailure(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = KindFailure(info.st_mode);
        return false;
    }
    // Opening tells whether the file may be read; without blocking, and checked again on the
    // open file in case the name was replaced by something else in between.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        reason = PathFailure(errno);
        return false;
    }
    struct stat opened {};
    const bool regular = ::fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode);
    ::close(descriptor);
    if (!regular) {
        reason = KindFailure(opened.st_mode);
        return false;
    }
    return true;
}

ImageFormat ReadByExtension(CFITSFile& image, std::string* failure) {
    switch (ClassifyExtension(FileExtension(image.path))) {
        case ExtensionClass::Fits:
            ReadFitsPixels(image, failure);
            return image.PixelsLoaded() ? ImageFormat::Fits : ImageFormat::None;
        case ExtensionClass::Jpeg:
            ReadPictureFile(image, failure);
            return image.PixelsLoaded() ? ImageFormat::Jpeg : ImageFormat::None;
        case ExtensionClass::Tiff:
            // TIFF-based camera RAW files are read by the RAW reader; anything it refuses is
            // read as a picture.
            if (ReadRawFile(image) && image.PixelsLoaded()) {
                return ImageFormat::Raw;
            }
            ReadPictureFile(image, failure);
            return image.PixelsLoaded() ? ImageFormat::Tiff : ImageFormat::None;
        case ExtensionClass::Other:
            ReadRawFile(image, failure);
            return image.PixelsLoaded() ? ImageFormat::Raw : ImageFormat::None;
    }
    return ImageFormat::None;
}

}  // namespace

ImageFormat LoadImageFile(CFITSFile& image, std::string* failure) {
    std::string reason;
    if (!IsReadableRegularFile(image.path, reason)) {
        if (failure != nullptr) {
            *failure = reason;
        }
        return ImageFormat::None;
    }
    try {
        return ReadByExtension(image, failure);
    } catch (const std::bad_alloc&) {
        // The readers set width and height to the declared size before they allocate the
        // pixels, so the size that did not fit can be named.
        const int width = image.width;
        const int height = image.height;
        const std::string path = image.path;
        image.Reset();
        image.path = path;
        if (failure != nullptr) {
            *failure = width > 0 && height > 0
                           ? "not enough memory for an image of " + std::to_string(width) + " x " +
                                 std::to_string(height) + " pixels"
                           : std::string("not enough memory to read the image");
        }
        return ImageFormat::None;
    }
}

}  // namespace vexalo
