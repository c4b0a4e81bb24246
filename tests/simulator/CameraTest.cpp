#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "simulator/Camera.h"
#include "simulator/SkySimulator.h"

namespace vexalo::sim {
namespace {

CameraSettings SmallCamera() {
    CameraSettings c;
    c.width = 120;
    c.height = 90;
    return c;
}

// A sky-only frame has the sky level as mean and sky + read noise^2 as variance (Poisson plus
// Gaussian), within 3 % over 90 000 pixels (the variance's own scatter is 0.5 %). The levels stay
// well above 0, where the clipping would cut the noise.
TEST(CameraTest, SkyFrameHasPhotonAndReadNoise) {
    const struct { double sky, readNoise; } cases[] = {{100.0, 5.0}, {1000.0, 0.0}, {40.0, 3.0}};
    for (const auto& k : cases) {
        CameraSettings settings = SmallCamera();
        settings.width = 300;
        settings.height = 300;
        settings.sky = k.sky;
        settings.readNoise = k.readNoise;
        settings.flux = 0.0;
        const CCamera camera(settings);
        std::vector<float> frame;
        camera.Expose(std::vector<float>(64 * 64, 0.0f), 64, 45, 60, 0, frame);
        double sum = 0.0, sum2 = 0.0;
        for (const float v : frame) {
            sum += v;
            sum2 += static_cast<double>(v) * v;
        }
        const double n = static_cast<double>(frame.size());
        const double mean = sum / n;
        const double variance = sum2 / n - mean * mean;
        EXPECT_NEAR(mean, k.sky, 0.03 * k.sky);
        // Rounding to whole ADU adds 1/12.
        const double expected = k.sky + k.readNoise * k.readNoise + 1.0 / 12.0;
        EXPECT_NEAR(variance, expected, 0.03 * expected) << "sky " << k.sky;
    }
}

TEST(CameraTest, SaturationAndHotPixelsClipAtFullWell) {
    CameraSettings settings = SmallCamera();
    settings.flux = 1e9;
    settings.saturate = 4000.0;
    settings.hotPixels = 25;
    const CCamera camera(settings);
    ASSERT_EQ(camera.HotPixels().size(), 25u);
    std::vector<float> psf(64 * 64, 0.0f);
    psf[32 * 64 + 32] = 1.0f;
    std::vector<float> frame;
    camera.Expose(psf, 64, 45, 60, 3, frame);
    float highest = 0.0f;
    for (const float v : frame) {
        highest = std::max(highest, v);
    }
    EXPECT_EQ(highest, 4000.0f);
    EXPECT_EQ(frame[45 * 120 + 60], 4000.0f);  // the star's pixel
    for (const int p : camera.HotPixels()) {
        EXPECT_EQ(frame[static_cast<std::size_t>(p)], 4000.0f);
    }
    // The same pixels are hot in every frame.
    EXPECT_EQ(CCamera(settings).HotPixels(), camera.HotPixels());
}

// Drift moves the star linearly from frame to frame; jitter scatters it with the given rms
// (within 10 % over 2000 frames), each frame's draw reproducible on its own.
TEST(CameraTest, DriftAndJitterMoveTheStar) {
    CameraSettings settings = SmallCamera();
    settings.starRow = 40.25;
    settings.starCol = 50.5;
    settings.driftRows = 0.5;
    settings.driftCols = -0.25;
    const CCamera drifting(settings);
    EXPECT_DOUBLE_EQ(drifting.Position(0).row, 40.25);
    EXPECT_DOUBLE_EQ(drifting.Position(4).row, 42.25);
    EXPECT_DOUBLE_EQ(drifting.Position(4).col, 49.5);

    settings.driftRows = 0.0;
    settings.driftCols = 0.0;
    settings.jitter = 0.8;
    const CCamera jittering(settings);
    double sum2 = 0.0;
    const int frames = 2000;
    for (int i = 0; i < frames; ++i) {
        const StarPosition p = jittering.Position(i);
        sum2 += (p.row - 40.25) * (p.row - 40.25) + (p.col - 50.5) * (p.col - 50.5);
    }
    EXPECT_NEAR(std::sqrt(sum2 / (2.0 * frames)), 0.8, 0.08);
    EXPECT_EQ(jittering.Position(17).row, CCamera(settings).Position(17).row);
}

// The star lands at its sub-pixel position: the centroid of a bright focused frame is within
// 0.05 pixel of it.
TEST(CameraTest, StarLandsAtItsSubPixelPosition) {
    OpticsSettings optics;
    optics.grid = 256;
    optics.wavelengths = 3;
    CameraSettings settings = SmallCamera();
    settings.flux = 1e9;
    settings.saturate = 65535.0;
    settings.sky = 0.0;
    settings.readNoise = 0.0;
    for (const auto& [row, col] : {std::pair{44.3, 61.7}, std::pair{45.0, 58.5}}) {
        settings.starRow = row;
        settings.starCol = col;
        // A fainter star keeps the core below the full well.
        settings.flux = 2e5;
        CSkySimulator simulator(optics, settings);
        const SimulatedImage image = simulator.Render(0, 0.0);
        double s = 0.0, sr = 0.0, sc = 0.0;
        for (int r = static_cast<int>(row) - 5; r <= static_cast<int>(row) + 6; ++r) {
            for (int c = static_cast<int>(col) - 5; c <= static_cast<int>(col) + 6; ++c) {
                const double v = image.frame.adu[static_cast<std::size_t>(r) * 120 + c];
                s += v;
                sr += v * r;
                sc += v * c;
            }
        }
        EXPECT_NEAR(sr / s, row, 0.05);
        EXPECT_NEAR(sc / s, col, 0.05);
        EXPECT_EQ(image.star.row, row);
        EXPECT_EQ(image.star.col, col);
    }
}

}  // namespace
}  // namespace vexalo::sim
