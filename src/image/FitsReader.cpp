#include "image/FitsReader.h"

#include <fcntl.h>
#include <fitsio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <vector>

#include "image/FitsDecodeProcess.h"
#include "image/ImageLoader.h"

namespace vexalo {

namespace {

fitsfile* Handle(const CFITSFile& image) {
    return static_cast<fitsfile*>(image.fitsHandle);
}

void Fail(std::string* failure, std::string text) {
    if (failure != nullptr) {
        *failure = std::move(text);
    }
}

std::string StatusText(int status) {
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    return text;
}

bool IsAcceptedImageType(int type) {
    switch (type) {
        case BYTE_IMG:      // 8
        case SBYTE_IMG:     // 10
        case SHORT_IMG:     // 16
        case USHORT_IMG:    // 20
        case LONG_IMG:      // 32
        case ULONG_IMG:     // 40
        case LONGLONG_IMG:  // 64
        case FLOAT_IMG:     // -32
        case DOUBLE_IMG:    // -64
            return true;
        default:
            return false;
    }
}

// a * b, or false when the product does not fit in 64 bits.
bool MultiplyChecked(std::uint64_t a, std::uint64_t b, std::uint64_t& product) {
    if (a != 0 && b > UINT64_MAX / a) {
        return false;
    }
    product = a * b;
    return true;
}

// Whether nothing but spaces or a comment follows position `from` of a card's value field.
bool RestIsComment(const std::string& field, std::size_t from) {
    const std::size_t rest = field.find_first_not_of(' ', from);
    return rest == std::string::npos || field[rest] == '/';
}

// The number that starts at `from`, written with digits, signs, a point and an E or D exponent
// only; `end` receives the position after it.
bool CardNumber(const std::string& field, std::size_t from, double& number, std::size_t& end) {
    end = field.find_first_not_of("0123456789+-.EeDd", from);
    if (end == std::string::npos) {
        end = field.size();
    }
    std::string text = field.substr(from, end - from);
    std::replace(text.begin(), text.end(), 'D', 'E');
    std::replace(text.begin(), text.end(), 'd', 'e');
    char* stop = nullptr;
    number = std::strtod(text.c_str(), &stop);
    return !text.empty() && stop == text.c_str() + text.size() && std::isfinite(number);
}

// Whether a card's value field (after the '=' in column 9) holds one FITS value - a quoted
// string, T or F, a complex pair, a number, or nothing - and then only a comment.
bool CardValueWellFormed(const std::string& field) {
    const std::size_t start = field.find_first_not_of(' ');
    if (start == std::string::npos || field[start] == '/') {
        return true;
    }
    const char first = field[start];
    if (first == '\'') {
        for (std::size_t k = start + 1; k < field.size(); ++k) {
            if (field[k] == '\'' && k + 1 < field.size() && field[k + 1] == '\'') {
                ++k;  // a quote written twice stands for itself
            } else if (field[k] == '\'') {
                return RestIsComment(field, k + 1);
            }
        }
        return false;
    }
    if (first == 'T' || first == 'F') {
        return RestIsComment(field, start + 1);
    }
    if (first == '(') {
        const std::size_t close = field.find(')', start);
        return close != std::string::npos && RestIsComment(field, close + 1);
    }
    double number = 0.0;
    std::size_t end = 0;
    return CardNumber(field, start, number, end) && RestIsComment(field, end);
}

// CFITSIO 4.2 kills the process on some malformed tile-compressed or table extension headers as
// soon as it moves to the extension: a ZTILEn of 0 makes it divide by zero, and a value it
// cannot convert (text or a huge number where it expects an integer, an unquoted TTYPEn of 70
// characters) overflows the buffers of its error messages and column names, which the fortified
// C library answers with an abort. The header that follows the current HDU is read here first.
// Its column (T...n) and compression (Z...) keywords and BLANK, BSCALE, BZERO and THEAP must
// hold well-formed values; the integer compression keywords must hold numbers of at most 31
// bits, and ZTILEn at least 1.
bool NextHeaderParsable(fitsfile* file, const std::string& path) {
    LONGLONG headStart = 0;
    LONGLONG dataStart = 0;
    LONGLONG nextHeader = 0;
    int status = 0;
    if (fits_get_hduaddrll(file, &headStart, &dataStart, &nextHeader, &status) > 0) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(nextHeader));
    auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    bool riceCompressed = false;
    std::map<std::string, double> values;  // numeric ZVALn by n
    char card[80];
    while (in.read(card, sizeof card)) {
        const std::string keyword = std::string(card, 8).substr(0, std::string(card, 8).find(' '));
        if (keyword == "END") {
            break;
        }
        if (card[8] != '=' || keyword.empty()) {
            continue;
        }
        const bool column = keyword[0] == 'T' && digit(keyword.back());
        const bool compression = keyword[0] == 'Z';
        if (!column && !compression && keyword != "BLANK" && keyword != "BSCALE" &&
            keyword != "BZERO" && keyword != "THEAP") {
            continue;
        }
        const std::string field(card + 9, sizeof card - 9);
        if (!CardValueWellFormed(field)) {
            return false;
        }
        const bool tile = keyword.rfind("ZTILE", 0) == 0 && keyword.size() > 5 && digit(keyword[5]);
        const bool parameter =
            keyword.rfind("ZVAL", 0) == 0 && keyword.size() > 4 && digit(keyword[4]);
        const bool integer = tile || parameter || keyword == "ZBITPIX" ||
                             keyword.rfind("ZNAXIS", 0) == 0 || keyword == "ZBLANK" ||
                             keyword == "ZDITHER0" || keyword == "BLANK";
        // A compression parameter may also be logical (HCOMPRESS smoothing is written as T).
        const std::size_t first = field.find_first_not_of(' ');
        const bool logical =
            first != std::string::npos && (field[first] == 'T' || field[first] == 'F');
        if (keyword == "ZCMPTYPE") {
            riceCompressed = field.find("'RICE_") != std::string::npos;
        }
        if (integer && !(parameter && logical)) {
            const std::size_t start = field.find_first_not_of(' ');
            double number = 0.0;
            std::size_t end = 0;
            if (start == std::string::npos || !CardNumber(field, start, number, end) ||
                std::fabs(number) > 2147483647.0 || (tile && number < 1.0)) {
                return false;
            }
            if (parameter) {
                values[keyword.substr(4)] = number;
            }
        }
    }
    // While it moves to a Rice-compressed extension the library divides by ZVAL1 and ZVAL2 (the
    // block size and bytes per pixel), whatever ZNAME1 and ZNAME2 call them: both must be
    // positive.
    if (riceCompressed) {
        for (const char* index : {"1", "2"}) {
            const auto value = values.find(index);
            if (value != values.end() && value->second < 1.0) {
                return false;
            }
        }
    }
    return true;
}

// Opens `path` for reading only; -1 on failure. Never blocks (on a pipe, say).
int OpenReadOnly(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor >= 0) {
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    }
    return descriptor;
}

// Opens `path` with the FITS library, which takes names of at most FLEN_FILENAME - 1
// characters: a longer path is opened here and handed over by its short /proc/self/fd name
// (the library opens the file anew, so the descriptor is closed again at once).
int OpenFitsByName(fitsfile** file, const std::string& path, int* status) {
    if (path.size() < FLEN_FILENAME - 1) {
        return fits_open_diskfile(file, path.c_str(), READONLY, status);
    }
    const int descriptor = OpenReadOnly(path);
    if (descriptor < 0) {
        *status = FILE_NOT_OPENED;
        return *status;
    }
    const std::string name = "/proc/self/fd/" + std::to_string(descriptor);
    fits_open_diskfile(file, name.c_str(), READONLY, status);
    ::close(descriptor);
    return *status;
}

// Opens image.path by its literal name and moves to the HDU that holds the image: the primary
// array, or the first extension when the primary array is empty (where capture programs put
// tile-compressed images). The name is never parsed for the library's extended file-name
// syntax, so a file called "m42[1].fits" is just that file.
bool OpenFitsImage(CFITSFile& image, std::string* failure) {
    fitsfile* file = nullptr;
    int status = 0;
    if (OpenFitsByName(&file, image.path, &status) > 0) {
        image.fitsStatus = status;
        Fail(failure, "not a FITS file (" + StatusText(status) + ")");
        return false;
    }
    int naxis = 0;
    fits_get_img_dim(file, &naxis, &status);
    if (status == 0 && naxis == 0) {
        if (!NextHeaderParsable(file, image.path)) {
            status = BAD_DIMEN;
        }
        int hduType = 0;
        fits_movabs_hdu(file, 2, &hduType, &status);
        if (status == 0 && hduType != IMAGE_HDU) {
            status = NOT_IMAGE;
        }
    }
    if (status > 0) {
        image.fitsStatus = status;
        Fail(failure, status == BAD_DIMEN ? "the header of the FITS extension is damaged"
                                          : "the FITS file holds no image");
        int ignored = 0;
        fits_close_file(file, &ignored);
        return false;
    }
    image.fitsStatus = 0;
    image.fitsHandle = file;
    return true;
}

// Whether a gzip stream ends within its bytes, inflating to at most `limit` bytes. Inflates
// into a small scratch buffer: only the stream's shape matters here.
bool GzipStreamComplete(std::vector<unsigned char>& bytes, std::uint64_t limit) {
    z_stream stream{};
    if (bytes.size() > UINT_MAX || inflateInit2(&stream, 15 + 16) != Z_OK) {
        return false;
    }
    unsigned char scratch[16384];
    stream.next_in = bytes.data();
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::uint64_t produced = 0;
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = scratch;
        stream.avail_out = sizeof scratch;
        result = inflate(&stream, Z_NO_FLUSH);
        produced += sizeof scratch - stream.avail_out;
        if (produced > limit || (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)) {
            result = Z_DATA_ERROR;  // too long, or the input ended inside the stream
        }
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END;
}

// CFITSIO 4.2 inflates a gzip tile into a buffer that it keeps enlarging until the stream ends,
// so a tile whose stream is cut short makes it reallocate for ever. Each gzip tile of a
// tile-compressed image (the COMPRESSED_DATA column with GZIP_1 or GZIP_2, and the
// GZIP_COMPRESSED_DATA column) is therefore inflated here first; a stream that ends early, is
// corrupt or inflates to more than the whole image's pixels refuses the file.
bool GzipTilesComplete(const CFITSFile& image, std::uintmax_t fileSize) {
    fitsfile* file = Handle(image);
    int status = 0;
    char compression[FLEN_VALUE] = {};
    fits_read_key(file, TSTRING, "ZCMPTYPE", compression, nullptr, &status);
    const bool gzipTiles = status == 0 && std::string(compression).rfind("GZIP_", 0) == 0;
    // The library takes column names as writable strings.
    char compressedData[] = "COMPRESSED_DATA";
    char gzipCompressedData[] = "GZIP_COMPRESSED_DATA";
    std::vector<int> columns;
    int column = 0;
    status = 0;
    if (gzipTiles && fits_get_colnum(file, CASEINSEN, compressedData, &column, &status) == 0) {
        columns.push_back(column);
    }
    status = 0;
    if (fits_get_colnum(file, CASEINSEN, gzipCompressedData, &column, &status) == 0) {
        columns.push_back(column);
    }
    status = 0;
    std::uint64_t limit = 8;
    for (long long length : image.axisLengths) {
        if (!MultiplyChecked(limit, static_cast<std::uint64_t>(length), limit)) {
            limit = UINT64_MAX;
            break;
        }
    }
    LONGLONG rows = 0;
    fits_get_num_rowsll(file, &rows, &status);
    std::vector<unsigned char> bytes;
    for (int c : columns) {
        for (LONGLONG row = 1; row <= rows && status == 0; ++row) {
            LONGLONG length = 0;
            LONGLONG offset = 0;
            fits_read_descriptll(file, c, row, &length, &offset, &status);
            if (status > 0 || length < 0 || static_cast<std::uintmax_t>(length) > fileSize) {
                return false;
            }
            if (length == 0) {
                continue;  // the tile is stored in another column
            }
            bytes.resize(static_cast<std::size_t>(length));
            unsigned char noNull = 0;
            fits_read_col(file, TBYTE, c, row, 1, length, &noNull, bytes.data(), nullptr, &status);
            if (status > 0 || !GzipStreamComplete(bytes, limit)) {
                return false;
            }
        }
    }
    return status == 0;
}

// Checks, before any pixel buffer is allocated, that an uncompressed data unit lies wholly in
// the file: a file still being written, or a header that lies, is refused at once. A
// tile-compressed image has its gzip tiles checked instead.
bool DataUnitInFile(const CFITSFile& image, std::string* failure) {
    fitsfile* file = Handle(image);
    int status = 0;
    if (fits_is_compressed_image(file, &status)) {
        std::error_code error;
        const std::uintmax_t fileSize = std::filesystem::file_size(image.path, error);
        if (error || !GzipTilesComplete(image, fileSize)) {
            Fail(failure, "a compressed tile of the FITS image is damaged or incomplete");
            return false;
        }
        return true;
    }
    int bitpix = 0;
    LONGLONG headStart = 0;
    LONGLONG dataStart = 0;
    LONGLONG dataEnd = 0;
    fits_get_img_type(file, &bitpix, &status);
    fits_get_hduaddrll(file, &headStart, &dataStart, &dataEnd, &status);
    std::uint64_t bytes = static_cast<std::uint64_t>(std::abs(bitpix) / 8);
    bool fits = status == 0;
    for (long long length : image.axisLengths) {
        fits = fits && MultiplyChecked(bytes, static_cast<std::uint64_t>(length), bytes);
    }
    std::error_code error;
    const std::uintmax_t fileSize = std::filesystem::file_size(image.path, error);
    if (!fits || error || static_cast<std::uint64_t>(dataStart) > fileSize ||
        bytes > fileSize - static_cast<std::uint64_t>(dataStart)) {
        Fail(failure, "the FITS file is shorter than its header says (truncated)");
        return false;
    }
    return true;
}

// The number of image planes: the product of the axis lengths from the third axis on.
bool PlaneCount(const CFITSFile& image, std::uint64_t& planes) {
    planes = 1;
    for (std::size_t k = 2; k < image.axisLengths.size(); ++k) {
        if (!MultiplyChecked(planes, static_cast<std::uint64_t>(image.axisLengths[k]), planes)) {
            return false;
        }
    }
    return true;
}

// Makes sure the matrix exists with the header's size.
bool PrepareMatrix(CFITSFile& image, std::string* failure) {
    if (!CFITSFile::IsAllocatable(image.height, image.width)) {
        Fail(failure, "the FITS image is too large");
        return false;
    }
    if (!image.EnsureMatrix(image.height, image.width)) {
        Fail(failure, "the image already holds pixels of another size");
        return false;
    }
    return true;
}

// Reads `count` pixels from element `first` (counted from 1) as floats with the library's
// scaling applied. Stored values equal to BLANK become NaN when `blankToNaN` (the library then
// compares every value with it); otherwise every value is converted as it is. `anyNull` is set
// when a BLANK value was met.
bool ReadPlane(CFITSFile& image, LONGLONG first, LONGLONG count, float* target, bool blankToNaN,
               bool& anyNull, std::string* failure) {
    float nullValue = blankToNaN ? std::numeric_limits<float>::quiet_NaN() : 0.0f;
    int foundNull = 0;
    int status = 0;
    fits_read_img(Handle(image), TFLOAT, first, count, &nullValue, target, &foundNull, &status);
    anyNull = anyNull || foundNull != 0;
    if (status > 0) {
        image.fitsStatus = status;
        Fail(failure, "cannot read the FITS pixels (" + StatusText(status) + ")");
        return false;
    }
    return true;
}

// Whether an integer image declares a BLANK value for its undefined pixels. Floating-point
// images mark them as NaN themselves and are read without the library's null checks, which
// would also turn their subnormal values into zeros.
bool IntegerImageHasBlank(const CFITSFile& image) {
    if (image.bitDepth < 0) {
        return false;
    }
    char value[FLEN_VALUE] = {};
    int status = 0;
    fits_read_keyword(Handle(image), "BLANK", value, nullptr, &status);
    return status == 0;
}

// FITS has no infinite pixel value: an infinity is made NaN like every undefined pixel, so the
// rest of the program sees only finite values or NaN. An image without one defined pixel cannot
// be analysed and is refused.
bool KeepDefinedPixels(CFITSFile& image, std::string* failure) {
    float* pixels = image.Pixels();
    const std::size_t n = static_cast<std::size_t>(image.MatrixRows()) * image.MatrixColumns();
    std::size_t defined = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isfinite(pixels[i])) {
            ++defined;
        } else {
            pixels[i] = std::numeric_limits<float>::quiet_NaN();
        }
    }
    if (defined == 0) {
        Fail(failure, "the FITS image has no defined pixel (every pixel is NaN or BLANK)");
        return false;
    }
    return true;
}

// Whether the image is tile-compressed, and so decoded by the helper process.
bool IsCompressed(const CFITSFile& image) {
    int status = 0;
    return fits_is_compressed_image(Handle(image), &status) != 0 && status == 0;
}

// Starts the decoder helper on image.path for `planes` planes.
bool StartDecoder(const CFITSFile& image, std::uint64_t planes, FitsDecodeProcess& decoder,
                  std::string* failure) {
    const int descriptor = OpenReadOnly(image.path);
    if (descriptor < 0) {
        Fail(failure, "cannot open the file");
        return false;
    }
    const bool started = decoder.Start(descriptor, image.width, image.height, planes, failure);
    ::close(descriptor);
    return started;
}

// Reads `planes` planes of the open image into its matrix. The first plane goes straight into
// the matrix when it was just made or `addToMatrix` is false; every other plane goes through
// one buffer and is added, so a colour image becomes the sum of its planes. Tile-compressed
// images come from the decoder helper. Infinities become NaN, and an image without one defined
// pixel is refused.
bool ReadPlanes(CFITSFile& image, std::uint64_t planes, bool addToMatrix, std::string* failure) {
    const bool compressed = IsCompressed(image);
    FitsDecodeProcess decoder;
    if (compressed && !StartDecoder(image, planes, decoder, failure)) {
        return false;
    }
    const bool blankToNaN = !compressed && IntegerImageHasBlank(image);
    const bool firstDirect = !image.HasPixelMatrix() || !addToMatrix;
    if (!PrepareMatrix(image, failure)) {
        return false;
    }
    const auto n = static_cast<LONGLONG>(image.width) * image.height;
    std::vector<float> buffer;
    bool anyNull = false;
    for (std::uint64_t p = 0; p < planes; ++p) {
        const bool direct = p == 0 && firstDirect;
        if (!direct && buffer.empty()) {
            buffer.resize(static_cast<std::size_t>(n));
        }
        float* target = direct ? image.Pixels() : buffer.data();
        const bool read = compressed ? decoder.Read(target, static_cast<std::size_t>(n), failure)
                                     : ReadPlane(image, static_cast<LONGLONG>(p) * n + 1, n, target,
                                                 blankToNaN, anyNull, failure);
        if (!read) {
            image.FreeMatrix();
            return false;
        }
        if (!direct) {
            float* pixels = image.Pixels();
            for (std::size_t i = 0; i < buffer.size(); ++i) {
                pixels[i] += buffer[i];
            }
        }
    }
    std::uint64_t finite = 0;
    if (compressed && !decoder.Finish(finite, failure)) {
        image.FreeMatrix();
        return false;
    }
    // A single decoded plane whose values the helper found all finite needs no search for
    // undefined pixels; a sum of planes may still overflow to infinity.
    const bool allFinite =
        compressed && firstDirect && planes == 1 && finite == static_cast<std::uint64_t>(n);
    if ((compressed || anyNull || image.bitDepth < 0) && !allFinite &&
        !KeepDefinedPixels(image, failure)) {
        image.FreeMatrix();
        return false;
    }
    image.flags |= CFITSFile::kFlagPixelsLoaded;
    return true;
}

// Closes the FITS file on every way out of a read.
class FitsCloser {
public:
    explicit FitsCloser(CFITSFile& image) : m_image(image) {}
    ~FitsCloser() { CloseFitsHandle(m_image); }
    FitsCloser(const FitsCloser&) = delete;
    FitsCloser& operator=(const FitsCloser&) = delete;

private:
    CFITSFile& m_image;
};

}  // namespace

std::recursive_mutex& FitsMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

void CloseFitsHandle(CFITSFile& image) {
    std::lock_guard lock(FitsMutex());
    if (image.fitsHandle != nullptr) {
        int status = 0;
        fits_close_file(Handle(image), &status);
        image.fitsHandle = nullptr;
    }
}

int ReadFitsHeader(CFITSFile& image, std::string* failure) {
    std::lock_guard lock(FitsMutex());
    if (image.headerRead) {
        return 1;
    }
    if (image.path.empty() ||
        ClassifyExtension(FileExtension(image.path)) != ExtensionClass::Fits) {
        Fail(failure, "not a FITS file name");
        return 0;
    }
    const int descriptor = OpenReadOnly(image.path);
    if (descriptor < 0) {
        Fail(failure, errno == ENAMETOOLONG ? "the path is too long" : "cannot open the file");
        return 0;
    }
    ::close(descriptor);
    if (image.fitsHandle == nullptr && !OpenFitsImage(image, failure)) {
        return 0;
    }
    FitsCloser closer(image);
    fitsfile* file = Handle(image);
    int status = 0;
    int type = 0;
    fits_get_img_equivtype(file, &type, &status);
    if (status > 0 || !IsAcceptedImageType(type)) {
        image.fitsStatus = status;
        Fail(failure, "unsupported FITS image type");
        return 0;
    }
    image.bitDepth = type;
    int naxis = 0;
    fits_get_img_dim(file, &naxis, &status);
    if (status > 0 || naxis < 2) {
        image.fitsStatus = status;
        Fail(failure, "the FITS image has fewer than two axes");
        return 0;
    }
    std::vector<LONGLONG> lengths(static_cast<std::size_t>(naxis), 0);
    fits_get_img_sizell(file, naxis, lengths.data(), &status);
    image.axisCount = naxis;
    image.axisLengths.assign(lengths.begin(), lengths.end());
    if (status > 0) {
        image.fitsStatus = status;
        Fail(failure, "cannot read the FITS axes (" + StatusText(status) + ")");
        return 0;
    }
    for (LONGLONG length : lengths) {
        if (length < 1) {
            Fail(failure, "the FITS image has an empty axis");
            return 0;
        }
    }
    if (lengths[0] > INT_MAX || lengths[1] > INT_MAX) {
        Fail(failure, "the FITS image is too large");
        return 0;
    }
    image.width = static_cast<int>(lengths[0]);
    image.height = static_cast<int>(lengths[1]);
    image.headerRead = 1;
    return 1;
}

int ReadFitsPixels(CFITSFile& image, std::string* failure) {
    std::lock_guard lock(FitsMutex());
    if (!ReadFitsHeader(image, failure)) {
        image.CloseFits();
        return 0;
    }
    if (image.fitsHandle == nullptr && !OpenFitsImage(image, failure)) {
        return 0;
    }
    FitsCloser closer(image);
    if (!DataUnitInFile(image, failure)) {
        return 0;
    }
    std::uint64_t planes = 0;
    if (!PlaneCount(image, planes)) {
        Fail(failure, "the FITS image has too many planes");
        return 0;
    }
    return ReadPlanes(image, planes, true, failure) ? 1 : 0;
}

int ReadFitsFirstPlane(CFITSFile& image, std::string* failure) {
    std::lock_guard lock(FitsMutex());
    if (image.PixelsLoaded()) {
        return 1;
    }
    if (image.fitsHandle == nullptr && !OpenFitsImage(image, failure)) {
        return 0;
    }
    if (image.width <= 0 || image.height <= 0) {
        Fail(failure, "the FITS header has not been read");
        return 0;
    }
    if (!DataUnitInFile(image, failure)) {
        return 0;
    }
    return ReadPlanes(image, 1, false, failure) ? 1 : 0;
}

}  // namespace vexalo
