#include "cli/SimulateCommand.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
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

// "A,B" as two numbers.
bool ParsePair(const std::string& text, double& a, double& b) {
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

Json TruthJson(const std::string& file, const sim::SimulatedImage& image) {
    Json line;
    line["file"] = file;
    line["defocus_waves"] = image.defocusWaves;
    line["focus_error"] = image.truth.focusError;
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
           "Exit status: 0 when every image was written, 1 when writing or the focuser failed,\n"
           "2 on a usage error.\n";
}

bool ParseSimulateOptions(const std::vector<std::string>& arguments, SimulateOptions& options,
                          bool& help, std::ostream& err) {
    auto usage = [&err](const std::string& message) {
        err << "vexalo-cli simulate: " << message << " (see vexalo-cli simulate --help)\n";
        return false;
    };
    bool rotationGiven = false;
    bool starRowGiven = false;
    bool starColGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--help" || option == "-h") {
            help = true;
            return true;
        }
        if (option == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (option.rfind("--", 0) != 0) {
            return usage("unexpected argument '" + option + "'");
        }
        if (i + 1 >= arguments.size()) {
            return usage(option + " needs a value");
        }
        const std::string& value = arguments[++i];
        const auto number = ParseNumber(value);
        const auto whole = ParseWhole(value);
        // A number within [lo, hi], or a usage error naming the option.
        auto inRange = [&](double lo, double hi, double& target, const char* what) {
            if (!number || *number < lo || *number > hi) {
                char text[160];
                std::snprintf(text, sizeof(text), "%s must be %s from %g to %g, not '%s'",
                              option.c_str(), what, lo, hi, value.c_str());
                return usage(text);
            }
            target = *number;
            return true;
        };
        auto wholeInRange = [&](long long lo, long long hi, auto& target) {
            if (!whole || *whole < lo || *whole > hi) {
                return usage(option + " must be a whole number from " + std::to_string(lo) +
                             " to " + std::to_string(hi) + ", not '" + value + "'");
            }
            target = static_cast<std::remove_reference_t<decltype(target)>>(*whole);
            return true;
        };
        bool ok = true;
        if (option == "--mask") {
            if (value != "standard" && value != "plus") {
                return usage("--mask must be standard or plus, not '" + value + "'");
            }
            options.optics.mask = value == "plus" ? MaskType::Plus : MaskType::Standard;
        } else if (option == "--rotation") {
            ok = inRange(-360.0, 360.0, options.optics.rotation, "a number of degrees");
            rotationGiven = true;
        } else if (option == "--defocus") {
            ok = inRange(-100.0, 100.0, options.defocusWaves, "a number of waves");
            options.defocusGiven = true;
        } else if (option == "--coma") {
            ok = inRange(-100.0, 100.0, options.comaWaves, "a number of waves");
        } else if (option == "--grid") {
            ok = wholeInRange(128, 8192, options.optics.grid);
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
        } else if (option == "--sky") {
            ok = inRange(0.0, 1e9, options.camera.sky, "a number of electrons");
        } else if (option == "--read-noise") {
            ok = inRange(0.0, 1e6, options.camera.readNoise, "a number of electrons");
        } else if (option == "--saturate") {
            ok = inRange(1.0, 65535.0, options.camera.saturate, "a number of ADU");
        } else if (option == "--hot-pixels") {
            ok = wholeInRange(0, 1000000, options.camera.hotPixels);
        } else if (option == "--drift") {
            if (!ParsePair(value, options.camera.driftRows, options.camera.driftCols)) {
                return usage("--drift must be DROW,DCOL in pixels per image, not '" + value + "'");
            }
        } else if (option == "--jitter") {
            ok = inRange(0.0, 100.0, options.camera.jitter, "a number of pixels");
        } else if (option == "--seed") {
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
            ok = wholeInRange(0, 100000000, options.count);
        } else if (option == "--cadence") {
            ok = inRange(0.0, 1000.0, options.cadenceHz, "a number of images per second");
        } else if (option == "--indi") {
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
    if (rotationGiven &&
        (options.optics.rotation < range.minimum || options.optics.rotation > range.maximum)) {
        return usage(std::string("--rotation must be from ") + std::to_string(range.minimum) +
                     " to " + std::to_string(range.maximum) + " degrees for the " +
                     (options.optics.mask == MaskType::Plus ? "Plus" : "standard") + " mask");
    }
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
    if (starRowGiven && options.camera.starRow >= c.height) {
        return usage("--star-row must lie inside the frame (below " + std::to_string(c.height) +
                     ")");
    }
    if (starColGiven && options.camera.starCol >= c.width) {
        return usage("--star-col must lie inside the frame (below " + std::to_string(c.width) +
                     ")");
    }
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

int RunSimulation(const SimulateOptions& options, sim::IFocusModel& focus, std::ostream& out,
                  std::ostream& err) {
    std::error_code error;
    fs::create_directories(options.outFolder, error);
    if (error || !fs::is_directory(options.outFolder)) {
        err << "vexalo-cli simulate: cannot make the folder " << options.outFolder << ": "
            << (error ? error.message() : "not a folder") << '\n';
        return 1;
    }
    std::ofstream truth;
    if (!options.truthPath.empty()) {
        truth.open(options.truthPath, std::ios::app);
        if (!truth) {
            err << "vexalo-cli simulate: cannot write the truth file " << options.truthPath << '\n';
            return 1;
        }
    }
    try {
        sim::CSkySimulator simulator(options.optics, options.camera, options.comaWaves);
        sim::CCaptureWriter writer(options.outFolder, options.style, options.format);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; options.count == 0 || i < options.count; ++i) {
            if (options.cadenceHz > 0.0) {
                std::this_thread::sleep_until(
                    start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(i / options.cadenceHz)));
            }
            const double defocus = focus.DefocusWaves();
            const sim::SimulatedImage image = simulator.Render(i, defocus);
            sim::FitsKeywords keywords;
            keywords.defocusWaves = defocus;
            keywords.frameNumber = i + 1;
            const std::vector<std::uint8_t> bytes =
                sim::EncodeFrame(image.frame, options.format, keywords);
            const std::vector<std::string> names = writer.NextNames();
            const fs::path file = fs::path(options.outFolder) / names.back();
            // The truth goes first, so that whoever sees the image complete finds its truth.
            if (truth.is_open()) {
                truth << TruthJson(file.string(), image).dump() << '\n';
                truth.flush();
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
                if (const auto position = focus.LastPosition()) {
                    out << "  focuser " << *position;
                }
                out << '\n' << std::flush;
            }
        }
    } catch (const std::exception& e) {
        err << "vexalo-cli simulate: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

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
    if (options.indi.empty()) {
        sim::CFixedFocus focus(options.defocusWaves);
        return RunSimulation(options, focus, out, err);
    }
    sim::IndiAddress address;
    std::string reason;
    sim::ParseIndiAddress(options.indi, address, reason);
    try {
        sim::CIndiFocuser focuser(address);
        focuser.Connect();
        sim::CFocuserFocusModel focus(focuser, options.bestPosition, options.wavesPerStep);
        return RunSimulation(options, focus, out, err);
    } catch (const std::exception& e) {
        err << "vexalo-cli simulate: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace vexalo
