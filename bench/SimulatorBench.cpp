// Time to render one simulated star image: the broadband diffraction pattern of the focus mask
// (one FFT per wavelength, plans made once) and, separately, a whole camera frame with noise.
// Goal: one 1024-grid, 13-wavelength render in under 0.5 s. The counter peak_MB is the
// renderer's memory estimate, which stays nearly flat as the wavelengths grow.
#include <benchmark/benchmark.h>

#include <vector>

#include "simulator/SkySimulator.h"

namespace {

using vexalo::MaskType;
using namespace vexalo::sim;

// Arguments: grid, wavelengths, threads (0 = one per core), mask (0 standard, 1 Plus).
void BM_RenderPattern(benchmark::State& state) {
    OpticsSettings optics;
    optics.grid = static_cast<int>(state.range(0));
    optics.wavelengths = static_cast<int>(state.range(1));
    optics.threads = static_cast<int>(state.range(2));
    optics.mask = state.range(3) == 1 ? MaskType::Plus : MaskType::Standard;
    CDiffractionRenderer renderer(optics);
    std::vector<float> psf;
    Aberrations aberrations;
    aberrations.defocusWaves = 0.4;
    aberrations.shiftRows = 0.3;
    for (auto _ : state) {
        renderer.Render(aberrations, psf);
        benchmark::DoNotOptimize(psf.data());
    }
    state.counters["threads"] = renderer.ThreadCount();
    state.counters["peak_MB"] = CDiffractionRenderer::PeakBytes(optics) / 1e6;
}
BENCHMARK(BM_RenderPattern)
    ->ArgNames({"grid", "wavelengths", "threads", "plus"})
    ->Args({1024, 13, 0, 0})
    ->Args({1024, 13, 1, 0})
    ->Args({1024, 13, 0, 1})
    ->Args({512, 13, 0, 0})
    ->Args({1024, 64, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A whole frame: the pattern, an 800 x 600 exposure with Poisson and read noise, and the truth.
void BM_RenderFrame(benchmark::State& state) {
    OpticsSettings optics;
    CameraSettings camera;
    CSkySimulator simulator(optics, camera);
    int index = 0;
    for (auto _ : state) {
        SimulatedImage image = simulator.Render(index++, 0.4);
        benchmark::DoNotOptimize(image.frame.adu.data());
    }
}
BENCHMARK(BM_RenderFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
