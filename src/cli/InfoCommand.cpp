/*
 * Turns each named image file into one line on standard output, as text or as a JSON object. The
 * whole argument list is parsed before the first file is opened, so a usage error ends the command
 * with no results printed. Each file then gets its own image object: the loader fills it, the
 * statistics are computed on it, and one of the two printers reads it. The format value travels
 * beside it, and None marks a failure, which goes to standard error and sets the exit status
 * without stopping the loop.
 */
#include "cli/InfoCommand.h"

#include <charconv>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>

#include "cli/PrintableName.h"
#include "image/CFITSFile.h"
#include "image/ImageLoader.h"

namespace vexalo {

namespace {

using Json = nlohmann::ordered_json;

// A float as the shortest decimal that reads back to it, so 416.23f prints as 416.23.
double ShortestDecimal(float value) {
    // A value cast straight to double would carry the float's rounding error into the JSON,
    // 416.23f becoming about 416.23001. Going through the short text gives the double nearest to
    // 416.23 instead.
    char text[32];
    // to_chars writes no terminator, so one byte is held back for the one strtod needs.
    const auto result = std::to_chars(text, text + sizeof text - 1, value);
    *result.ptr = '\0';
    return std::strtod(text, nullptr);
}

// The image's own flag decides, so a file that loaded but has no valid statistics shows null, not
// a leftover number.
Json Statistic(const CFITSFile& image, float value) {
    return image.statisticsValid ? Json(ShortestDecimal(value)) : Json(nullptr);
}

// A stream's default of six digits would print 12345.678f as 12345.7; to_chars keeps the digits
// needed to read the same float back.
std::string FormatFloat(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string AxesText(const CFITSFile& image) {
    std::string text;
    // The separator is added only once text holds something: lengths 4144, 2822 and 3 give "4144 x
    // 2822 x 3", and no axes give an empty string.
    for (long long length : image.axisLengths) {
        text += (text.empty() ? "" : " x ") + std::to_string(length);
    }
    return text;
}

// Expects a file that was loaded. Values that do not apply are left out of the line, where the
// JSON form writes null.
void PrintText(const std::string& file, ImageFormat format, const CFITSFile& image,
               std::ostream& out) {
    out << TerminalName(file) << ": " << ImageFormatName(format) << ", " << image.width << " x "
        << image.height;
    if (format == ImageFormat::Fits) {
        out << ", bitpix " << image.bitDepth << ", naxis " << image.axisCount << " ("
            << AxesText(image) << ")";
    }
    if (image.statisticsValid) {
        out << ", min " << FormatFloat(image.minimum) << ", max " << FormatFloat(image.maximum)
            << ", mean " << FormatFloat(image.mean) << ", stddev "
            << FormatFloat(image.standardDeviation);
    }
    out << '\n';
}

// Also called for files that failed, so scripts get an object for each file. The keys come out in
// the order they are assigned here, because ordered_json keeps insertion order.
void PrintJson(const std::string& file, ImageFormat format, const CFITSFile& image,
               std::ostream& out) {
    const bool loaded = format != ImageFormat::None;
    const bool fits = format == ImageFormat::Fits;
    Json line;
    // A name that is not UTF-8 shows U+FFFD in "file" for each byte that is not; "file_bytes"
    // then holds every byte of the name, as analyse writes it.
    line["file"] = file;
    if (!IsValidUtf8(file)) {
        line["file_bytes"] = HexBytes(file);
    }
    line["loaded"] = loaded;
    // Both branches are wrapped in Json because the conditional operator needs a common type for a
    // value and null.
    line["format"] = loaded ? Json(ImageFormatName(format)) : Json(nullptr);
    line["width"] = loaded ? Json(image.width) : Json(nullptr);
    line["height"] = loaded ? Json(image.height) : Json(nullptr);
    line["bitpix"] = fits ? Json(image.bitDepth) : Json(nullptr);
    line["naxis"] = fits ? Json(image.axisCount) : Json(nullptr);
    line["min"] = Statistic(image, image.minimum);
    line["max"] = Statistic(image, image.maximum);
    line["mean"] = Statistic(image, image.mean);
    line["stddev"] = Statistic(image, image.standardDeviation);
    // File names are bytes; one that is not UTF-8 is shown with replacement characters.
    out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace

void PrintInfoHelp(std::ostream& out) {
    out << "Usage: vexalo-cli info [--json] FILE...\n"
           "\n"
           "Reads each image file as Vexalo does and prints the reader that read it\n"
           "(fits, jpeg, tiff or raw), its width and height, the FITS bit depth and axes\n"
           "for FITS files, and the pixel statistics: minimum, maximum, and the mean and\n"
           "standard deviation of the pixels above the minimum.\n"
           "\n"
           "  --json   one JSON object per line and file, with the fields file, loaded,\n"
           "           format, width, height, bitpix, naxis, min, max, mean, stddev\n"
           "           (null where not known); a name that is not UTF-8 adds file_bytes,\n"
           "           its bytes in hex\n"
           "  --help   show this text\n"
           "\n"
           "A file that cannot be read is reported on standard error and the other files\n"
           "go on. Exit status: 0 when every file was read, 1 when any was not, 2 on a\n"
           "usage error.\n";
}

int RunInfoCommand(const std::vector<std::string>& arguments, std::ostream& out,
                   std::ostream& err) {
    bool json = false;
    bool optionsEnded = false;
    std::vector<std::string> files;
    for (const std::string& argument : arguments) {
        // Only the first "--" ends the options. After it everything is a file name, so "-- --json"
        // reads a file called --json.
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument == "--json") {
            json = true;
        } else if (!optionsEnded && (argument == "--help" || argument == "-h")) {
            PrintInfoHelp(out);
            return 0;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            // A lone "-" does not get here, because the test asks for more than one character; it
            // is taken as a file name.
            err << "vexalo-cli info: unknown option " << argument << '\n';
            return 2;
        } else {
            files.push_back(argument);
        }
    }
    if (files.empty()) {
        err << "vexalo-cli info: no file given (see vexalo-cli info --help)\n";
        return 2;
    }
    int status = 0;
    for (const std::string& file : files) {
        CFITSFile image;
        image.path = file;
        std::string failure;
        ImageFormat format = ImageFormat::None;
        try {
            format = LoadImageFile(image, &failure);
            if (format != ImageFormat::None) {
                image.ComputeStatistics();
            }
        } catch (const std::bad_alloc&) {
            // The loader reports its own allocations; this is anything after it.
            const bool sized = image.width > 0 && image.height > 0;
            // Built before Reset so that it can still use the size the loader stored.
            failure = sized ? "not enough memory for an image of " + std::to_string(image.width) +
                                  " x " + std::to_string(image.height) + " pixels"
                            : std::string("not enough memory to read it");
            image.Reset();
            // The load may already have set a real format before the statistics ran out of memory;
            // without this the file would be reported as read.
            format = ImageFormat::None;
        }
        if (format == ImageFormat::None) {
            err << "vexalo-cli: " << TerminalName(file) << ": "
                << TerminalName(failure.empty() ? "cannot read the image" : failure) << '\n';
            // Stays 1 even if later files succeed.
            status = 1;
        }
        if (json) {
            PrintJson(file, format, image, out);
        } else if (format != ImageFormat::None) {
            PrintText(file, format, image, out);
        }
    }
    return status;
}

}  // namespace vexalo
