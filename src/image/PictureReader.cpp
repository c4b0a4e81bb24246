/*
 * Turns a JPEG or TIFF file into grey pixels by loading the whole file into memory and handing the
 * bytes to the decoder that its extension selects. The content does not influence that choice, so
 * a JPEG named photo.tif goes to the TIFF decoder. Reading by path ends in the same in-memory step
 * that callers can use directly, and the loaded flag is set there, only after a successful decode.
 */
#include "image/PictureReader.h"

#include <fstream>
#include <vector>

#include "image/ImageLoader.h"
#include "image/JpegDecoder.h"
#include "image/TiffDecoder.h"

namespace vexalo {

namespace {

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return false;
    }
    // The stream was opened at its end, so this position is the file's size in bytes, or -1 if it
    // cannot be told.
    const std::streamoff size = in.tellg();
    if (size < 0) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    // An empty file asks for zero bytes and succeeds, which leaves refusing it to the decoder.
    return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()), size));
}

}  // namespace

PictureType PictureTypeForExtension(const std::string& extension) {
    switch (ClassifyExtension(extension)) {
        case ExtensionClass::Jpeg:
            return PictureType::Jpeg;
        case ExtensionClass::Tiff:
            return PictureType::Tiff;
        case ExtensionClass::Fits:
        case ExtensionClass::Other:
            break;
    }
    return PictureType::Unknown;
}

int ReadPictureFile(CFITSFile& image, std::string* failure) {
    const std::string extension = FileExtension(image.path);
    if (extension.empty()) {
        if (failure != nullptr) {
            *failure = "the file name has no extension";
        }
        return 0;
    }
    const PictureType type = PictureTypeForExtension(extension);
    // Refused by name alone, before the file is opened: "fits" or "png" ends here.
    if (type == PictureType::Unknown) {
        if (failure != nullptr) {
            *failure = "not a picture file name";
        }
        return 1;
    }
    std::vector<unsigned char> bytes;
    if (!ReadWholeFile(image.path, bytes)) {
        if (failure != nullptr) {
            *failure = "cannot read the file";
        }
        return 1;
    }
    ReadPictureBuffer(image, type, bytes.data(), bytes.size(), failure);
    return 1;
}

bool ReadPictureBuffer(CFITSFile& image, PictureType type, const unsigned char* data,
                       std::size_t size, std::string* failure) {
    bool decoded = false;
    switch (type) {
        case PictureType::Jpeg:
            decoded = DecodeJpeg(data, size, image, failure);
            break;
        case PictureType::Tiff:
            decoded = DecodeTiff(data, size, image, failure);
            break;
        case PictureType::Unknown:
            break;
    }
    // DecodeJpeg does not touch the flags, so success is recorded here; the OR keeps bits that are
    // already set.
    if (decoded) {
        image.flags |= CFITSFile::kFlagPixelsLoaded;
    }
    return decoded;
}

}  // namespace vexalo
