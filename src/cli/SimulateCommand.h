#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "simulator/CaptureWriter.h"
#include "simulator/FocusModel.h"
#include "simulator/SkySimulator.h"

namespace vexalo {

// The star flux (electrons per frame) of `--bright`: at the default full well of 65535 the core
// and the grating's whole 1st order (30 to 50 px from the star) clip, in focus and out, while
// the 3rd and 5th orders, where a Plus mask's three spikes of a group stand apart, stay below
// it and carry 1000 to 3800 (3rd) and 400 to 1300 (5th) electrons per pixel on the spike over a
// sky of 100: a signal-to-noise ratio of 17 to 60 per pixel, as in real mask photographs.
inline constexpr double kBrightStarFlux = 4e8;

// Everything `vexalo-cli simulate` can be told.
struct SimulateOptions {
    sim::OpticsSettings optics;
    sim::CameraSettings camera;
    double defocusWaves = 0.0;
    bool defocusGiven = false;
    double comaWaves = 0.0;
    sim::OutputFormat format = sim::OutputFormat::Fits16;
    sim::CaptureStyle style = sim::CaptureStyle::Sequence;
    int count = 10;          // 0 = until stopped
    double cadenceHz = 0.0;  // 0 = as fast as possible
    std::string indi;        // HOST:PORT/DEVICE, empty = fixed focus
    double bestPosition = 50000.0;
    double wavesPerStep = 0.001;
    bool focusModelGiven = false;
    std::string truthPath;
    std::string outFolder;
    bool quiet = false;
    bool bright = false;  // --bright: camera.flux is kBrightStarFlux
    // The bytes of memory that the request may take; unset = what the system has available.
    std::optional<double> availableMemoryBytes;
};

// An upper bound of the memory (bytes) that the request takes: the renderer with its work
// buffers, the frame with its noise and its encoding, and the program itself.
double SimulationPeakBytes(const SimulateOptions& options);

// Parses the arguments; on a usage error writes it to err and answers false. `help` is set when
// --help was asked for.
bool ParseSimulateOptions(const std::vector<std::string>& arguments, SimulateOptions& options,
                          bool& help, std::ostream& err);

// Writes the series with the focus that the model gives before each image. Before making or
// writing anything it checks that the output folder can be made, that the truth file can be
// written, that the request fits in memory and that the focus of the first image is usable, so
// that a refused request leaves nothing behind. Returns 0 when every image was written, 1 when
// one of those checks, the writing or the focuser failed.
int RunSimulation(const SimulateOptions& options, sim::IFocusModel& focus, std::ostream& out,
                  std::ostream& err);

// `vexalo-cli simulate [options] --out FOLDER`: images of a star through a focus mask written
// into a folder the way a capture program does, with their ground truth. Returns 0 on success,
// 1 when the request does not fit in memory or writing or the focuser failed, 2 on a usage
// error.
int RunSimulateCommand(const std::vector<std::string>& arguments, std::ostream& out,
                       std::ostream& err);

void PrintSimulateHelp(std::ostream& out);

}  // namespace vexalo
