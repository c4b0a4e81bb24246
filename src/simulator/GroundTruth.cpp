#include "simulator/GroundTruth.h"

#include <cmath>
#include <numbers>

#include "analysis/FocusEstimation.h"

namespace vexalo::sim {

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;
// Half length of the segments handed to the analysis's line geometry; any length gives the
// same crossings and distances.
constexpr int kSegmentHalfLength = 40;

// The angle a of the analysis's line parameterisation (points with x sin a + y cos a = offset
// run along polar angle -a), taken in (-90, 90] as a fit that starts at 0 finds it.
double FitAngle(double polarAngle) {
    double a = std::fmod(-polarAngle, 180.0);
    if (a <= -90.0) {
        a += 180.0;
    } else if (a > 90.0) {
        a -= 180.0;
    }
    return a;
}

// The line through (x, y) (offsets from the star: x columns, y rows) at fit angle a.
Segment LineSegment(double x, double y, double a) {
    SpikeLine line;
    line.angle = a;
    line.offset = x * std::sin(a * kDegree) + y * std::cos(a * kDegree);
    return SpikeSegment(line, kSegmentHalfLength);
}

}  // namespace

std::vector<PixelOffset> RegionShifts(const std::vector<RegionMoments>& moments, int grid,
                                      double pupilRadius, double defocusWaves, double comaWaves) {
    // A wavefront slope of s waves per pupil sample moves the image by s * grid pixels; the
    // pupil coordinates of the moments are in pupil radii, hence grid / R0.
    const double k = grid / pupilRadius;
    std::vector<PixelOffset> shifts;
    for (const RegionMoments& m : moments) {
        PixelOffset p;
        if (m.count > 0.0) {
            p.col = k * (2.0 * defocusWaves * m.sumU + comaWaves * m.sumComaU) / m.count;
            p.row = k * (2.0 * defocusWaves * m.sumV + comaWaves * m.sumComaV) / m.count;
        }
        shifts.push_back(p);
    }
    return shifts;
}

std::vector<TruthLine> TruthLines(const CDiffractionRenderer& renderer, double defocusWaves,
                                  double comaWaves, double starRow, double starCol) {
    const std::vector<PixelOffset> shifts = RegionShifts(
        renderer.Moments(), renderer.Grid(), renderer.PupilRadius(), defocusWaves, comaWaves);
    std::vector<TruthLine> lines;
    const CMaskLayout& layout = renderer.Layout();
    for (int i = 0; i < layout.RegionCount(); ++i) {
        TruthLine line;
        line.region = layout.Region(i).name;
        line.row = starRow + shifts[i].row;
        line.col = starCol + shifts[i].col;
        line.angle = layout.Region(i).spikeAngle;
        lines.push_back(line);
    }
    return lines;
}

FocusTruth FocusTruthFromLines(MaskType mask, double rotation, std::vector<TruthLine> lines) {
    FocusTruth truth;
    // The error does not depend on where the lines are as a whole; measure from the first.
    const double originRow = lines.empty() ? 0.0 : lines.front().row;
    const double originCol = lines.empty() ? 0.0 : lines.front().col;
    std::vector<Segment> segments;
    std::vector<double> angles;
    for (const TruthLine& line : lines) {
        angles.push_back(FitAngle(line.angle));
        segments.push_back(LineSegment(line.col - originCol, line.row - originRow, angles.back()));
    }
    if (mask == MaskType::Standard) {
        if (segments.size() == 5) {
            // The reference spike in the sense of the mask rotation, as the analysis measures
            // it: its fit angle a = f exactly.
            const Segment a = LineSegment(lines[kStandardA].col - originCol,
                                          lines[kStandardA].row - originRow, rotation);
            const Point p1 = Intersect(segments[kStandardB], segments[kStandardC]);
            const Point p2 = Intersect(segments[kStandardD], segments[kStandardE]);
            truth.focusError = SignedDistance(a, p2) - SignedDistance(a, p1);
        }
    } else if (segments.size() == 9) {
        std::array<double, 3> errors{};
        // The analysis's normalisation takes the rotation in whole degrees; hand it the
        // centre angle less the fractional part, so that it sees the exact a - f.
        const int wholeRotation = static_cast<int>(std::lround(rotation));
        const double fraction = rotation - wholeRotation;
        for (int g = 0; g < 3; ++g) {
            const Point crossing = Intersect(segments[3 * g + 1], segments[3 * g + 2]);
            const double e = SignedDistance(segments[3 * g], crossing);
            errors[g] = NormaliseSectorError(e, angles[3 * g] - fraction, wholeRotation);
        }
        truth.sectorErrors = errors;
        truth.focusError = CombinePlusSectorErrors(errors, wholeRotation);
    }
    truth.lines = std::move(lines);
    return truth;
}

FocusTruth ComputeFocusTruth(const CDiffractionRenderer& renderer, double defocusWaves,
                             double comaWaves, double starRow, double starCol) {
    return FocusTruthFromLines(renderer.Layout().Type(), renderer.Layout().Rotation(),
                               TruthLines(renderer, defocusWaves, comaWaves, starRow, starCol));
}

}  // namespace vexalo::sim
