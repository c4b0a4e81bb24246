#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace vexalo::sim {

// The camera: frame size, where the star sits, how bright it and the sky are, and the sensor's
// noise and faults. Electrons and ADU are the same (gain 1).
struct CameraSettings {
    int width = 800;
    int height = 600;
    double starRow = -1.0;      // sub-pixel position of the star in the first frame;
    double starCol = -1.0;      // negative = the frame centre (height / 2, width / 2)
    double flux = 3e6;          // electrons from the star per frame
    double sky = 100.0;         // electrons per pixel per frame
    double readNoise = 5.0;     // electrons rms
    double saturate = 65535.0;  // full well: brighter pixels clip here
    int hotPixels = 0;          // pixels stuck at the saturation level, the same in every frame
    double driftRows = 0.0;     // slow drift of the star, pixels per frame
    double driftCols = 0.0;
    double jitter = 0.0;  // seeing: rms shift of the whole pattern, pixels per axis
    std::uint64_t seed = 1;
};

struct StarPosition {
    double row = 0.0;
    double col = 0.0;
};

// Turns the optics' point-spread function into camera frames. Every random draw of frame i
// comes from a generator seeded with (seed, i), so each frame is reproducible on its own.
class CCamera {
public:
    explicit CCamera(const CameraSettings& settings);

    const CameraSettings& Settings() const { return m_settings; }

    // Where the star of frame `index` (0 = first) lies: the start, the drift and the jitter.
    StarPosition Position(int index) const;

    // Exposes frame `index`: the psf (grid x grid, summing to 1, the star's light centred on
    // pixel (grid / 2, grid / 2)) is placed with that pixel on (anchorRow, anchorCol) of the
    // frame, scaled by the flux, the sky added, photon and read noise drawn, then rounded,
    // clipped to 0..saturate and the hot pixels set. Result: height x width ADU, row-major.
    void Expose(const std::vector<float>& psf, int grid, int anchorRow, int anchorCol, int index,
                std::vector<float>& frame) const;

    // An upper bound of the bytes that exposing a frame takes: the frame and the photon
    // distributions kept by their mean (at most one per pixel that the pattern of a grid x grid
    // psf reaches, and at most one per 1/64 electron up to the flux and the sky).
    static double PeakBytes(const CameraSettings& settings, int grid);

    // The hot pixels as row * width + col.
    const std::vector<int>& HotPixels() const { return m_hotPixels; }

private:
    CameraSettings m_settings;
    std::vector<int> m_hotPixels;
};

}  // namespace vexalo::sim
