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
SpikeLine FitSpikeLine(const CFITSFile& image, const RingOffsetList& sector1,
                       const RingOffsetList& sector2, int n, int cx, int cy);

// The line as a segment from rot(-a)(R', o) to rot(-a)(-R', o), R' = outer radius.
Segment SpikeSegment(const SpikeLine& line, int outerRadius);

// Crossing of the lines through two segments; the first point of the first when parallel.
Point Intersect(const Segment& first, const Segment& second);

// Distance of p from the line through the segment, along the segment's left normal.
double SignedDistance(const Segment& line, const Point& p);

// Focus error (pixels) of the standard mask, the active parfocal offset already subtracted.
double StandardFocusError(const CFITSFile& stacked, const MaskZones& zones, int annulusRadius,
                          int annulusWidth, int cx, int cy, double activeOffset);

struct PlusFocusResult {
    double error = 0.0;                      // pixels, offset subtracted
    std::array<double, 3> sectorErrors{};  // pixels, per spike group, before the offset
};

// Focus error of the Plus mask and the three sector errors that show collimation.
PlusFocusResult PlusFocusError(const CFITSFile& stacked, const MaskZones& zones,
                               int maskRotation, int annulusRadius, int annulusWidth, int cx,
                               int cy, double activeOffset);

}  // namespace vexalo
