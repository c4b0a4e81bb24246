#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/CFITSFile.h"

// A drawer of synthetic stacked images for the focus analysis: a flat sky with optional seeded
// Gaussian noise, a small bright star, straight diffraction spikes, further stars and hot
// pixels. Positions are in pixels: x = column, y = row (rows grow downwards).
namespace vexalo::testing {

// A straight spike: the line through the star centre + (x, y) with polar angle angleDegrees
// (atan2 convention, +90 points down). It is drawn over the whole image, on both sides of the
// centre, with a Gaussian cross-profile: amplitude * exp(-d^2 / (2 sigma^2)) at distance d.
struct SpikeSpec {
    double x = 0.0;
    double y = 0.0;
    double angleDegrees = 0.0;
    double amplitude = 1000.0;
    double sigma = 1.0;
};

// A round Gaussian star: amplitude * exp(-r^2 / (2 sigma^2)) around (column, row).
struct GaussianSpot {
    double column = 0.0;
    double row = 0.0;
    double amplitude = 0.0;
    double sigma = 1.5;
};

// A pixel whose value is replaced outright.
struct HotPixel {
    int row = 0;
    int column = 0;
    float value = 0.0f;
};

struct SyntheticStarSpec {
    int width = 128;
    int height = 128;
    double background = 100.0;
    double noiseSigma = 0.0;  // standard deviation of the Gaussian sky noise; 0 = none
    std::uint32_t seed = 1;   // of the noise
    // The star: its centre is also the image's star position (fine and whole).
    double centreColumn = 64.0;
    double centreRow = 64.0;
    double starAmplitude = 5000.0;
    double starSigma = 1.5;
    std::vector<SpikeSpec> spikes;
    std::vector<GaussianSpot> otherStars;
    std::vector<HotPixel> hotPixels;
};

// Draws the image into `image` (which is reset first) and fills in what a stacked image carries
// after the star measurement: the stacked-image flags, the star position (fine = the centre,
// whole = the centre rounded by truncating v + 0.5) and the background (the sky level without
// noise).
void DrawSyntheticStar(const SyntheticStarSpec& plan, CFITSFile& image);

// Writes the pixels of `image` as a 32-bit float FITS file (NaN and infinities as they are) and
// returns the path; a failed write throws std::runtime_error.
std::string WriteFloatFits(const std::filesystem::path& path, const CFITSFile& image);
// Draws the plan and writes it as a float FITS file; returns the path.
std::string WriteSyntheticStar(const std::filesystem::path& path, const SyntheticStarSpec& plan);

// A 240 x 200 star with the five spikes of the standard mask, in sky noise.
SyntheticStarSpec SpikedStar();

// A width x height star at the frame's centre with the five spikes of the standard mask at
// rotation 0, out of focus by `error` pixels, in sky noise (sky 300, noise 3; the spikes 600 high
// and 1.2 wide, the star 20000 high and 2 wide). The side spikes are moved off the star as a
// defocus moves them in the simulator: 20 and 160 degrees by (-s, -s) and (+s, -s) (column,
// row), 80 and 100 degrees by (-s, +s) and (+s, +s), with s chosen so that the crossing of the
// 80 and 100 degree spikes lies `error` pixels across the 0 degree spike from that of the 20 and
// 160 degree ones. The spike lines are resolved only well away from the star: make the frame
// at least 200 x 200.
SyntheticStarSpec DefocusedStandardStar(int width, int height, double error);

}  // namespace vexalo::testing
