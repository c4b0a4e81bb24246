#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "image/SanitizerBuild.h"
#include "simulator/DiffractionRenderer.h"

namespace vexalo::sim {
namespace {

// A small grid and few wavelengths keep each render to a few milliseconds.
OpticsSettings SmallOptics(MaskType mask, int threads) {
    OpticsSettings o;
    o.mask = mask;
    o.grid = 256;
    o.wavelengths = 5;
    o.threads = threads;
    return o;
}

struct Centroid {
    double row = 0.0;
    double col = 0.0;
};

// The intensity centroid within `radius` pixels of the grid centre.
Centroid CoreCentroid(const std::vector<float>& psf, int grid, int radius) {
    double s = 0.0, sr = 0.0, sc = 0.0;
    const int c = grid / 2;
    for (int r = c - radius; r <= c + radius; ++r) {
        for (int k = c - radius; k <= c + radius; ++k) {
            const double v = psf[static_cast<std::size_t>(r) * grid + k];
            s += v;
            sr += v * r;
            sc += v * k;
        }
    }
    return {sr / s - c, sc / s - c};
}

TEST(DiffractionRendererTest, LightSumsToOneForEveryMaskAndAberration) {
    for (const MaskType mask : {MaskType::Standard, MaskType::Plus}) {
        CDiffractionRenderer renderer(SmallOptics(mask, 0));
        std::vector<float> psf;
        for (const double w : {0.0, 0.7, -2.5}) {
            Aberrations a;
            a.defocusWaves = w;
            a.comaWaves = 0.3;
            renderer.Render(a, psf);
            const double total = std::accumulate(psf.begin(), psf.end(), 0.0);
            EXPECT_NEAR(total, 1.0, 1e-4) << "defocus " << w;
        }
    }
}

// The wavelengths are summed in fixed lanes whatever the number of threads, so every thread
// count gives the same bits.
TEST(DiffractionRendererTest, ResultDoesNotDependOnTheThreadCount) {
    Aberrations a;
    a.defocusWaves = 0.8;
    a.comaWaves = -0.4;
    a.shiftRows = 0.3;
    a.shiftColumns = -0.6;
    std::vector<float> reference;
    CDiffractionRenderer(SmallOptics(MaskType::Plus, 1)).Render(a, reference);
    for (const int threads : {2, 3, 4}) {
        CDiffractionRenderer renderer(SmallOptics(MaskType::Plus, threads));
        std::vector<float> psf;
        renderer.Render(a, psf);
        EXPECT_EQ(psf, reference) << threads << " threads";
        renderer.Render(a, psf);  // and again with the same plans and buffers
        EXPECT_EQ(psf, reference) << threads << " threads, second render";
    }
}

// Every branch of the lanes (fewer wavelengths than lanes, as many, more, an uneven share) and
// of the threads (one, several, more than the wavelengths) adds the same numbers in the same
// order: the bits of one thread.
TEST(DiffractionRendererTest, EveryWavelengthAndThreadCountGivesTheBitsOfOneThread) {
    Aberrations a;
    a.defocusWaves = -1.3;
    a.comaWaves = 0.25;
    a.shiftRows = -0.2;
    a.shiftColumns = 0.45;
    for (const int wavelengths : {1, 2, 3, 4, 5, 7}) {
        OpticsSettings o = SmallOptics(MaskType::Standard, 1);
        o.grid = 128;
        o.wavelengths = wavelengths;
        std::vector<float> reference;
        CDiffractionRenderer(o).Render(a, reference);
        const double total = std::accumulate(reference.begin(), reference.end(), 0.0);
        EXPECT_NEAR(total, 1.0, 1e-4) << wavelengths << " wavelengths";
        for (const int threads : {2, 3, 4, 0}) {
            o.threads = threads;
            CDiffractionRenderer renderer(o);
            std::vector<float> psf(7, 1.0f);  // a used vector of another size
            renderer.Render(a, psf);
            EXPECT_EQ(psf, reference) << wavelengths << " wavelengths, " << threads << " threads";
        }
    }
}

#if VEXALO_ADDRESS_SANITIZER
constexpr bool kHeapStatistics = false;  // the sanitizer's allocator keeps its own
#else
constexpr bool kHeapStatistics = true;
#endif

// Bytes that malloc has handed out and not had back.
double HeapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks) + static_cast<double>(info.hblkhd);
}

// The memory a renderer holds, with its psf, stays within the estimate that the command checks
// before it starts, and the wavelengths beyond four add only their rows of open samples, not a
// pattern each.
TEST(DiffractionRendererTest, HeldMemoryStaysWithinTheEstimateWhateverTheWavelengths) {
    if (!kHeapStatistics) {
        GTEST_SKIP() << "no heap statistics under the address sanitizer";
    }
    Aberrations a;
    a.defocusWaves = 0.5;
    double heldAtFour = 0.0;
    double heldAtSixtyFour = 0.0;
    for (const MaskType mask : {MaskType::Standard, MaskType::Plus}) {
        for (const int wavelengths : {1, 4, 13, 64}) {
            OpticsSettings o = SmallOptics(mask, 2);
            o.grid = 512;
            o.wavelengths = wavelengths;
            const double before = HeapBytes();
            CDiffractionRenderer renderer(o);
            std::vector<float> psf;
            renderer.Render(a, psf);
            const double held = HeapBytes() - before;
            EXPECT_LE(held, CDiffractionRenderer::PeakBytes(o)) << wavelengths << " wavelengths";
            // The buffers alone: one complex pattern per thread and a float one per lane.
            EXPECT_GE(held,
                      512.0 * 512.0 * (renderer.ThreadCount() * 8 + std::min(wavelengths, 4) * 4));
            if (mask == MaskType::Plus && wavelengths == 4) {
                heldAtFour = held;
            } else if (mask == MaskType::Plus && wavelengths == 64) {
                heldAtSixtyFour = held;
            }
        }
    }
    EXPECT_LT(heldAtSixtyFour, 2.0 * heldAtFour);
}

// The largest grid with the most wavelengths needs a few gigabytes, where a pupil of samples
// per wavelength took 14 GB: the wavelengths beyond four add only their runs of open samples,
// and threads beyond four add nothing.
TEST(DiffractionRendererTest, LargestGridNeedsAFewGigabytesWhateverTheWavelengths) {
    OpticsSettings o;
    o.grid = 8192;
    o.threads = 2;
    o.wavelengths = 64;
    const double most = CDiffractionRenderer::PeakBytes(o);
    EXPECT_LT(most, 2.5e9);
    o.wavelengths = 4;
    EXPECT_LT(most, 1.05 * CDiffractionRenderer::PeakBytes(o));
    o.wavelengths = 64;
    o.threads = 4;
    const double four = CDiffractionRenderer::PeakBytes(o);
    o.threads = 64;
    EXPECT_EQ(CDiffractionRenderer::PeakBytes(o), four);
}

// A wavefront tilt moves the focused pattern by a fraction of a pixel, in both directions.
TEST(DiffractionRendererTest, TiltMovesThePatternBySubPixelAmounts) {
    CDiffractionRenderer renderer(SmallOptics(MaskType::Standard, 0));
    std::vector<float> psf;
    renderer.Render({}, psf);
    const Centroid origin = CoreCentroid(psf, 256, 6);
    const struct {
        double rows, cols;
    } shifts[] = {{0.25, 0.0}, {0.0, -0.4}, {0.5, 0.5}, {-0.3, 0.15}};
    for (const auto& s : shifts) {
        Aberrations a;
        a.shiftRows = s.rows;
        a.shiftColumns = s.cols;
        renderer.Render(a, psf);
        const Centroid moved = CoreCentroid(psf, 256, 6);
        // The 6-pixel window cuts the wings; the core's centroid follows within 0.05 pixel.
        EXPECT_NEAR(moved.row - origin.row, s.rows, 0.05);
        EXPECT_NEAR(moved.col - origin.col, s.cols, 0.05);
    }
}

TEST(DiffractionRendererTest, RefusesImpossibleSettings) {
    OpticsSettings o = SmallOptics(MaskType::Standard, 1);
    o.grid = 255;
    EXPECT_THROW(CDiffractionRenderer{o}, std::invalid_argument);
    o = SmallOptics(MaskType::Standard, 1);
    o.wavelengths = 0;
    EXPECT_THROW(CDiffractionRenderer{o}, std::invalid_argument);
    o = SmallOptics(MaskType::Standard, 1);
    o.pupilFraction = 0.45;  // the 400 nm pupil would not fit
    EXPECT_THROW(CDiffractionRenderer{o}, std::invalid_argument);
}

}  // namespace
}  // namespace vexalo::sim
