#pragma once

#include <array>

#include "analysis/MaskAlignment.h"
#include "image/CFITSFile.h"

namespace vexalo {

// A fitted spike line: all its points (x = column offset, y = row offset from the stack centre)
// satisfy x sin a + y cos a = offset.
struct SpikeLine {
    double angle = 0.0;   // degrees
    double offset = 0.0;  // pixels
};

struct Point {
    double x = 0.0;
    double y = 0.0;
};

struct Segment {
    Point p0;
    Point p1;
};

// Number of bright pixels a fit uses per sector at most: max(20, 3 W).
int SpikePixelCount(int annulusWidth);

// Fits the line through the brightest pixels (at most n per sector, above the sector's
// (1 - n/size) percentile, weighted by their excess over the sector median) of one zone placed
// at (cy, cx): up to 10 rotate-and-fit iterations until the angle changes by at most 0.001 deg.
// A spike that stands upright in the current frame, which a fit of y' on x' cannot see, turns
// the frame a quarter. Empty zones and zones with one bright pixel give angle 0 and offset 0.
SpikeLine FitSpikeLine(const CFITSFile& image, const RingOffsetList& sector1,
                       const RingOffsetList& sector2, int n, int cx, int cy);

// FitSpikeLine with the course of the iteration: how many fits ran, the angle change (degrees)
// of the last one, and how many pixels (of both sectors) the fits used.
struct SpikeFit {
    SpikeLine line;
    int iterations = 0;
    double lastChange = 0.0;
    int pixels = 0;
};
SpikeFit FitSpikeLineTraced(const CFITSFile& image, const RingOffsetList& sector1,
                            const RingOffsetList& sector2, int n, int cx, int cy);

// The line as a segment from rot(-a)(R', o) to rot(-a)(-R', o), R' = outer radius.
Segment SpikeSegment(const SpikeLine& line, int outerRadius);

// Crossing of the lines through two segments; the first point of the first when parallel.
Point Intersect(const Segment& first, const Segment& second);

// Distance of p from the line through the segment, along the segment's left normal.
double SignedDistance(const Segment& line, const Point& p);

// The standard mask's separation of the crossings (pixels, no offset subtracted) from the lines
// of the zones A..E, measured across A in the sense whose angle is nearest `rotation`; the lines
// are drawn as segments of half-length outerRadius.
double StandardSeparation(const std::array<SpikeLine, 5>& lines, int rotation, int outerRadius);

// Focus error (pixels) of the standard mask, the active parfocal offset already subtracted. The
// separation of the crossings is measured across the reference spike A in the sense whose angle
// is nearest the zones' rotation (zones.rotation, set by BuildZones). kNoFocusError (not
// measured) when the fit of a zone used fewer than minimumZonePixels pixels (its spikes lie
// outside the image, or it holds no light above its median) or the error is not a finite
// number.
double StandardFocusError(const CFITSFile& stacked, const MaskZones& zones, int annulusRadius,
                          int annulusWidth, int cx, int cy, double activeOffset,
                          int minimumZonePixels = 0);

struct PlusFocusResult {
    double error = 0.0;                    // pixels, offset subtracted
    std::array<double, 3> sectorErrors{};  // pixels, per spike group, before the offset
};

// The error of one Plus spike group with its sign referred to the group's own direction: a
// fitted line is known only modulo 180 degrees, so the error is negated when the centre angle,
// less the mask rotation, lies strictly between 30 and 90 degrees modulo 120.
double NormaliseSectorError(double error, double centreAngle, int maskRotation);

// One Plus group's error: the distance of the side lines' crossing from the centre line, with
// its sign normalised; the lines are drawn as segments of half-length outerRadius.
double PlusSectorError(const SpikeLine& centre, const SpikeLine& plusSide,
                       const SpikeLine& minusSide, int maskRotation, int outerRadius);

// The constant term E of the exact fit e_g = E + X cos(phi_g) + Y sin(phi_g) through the three
// sector errors, phi_g = 120 g + f + 90 degrees; E equals their mean.
double CombinePlusSectorErrors(const std::array<double, 3>& sectorErrors, int maskRotation);

// Focus error of the Plus mask and the three sector errors that show collimation. The error is
// kNoFocusError (not measured) on the same conditions as StandardFocusError.
PlusFocusResult PlusFocusError(const CFITSFile& stacked, const MaskZones& zones, int maskRotation,
                               int annulusRadius, int annulusWidth, int cx, int cy,
                               double activeOffset, int minimumZonePixels = 0);

}  // namespace vexalo
