#include "image/ImageLoader.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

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

ImageFormat LoadImageFile(CFITSFile& image, std::string* failure) {
    std::error_code error;
    if (!std::filesystem::exists(image.path, error)) {
        if (failure != nullptr) {
            *failure = "no such file";
        }
        return ImageFormat::None;
    }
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

}  // namespace vexalo
