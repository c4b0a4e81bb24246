/*
 * Estimates sky, noise, gain and clip level from a square box of pixels about a star, in two
 * passes. The first walks every pixel for the maximum; the second samples neighbour pairs at a
 * stride and needs that maximum to leave out the brightest pixels. The gain comes last, from the
 * finished sigma and sky. Without a pixel matrix or any overlap with the image, the defaults of
 * PixelNoise are returned.
 */
#include "analysis/PixelNoise.h"

#include <algorithm>
#include <vector>

namespace vexalo {

namespace {

// About this many pixels go into the medians; a larger box is taken at a stride.
constexpr double kNoiseSamples = 2.5e4;
// The median absolute difference of two independent normal values, in their sigma.
constexpr double kMedianAbsoluteDifference = 0.9539;

}  // namespace

double MedianInPlace(std::vector<double>& values) {
    if (values.empty()) {
        return 0.0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

double PixelNoise::Variance(double value) const {
    // Values below the sky count as sky, so the variance never drops under sigma squared.
    return sigma * sigma + gain * std::max(0.0, value - sky);
}

int ImageRows(const CFITSFile& image) {
    // The smaller of the two heights keeps row indices inside both.
    return static_cast<int>(std::min<long long>(image.height, image.MatrixRows()));
}

int ImageColumns(const CFITSFile& image) {
    return static_cast<int>(std::min<long long>(image.width, image.MatrixColumns()));
}

PixelNoise MeasurePixelNoise(const CFITSFile& image, int cx, int cy, int radius) {
    PixelNoise noise;
    if (!image.HasPixelMatrix()) {
        return noise;
    }
    const int top = std::max(0, cy - radius);
    const int bottom = std::min(ImageRows(image) - 1, cy + radius);
    const int left = std::max(0, cx - radius);
    const int right = std::min(ImageColumns(image) - 1, cx + radius);
    if (top > bottom || left > right) {
        return noise;
    }
    double maximum = -HUGE_VAL;
    int atMaximum = 0;
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c) {
            const double v = image.At(r, c);
            if (v > maximum && std::isfinite(v)) {
                maximum = v;
                atMaximum = 1;
            } else if (v == maximum) {
                ++atMaximum;
            }
        }
    }
    const double area = static_cast<double>(bottom - top + 1) * (right - left + 1);
    // For radius 200 the full box has 401 x 401 = 160801 pixels, giving sqrt(6.43) = 2.5 and so
    // stride 2.
    const int stride = std::max(1, static_cast<int>(std::sqrt(area / kNoiseSamples)));
    std::vector<double> values;
    std::vector<double> differences;
    for (int r = top; r <= bottom; r += stride) {
        // Stops before the last column because each sample also reads c + 1.
        for (int c = left; c < right; c += stride) {
            const double v = image.At(r, c);
            const double w = image.At(r, c + 1);
            if (std::isfinite(v) && std::isfinite(w) && v < maximum && w < maximum) {
                values.push_back(v);
                differences.push_back(std::fabs(v - w));
            }
        }
    }
    noise.sky = MedianInPlace(values);
    double sigma = MedianInPlace(differences) / kMedianAbsoluteDifference;
    if (sigma <= 0.0 && !differences.empty()) {
        // Quantised data on a flat sky: most neighbours are equal. The mean absolute
        // difference, 1.128 sigma for normal values, still sees the rest.
        double sum = 0.0;
        for (double d : differences) {
            sum += d;
        }
        sigma = sum / static_cast<double>(differences.size()) / 1.128;
    }
    // The floor keeps the variance positive, so the division below is defined even on a flat
    // image.
    noise.sigma = std::max(sigma, 1e-6 * std::max(1.0, std::fabs(maximum)));
    const double variance = noise.sigma * noise.sigma;
    // Sky 1000 with sigma 5 gives 25 / 1000 = 0.025; a sky at or below the variance gives 1.
    noise.gain = std::min(1.0, variance / std::max(noise.sky, variance));
    if (atMaximum >= 3) {
        noise.clip = maximum;
    }
    return noise;
}

}  // namespace vexalo
