/*
 * Draws star images from a plan and writes them as FITS files. DrawSyntheticStar sums sky, stars,
 * spikes and noise for each pixel, then puts hot pixels over the result and fills in the star
 * position and background from the plan, not from a measurement. WriteSyntheticStar chains drawing
 * and writing, while SpikedStar and DefocusedStandardStar build ready-made plans for either step.
 * The noise comes from a generator seeded by the plan, so repeated draws of one plan in the same
 * build agree.
 */
#include "SyntheticStar.h"

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

#include "TestImageWriters.h"

namespace vexalo::testing {

namespace {

// Takes the squared distance, which spares round spots a square root. sigma must not be 0: at
// distance 0 the result would be NaN.
double Gaussian(double distanceSquared, double sigma) {
    return std::exp(-distanceSquared / (2.0 * sigma * sigma));
}

double SpotValue(const GaussianSpot& spot, int row, int column) {
    const double dx = column - spot.column;
    const double dy = row - spot.row;
    return spot.amplitude * Gaussian(dx * dx + dy * dy, spot.sigma);
}

}  // namespace

void DrawSyntheticStar(const SyntheticStarSpec& plan, CFITSFile& image) {
    image.AllocatePixels(plan.height, plan.width);

    struct SpikeLine {
        double px, py;  // a point of the line, image coordinates
        double nx, ny;  // unit normal
        double amplitude, sigma;
    };
    std::vector<SpikeLine> lines;
    for (const SpikeSpec& s : plan.spikes) {
        const double angle = s.angleDegrees * std::numbers::pi / 180.0;
        // Stored as a point and a unit normal, so the distance to the line is a plain dot product.
        // At 0 degrees the normal is (0, 1) and the distance is the row difference: row 105 lies
        // 0.7 from a line through row 104.3.
        lines.push_back({plan.centreColumn + s.x, plan.centreRow + s.y, -std::sin(angle),
                         std::cos(angle), s.amplitude, s.sigma});
    }
    const GaussianSpot star{plan.centreColumn, plan.centreRow, plan.starAmplitude, plan.starSigma};

    std::mt19937 generator(plan.seed);
    // A normal distribution needs a deviation above 0, so 1.0 stands in when noise is off; no
    // sample is drawn then.
    std::normal_distribution<double> noise(0.0, plan.noiseSigma > 0.0 ? plan.noiseSigma : 1.0);
    for (int r = 0; r < plan.height; ++r) {
        for (int c = 0; c < plan.width; ++c) {
            double v = plan.background + SpotValue(star, r, c);
            for (const GaussianSpot& other : plan.otherStars) {
                v += SpotValue(other, r, c);
            }
            for (const SpikeLine& line : lines) {
                const double d = (c - line.px) * line.nx + (r - line.py) * line.ny;
                v += line.amplitude * Gaussian(d * d, line.sigma);
            }
            if (plan.noiseSigma > 0.0) {
                // One sample per pixel in row order: changing the loop order would change the
                // image for a given seed.
                v += noise(generator);
            }
            image.At(r, c) = static_cast<float>(v);
        }
    }
    // Done last, so that neither light nor noise is added to the value. Positions outside the
    // frame are skipped, and of two entries for one pixel the later wins.
    for (const HotPixel& hot : plan.hotPixels) {
        if (hot.row >= 0 && hot.row < plan.height && hot.column >= 0 && hot.column < plan.width) {
            image.At(hot.row, hot.column) = hot.value;
        }
    }

    image.flags = CFITSFile::kFlagsStackedImage;
    image.starColumnFine = plan.centreColumn;
    image.starRowFine = plan.centreRow;
    // For example, 117.3 becomes 117 and 104.6 becomes 105.
    image.starColumn = static_cast<int>(plan.centreColumn + 0.5);
    image.starRow = static_cast<int>(plan.centreRow + 0.5);
    image.background = static_cast<float>(plan.background);
}

std::string WriteFloatFits(const std::filesystem::path& path, const CFITSFile& image) {
    FitsSpec fits;
    fits.bitpix = -32;
    // FITS puts the fastest-varying axis first, so the width precedes the height for pixels stored
    // row by row.
    fits.axes = {image.width, image.height};
    fits.values.assign(image.Pixels(), image.Pixels() + static_cast<std::size_t>(image.width) *
                                                            static_cast<std::size_t>(image.height));
    if (const std::string error = WriteFits(path, fits); !error.empty()) {
        throw std::runtime_error("cannot write " + path.string() + ": " + error);
    }
    return path.string();
}

std::string WriteSyntheticStar(const std::filesystem::path& path, const SyntheticStarSpec& plan) {
    CFITSFile image;
    DrawSyntheticStar(plan, image);
    return WriteFloatFits(path, image);
}

// A star with the five spikes of the standard mask, in sky noise.
SyntheticStarSpec SpikedStar() {
    SyntheticStarSpec plan;
    plan.width = 240;
    plan.height = 200;
    plan.centreColumn = 117.3;
    plan.centreRow = 104.6;
    plan.background = 300.0;
    plan.noiseSigma = 6.0;
    plan.starAmplitude = 20000.0;
    plan.starSigma = 2.0;
    for (double angle : {0.0, 20.0, 160.0, 80.0, 100.0}) {
        // All five lines share one offset, so they cross at a single point, column 117.7 and row
        // 104.3, slightly off the star's own centre.
        plan.spikes.push_back(SpikeSpec{0.4, -0.3, angle, 600.0, 1.2});
    }
    return plan;
}

SyntheticStarSpec DefocusedStandardStar(int width, int height, double error) {
    SyntheticStarSpec plan;
    plan.width = width;
    plan.height = height;
    plan.centreColumn = width / 2.0;
    plan.centreRow = height / 2.0;
    plan.background = 300.0;
    plan.noiseSigma = 3.0;
    plan.starAmplitude = 20000.0;
    plan.starSigma = 2.0;
    // At column 0 the 20/160 degree pair crosses at row -s (1 - tan 20) and the 80/100 degree
    // pair at row s (1 + tan 80).
    const double degree = std::numbers::pi / 180.0;
    // The difference between the two crossing rows, solved for s. With error 10, s is about 1.37
    // and the crossings lie at rows -0.87 and 9.13 from the centre, 10 apart. An error of 0 brings
    // all the lines through the centre, and a negative one swaps the sides.
    const double s = error / (2.0 + std::tan(80.0 * degree) - std::tan(20.0 * degree));
    const struct {
        double angle, x, y;
    } spikes[] = {{0.0, 0.0, 0.0}, {20.0, -s, -s}, {160.0, s, -s}, {80.0, -s, s}, {100.0, s, s}};
    for (const auto& spike : spikes) {
        plan.spikes.push_back(SpikeSpec{spike.x, spike.y, spike.angle, 600.0, 1.2});
    }
    return plan;
}

}  // namespace vexalo::testing
