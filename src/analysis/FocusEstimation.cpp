#include "analysis/FocusEstimation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <utility>
#include <vector>

#include "analysis/ResultText.h"

namespace vexalo {

namespace {

constexpr int kMaxFitIterations = 10;
constexpr double kFitConvergence = 0.001;  // degrees
constexpr double kParallelThreshold = 1e-7;
// A pivot this small against its column of the normal equations is taken as zero: all the
// observations share one x' and the slope is undefined.
constexpr double kPivotTolerance = 1e-12;

constexpr double kDegree = std::numbers::pi / 180.0;

// One bright pixel of a zone: its offset from the centre and its weight above the median.
struct Observation {
    int dx;
    int dy;
    double w;
};

// The pixels of one sector placed at (cy, cx) that lie inside the image and are strictly
// brighter than the sector's (1 - n/size) percentile, weighted by their excess over the
// sector's median.
void CollectBrightPixels(const CFITSFile& image, const RingOffsetList& sector, int n, int cx,
                         int cy, std::vector<Observation>& out) {
    if (sector.empty() || !image.HasPixelMatrix()) {
        return;
    }
    const double q = 1.0 - static_cast<double>(n) / static_cast<double>(sector.size());
    const float threshold = image.ZonePercentile(sector, cy, cx, q);
    const float median = image.ZonePercentile(sector, cy, cx, 0.5);
    const long long rows = std::min(image.height, image.MatrixRows());
    const long long columns = std::min(image.width, image.MatrixColumns());
    for (const RingOffset& o : sector) {
        const long long r = static_cast<long long>(cy) + o.dy;
        const long long c = static_cast<long long>(cx) + o.dx;
        if (r < 0 || r >= rows || c < 0 || c >= columns) {
            continue;
        }
        const float v = image.At(static_cast<int>(r), static_cast<int>(c));
        // A pixel without a value (NaN, infinite) is no observation.
        if (v > threshold && std::isfinite(v)) {
            out.push_back({o.dx, o.dy, static_cast<double>(v) - median});
        }
    }
}

// Solves the 2 x 2 system m (c0, c1)^T = rhs, given as the augmented rows of m, by Gauss-Jordan
// elimination with partial pivoting. False when a pivot vanishes.
bool SolveTwoByTwo(double m[2][3], double& c0, double& c1) {
    const double columnScale[2] = {std::max(std::fabs(m[0][0]), std::fabs(m[1][0])),
                                   std::max(std::fabs(m[0][1]), std::fabs(m[1][1]))};
    for (int col = 0; col < 2; ++col) {
        int pivotRow = col;
        if (col == 0 && std::fabs(m[1][0]) > std::fabs(m[0][0])) {
            pivotRow = 1;
        }
        // Written so that a NaN pivot also counts as vanished.
        if (!(std::fabs(m[pivotRow][col]) > kPivotTolerance * columnScale[col])) {
            return false;
        }
        if (pivotRow != col) {
            std::swap(m[0], m[1]);
        }
        const double pivot = m[col][col];
        for (int k = 0; k < 3; ++k) {
            m[col][k] /= pivot;
        }
        const int other = 1 - col;
        const double factor = m[other][col];
        for (int k = 0; k < 3; ++k) {
            m[other][k] -= factor * m[col][k];
        }
    }
    c0 = m[0][2];
    c1 = m[1][2];
    return true;
}

const Zone& ZoneOrEmpty(const MaskZones& zones, int index) {
    static const Zone kEmpty;
    return index < static_cast<int>(zones.zones.size()) ? zones.zones[index] : kEmpty;
}

// Fits one zone's line; `enough` turns false when the fit used fewer than minimumPixels pixels.
SpikeLine FitZone(const CFITSFile& image, const MaskZones& zones, int index, int n, int cx, int cy,
                  int minimumPixels, bool& enough) {
    const Zone& zone = ZoneOrEmpty(zones, index);
    const SpikeFit fit = FitSpikeLineTraced(image, zone.sector, zone.opposite, n, cx, cy);
    if (fit.pixels < minimumPixels) {
        enough = false;
    }
    return fit.line;
}

}  // namespace

int SpikePixelCount(int annulusWidth) {
    return std::max(20, 3 * annulusWidth);
}

SpikeFit FitSpikeLineTraced(const CFITSFile& image, const RingOffsetList& sector1,
                            const RingOffsetList& sector2, int n, int cx, int cy) {
    // At most half of the smaller sector takes part.
    const auto half =
        static_cast<int>(0.5 * static_cast<double>(std::min(sector1.size(), sector2.size())));
    const int nPrime = n >= half ? half : n;

    // The thresholds, medians and hence the chosen pixels do not depend on the angle: every
    // iteration fits the same pixels, seen in a frame turned by the current angle.
    std::vector<Observation> bright;
    CollectBrightPixels(image, sector1, nPrime, cx, cy, bright);
    CollectBrightPixels(image, sector2, nPrime, cx, cy, bright);

    SpikeFit fit;
    fit.pixels = static_cast<int>(bright.size());
    double a = 0.0;
    double delta = 1.0;
    while (std::fabs(delta) > kFitConvergence && fit.iterations < kMaxFitIterations) {
        const double cosA = std::cos(a * kDegree);
        const double sinA = std::sin(a * kDegree);
        double sw = 0.0;
        double swx = 0.0;
        double swxx = 0.0;
        double swy = 0.0;
        double swxy = 0.0;
        double swyy = 0.0;
        for (const Observation& o : bright) {
            const double x = o.dx * cosA - o.dy * sinA;
            const double y = o.dx * sinA + o.dy * cosA;
            sw += o.w;
            swx += o.w * x;
            swxx += o.w * x * x;
            swy += o.w * y;
            swxy += o.w * x * y;
            swyy += o.w * y * y;
        }

        // Weighted least squares of y' = c0 + c1 x'. Fewer than two pixels fit nothing, and a
        // singular system (every pixel on one x') leaves the slope undefined: both give offset
        // 0 and no turn, which ends the iteration with the line as it stands.
        double c0 = 0.0;
        double c1 = 0.0;
        if (bright.size() >= 2) {
            double normal[2][3] = {{sw, swx, swy}, {swx, swxx, swxy}};
            if (!SolveTwoByTwo(normal, c0, c1)) {
                c0 = 0.0;
                c1 = 0.0;
            }
        }
        fit.line.offset = c0;
        delta = std::atan2(c1, 1.0) / kDegree;

        // Regressing y' on x' cannot see a spike that stands upright in the frame: when its
        // light is symmetric about it the covariance vanishes and the slope comes out 0, and
        // when a single column of pixels is bright the system is singular. Either way the fit
        // would stop on the line at right angles to the spike. Pixels that spread further along
        // y' than along x' show that case: turn the frame a quarter and go on.
        if (bright.size() >= 2 && std::fabs(delta) <= kFitConvergence && sw > 0.0) {
            const double meanX = swx / sw;
            const double meanY = swy / sw;
            const double varX = swxx / sw - meanX * meanX;
            const double varY = swyy / sw - meanY * meanY;
            if (varY > varX) {
                delta = 90.0;
            }
        }

        a -= delta;
        ++fit.iterations;
    }
    fit.line.angle = a;
    fit.lastChange = delta;
    return fit;
}

SpikeLine FitSpikeLine(const CFITSFile& image, const RingOffsetList& sector1,
                       const RingOffsetList& sector2, int n, int cx, int cy) {
    return FitSpikeLineTraced(image, sector1, sector2, n, cx, cy).line;
}

Segment SpikeSegment(const SpikeLine& line, int outerRadius) {
    // rot(-a) applied to (R', o) and (-R', o).
    const double c = std::cos(line.angle * kDegree);
    const double s = std::sin(line.angle * kDegree);
    const double r = outerRadius;
    const double o = line.offset;
    return {{r * c + o * s, -r * s + o * c}, {-r * c + o * s, r * s + o * c}};
}

Point Intersect(const Segment& first, const Segment& second) {
    const double x1 = first.p0.x;
    const double y1 = first.p0.y;
    const double x2 = first.p1.x;
    const double y2 = first.p1.y;
    const double x3 = second.p0.x;
    const double y3 = second.p0.y;
    const double x4 = second.p1.x;
    const double y4 = second.p1.y;
    const double t = (x2 - x1) * (y4 - y3) - (y2 - y1) * (x4 - x3);
    if (std::fabs(t) < kParallelThreshold) {
        return {x1, y1};
    }
    const double s = ((y4 - y3) * (x3 - x1) - (x4 - x3) * (y3 - y1)) / t;
    return {x1 + s * (x2 - x1), y1 + s * (y2 - y1)};
}

double SignedDistance(const Segment& line, const Point& p) {
    double nx = line.p0.y - line.p1.y;
    double ny = line.p1.x - line.p0.x;
    const double len = std::hypot(nx, ny);
    if (len > kParallelThreshold) {
        nx /= len;
        ny /= len;
    }
    // The s at which p + s n crosses the line, by the same crossing as Intersect.
    const double x4x3 = line.p1.x - line.p0.x;
    const double y4y3 = line.p1.y - line.p0.y;
    const double t = nx * y4y3 - ny * x4x3;
    if (std::fabs(t) < kParallelThreshold) {
        return 0.0;
    }
    return (y4y3 * (line.p0.x - p.x) - x4x3 * (line.p0.y - p.y)) / t;
}

double StandardSeparation(const std::array<SpikeLine, 5>& lines, int rotation, int outerRadius) {
    const SpikeLine& a = lines[kStandardZoneA];
    const Segment lineA = SpikeSegment(a, outerRadius);
    const Segment lineB = SpikeSegment(lines[kStandardZoneB], outerRadius);
    const Segment lineC = SpikeSegment(lines[kStandardZoneC], outerRadius);
    const Segment lineD = SpikeSegment(lines[kStandardZoneD], outerRadius);
    const Segment lineE = SpikeSegment(lines[kStandardZoneE], outerRadius);

    const Point p1 = Intersect(lineB, lineC);
    const Point p2 = Intersect(lineD, lineE);
    double separation = SignedDistance(lineA, p2) - SignedDistance(lineA, p1);

    // The separation is measured across the reference spike, whose fitted angle is known only
    // modulo 180 degrees; turning it half round flips the sign. Measure in the sense whose
    // angle is nearest the mask rotation, so that the sign of the error does not depend on
    // which of the two angles the fit happened to reach (at a rotation of 90 the reference
    // spike is vertical and either comes out).
    if (std::cos((a.angle - rotation) * kDegree) < 0.0) {
        separation = -separation;
    }
    return separation;
}

double StandardFocusError(const CFITSFile& stacked, const MaskZones& zones, int annulusRadius,
                          int annulusWidth, int cx, int cy, double activeOffset,
                          int minimumZonePixels) {
    const int n = SpikePixelCount(annulusWidth);
    const int outer = annulusRadius + annulusWidth;
    bool enough = true;
    auto fit = [&](int zone) {
        return FitZone(stacked, zones, zone, n, cx, cy, minimumZonePixels, enough);
    };
    const std::array<SpikeLine, 5> lines = {fit(kStandardZoneA), fit(kStandardZoneB),
                                            fit(kStandardZoneC), fit(kStandardZoneD),
                                            fit(kStandardZoneE)};
    const double error = StandardSeparation(lines, zones.rotation, outer) - activeOffset;
    return enough && std::isfinite(error) ? error : kNoFocusError;
}

double NormaliseSectorError(double error, double centreAngle, int maskRotation) {
    double rho = std::fmod(centreAngle - maskRotation, 120.0);
    if (rho < 0.0) {
        rho += 120.0;
    }
    if (rho != 120.0 && rho > 30.0 && rho < 90.0) {
        return -error;
    }
    return error;
}

double CombinePlusSectorErrors(const std::array<double, 3>& sectorErrors, int maskRotation) {
    double c[3];
    double s[3];
    for (int g = 0; g < 3; ++g) {
        const double phi = (120.0 * g + maskRotation + 90.0) * kDegree;
        c[g] = std::cos(phi);
        s[g] = std::sin(phi);
    }
    // Cramer's rule on the differences from group 0 eliminates E; the three directions are
    // 120 degrees apart, so the determinant never vanishes.
    const double d1 = sectorErrors[1] - sectorErrors[0];
    const double d2 = sectorErrors[2] - sectorErrors[0];
    const double det = (c[1] - c[0]) * (s[2] - s[0]) - (c[2] - c[0]) * (s[1] - s[0]);
    const double x = (d1 * (s[2] - s[0]) - d2 * (s[1] - s[0])) / det;
    const double y = ((c[1] - c[0]) * d2 - (c[2] - c[0]) * d1) / det;
    return sectorErrors[0] - x * c[0] - y * s[0];
}

double PlusSectorError(const SpikeLine& centre, const SpikeLine& plusSide,
                       const SpikeLine& minusSide, int maskRotation, int outerRadius) {
    const Point crossing =
        Intersect(SpikeSegment(plusSide, outerRadius), SpikeSegment(minusSide, outerRadius));
    const double e = SignedDistance(SpikeSegment(centre, outerRadius), crossing);
    return NormaliseSectorError(e, centre.angle, maskRotation);
}

PlusFocusResult PlusFocusError(const CFITSFile& stacked, const MaskZones& zones, int maskRotation,
                               int annulusRadius, int annulusWidth, int cx, int cy,
                               double activeOffset, int minimumZonePixels) {
    const int n = SpikePixelCount(annulusWidth);
    const int outer = annulusRadius + annulusWidth;
    bool enough = true;
    auto fit = [&](int zone) {
        return FitZone(stacked, zones, zone, n, cx, cy, minimumZonePixels, enough);
    };
    PlusFocusResult result;
    for (int g = 0; g < 3; ++g) {
        const SpikeLine centre = fit(PlusCentreZone(g));
        const SpikeLine plusSide = fit(PlusPlusSideZone(g));
        const SpikeLine minusSide = fit(PlusMinusSideZone(g));
        result.sectorErrors[g] = PlusSectorError(centre, plusSide, minusSide, maskRotation, outer);
    }
    result.error = CombinePlusSectorErrors(result.sectorErrors, maskRotation) - activeOffset;
    if (!enough || !std::isfinite(result.error)) {
        result.error = kNoFocusError;
    }
    return result;
}

}  // namespace vexalo
