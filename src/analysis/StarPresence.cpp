#include "analysis/StarPresence.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace vexalo {

namespace {

// At most this many pixels take part in the noise estimate.
constexpr double kNoiseSamples = 65536.0;
// A pixel less the mean of its two neighbours has the variance 1.5 sigma^2; of N(0, 1.5 sigma^2)
// the median absolute value is 0.6745 sqrt(1.5) sigma and the mean sqrt(1.5) sqrt(2 / pi) sigma.
constexpr double kMedianToSigma = 1.0 / (0.6744897501960817 * 1.2247448713915890);
constexpr double kMeanToSigma = 1.0 / (1.2247448713915890 * 0.7978845608028654);

// The rings beside the star that may show the sky, and how many of their pixels must lie inside
// the image.
constexpr int kSkyRingRadii[] = {16, 32, 64, 128};
// Half-sizes of the larger boxes about the star: 7, 15 and 31 pixels square.
constexpr int kStarBoxHalfSizes[] = {3, 7, 15};
// The median of n Gaussian values of sigma s spreads by about 1.2533 s / sqrt(n).
constexpr double kMedianNoise = 1.2533141373155003;
constexpr std::size_t kSkyRingMinimumPixels = 16;

bool Defined(float v) {
    return std::isfinite(v) && v != OUTSIDE_IMAGE;
}

}  // namespace

float NoiseSigma(const CFITSFile& image) {
    if (!image.HasPixelMatrix()) {
        return 0.0f;
    }
    const int rows = std::min(image.height, image.MatrixRows());
    const int columns = std::min(image.width, image.MatrixColumns());
    if (rows < 1 || columns < 3) {
        return 0.0f;
    }
    const double samples = static_cast<double>(rows) * static_cast<double>(columns - 2);
    const int stride = std::max(1, static_cast<int>(std::ceil(std::sqrt(samples / kNoiseSamples))));
    std::vector<float> differences;
    differences.reserve(static_cast<std::size_t>(std::min(samples, 2.0 * kNoiseSamples)));
    for (int r = stride / 2; r < rows; r += stride) {
        for (int c = 1; c + 1 < columns; c += stride) {
            const float left = image.At(r, c - 1);
            const float v = image.At(r, c);
            const float right = image.At(r, c + 1);
            if (Defined(left) && Defined(v) && Defined(right)) {
                const double d = static_cast<double>(v) -
                                 0.5 * (static_cast<double>(left) + static_cast<double>(right));
                differences.push_back(static_cast<float>(std::fabs(d)));
            }
        }
    }
    if (differences.empty()) {
        return 0.0f;
    }
    const auto middle = differences.begin() + static_cast<std::ptrdiff_t>(differences.size() / 2);
    std::nth_element(differences.begin(), middle, differences.end());
    if (*middle > 0.0f) {
        return static_cast<float>(kMedianToSigma * *middle);
    }
    double sum = 0.0;
    for (float d : differences) {
        sum += d;
    }
    return static_cast<float>(kMeanToSigma * sum / static_cast<double>(differences.size()));
}

// The median of the pixels inside the image of the square of half-size `half` about (row,
// column), and how many there were.
std::pair<float, std::size_t> BoxMedian(const CFITSFile& image, int row, int column, int half,
                                        std::vector<float>& values) {
    const int rows = std::min(image.height, image.MatrixRows());
    const int columns = std::min(image.width, image.MatrixColumns());
    values.clear();
    for (int r = std::max(0, row - half); r <= std::min(rows - 1, row + half); ++r) {
        for (int c = std::max(0, column - half); c <= std::min(columns - 1, column + half); ++c) {
            const float v = image.At(r, c);
            if (Defined(v)) {
                values.push_back(v);
            }
        }
    }
    if (values.empty()) {
        return {OUTSIDE_IMAGE, 0};
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return {*middle, values.size()};
}

std::optional<float> SkyNearStar(const CFITSFile& image, int row, int column) {
    std::optional<float> sky;
    if (!image.HasPixelMatrix()) {
        return sky;
    }
    const int rows = std::min(image.height, image.MatrixRows());
    const int columns = std::min(image.width, image.MatrixColumns());
    std::vector<float> values;
    for (int radius : kSkyRingRadii) {
        values.clear();
        for (const RingOffset& o : image.RingOffsets(radius, radius + 2)) {
            const long long r = static_cast<long long>(row) + o.dy;
            const long long c = static_cast<long long>(column) + o.dx;
            // Only with its mirror through the star, which must lie inside the image as well.
            const long long mirrorR = static_cast<long long>(row) - o.dy;
            const long long mirrorC = static_cast<long long>(column) - o.dx;
            if (r >= 0 && r < rows && c >= 0 && c < columns && mirrorR >= 0 && mirrorR < rows &&
                mirrorC >= 0 && mirrorC < columns) {
                const float v = image.At(static_cast<int>(r), static_cast<int>(c));
                if (Defined(v)) {
                    values.push_back(v);
                }
            }
        }
        if (values.size() < kSkyRingMinimumPixels) {
            continue;
        }
        const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        sky = std::min(sky.value_or(*middle), *middle);
    }
    return sky;
}

double StarSignificance(const CFITSFile& image, int row, int column, float noiseSigma) {
    if (!image.HasPixelMatrix()) {
        return 0.0;
    }
    const std::optional<float> sky = SkyNearStar(image, row, column);
    if (!sky) {
        return 0.0;
    }
    std::vector<float> values;
    double best = 0.0;
    auto consider = [&](int r, int c, int half) {
        const auto [median, count] = BoxMedian(image, r, c, half, values);
        if (count == 0) {
            return;
        }
        const double excess = static_cast<double>(median) - static_cast<double>(*sky);
        // Written so that a value that is not a number counts for nothing.
        if (!(excess > 0.0)) {
            return;
        }
        const double spread =
            kMedianNoise * static_cast<double>(noiseSigma) / std::sqrt(static_cast<double>(count));
        best = spread > 0.0 ? std::max(best, excess / spread)
                            : std::numeric_limits<double>::infinity();
    };
    // The core, also a little beside the measured centre; then ever larger boxes for a star
    // spread out of focus.
    for (int dr = -2; dr <= 2; ++dr) {
        for (int dc = -2; dc <= 2; ++dc) {
            if (dr * dr + dc * dc <= 4) {
                consider(row + dr, column + dc, 1);
            }
        }
    }
    for (int half : kStarBoxHalfSizes) {
        consider(row, column, half);
    }
    return best;
}

bool StarStandsOut(const CFITSFile& image, float noiseSigma) {
    return StarSignificance(image, image.starRow, image.starColumn, noiseSigma) > kStarSignificance;
}

}  // namespace vexalo
