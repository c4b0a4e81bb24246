// Read times of full-size camera frames through LoadImageFile, the way the program opens a
// file, and of the same FITS file read with nothing but CFITSIO calls. The input files are
// written once per run into a temporary folder: a 6000 x 4000 16-bit FITS (BITPIX 16,
// BZERO 32768), and a JPEG and an uncompressed TIFF of the same size in 8-bit colour.

#include <benchmark/benchmark.h>
#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "TestImageWriters.h"
#include "image/CFITSFile.h"
#include "image/ImageLoader.h"

namespace {

namespace fs = std::filesystem;
namespace vt = vexalo::testing;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr std::uint32_t kSkySeed = 20240611;
constexpr int kRepetitions = 9;

// A night-sky frame in ADU: sky background, a few hundred Gaussian stars of widely spread
// brightness (some saturated), and Gaussian read noise, rounded to 16-bit values. Seeded, so
// every run reads the same pixels.
std::vector<double> MakeSky() {
    std::mt19937 random(kSkySeed);
    std::vector<double> sky(static_cast<std::size_t>(kWidth) * kHeight, 1000.0);
    std::uniform_real_distribution<double> column(0.0, kWidth);
    std::uniform_real_distribution<double> row(0.0, kHeight);
    std::uniform_real_distribution<double> logPeak(std::log(200.0), std::log(90000.0));
    std::uniform_real_distribution<double> sigma(1.2, 3.5);
    for (int s = 0; s < 400; ++s) {
        const double x0 = column(random);
        const double y0 = row(random);
        const double peak = std::exp(logPeak(random));
        const double sd = sigma(random);
        const int reach = static_cast<int>(std::ceil(5.0 * sd));
        const int cx = static_cast<int>(x0);
        const int cy = static_cast<int>(y0);
        for (int y = std::max(0, cy - reach); y <= std::min(kHeight - 1, cy + reach); ++y) {
            for (int x = std::max(0, cx - reach); x <= std::min(kWidth - 1, cx + reach); ++x) {
                const double dx = x - x0;
                const double dy = y - y0;
                sky[static_cast<std::size_t>(y) * kWidth + x] +=
                    peak * std::exp(-(dx * dx + dy * dy) / (2.0 * sd * sd));
            }
        }
    }
    std::normal_distribution<double> noise(0.0, 25.0);
    for (double& v : sky) {
        v = std::clamp(std::round(v + noise(random)), 0.0, 65535.0);
    }
    return sky;
}

// The same frame stretched to 8 bits per channel, a little warmer in red than in blue, as a
// colour camera's JPEG or TIFF would hold it.
vt::PictureSpec MakePicture(const std::vector<double>& sky) {
    vt::PictureSpec picture;
    picture.width = kWidth;
    picture.height = kHeight;
    picture.components = 3;
    picture.samples.assign(sky.size() * 3, 0);
    for (std::size_t i = 0; i < sky.size(); ++i) {
        const double level = std::clamp((sky[i] - 900.0) * (255.0 / 6000.0), 0.0, 255.0);
        picture.samples[3 * i] = static_cast<std::uint8_t>(level);
        picture.samples[3 * i + 1] = static_cast<std::uint8_t>(level * 0.96);
        picture.samples[3 * i + 2] = static_cast<std::uint8_t>(level * 0.92);
    }
    return picture;
}

// The input files, each written on first use and removed with the folder at exit.
class BenchFiles {
public:
    static BenchFiles& Get() {
        static BenchFiles files;
        return files;
    }

    // Each returns the file, or an empty path when it could not be written.
    const fs::path& Fits() {
        if (!m_fits) {
            vt::FitsSpec plan;
            plan.bitpix = SHORT_IMG;
            plan.axes = {kWidth, kHeight};
            plan.values = Sky();
            plan.bzero = 32768.0;
            const fs::path file = m_folder / "frame.fits";
            m_fits = vt::WriteFits(file, plan).empty() ? file : fs::path();
        }
        return *m_fits;
    }

    const fs::path& Jpeg() {
        if (!m_jpeg) {
            const fs::path file = m_folder / "frame.jpg";
            m_jpeg = vt::WriteJpeg(file, Picture(), 92) ? file : fs::path();
        }
        return *m_jpeg;
    }

    const fs::path& Tiff() {
        if (!m_tiff) {
            const fs::path file = m_folder / "frame.tif";
            m_tiff = vt::WriteTiff(file, Picture(), false) ? file : fs::path();
        }
        return *m_tiff;
    }

private:
    const std::vector<double>& Sky() {
        if (m_sky.empty()) {
            m_sky = MakeSky();
        }
        return m_sky;
    }

    const vt::PictureSpec& Picture() {
        if (!m_picture) {
            m_picture = MakePicture(Sky());
        }
        return *m_picture;
    }

    vt::TemporaryFolder m_folder;
    std::vector<double> m_sky;
    std::optional<vt::PictureSpec> m_picture;
    std::optional<fs::path> m_fits;
    std::optional<fs::path> m_jpeg;
    std::optional<fs::path> m_tiff;
};

// LoadImageFile on a fresh image with only the path set, as the program opens a new file.
void LoadThroughReader(benchmark::State& state, const fs::path& file,
                       vexalo::ImageFormat expected) {
    if (file.empty()) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    const std::string path = file.string();
    for (auto _ : state) {
        vexalo::CFITSFile image;
        image.path = path;
        std::string failure;
        const vexalo::ImageFormat format = vexalo::LoadImageFile(image, &failure);
        if (format != expected || image.width != kWidth || image.height != kHeight) {
            state.SkipWithError(("not read: " + failure).c_str());
            break;
        }
        benchmark::DoNotOptimize(image.Pixels());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kWidth) * kHeight);
}

void BM_FitsLoadImageFile(benchmark::State& state) {
    LoadThroughReader(state, BenchFiles::Get().Fits(), vexalo::ImageFormat::Fits);
}

// The least a program can do to get the FITS pixels as floats: open, read the whole image
// with the library's scaling into a freshly allocated buffer, close.
void BM_FitsPlainCfitsio(benchmark::State& state) {
    const fs::path& file = BenchFiles::Get().Fits();
    if (file.empty()) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    const std::string path = file.string();
    for (auto _ : state) {
        fitsfile* fits = nullptr;
        int status = 0;
        fits_open_file(&fits, path.c_str(), READONLY, &status);
        long axes[2] = {0, 0};
        fits_get_img_size(fits, 2, axes, &status);
        const LONGLONG count = static_cast<LONGLONG>(axes[0]) * axes[1];
        std::unique_ptr<float[]> pixels(
            new float[static_cast<std::size_t>(std::max<LONGLONG>(count, 1))]);
        long first[2] = {1, 1};
        int anyNull = 0;
        fits_read_pix(fits, TFLOAT, first, count, nullptr, pixels.get(), &anyNull, &status);
        int closeStatus = 0;
        fits_close_file(fits, &closeStatus);
        if (status != 0 || count != static_cast<LONGLONG>(kWidth) * kHeight) {
            state.SkipWithError("CFITSIO could not read the file");
            break;
        }
        benchmark::DoNotOptimize(pixels.get());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kWidth) * kHeight);
}

void BM_JpegLoadImageFile(benchmark::State& state) {
    LoadThroughReader(state, BenchFiles::Get().Jpeg(), vexalo::ImageFormat::Jpeg);
}

void BM_TiffLoadImageFile(benchmark::State& state) {
    LoadThroughReader(state, BenchFiles::Get().Tiff(), vexalo::ImageFormat::Tiff);
}

// Wall-clock time: the reads are file and memory bound, and the page faults of a fresh
// 96 MB matrix belong to the cost.
void ReadSettings(benchmark::internal::Benchmark* benchmark) {
    benchmark->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_JpegLoadImageFile)->Apply(ReadSettings);
BENCHMARK(BM_TiffLoadImageFile)->Apply(ReadSettings);

// The two FITS reads are compared with each other, so they take turns in many short rounds (a
// quarter of a second each): a change in the machine's load then touches both alike instead of
// whichever ran during it, and the medians over the rounds shrug off the odd disturbed round.
// They run after the pictures (registered in main, after the static registrations).
constexpr int kFitsRounds = 25;
constexpr double kFitsRoundSeconds = 0.25;

void RegisterFitsRounds() {
    for (int round = 0; round < kFitsRounds; ++round) {
        benchmark::RegisterBenchmark("BM_FitsLoadImageFile", BM_FitsLoadImageFile)
            ->Apply(ReadSettings)
            ->MinTime(kFitsRoundSeconds)
            ->Repetitions(1);
        benchmark::RegisterBenchmark("BM_FitsPlainCfitsio", BM_FitsPlainCfitsio)
            ->Apply(ReadSettings)
            ->MinTime(kFitsRoundSeconds)
            ->Repetitions(1);
    }
}

}  // namespace

// Several repetitions of at least a second each, reported as mean, median, spread: these
// defaults go before the command line's own flags, which therefore override them.
int main(int argc, char** argv) {
    std::vector<char*> arguments{argv[0]};
    std::string repetitions = "--benchmark_repetitions=" + std::to_string(kRepetitions);
    std::string minTime = "--benchmark_min_time=1";
    std::string aggregates = "--benchmark_display_aggregates_only=true";
    arguments.push_back(repetitions.data());
    arguments.push_back(minTime.data());
    arguments.push_back(aggregates.data());
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    int count = static_cast<int>(arguments.size());
    RegisterFitsRounds();
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
