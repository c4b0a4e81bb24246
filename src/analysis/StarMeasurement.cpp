#include "analysis/StarMeasurement.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>

namespace vexalo {

namespace {

// Largest image, in both directions, that the spiral search walks at its own size.
constexpr int kLargestSearchedSize = 128;
// Centroid radius below which the reduced searches do not go.
constexpr int kSmallestReducedRadius = 2;
// Centroid iterations of a refinement, and the squared move (pixels^2) that ends it.
constexpr int kCentroidIterations = 35;
constexpr double kConvergedMove2 = 0.0001;
// The background ring runs from the centroid radius to this much further out.
constexpr int kBackgroundRingWidth = 2;
constexpr double kPi = 3.141592653589793;

// A position rounded to a whole pixel: trunc(v + 0.5). Values beyond the int range (never met
// for positions measured in an image) saturate instead of overflowing.
int RoundPosition(double v) {
    const double t = std::trunc(v + 0.5);
    if (!(t > static_cast<double>(INT_MIN))) {
        return INT_MIN;
    }
    if (t >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    return static_cast<int>(t);
}

int ClampToRange(int v, int size) {
    return std::max(0, std::min(v, size - 1));
}

bool Inside(const CFITSFile& image, float y, float x) {
    return x >= 0.0f && x < static_cast<float>(image.width) && y >= 0.0f &&
           y < static_cast<float>(image.height);
}

bool Inside(const CFITSFile& image, int row, int column) {
    return row >= 0 && row < image.height && column >= 0 && column < image.width;
}

// The sky level around a position: the lower median of the ring radius..radius + 2 centred on
// the rounded position.
float RingBackground(const CFITSFile& image, int radius, double row, double column) {
    return image.RingPercentile(RoundPosition(row), RoundPosition(column), radius,
                                radius + kBackgroundRingWidth, 0.5);
}

// Interpolates R linearly between (fa, ra) and (fb, rb) at F = t.
double Linear(double t, double fa, double fb, double ra, double rb) {
    return ra + (t - fa) * (rb - ra) / (fb - fa);
}

// The spiral search of an image of at most 128 x 128 pixels. Returns false, touching nothing,
// when the exit check answers true; else true with the centre pixel of the best centroid.
bool SpiralSearch(CFITSFile& image, int radius, int r0, int c0, const ExitCheck& exitRequested,
                  int& bestRow, int& bestColumn) {
    float threshold = OUTSIDE_IMAGE;
    double bestFlux = std::numeric_limits<double>::lowest();
    bestRow = 0;
    bestColumn = 0;

    // Every pixel whose value reaches the threshold starts a centroid; a strictly larger flux
    // replaces the best so far, so that of equal stars the one met first is kept. The threshold
    // then rises towards the brightness at the new best centre, which lets the walk skip the
    // sky once a star has been met.
    auto visit = [&](int row, int column) {
        if (!Inside(image, row, column)) {
            return;
        }
        const float v = image.At(row, column);
        // A pixel without a value (NaN, infinite) starts no centroid.
        if (!(v >= threshold) || !std::isfinite(v)) {
            return;
        }
        const CentroidResult c =
            CentroidStep(image, radius, static_cast<double>(row), static_cast<double>(column));
        if (!(c.flux > bestFlux)) {
            return;
        }
        bestFlux = c.flux;
        bestRow = RoundPosition(c.row);
        bestColumn = RoundPosition(c.column);
        float centre =
            Inside(image, bestRow, bestColumn) ? image.At(bestRow, bestColumn) : OUTSIDE_IMAGE;
        // A pixel without a value (NaN, infinite) carries no data, like a position outside
        // the image. Averaging with it would make the threshold NaN or infinite, and no later
        // pixel would ever reach it.
        if (!std::isfinite(centre)) {
            centre = OUTSIDE_IMAGE;
        }
        threshold = centre < v ? v : (v + centre) / 2.0f;
    };
    auto abandoned = [&] { return exitRequested && exitRequested(); };

    // The farthest ring that still reaches the image. Computed in 64 bits: the hint may lie
    // anywhere.
    const long long maxR =
        std::max({0LL, static_cast<long long>(r0) + 1, static_cast<long long>(image.height) - r0,
                  static_cast<long long>(c0) + 1, static_cast<long long>(image.width) - c0});
    if (maxR > 0) {
        if (abandoned()) {
            return false;
        }
        visit(r0, c0);
    }
    for (long long hh = 1; hh < maxR; ++hh) {
        const int h = static_cast<int>(hh);
        // Bottom row, right to left, both corners.
        if (abandoned()) {
            return false;
        }
        for (int c = c0 + h; c >= c0 - h; --c) {
            visit(r0 + h, c);
        }
        // Right column, upwards, without the corners.
        if (abandoned()) {
            return false;
        }
        for (int r = r0 + h - 1; r >= r0 - h + 1; --r) {
            visit(r, c0 + h);
        }
        // Top row, left to right, both corners.
        if (abandoned()) {
            return false;
        }
        for (int c = c0 - h; c <= c0 + h; ++c) {
            visit(r0 - h, c);
        }
        // Left column, downwards, without the corners.
        if (abandoned()) {
            return false;
        }
        for (int r = r0 - h + 1; r <= r0 + h - 1; ++r) {
            visit(r, c0 - h);
        }
    }
    return true;
}

// FindStar proper. Returns false, hints untouched, when the search was abandoned at any depth
// of the halving, so that no level refines or reports a star after an exit request.
bool FindStarAt(CFITSFile& image, int radius, int& hintRow, int& hintColumn,
                const ExitCheck& exitRequested) {
    // Makes sure the pixels of a FITS image are loaded before they are resampled.
    image.ComputeStatistics();

    const int r0 = hintRow != kNoStarPosition ? hintRow : image.height / 2;
    const int c0 = hintColumn != kNoStarPosition ? hintColumn : image.width / 2;
    int bestRow = 0;
    int bestColumn = 0;
    if (image.height > kLargestSearchedSize || image.width > kLargestSearchedSize) {
        // Search a half-size copy with half the radius, then refine at this size.
        int foundRow = r0 / 2;
        int foundColumn = c0 / 2;
        {
            CFITSFile reduced;
            ReduceToHalf(image, reduced);
            if (!FindStarAt(reduced, std::max(radius / 2, kSmallestReducedRadius), foundRow,
                            foundColumn, exitRequested)) {
                return false;
            }
        }
        bestRow = 2 * foundRow;
        bestColumn = 2 * foundColumn;
    } else if (!SpiralSearch(image, radius, r0, c0, exitRequested, bestRow, bestColumn)) {
        return false;
    }
    RefineStar(image, radius, bestRow, bestColumn);
    hintRow = image.starRow;
    hintColumn = image.starColumn;
    return true;
}

}  // namespace

// For even sizes the scale is exactly one half, every sample falls on a whole pixel (2i, 2j) and
// the bilinear blend reduces to p00 + 0 * p01 + 0 * p10 + 0 * p11; that sum is formed here
// directly, without the general sampler's per-pixel set-up. Keeping the zero-weighted terms keeps
// the result identical to the sampler's. When the sum has no value (a NaN or infinite pixel
// among the four), the sampler takes the one corner with weight, p00, if it has a value, and NaN
// otherwise; so does this. Other sizes use the general resampler.
void ReduceToHalf(const CFITSFile& image, CFITSFile& reduced) {
    const int rows = image.height / 2;
    const int columns = image.width / 2;
    const bool exactHalf = image.height == 2 * rows && image.width == 2 * columns && rows > 0 &&
                           columns > 0 && image.HasPixelMatrix() &&
                           image.MatrixRows() == image.height &&
                           image.MatrixColumns() == image.width;
    if (!exactHalf) {
        reduced.ResampleFrom(image, columns, rows);
        return;
    }
    reduced.AllocatePixels(rows, columns);
    const float zero = 0.0f;
    for (int i = 0; i < rows; ++i) {
        const float* top = image.Pixels() + static_cast<std::size_t>(2 * i) * image.width;
        const float* bottom = top + image.width;
        float* out = &reduced.At(i, 0);
        for (int j = 0; j < columns; ++j) {
            const int c = 2 * j;
            const float v = top[c] + zero * top[c + 1] + zero * bottom[c] + zero * bottom[c + 1];
            out[j] = std::isfinite(v)        ? v
                     : std::isfinite(top[c]) ? top[c]
                                             : std::numeric_limits<float>::quiet_NaN();
        }
    }
}

CentroidResult CentroidStep(CFITSFile& image, int radius, double row, double column) {
    image.ComputeStatistics();
    CentroidResult result;
    result.row = row;
    result.column = column;
    result.background = RingBackground(image, radius, row, column);
    const float b = result.background;

    // Offsets are placed at the position in single precision, as the samples are taken.
    const float x0 = static_cast<float>(column);
    const float y0 = static_cast<float>(row);
    double sx = 0.0;
    double sy = 0.0;
    double s = 0.0;
    for (const RingOffset& o : image.RingOffsets(0, radius)) {
        const float x = x0 + static_cast<float>(o.dx);
        const float y = y0 + static_cast<float>(o.dy);
        if (!Inside(image, y, x)) {
            continue;
        }
        const float v = image.SampleBilinear(y, x);
        if (!(v > b)) {
            continue;
        }
        const float w = v - b;
        sx += x * w;
        sy += y * w;
        s += w;
    }
    if (s > 0.0) {
        result.column = sx / s;
        result.row = sy / s;
    }
    result.flux = s;
    return result;
}

void RefineStar(CFITSFile& image, int radius, int startRow, int startColumn) {
    double row = startRow;
    double column = startColumn;
    CentroidResult last;
    for (int i = 0; i < kCentroidIterations; ++i) {
        last = CentroidStep(image, radius, row, column);
        const double dr = last.row - row;
        const double dc = last.column - column;
        row = last.row;
        column = last.column;
        if (dr * dr + dc * dc <= kConvergedMove2) {
            break;
        }
    }
    // The whole-pixel position stays inside the image; the fine one is kept as measured.
    image.starColumn = ClampToRange(RoundPosition(column), image.width);
    image.starRow = ClampToRange(RoundPosition(row), image.height);
    image.starColumnFine = column;
    image.starRowFine = row;
    image.starFlux = last.flux;
    image.background = last.background;
}

void MeasureStarFlux(CFITSFile& image, int radius) {
    image.ComputeStatistics();
    const float b = RingBackground(image, radius, image.starRowFine, image.starColumnFine);
    const float x0 = static_cast<float>(image.starColumnFine);
    const float y0 = static_cast<float>(image.starRowFine);
    double flux = 0.0;
    for (const RingOffset& o : image.RingOffsets(0, radius)) {
        const float x = x0 + static_cast<float>(o.dx);
        const float y = y0 + static_cast<float>(o.dy);
        if (!Inside(image, y, x)) {
            continue;
        }
        const float v = image.SampleBilinear(y, x);
        if (v > b) {
            flux += v - b;
        }
    }
    image.background = b;
    image.starFlux = flux;
}

double HalfFluxDiameter(const CFITSFile& image, int maxRadius, double fraction) {
    const double target = image.starFlux * fraction;
    const float b = image.background;
    const float x0 = static_cast<float>(image.starColumnFine);
    const float y0 = static_cast<float>(image.starRowFine);

    // Enclosed excess and pixel count out to the current ring, and the two rings before it.
    double enclosed = 0.0;
    long long count = 0;
    double f0 = 0.0;
    double f1 = 0.0;
    double r0 = 0.0;
    double r1 = 0.0;
    for (int ring = 0; ring < maxRadius; ++ring) {
        for (const RingOffset& o : image.RingOffsets(ring, ring + 1)) {
            const float x = x0 + static_cast<float>(o.dx);
            const float y = y0 + static_cast<float>(o.dy);
            if (!Inside(image, y, x)) {
                continue;
            }
            ++count;
            const float v = image.SampleBilinear(y, x);
            if (v > b) {
                enclosed += v - b;
            }
        }
        if (enclosed >= target) {
            if (ring == 0) {
                return 0.0;
            }
            // The radius of a ring: that of a disc of as many pixels, less half a pixel.
            const double rb = std::sqrt(static_cast<double>(count) / kPi) - 0.5;
            const double r = ring <= 3
                                 ? Linear(target, f1, enclosed, r1, rb)
                                 : InterpolateThreePoint(target, f0, f1, enclosed, r0, r1, rb);
            return 2.0 * r;
        }
        f0 = f1;
        f1 = enclosed;
        r0 = r1;
        r1 = std::sqrt(static_cast<double>(count) / kPi) - 0.5;
    }
    return 0.0;
}

double InterpolateThreePoint(double t, double f0, double f1, double f2, double r0, double r1,
                             double r2) {
    if (std::abs((f1 - f0) / (f2 - f0)) < 0.3 || std::abs((f2 - f1) / (f2 - f0)) < 0.3) {
        // Badly spaced points: a straight line through the two that suit the target best.
        const double h0 = std::abs(t - f0);
        const double h1 = std::abs(t - f1);
        const double h2 = std::abs(t - f2);
        if (h1 <= h0 && h2 <= h0) {
            return Linear(t, f1, f2, r1, r2);
        }
        if (h2 >= h0 && h2 >= h1) {
            // Points 0 and 1 at the same F span no line (an enclosed-flux curve that is flat
            // over a ring); the line from point 1 to point 2 is used instead.
            if (f1 == f0) {
                return Linear(t, f1, f2, r1, r2);
            }
            return Linear(t, f0, f1, r0, r1);
        }
        return Linear(t, f0, f2, r0, r2);
    }
    if (std::abs((f0 + f2 - 2.0 * f1) / (f1 - f0)) > 1e-8) {
        // Unequal spacing: Neville's scheme.
        const double p01 = r0 + (t - f0) / (f1 - f0) * (r1 - r0);
        const double p12 = r1 + (t - f1) / (f2 - f1) * (r2 - r1);
        return p01 + (p12 - p01) * (t - f0) / (f2 - f0);
    }
    // Equal spacing in F.
    const double u = (t - f1) / (f1 - f0);
    const double h = r1 - r0;
    const double g = r2 - r1;
    return r1 + 0.5 * u * ((g + h) + u * (g - h));
}

void FindStar(CFITSFile& image, int radius, int& hintRow, int& hintColumn,
              const ExitCheck& exitRequested) {
    FindStarAt(image, radius, hintRow, hintColumn, exitRequested);
}

}  // namespace vexalo
