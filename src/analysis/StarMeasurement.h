#pragma once

#include <functional>

#include "image/CFITSFile.h"

namespace vexalo {

// Answers true when the user asked the program to close; long searches stop early then.
using ExitCheck = std::function<bool()>;

// Radius of the centroid used by the star search, pixels.
inline constexpr int kSearchCentroidRadius = 16;

struct CentroidResult {
    double row = 0.0;     // pixels
    double column = 0.0;  // pixels
    double flux = 0.0;    // sum of the positive excesses over the background
    float background = 0.0f;
};

// One intensity-weighted centroid of radius `radius` around (row, column): background is the
// median of the ring radius..radius + 2; only samples inside the image and above the
// background weigh. Without any such sample the position is returned unchanged.
CentroidResult CentroidStep(CFITSFile& image, int radius, double row, double column);

// Iterates CentroidStep from the start pixel (at most 35 times, until the squared move is at
// most 0.0001) and stores the star's whole and fine position, flux and background in the image.
void RefineStar(CFITSFile& image, int radius, int startRow, int startColumn);

// Background and flux around the image's stored fine star position, without moving it.
void MeasureStarFlux(CFITSFile& image, int radius);

// Diameter (pixels) of the disc that encloses `fraction` of the star's flux, from the image's
// fine star position, flux and background; 0 when the flux is not reached within maxRadius
// rings or is reached in the first ring.
double HalfFluxDiameter(const CFITSFile& image, int maxRadius, double fraction);

// The R at which the curve through (F0, R0), (F1, R1), (F2, R2) reaches F = t.
double InterpolateThreePoint(double t, double f0, double f1, double f2, double r0, double r1,
                             double r2);

// The half-size copy the star search works on: the same pixels as
// reduced.ResampleFrom(image, image.width / 2, image.height / 2), point-sampled.
void ReduceToHalf(const CFITSFile& image, CFITSFile& reduced);

// Finds the brightest star from the hint (-1 = image centre): images larger than 128 pixels in
// either direction are searched at half size, recursively; at most 128 x 128 a spiral from the
// hint with a rising threshold. Ends with RefineStar at full size and the found star in the
// hints. exitRequested is asked before each side of every ring of the walk (an empty function
// never ends the search); when it answers true the search ends at once, at every level of the
// halving, with the hints and the image's star unchanged.
void FindStar(CFITSFile& image, int radius, int& hintRow, int& hintColumn,
              const ExitCheck& exitRequested);

}  // namespace vexalo
