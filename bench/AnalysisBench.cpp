// Times of one analysis pass and of its stages on 1, 8 and 24 megapixel 16-bit FITS frames of a
// star with the five spikes of the standard mask, against LoadImageFile alone on the same file.
// The frames are written once per run into a temporary folder. BM_FitFocusError times the
// fitted focus estimate alone on the stacked image of a 24-megapixel pass of a bright simulated
// star, 3 pixels from focus, through either mask (argument 0 standard, 1 Plus).
//
//   vexalo_analysis_bench                       the benchmarks
//   vexalo_analysis_bench --memory 24 15 20     peak resident size of 20 passes at stack 15 on
//                                               the 24-megapixel frame (megabytes)

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestImageWriters.h"
#include "analysis/CAnalysisSession.h"
#include "analysis/FittedFocusEstimate.h"
#include "analysis/MaskAlignment.h"
#include "analysis/StarMeasurement.h"
#include "image/CFITSFile.h"
#include "image/ImageLoader.h"
#include "simulator/CaptureWriter.h"
#include "simulator/SkySimulator.h"

namespace {

namespace fs = std::filesystem;
namespace vt = vexalo::testing;
using vexalo::AnalysisSettings;
using vexalo::CAnalysisSession;
using vexalo::CFITSFile;

constexpr int kRepetitions = 5;

struct FrameSize {
    int width;
    int height;
};

FrameSize SizeOf(int megapixels) {
    switch (megapixels) {
        case 1:
            return {1224, 816};
        case 8:
            return {3464, 2309};
        default:
            return {6000, 4000};
    }
}

// A 16-bit frame (BZERO 32768): sky 1000 ADU with seeded read noise, a star a little off the
// centre, and five spikes through it at the standard mask's directions for rotation 0.
std::string WriteFrame(const fs::path& folder, int megapixels) {
    const FrameSize size = SizeOf(megapixels);
    const double starColumn = size.width * 0.47;
    const double starRow = size.height * 0.53;
    std::vector<double> values(static_cast<std::size_t>(size.width) * size.height);
    std::mt19937 random(4242u + static_cast<unsigned>(megapixels));
    std::normal_distribution<double> noise(0.0, 12.0);
    const double angles[] = {0.0, 20.0, 160.0, 80.0, 100.0};
    double sines[5];
    double cosines[5];
    for (int k = 0; k < 5; ++k) {
        sines[k] = std::sin(angles[k] * M_PI / 180.0);
        cosines[k] = std::cos(angles[k] * M_PI / 180.0);
    }
    for (int r = 0; r < size.height; ++r) {
        for (int c = 0; c < size.width; ++c) {
            const double dx = c - starColumn;
            const double dy = r - starRow;
            const double r2 = dx * dx + dy * dy;
            double v = 1000.0 + noise(random);
            if (r2 < 200.0 * 200.0) {
                v += 40000.0 * std::exp(-r2 / (2.0 * 2.5 * 2.5));
                for (int k = 0; k < 5; ++k) {
                    const double across = -dx * sines[k] + dy * cosines[k];
                    v += 3000.0 * std::exp(-across * across / 2.0) * std::exp(-r2 / 20000.0);
                }
            }
            values[static_cast<std::size_t>(r) * size.width + c] =
                std::clamp(std::round(v), 0.0, 65535.0);
        }
    }
    vt::FitsSpec plan;
    plan.bitpix = 16;
    plan.bzero = 32768.0;
    plan.axes = {size.width, size.height};
    plan.values = std::move(values);
    const fs::path file = folder / ("frame" + std::to_string(megapixels) + "mp.fits");
    const std::string error = vt::WriteFits(file, plan);
    if (!error.empty()) {
        std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(), error.c_str());
        std::exit(1);
    }
    return file.string();
}

vt::TemporaryFolder& Folder() {
    static vt::TemporaryFolder folder;
    return folder;
}

const std::string& Frame(int megapixels) {
    static std::map<int, std::string> frames;
    auto it = frames.find(megapixels);
    if (it == frames.end()) {
        it = frames.emplace(megapixels, WriteFrame(Folder().path(), megapixels)).first;
    }
    return it->second;
}

AnalysisSettings TrackingSettings(int stackCount) {
    AnalysisSettings settings;
    settings.autoDetectMask = false;
    settings.stackCount = stackCount;
    return settings;
}

void BM_LoadImageFile(benchmark::State& state) {
    const std::string& file = Frame(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CFITSFile image;
        image.path = file;
        vexalo::LoadImageFile(image);
        benchmark::DoNotOptimize(image.Pixels());
    }
}

// A pass as the program runs it while the star is tracked: load, centre, stack, estimate.
void BM_WholePass(benchmark::State& state) {
    const std::string& file = Frame(static_cast<int>(state.range(0)));
    CAnalysisSession session(TrackingSettings(1));
    session.RunAnalysisPass(file);  // finds the star; later passes track it
    for (auto _ : state) {
        benchmark::DoNotOptimize(session.RunAnalysisPass(file));
    }
}

// The first pass after start-up: the star search, the radius growth and the mask detection.
void BM_FirstPassWithAlignment(benchmark::State& state) {
    const std::string& file = Frame(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CAnalysisSession session;
        benchmark::DoNotOptimize(session.RunAnalysisPass(file));
    }
}

// The stages one by one, on a session whose state is that of a tracking pass.
void BM_Stage(benchmark::State& state, int stage) {
    const std::string& file = Frame(static_cast<int>(state.range(0)));
    CAnalysisSession session(TrackingSettings(1));
    session.RunAnalysisPass(file);
    for (auto _ : state) {
        state.PauseTiming();
        session.RunAnalysisPass(file);
        state.ResumeTiming();
        switch (stage) {
            case 0: {  // acquire: the load, the kept copy and the aspect correction
                CFITSFile working;
                working.path = file;
                vexalo::LoadImageFile(working);
                CFITSFile current(working);
                session.ApplyPixelAspect(working);
                benchmark::DoNotOptimize(current.Pixels());
                break;
            }
            case 1:
                session.LocateStar();
                break;
            case 2:
                session.PrepareAndStack();
                break;
            case 3:
                session.ShowAnalysisResult();
                break;
        }
    }
}

void BM_Acquire(benchmark::State& state) {
    BM_Stage(state, 0);
}
void BM_CenterStar(benchmark::State& state) {
    BM_Stage(state, 1);
}
void BM_PrepareAndStack(benchmark::State& state) {
    BM_Stage(state, 2);
}
void BM_Estimate(benchmark::State& state) {
    BM_Stage(state, 3);
}

void BM_FindStar(benchmark::State& state) {
    CFITSFile image;
    image.path = Frame(static_cast<int>(state.range(0)));
    vexalo::LoadImageFile(image);
    image.ComputeStatistics();
    for (auto _ : state) {
        int row = vexalo::kNoStarPosition;
        int column = vexalo::kNoStarPosition;
        vexalo::FindStar(image, vexalo::kSearchCentroidRadius, row, column, {});
        benchmark::DoNotOptimize(row);
    }
}

// A 6000 x 4000 16-bit frame of a bright simulated star through the mask, 3 pixels from focus,
// rotated 20 degrees (standard) or 10 degrees (Plus), a little off the frame's centre.
std::string WriteSimulatedFrame(vexalo::MaskType mask) {
    vexalo::sim::OpticsSettings optics;
    optics.mask = mask;
    optics.rotation = mask == vexalo::MaskType::Plus ? 10.0 : 20.0;
    optics.grid = 1024;
    optics.wavelengths = 7;
    vexalo::sim::CameraSettings camera;
    camera.width = 6000;
    camera.height = 4000;
    camera.starRow = 2117.3;
    camera.starCol = 2822.6;
    camera.flux = 3e7;
    camera.seed = 17;
    vexalo::sim::CSkySimulator simulator(optics, camera);
    const double perWave = simulator.Render(0, 1.0).truth.focusError;
    const vexalo::sim::SimulatedImage image = simulator.Render(1, 3.0 / perWave);
    const fs::path file =
        Folder().path() / (mask == vexalo::MaskType::Plus ? "plus24mp.fits" : "standard24mp.fits");
    vexalo::sim::WriteWholeFile(
        file, vexalo::sim::EncodeFrame(image.frame, vexalo::sim::OutputFormat::Fits16));
    return file.string();
}

// One call of the fitted estimate on the stacked image of a first pass (aligned to the mask),
// with the centre and rotation the session measures with.
// The session after that pass, made once per mask and run: the simulation of a 24-megapixel
// frame takes far longer than the fit.
const CAnalysisSession& SimulatedPass(vexalo::MaskType mask) {
    static std::map<vexalo::MaskType, std::unique_ptr<CAnalysisSession>> sessions;
    auto& session = sessions[mask];
    if (!session) {
        AnalysisSettings settings;
        settings.maskType = mask;
        session = std::make_unique<CAnalysisSession>(settings);
        session->RunAnalysisPass(WriteSimulatedFrame(mask));
    }
    return *session;
}

void BM_FitFocusError(benchmark::State& state) {
    const auto mask = state.range(0) == 1 ? vexalo::MaskType::Plus : vexalo::MaskType::Standard;
    const CAnalysisSession& session = SimulatedPass(mask);
    const CFITSFile& stacked = session.StackedImage();
    const int rotation = session.Settings().maskRotation;
    const int column = session.StackCentreColumn();
    const int row = session.StackCentreRow();
    bool measured = false;
    for (auto _ : state) {
        const vexalo::FittedFocusResult result =
            vexalo::FitFocusError(stacked, mask, rotation, column, row, 0.0);
        measured = result.measured;
        benchmark::DoNotOptimize(result.error);
    }
    state.SetLabel(std::string(mask == vexalo::MaskType::Plus ? "plus" : "standard") +
                   (measured ? ", measured" : ", not measured"));
}

// The standard detection at R = 32, W = 8 on the stacked image of a tracking pass.
void BM_DetectMask(benchmark::State& state) {
    CAnalysisSession session(TrackingSettings(1));
    session.RunAnalysisPass(Frame(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        session.DetectMask();
    }
}

#define VEXALO_SIZES ->Arg(1)->Arg(8)->Arg(24)
#define VEXALO_TIMING               \
    ->Unit(benchmark::kMillisecond) \
        ->UseRealTime()             \
        ->Repetitions(kRepetitions) \
        ->ReportAggregatesOnly(true)

BENCHMARK(BM_LoadImageFile) VEXALO_SIZES VEXALO_TIMING;
BENCHMARK(BM_WholePass) VEXALO_SIZES VEXALO_TIMING;
BENCHMARK(BM_FirstPassWithAlignment) VEXALO_SIZES VEXALO_TIMING;
// A stage iteration runs a whole untimed pass first: a fixed count keeps the run short.
BENCHMARK(BM_Acquire) VEXALO_SIZES VEXALO_TIMING->Iterations(4);
BENCHMARK(BM_CenterStar) VEXALO_SIZES VEXALO_TIMING->Iterations(4);
BENCHMARK(BM_PrepareAndStack) VEXALO_SIZES VEXALO_TIMING->Iterations(4);
BENCHMARK(BM_Estimate) VEXALO_SIZES VEXALO_TIMING->Iterations(4);
BENCHMARK(BM_FindStar)->Arg(24) VEXALO_TIMING;
BENCHMARK(BM_DetectMask)->Arg(8) VEXALO_TIMING;
BENCHMARK(BM_FitFocusError)->ArgName("plus")->Arg(0)->Arg(1) VEXALO_TIMING;

// Peak resident size of a run of passes at a given stack count.
int MeasureMemory(int megapixels, int stackCount, int passes) {
    const std::string file = Frame(megapixels);
    CAnalysisSession session(TrackingSettings(stackCount));
    for (int i = 0; i < passes; ++i) {
        session.RunAnalysisPass(file);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const FrameSize size = SizeOf(megapixels);
    const double imageMegabytes = 4.0 * size.width * size.height / (1024.0 * 1024.0);
    const double peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    std::printf("frame %d x %d, stack count %d, %d passes\n", size.width, size.height, stackCount,
                passes);
    std::printf("peak resident size: %.0f MB = %.1f images of %.0f MB\n", peakMegabytes,
                peakMegabytes / imageMegabytes, imageMegabytes);
    std::printf(
        "images the analysis keeps: %d stacked copies + working + current + stacked = "
        "%d\n",
        stackCount, stackCount + 3);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--memory") == 0) {
        const int megapixels = argc > 2 ? std::atoi(argv[2]) : 24;
        const int stackCount = argc > 3 ? std::atoi(argv[3]) : 15;
        const int passes = argc > 4 ? std::atoi(argv[4]) : 20;
        return MeasureMemory(megapixels, stackCount, passes);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
