#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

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
