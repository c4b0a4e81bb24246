#include "SyntheticStar.h"

#include <cmath>
#include <numbers>
#include <random>

namespace vexalo::testing {

namespace {

double Gaussian(double distanceSquared, double sigma) {
    return std::exp(-distanceSquared / (2.0 * sigma * sigma));
}

double SpotValue(const GaussianSpot& spot, int row, int column) {
    const double dx = column - spot.column;
    const double dy = row - spot.row;
    return spot.amplitude * Gaussian(dx * dx + dy * dy, spot.sigma);
}

}  // namespace

void DrawSyntheticStar(const SyntheticStarSpec& spec, CFITSFile& image) {
    image.AllocatePixels(spec.height, spec.width);

    struct SpikeLine {
        double px, py;  // a point of the line, image coordinates
        double nx, ny;  // unit normal
        double amplitude, sigma;
    };
    std::vector<SpikeLine> lines;
    for (const SpikeSpec& s : spec.spikes) {
        const double angle = s.angleDegrees * std::numbers::pi / 180.0;
        lines.push_back({spec.centreColumn + s.x, spec.centreRow + s.y, -std::sin(angle),
                         std::cos(angle), s.amplitude, s.sigma});
    }
    const GaussianSpot star{spec.centreColumn, spec.centreRow, spec.starAmplitude, spec.starSigma};

    std::mt19937 generator(spec.seed);
    std::normal_distribution<double> noise(0.0, spec.noiseSigma > 0.0 ? spec.noiseSigma : 1.0);
    for (int r = 0; r < spec.height; ++r) {
        for (int c = 0; c < spec.width; ++c) {
            double v = spec.background + SpotValue(star, r, c);
            for (const GaussianSpot& other : spec.otherStars) {
                v += SpotValue(other, r, c);
            }
            for (const SpikeLine& line : lines) {
                const double d = (c - line.px) * line.nx + (r - line.py) * line.ny;
                v += line.amplitude * Gaussian(d * d, line.sigma);
            }
            if (spec.noiseSigma > 0.0) {
                v += noise(generator);
            }
            image.At(r, c) = static_cast<float>(v);
        }
    }
    for (const HotPixel& hot : spec.hotPixels) {
        if (hot.row >= 0 && hot.row < spec.height && hot.column >= 0 && hot.column < spec.width) {
            image.At(hot.row, hot.column) = hot.value;
        }
    }

    image.flags = CFITSFile::kFlagsStackedImage;
    image.starColumnFine = spec.centreColumn;
    image.starRowFine = spec.centreRow;
    image.starColumn = static_cast<int>(spec.centreColumn + 0.5);
    image.starRow = static_cast<int>(spec.centreRow + 0.5);
    image.background = static_cast<float>(spec.background);
}

}  // namespace vexalo::testing
