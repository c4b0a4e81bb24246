// Paint times of the focus view for a full-size camera frame, against the time to load the
// same frame: one paint of the analysis view and one of the star-selection view (its cache
// warm, as at every paint but the first after a new image), and the first star-selection paint
// after a new image. The view is 1000 x 700 pixels; the frame is a 6000 x 4000 float FITS
// written once per run into a temporary folder.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <cstdint>
#include <string>

#include "SyntheticStar.h"
#include "TestImageWriters.h"
#include "display/CFocusViewRenderer.h"
#include "image/CFITSFile.h"
#include "image/ImageLoader.h"

namespace {

namespace vt = vexalo::testing;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
const QSize kView(1000, 700);

const std::string& FramePath() {
    static vt::TemporaryFolder folder;
    static std::string path;
    if (path.empty()) {
        vt::SyntheticStarSpec plan;
        plan.width = kWidth;
        plan.height = kHeight;
        plan.centreColumn = 2500.0;
        plan.centreRow = 1800.0;
        plan.noiseSigma = 10.0;
        plan.starSigma = 4.0;
        plan.spikes = {{0.0, 0.0, 10.0, 800.0, 1.5}, {0.0, 0.0, 90.0, 800.0, 1.5}};
        path = vt::WriteSyntheticStar(folder / "frame.fits", plan);
    }
    return path;
}

// The loaded frame with its statistics, standing for both the stacked and the current image.
const vexalo::CFITSFile& Frame() {
    static vexalo::CFITSFile frame;
    if (!frame.PixelsLoaded()) {
        frame.path = FramePath();
        vexalo::LoadImageFile(frame);
        frame.starRowFine = 1800.0;
        frame.starColumnFine = 2500.0;
        frame.ComputeStatistics();
    }
    return frame;
}

vexalo::FocusViewInput Input(vexalo::FocusViewMode mode) {
    vexalo::FocusViewInput input;
    input.mode = mode;
    input.stacked = &Frame();
    input.current = &Frame();
    input.currentImageVersion = 1;
    input.negative = true;
    input.selectedRow = 1800;
    input.selectedColumn = 2500;
    input.advice = " Focus IN 1.3 pixels ";
    input.font = vexalo::CFocusViewRenderer::TextFont();
    return input;
}

void BM_LoadImageFile(benchmark::State& state) {
    const std::string& path = FramePath();
    for (auto _ : state) {
        vexalo::CFITSFile image;
        image.path = path;
        benchmark::DoNotOptimize(vexalo::LoadImageFile(image));
    }
}
BENCHMARK(BM_LoadImageFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PaintAnalysisView(benchmark::State& state) {
    const vexalo::FocusViewInput input = Input(vexalo::FocusViewMode::Analysis);
    vexalo::CFocusViewRenderer renderer;
    QImage image;
    for (auto _ : state) {
        benchmark::DoNotOptimize(renderer.Render(input, kView, image));
    }
}
BENCHMARK(BM_PaintAnalysisView)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PaintStarSelectionView(benchmark::State& state) {
    const vexalo::FocusViewInput input = Input(vexalo::FocusViewMode::StarSelection);
    vexalo::CFocusViewRenderer renderer;
    QImage image;
    renderer.Render(input, kView, image);
    for (auto _ : state) {
        benchmark::DoNotOptimize(renderer.Render(input, kView, image));
    }
}
BENCHMARK(BM_PaintStarSelectionView)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PaintStarSelectionNewImage(benchmark::State& state) {
    vexalo::FocusViewInput input = Input(vexalo::FocusViewMode::StarSelection);
    vexalo::CFocusViewRenderer renderer;
    QImage image;
    for (auto _ : state) {
        ++input.currentImageVersion;
        benchmark::DoNotOptimize(renderer.Render(input, kView, image));
    }
}
BENCHMARK(BM_PaintStarSelectionNewImage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Frame();  // the file and the frame are made before any timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
