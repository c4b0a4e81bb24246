/*
 * Renders a series of simulated star images and writes them into a folder the way a capture
 * program would. Arguments become a SimulateOptions, which is checked first option by option and
 * then as a whole. RunSimulation next checks folders, truth file and memory before it creates
 * anything, and then loops: read the defocus, render, encode, append the truth line, write the
 * image. The defocus comes through IFocusModel, so the loop is the same for a fixed value and for
 * an INDI focuser. Usage errors end in status 2, failures while checking or running in status 1.
 */
#include "cli/SimulateCommand.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "analysis/AnalysisSettings.h"
#include "cli/NumberArguments.h"
#include "simulator/IndiFocuser.h"

namespace vexalo {

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The fastest drift of the star, pixels per image: far beyond a frame, and small enough that
// any position in a series stays an exact number.
constexpr double kMaxDriftPixels = 1000.0;

// The program itself with its libraries, in the memory estimate.
constexpr double kProgramBytes = 64e6;

// "A,B" as two numbers.
bool ParsePair(const std::string& text, double& a, double& b) {
    // Splits at the first comma, so "1,2,3" fails: the second part is "2,3", which ParseNumber
    // refuses because it wants the whole text. A space after the comma fails for the same reason.
    // Both outputs stay untouched unless both numbers parse.
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) {
        return false;
    }
    const auto first = ParseNumber(text.substr(0, comma));
    const auto second = ParseNumber(text.substr(comma + 1));
    if (!first || !second) {
        return false;
    }
    a = *first;
    b = *second;
    return true;
}

// Whether `path` lies in `folder` or below it (both need not exist yet).
bool IsInside(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    // weakly_canonical resolves links and ".." in the part of the path that exists and tidies the
    // rest, so two spellings of one place compare equal. The comparison goes name by name and not
    // by text, so /data/out2 is not taken to be inside /data/out. A path equal to the folder
    // counts as inside.
    const fs::path p = fs::weakly_canonical(fs::absolute(path), error);
    const fs::path f = fs::weakly_canonical(fs::absolute(folder), error);
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (fi->empty()) {
            continue;  // the trailing empty element of a folder written with a slash
        }
        if (pi == p.end() || *pi != *fi) {
            return false;
        }
    }
    return true;
}

// "2.4 GB", "350 MB": an amount of memory as a reader takes it in.
std::string Bytes(double bytes) {
    char text[32];
    // Units are decimal: 2.4e9 bytes print as "2.4 GB". Megabytes are rounded up, so 350.2e6 bytes
    // print as "351 MB" and a small need does not show as 0.
    if (bytes >= 1e9) {
        std::snprintf(text, sizeof(text), "%.1f GB", bytes / 1e9);
    } else {
        std::snprintf(text, sizeof(text), "%.0f MB", std::ceil(bytes / 1e6));
    }
    return text;
}

// The memory that the system can give this process now: what the kernel reports as
// available (MemAvailable, else the free pages), within the process's address-space limit.
double AvailableMemoryBytes() {
    // Infinity stands for "not known": if neither source below gives a figure and no limit is set,
    // the memory check in CheckRequest lets the request pass.
    double available = std::numeric_limits<double>::infinity();
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    double kilobytes = 0.0;
    std::string unit;
    bool found = false;
    // Reads name, number and unit at a time, as in "MemAvailable: 8000000 kB", which gives 8.192e9
    // bytes. The loop ends at the wanted key or at the first text that does not fit this pattern.
    while (meminfo >> key >> kilobytes >> unit) {
        if (key == "MemAvailable:") {
            available = kilobytes * 1024.0;
            found = true;
            break;
        }
    }
    if (!found) {
        const long pages = sysconf(_SC_AVPHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        // sysconf answers -1 for a value it cannot tell; multiplying that would give a nonsense
        // amount, so both must be positive.
        if (pages > 0 && pageSize > 0) {
            available = static_cast<double>(pages) * static_cast<double>(pageSize);
        }
    }
    rlimit limit{};
    // The limit covers the program's whole address space, not just new allocations. The need it is
    // compared with also includes the program, through kProgramBytes, so nothing is subtracted
    // here.
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        available = std::min(available, static_cast<double>(limit.rlim_cur));
    }
    return available;
}

// What to make smaller when the request does not fit: the options behind the larger part.
std::string WhatToReduce(const SimulateOptions& options) {
    const double pattern = sim::CDiffractionRenderer::PeakBytes(options.optics);
    // What remains of the estimate after the pattern and the program itself is the part that grows
    // with the frame: the camera's buffers and the encoded image.
    const double frame = SimulationPeakBytes(options) - pattern - kProgramBytes;
    const std::string grid =
        "--grid (each halving needs about a quarter of the memory for the pattern) or --threads";
    const std::string size = "the frame (--width, --height)";
    // One part must be more than three times the other to be named alone. A pattern of 2000 MB
    // with a frame part of 300 MB names just the grid and threads; 600 MB with 400 MB names both,
    // since reducing either helps.
    if (pattern > 3.0 * frame) {
        return "reduce " + grid;
    }
    if (frame > 3.0 * pattern) {
        return "reduce " + size;
    }
    return "reduce " + grid + ", or " + size;
}

// Names the settings that drive the memory need, for the message of the check made beforehand and
// for the one after an allocation failed.
std::string Describe(const SimulateOptions& options) {
    return "grid " + std::to_string(options.optics.grid) + ", " +
           std::to_string(options.optics.wavelengths) + " wavelength" +
           (options.optics.wavelengths == 1 ? "" : "s") + ", " +
           std::to_string(options.camera.width) + " x " + std::to_string(options.camera.height) +
           " frame";
}

// The status of a path; a path that is missing (or under a missing folder) has type
// not_found and no error.
fs::file_status StatusOf(const fs::path& path, std::error_code& error) {
    const fs::file_status status = fs::status(path, error);
    // With this case cleared, an error that remains means the path could not be examined at all,
    // for example for lack of permission to search a folder above it. Callers report that instead
    // of treating the path as missing.
    if (status.type() == fs::file_type::not_found) {
        error.clear();
    }
    return status;
}

// The folder that holds `path`: its parent, or the working folder for a bare name.
fs::path HoldingFolder(const fs::path& path) {
    // For "runs/a" this gives "runs", for "runs" it gives ".", and for "." it gives "." again.
    // That fixed point, like "/" for an absolute path, is what ends the climb in
    // CheckOutputFolder.
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Whether new entries can be made in the existing folder; if not, says why.
bool CanWriteIn(const fs::path& folder, std::string& why) {
    // Making an entry in a folder takes both write and search permission on it, hence the two
    // flags.
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        why = "cannot write in " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Whether the output folder exists as a writable folder or can be made; if not, says why.
bool CheckOutputFolder(const fs::path& folder, std::string& problem) {
    const std::string prefix = "cannot make the output folder " + folder.string() + ": ";
    std::error_code error;
    // An existing folder is checked on its own; for a missing one the answer depends on the
    // nearest folder above it, which create_directories will have to extend later.
    fs::file_status status = StatusOf(folder, error);
    if (error) {
        problem = prefix + error.message();
        return false;
    }
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) {
            problem = prefix + "it is a file, not a folder";
            return false;
        }
        std::string why;
        if (!CanWriteIn(folder, why)) {
            problem = "cannot write into the output folder: " + why;
            return false;
        }
        return true;
    }
    // Missing: the nearest folder above it that exists must take the new folders.
    fs::path above = folder;
    // Climbs one level at a time. For "runs/a/img" with just "runs" present it tries "runs/a",
    // which is missing, and stops at "runs". Nothing is created on the way, so a refused request
    // leaves no empty folders behind.
    while (true) {
        const fs::path next = HoldingFolder(above);
        // HoldingFolder returning its own argument means the top has been reached; without this
        // test the loop would not end.
        if (next == above) {
            problem = prefix + "no folder above it exists";
            return false;
        }
        above = next;
        status = StatusOf(above, error);
        if (error) {
            problem = prefix + above.string() + ": " + error.message();
            return false;
        }
        if (fs::exists(status)) {
            break;
        }
    }
    // Catches a file used as a folder: for "notes.txt/img" the full path counts as missing, and
    // the climb stops at notes.txt, which exists but cannot hold anything.
    if (!fs::is_directory(status)) {
        problem = prefix + above.string() + " is a file, not a folder";
        return false;
    }
    std::string why;
    if (!CanWriteIn(above, why)) {
        problem = prefix + why;
        return false;
    }
    return true;
}

// Whether the truth file can be appended to (or made) once the output folder has been made; if
// not, says why.
bool CheckTruthFile(const fs::path& truth, const fs::path& outFolder, std::string& problem) {
    const std::string prefix = "cannot write the truth file " + truth.string() + ": ";
    std::error_code error;
    const fs::file_status status = StatusOf(truth, error);
    if (error) {
        problem = prefix + error.message();
        return false;
    }
    if (fs::exists(status)) {
        if (fs::is_directory(status)) {
            problem = prefix + "it is a folder";
            return false;
        }
        // Character devices are let through so that the truth can go to a place such as /dev/null.
        // Other special files are refused; opening a named pipe for writing, for example, would
        // block until someone reads it.
        if (!fs::is_regular_file(status) && !fs::is_character_file(status)) {
            problem = prefix + "it is not a regular file";
            return false;
        }
        // An existing file is appended to, so its own write permission decides and the folder's
        // does not matter.
        if (access(truth.c_str(), W_OK) != 0) {
            problem = prefix + std::strerror(errno);
            return false;
        }
        return true;
    }
    const fs::path folder = HoldingFolder(truth);
    const fs::file_status folderStatus = StatusOf(folder, error);
    if (error) {
        problem = prefix + folder.string() + ": " + error.message();
        return false;
    }
    if (!fs::exists(folderStatus)) {
        // Making the output folder makes this one too (checked with it).
        if (IsInside(outFolder, folder)) {
            return true;
        }
        problem = prefix + "the folder " + folder.string() + " does not exist";
        return false;
    }
    if (!fs::is_directory(folderStatus)) {
        problem = prefix + folder.string() + " is a file, not a folder";
        return false;
    }
    std::string why;
    if (!CanWriteIn(folder, why)) {
        problem = prefix + why;
        return false;
    }
    return true;
}

// Every check that can be made before anything is made or written.
bool CheckRequest(const SimulateOptions& options, std::string& problem) {
    // The output folder comes first because CheckTruthFile may rely on it being created. The first
    // problem found ends the checks, so the message names one cause.
    if (!CheckOutputFolder(options.outFolder, problem)) {
        return false;
    }
    if (!options.truthPath.empty() &&
        !CheckTruthFile(options.truthPath, options.outFolder, problem)) {
        return false;
    }
    const double needed = SimulationPeakBytes(options);
    // A value set in the options takes the place of the measured one, which lets a caller fix the
    // limit. The comparison below refuses a request that needs more than this; one that needs
    // exactly as much passes.
    const double available = options.availableMemoryBytes.value_or(AvailableMemoryBytes());
    if (needed > available) {
        problem = "this request (" + Describe(options) + ") needs about " + Bytes(needed) +
                  " of memory, but only " + Bytes(available) + " is available; " +
                  WhatToReduce(options);
        return false;
    }
    return true;
}

// Builds the record that a measurement of the image can be compared with. The values come from the
// rendered image and not from the options, so they hold for this frame with its own defocus and
// star position.
Json TruthJson(const std::string& file, const sim::SimulatedImage& image) {
    Json line;
    line["file"] = file;
    line["defocus_waves"] = image.defocusWaves;
    line["focus_error"] = image.truth.focusError;
    // The sector errors are optional in the truth; null keeps the field present for masks that
    // have none.
    if (image.truth.sectorErrors) {
        const auto& e = *image.truth.sectorErrors;
        line["sector_errors"] = Json::array({e[0], e[1], e[2]});
    } else {
        line["sector_errors"] = nullptr;
    }
    line["star_row"] = image.star.row;
    line["star_col"] = image.star.col;
    Json lines = Json::array();
    for (const sim::TruthLine& l : image.truth.lines) {
        lines.push_back({{"region", l.region}, {"row", l.row}, {"col", l.col}, {"angle", l.angle}});
    }
    line["lines"] = std::move(lines);
    return line;
}

}  // namespace

// Adds the parts as if they all peaked at once, and counts the encoder because the encoded bytes
// are made while the frame is still held. CheckRequest compares this sum with the available
// memory, and WhatToReduce splits it again, so a part added here also lands in the frame share
// there.
double SimulationPeakBytes(const SimulateOptions& options) {
    return kProgramBytes + sim::CSkySimulator::PeakBytes(options.optics, options.camera) +
           sim::EncodePeakBytes(options.camera.width, options.camera.height, options.format);
}

// The defaults in brackets and the ranges are plain text. Nothing ties them to SimulateOptions or
// to the limits in ParseSimulateOptions, so a change there has to be repeated here.
void PrintSimulateHelp(std::ostream& out) {
    out << "Usage: vexalo-cli simulate [OPTIONS] --out FOLDER\n"
           "\n"
           "Images a star through the Vexalo Mask or the Vexalo Plus Mask with real diffraction\n"
           "(one FFT per wavelength, summed over the visible band) and writes the series into\n"
           "FOLDER the way a capture program does, so that Vexalo can watch the folder. The\n"
           "focus is set by hand (--defocus) or read from an INDI focuser before each image.\n"
           "\n"
           "Optics:\n"
           "  --mask standard|plus   the focus mask [standard]\n"
           "  --plus-layout wedge|split\n"
           "                         how the Plus mask's gratings share the pupil [wedge]:\n"
           "                         wedge  a group's three gratings in one 120-degree wedge\n"
           "                                across its spikes: its three lines move the same\n"
           "                                way, its side spikes as bright as the centre one\n"
           "                         split  a group's wedge centred on its centre spike, the\n"
           "                                centre grating in one half, the side gratings in\n"
           "                                the other: the centre and side lines move in\n"
           "                                opposite directions and the side spikes are\n"
           "                                fainter, as photographs of the real mask show;\n"
           "                                a defocus gives -4.86 px of error per wave\n"
           "                                where the wedge gives +3.34\n"
           "  --rotation DEG         mask rotation f in degrees: -89..90 for the standard mask,\n"
           "                         -5..65 for the Plus mask; the spikes run at polar angles\n"
           "                         -f, 20-f, 160-f, 80-f, 100-f (standard) or -h, -h+10,\n"
           "                         -h-10 with h = f + 120 g (Plus) [0]\n"
           "  --defocus WAVES        defocus W: a phase of W (r/R)^2 waves at 550 nm;\n"
           "                         the sign says on which side of focus [0]\n"
           "  --coma WAVES           coma Wc rho^3 cos(theta) waves at 550 nm, theta from the\n"
           "                         image's column axis; makes the Plus mask's three sector\n"
           "                         errors disagree like a miscollimated telescope [0]\n"
           "  --grid N               FFT grid, an even number from 128 to 8192; the pupil\n"
           "                         radius is N/4 samples and the pattern spans N pixels [1024]\n"
           "  --wavelengths N        wavelengths summed over 400..700 nm, 1..64; 1 = 550 nm\n"
           "                         only [13]\n"
           "\n"
           "Camera (electrons = ADU):\n"
           "  --width PX, --height PX   frame size, 16..16384 [800 x 600]\n"
           "  --star-row R, --star-col C star position in the first frame, sub-pixel allowed\n"
           "                         [frame centre: height/2, width/2]\n"
           "  --flux E               electrons from the star per frame [3000000]\n"
           "  --bright               a bright star: --flux 400000000, at which the core and the\n"
           "                         grating's 1st order clip at the default full well while\n"
           "                         the 3rd and 5th orders stand well above the sky noise, as\n"
           "                         in real mask photographs; refused together with --flux\n"
           "  --sky E                sky electrons per pixel [100]\n"
           "  --read-noise E         read noise, electrons rms [5]\n"
           "  --saturate ADU         full well: brighter pixels clip, 1..65535 [65535]\n"
           "  --hot-pixels N         pixels stuck at the saturation level [0]\n"
           "  --drift DROW,DCOL      drift of the star, pixels per frame [0,0]\n"
           "  --jitter PX            seeing: random shift of the whole pattern, rms pixels per\n"
           "                         axis and frame [0]\n"
           "  --seed N               seed of every random draw; the same seed and options give\n"
           "                         the same images [1]\n"
           "\n"
           "Output:\n"
           "  --out FOLDER           where the images go; made when missing (required)\n"
           "  --format F             fits (16-bit, BZERO 32768), fits-float (32-bit float),\n"
           "                         jpeg (8-bit) or tiff (16-bit); jpeg and tiff are stretched\n"
           "                         linearly from 0 to the frame's 99.9th percentile [fits]\n"
           "  --style S              how the capture program writes [sequence]:\n"
           "                           sequence   a new name per image: img0001.fits, ...\n"
           "                           rename     img0001.tmp, then renamed to img0001.fits\n"
           "                           alternate  each image as ~tmp.fit, then as focus.fit\n"
           "                           overwrite  every image over image.fits\n"
           "  --count N              number of images; 0 = until stopped [10]\n"
           "  --cadence HZ           images per second; 0 = as fast as possible [0]\n"
           "  --truth FILE           appends one JSON line per image with the fields file,\n"
           "                         defocus_waves, focus_error (the true error in pixels,\n"
           "                         without parfocal offset), sector_errors (Plus: three\n"
           "                         numbers, else null), star_row, star_col and lines (each\n"
           "                         region's point row, col and direction angle); must lie\n"
           "                         outside the output folder\n"
           "  --quiet                print nothing per image\n"
           "\n"
           "Focus from a focuser:\n"
           "  --indi HOST:PORT/DEVICE   read the INDI focuser's ABS_FOCUS_POSITION before each\n"
           "                         image, for example localhost:7624/Focuser Simulator\n"
           "  --focus-model BEST,WAVES_PER_STEP\n"
           "                         defocus = (position - BEST) * WAVES_PER_STEP [50000,0.001]\n"
           "\n"
           "  --threads N            render threads, 1..64; 0 = one per core [0]\n"
           "  --help                 show this text\n"
           "\n"
           "Before making anything, simulate checks that the output folder and the truth file can\n"
           "be written, that the request fits in the memory available (the FFT grid and the\n"
           "threads take most of it: --grid 8192 needs about 2.4 GB with two threads), and that\n"
           "the focuser's position is a number within its range giving a defocus within 100\n"
           "waves.\n"
           "\n"
           "Exit status: 0 when every image was written, 1 when the request does not fit in\n"
           "memory or writing or the focuser failed, 2 on a usage error.\n";
}

// Returns false once a usage error has been written to err, and true otherwise. When help is set
// the parse stopped early and the checks across options were skipped, so the caller must look at
// help before it uses the options. After a failure the options may be partly filled in.
bool ParseSimulateOptions(const std::vector<std::string>& arguments, SimulateOptions& options,
                          bool& help, std::ostream& err) {
    // Answers false so that a caller can print the message and leave the parser in one return
    // statement.
    auto usage = [&err](const std::string& message) {
        err << "vexalo-cli simulate: " << message << " (see vexalo-cli simulate --help)\n";
        return false;
    };
    bool rotationGiven = false;
    bool starRowGiven = false;
    bool starColGiven = false;
    bool fluxGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--help" || option == "-h") {
            help = true;
            return true;
        }
        // Options without a value must be handled above the test for a following argument. Further
        // down, --quiet would swallow the next option as its value, or be refused as the last
        // argument.
        if (option == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (option == "--bright") {
            options.bright = true;
            continue;
        }
        if (option.rfind("--", 0) != 0) {
            return usage("unexpected argument '" + option + "'");
        }
        if (i + 1 >= arguments.size()) {
            return usage(option + " needs a value");
        }
        // The next argument is the value whatever it looks like, so "--defocus -1.5" works
        // although the value starts with a dash. Advancing i here keeps the loop from reading it
        // again as an option.
        const std::string& value = arguments[++i];
        // Both readings are tried for every value, and a failed one matters only to an option that
        // uses it. "2.5" gives a number but no whole number, so --defocus takes it and --grid
        // refuses it.
        const auto number = ParseNumber(value);
        const auto whole = ParseWhole(value);
        // A number within [lo, hi], or a usage error naming the option.
        auto inRange = [&](double lo, double hi, double& target, const char* what) {
            if (!number || *number < lo || *number > hi) {
                // snprintf cuts the message at 159 characters, so a very long value shortens the
                // text instead of overrunning the buffer.
                char text[160];
                std::snprintf(text, sizeof(text), "%s must be %s from %g to %g, not '%s'",
                              option.c_str(), what, lo, hi, value.c_str());
                return usage(text);
            }
            target = *number;
            return true;
        };
        auto wholeInRange = [&](long long lo, long long hi, auto& target) {
            // The range is tested on the long long before the cast to the target's type, so a
            // value such as 5000000000 is refused and not wrapped into something that looks valid.
            if (!whole || *whole < lo || *whole > hi) {
                return usage(option + " must be a whole number from " + std::to_string(lo) +
                             " to " + std::to_string(hi) + ", not '" + value + "'");
            }
            target = static_cast<std::remove_reference_t<decltype(target)>>(*whole);
            return true;
        };
        // The two range helpers print their own message, so a false here needs nothing more than
        // the return at the end of the chain.
        bool ok = true;
        if (option == "--mask") {
            if (value != "standard" && value != "plus") {
                return usage("--mask must be standard or plus, not '" + value + "'");
            }
            options.optics.mask = value == "plus" ? MaskType::Plus : MaskType::Standard;
        } else if (option == "--plus-layout") {
            if (value == "wedge") {
                options.optics.plusLayout = sim::PlusLayout::Wedge;
            } else if (value == "split") {
                options.optics.plusLayout = sim::PlusLayout::Split;
            } else {
                return usage("--plus-layout must be wedge or split, not '" + value + "'");
            }
        } else if (option == "--rotation") {
            // A first, wide limit. The real range depends on the mask, and --mask may still
            // follow, so the exact test waits until all arguments have been read.
            ok = inRange(-360.0, 360.0, options.optics.rotation, "a number of degrees");
            rotationGiven = true;
        } else if (option == "--defocus") {
            ok = inRange(-sim::kMaxDefocusWaves, sim::kMaxDefocusWaves, options.defocusWaves,
                         "a number of waves");
            options.defocusGiven = true;
        } else if (option == "--coma") {
            ok = inRange(-100.0, 100.0, options.comaWaves, "a number of waves");
        } else if (option == "--grid") {
            ok = wholeInRange(128, 8192, options.optics.grid);
            // The ok test comes first because a refused value leaves the old grid in place, and
            // testing that would say nothing about the new one.
            if (ok && options.optics.grid % 2 != 0) {
                return usage("--grid must be even, not " + value);
            }
        } else if (option == "--wavelengths") {
            ok = wholeInRange(1, 64, options.optics.wavelengths);
        } else if (option == "--threads") {
            ok = wholeInRange(0, 64, options.optics.threads);
        } else if (option == "--width") {
            ok = wholeInRange(16, 16384, options.camera.width);
        } else if (option == "--height") {
            ok = wholeInRange(16, 16384, options.camera.height);
        } else if (option == "--star-row") {
            ok = inRange(0.0, 16384.0, options.camera.starRow, "a row");
            starRowGiven = true;
        } else if (option == "--star-col") {
            ok = inRange(0.0, 16384.0, options.camera.starCol, "a column");
            starColGiven = true;
        } else if (option == "--flux") {
            ok = inRange(0.0, 1e15, options.camera.flux, "a number of electrons");
            fluxGiven = true;
        } else if (option == "--sky") {
            ok = inRange(0.0, 1e9, options.camera.sky, "a number of electrons");
        } else if (option == "--read-noise") {
            ok = inRange(0.0, 1e6, options.camera.readNoise, "a number of electrons");
        } else if (option == "--saturate") {
            ok = inRange(1.0, 65535.0, options.camera.saturate, "a number of ADU");
        } else if (option == "--hot-pixels") {
            ok = wholeInRange(0, 1000000, options.camera.hotPixels);
        } else if (option == "--drift") {
            if (!ParsePair(value, options.camera.driftRows, options.camera.driftCols) ||
                std::abs(options.camera.driftRows) > kMaxDriftPixels ||
                std::abs(options.camera.driftCols) > kMaxDriftPixels) {
                return usage(
                    "--drift must be DROW,DCOL in pixels per image, each from -1000 to "
                    "1000, not '" +
                    value + "'");
            }
        } else if (option == "--jitter") {
            ok = inRange(0.0, 100.0, options.camera.jitter, "a number of pixels");
        } else if (option == "--seed") {
            // Has no upper limit of its own, but the value was read as a long long, so the largest
            // seed that can be given is 9223372036854775807.
            if (!whole || *whole < 0) {
                return usage("--seed must be a whole number of 0 or more, not '" + value + "'");
            }
            options.camera.seed = static_cast<std::uint64_t>(*whole);
        } else if (option == "--format") {
            if (value == "fits") {
                options.format = sim::OutputFormat::Fits16;
            } else if (value == "fits-float") {
                options.format = sim::OutputFormat::FitsFloat;
            } else if (value == "jpeg") {
                options.format = sim::OutputFormat::Jpeg;
            } else if (value == "tiff") {
                options.format = sim::OutputFormat::Tiff;
            } else {
                return usage("--format must be fits, fits-float, jpeg or tiff, not '" + value +
                             "'");
            }
        } else if (option == "--style") {
            if (value == "sequence") {
                options.style = sim::CaptureStyle::Sequence;
            } else if (value == "rename") {
                options.style = sim::CaptureStyle::Rename;
            } else if (value == "alternate") {
                options.style = sim::CaptureStyle::Alternate;
            } else if (value == "overwrite") {
                options.style = sim::CaptureStyle::Overwrite;
            } else {
                return usage("--style must be sequence, rename, alternate or overwrite, not '" +
                             value + "'");
            }
        } else if (option == "--count") {
            // Zero is a legal count and means an endless series, so it must not be taken for a
            // missing value.
            ok = wholeInRange(0, 100000000, options.count);
        } else if (option == "--cadence") {
            ok = inRange(0.0, 1000.0, options.cadenceHz, "a number of images per second");
        } else if (option == "--indi") {
            // Parsed here just to refuse a bad address as a usage error. The options keep the
            // text, and RunSimulateCommand parses it again when it connects.
            sim::IndiAddress address;
            std::string reason;
            if (!sim::ParseIndiAddress(value, address, reason)) {
                return usage("--indi: " + reason);
            }
            options.indi = value;
        } else if (option == "--focus-model") {
            if (!ParsePair(value, options.bestPosition, options.wavesPerStep)) {
                return usage("--focus-model must be BEST,WAVES_PER_STEP, not '" + value + "'");
            }
            options.focusModelGiven = true;
        } else if (option == "--truth") {
            if (value.empty()) {
                return usage("--truth needs a file name");
            }
            options.truthPath = value;
        } else if (option == "--out") {
            if (value.empty()) {
                return usage("--out needs a folder");
            }
            options.outFolder = value;
        } else {
            return usage("unknown option " + option);
        }
        if (!ok) {
            return false;
        }
    }

    // Checks that need several options.
    if (options.outFolder.empty()) {
        return usage("--out FOLDER is required");
    }
    const RotationRange range = MaskRotationRange(options.optics.mask);
    // Tested just when the option was given. With the limits in the help text, "--rotation -20"
    // passes for the standard mask and fails for the Plus mask, whether --mask stands before or
    // after it.
    if (rotationGiven &&
        (options.optics.rotation < range.minimum || options.optics.rotation > range.maximum)) {
        return usage(std::string("--rotation must be from ") + std::to_string(range.minimum) +
                     " to " + std::to_string(range.maximum) + " degrees for the " +
                     (options.optics.mask == MaskType::Plus ? "Plus" : "standard") + " mask");
    }
    if (options.bright) {
        // Looks at whether --flux was given and not at its value, so the pair is refused even when
        // --flux repeats the default.
        if (fluxGiven) {
            return usage("--bright and --flux exclude each other: --bright sets the flux");
        }
        options.camera.flux = kBrightStarFlux;
    }
    // Both options would set the same quantity. The flag is needed because a given "--defocus 0"
    // could not be told from the default by its value.
    if (!options.indi.empty() && options.defocusGiven) {
        return usage("--defocus and --indi exclude each other: the focuser sets the defocus");
    }
    if (options.indi.empty() && options.focusModelGiven) {
        return usage("--focus-model needs --indi");
    }
    const sim::CameraSettings& c = options.camera;
    if (static_cast<long long>(c.width) * c.height * 4 >
        static_cast<long long>(std::numeric_limits<std::uint32_t>::max())) {
        return usage("the frame is too large");
    }
    // The upper bound is exclusive because rows count from 0: in a frame 600 high, 599.9 is
    // accepted and 600 is not. The range test during parsing could not know the frame's final
    // height.
    if (starRowGiven && options.camera.starRow >= c.height) {
        return usage("--star-row must lie inside the frame (below " + std::to_string(c.height) +
                     ")");
    }
    if (starColGiven && options.camera.starCol >= c.width) {
        return usage("--star-col must lie inside the frame (below " + std::to_string(c.width) +
                     ")");
    }
    // The option's own limit is a million, but a small frame holds far fewer pixels: 16 x 16 has
    // 256.
    if (c.hotPixels > static_cast<long long>(c.width) * c.height) {
        return usage("--hot-pixels must not exceed the number of pixels");
    }
    if (!options.truthPath.empty() && IsInside(options.truthPath, options.outFolder)) {
        return usage("--truth " + options.truthPath +
                     " lies inside the output folder, where the capture watcher would take it "
                     "for a new image; put it elsewhere");
    }
    return true;
}

// Returns 0 when the series is complete and 1 on a failure, with the reason on err. Images written
// before a failure stay in the folder. The focus model is asked once per image, so a focuser moved
// during the run shows in the next frame.
int RunSimulation(const SimulateOptions& options, sim::IFocusModel& focus, std::ostream& out,
                  std::ostream& err) {
    std::string problem;
    if (!CheckRequest(options, problem)) {
        err << "vexalo-cli simulate: " << problem << '\n';
        return 1;
    }
    try {
        // Built inside the try block because setting up the optics can run out of memory, and
        // before the folder is made so that such a failure leaves nothing on the disk.
        sim::CSkySimulator simulator(options.optics, options.camera, options.comaWaves);
        // The focus of the first image, before anything is made: a focuser that reports
        // nonsense leaves nothing behind.
        double defocus = focus.DefocusWaves();

        std::error_code error;
        // An existing folder gives a false return value without an error, so the result is judged
        // by the error code and by what is there afterwards. CheckRequest looked at this before,
        // but the folder may have changed since.
        fs::create_directories(options.outFolder, error);
        if (error || !fs::is_directory(options.outFolder)) {
            err << "vexalo-cli simulate: cannot make the output folder " << options.outFolder
                << ": " << (error ? error.message() : "it is not a folder") << '\n';
            return 1;
        }
        std::ofstream truth;
        if (!options.truthPath.empty()) {
            // Append mode keeps the lines of earlier runs, so several series can share one truth
            // file.
            truth.open(options.truthPath, std::ios::app);
            if (!truth) {
                err << "vexalo-cli simulate: cannot write the truth file " << options.truthPath
                    << ": " << std::strerror(errno) << '\n';
                return 1;
            }
        }
        sim::CCaptureWriter writer(options.outFolder, options.style, options.format);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; options.count == 0 || i < options.count; ++i) {
            // Due times count from the common start and not from the previous image, so rendering
            // time does not add up. At 2 Hz the image with i = 3 is due 1.5 s after the start. If
            // rendering is late the sleep returns at once and the series catches up.
            if (options.cadenceHz > 0.0) {
                std::this_thread::sleep_until(
                    start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(i / options.cadenceHz)));
            }
            // The first image uses the defocus read before the folder was made; asking again would
            // cost a second query for the same frame.
            if (i > 0) {
                defocus = focus.DefocusWaves();
            }
            const sim::SimulatedImage image = simulator.Render(i, defocus);
            sim::FitsKeywords keywords;
            keywords.defocusWaves = defocus;
            // Frames count from 0 for the renderer and from 1 in the image header.
            keywords.frameNumber = i + 1;
            const std::vector<std::uint8_t> bytes =
                sim::EncodeFrame(image.frame, options.format, keywords);
            // Asked before Write so that the truth line can name the image about to be written.
            // The last name is the one the image ends up under: with the rename style that is
            // img0001.fits and not img0001.tmp.
            const std::vector<std::string> names = writer.NextNames();
            const fs::path file = fs::path(options.outFolder) / names.back();
            // The truth goes first, so that whoever sees the image complete finds its truth.
            if (truth.is_open()) {
                truth << TruthJson(file.string(), image).dump() << '\n';
                truth.flush();
                // Tested after the flush because the stream buffers: a full disk may show only
                // once the line is pushed out. Leaving here also keeps an image from being written
                // without its truth line.
                if (!truth) {
                    err << "vexalo-cli simulate: cannot write the truth file " << options.truthPath
                        << '\n';
                    return 1;
                }
            }
            writer.Write(bytes);
            if (!options.quiet) {
                char text[200];
                std::snprintf(text, sizeof(text), "%s  defocus %+.4f waves  true error %+.2f px",
                              file.string().c_str(), defocus, image.truth.focusError);
                out << text;
                // The position is optional, so the focuser part is printed just when the focus
                // model has one to report.
                if (const auto position = focus.LastPosition()) {
                    out << "  focuser " << *position;
                }
                out << '\n' << std::flush;
            }
        }
    } catch (const std::bad_alloc&) {
        err << "vexalo-cli simulate: not enough memory for this request (" << Describe(options)
            << "); " << WhatToReduce(options) << '\n';
        return 1;
    } catch (const std::exception& e) {
        err << "vexalo-cli simulate: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

// Connects the parser, the choice of focus source and the run, and turns their outcomes into the
// exit status. Usage errors give 2 and their message is already printed; help gives 0.
int RunSimulateCommand(const std::vector<std::string>& arguments, std::ostream& out,
                       std::ostream& err) {
    SimulateOptions options;
    bool help = false;
    if (!ParseSimulateOptions(arguments, options, help, err)) {
        return 2;
    }
    if (help) {
        PrintSimulateHelp(out);
        return 0;
    }
    // Without an INDI address the defocus is the same for the whole series and no connection is
    // made.
    if (options.indi.empty()) {
        sim::CFixedFocus focus(options.defocusWaves);
        return RunSimulation(options, focus, out, err);
    }
    sim::IndiAddress address;
    std::string reason;
    // The result is not tested because ParseSimulateOptions has already accepted this same text
    // with the same function.
    sim::ParseIndiAddress(options.indi, address, reason);
    try {
        sim::CIndiFocuser focuser(address);
        // Connecting comes before RunSimulation, which asks for the focuser's position before it
        // makes the output folder. A server that cannot be reached therefore leaves nothing on the
        // disk.
        focuser.Connect();
        sim::CFocuserFocusModel focus(focuser, options.bestPosition, options.wavesPerStep);
        return RunSimulation(options, focus, out, err);
    } catch (const std::bad_alloc&) {
        err << "vexalo-cli simulate: not enough memory to talk to the INDI server\n";
        return 1;
    } catch (const std::exception& e) {
        err << "vexalo-cli simulate: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace vexalo
