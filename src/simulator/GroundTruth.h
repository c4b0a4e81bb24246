#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "simulator/DiffractionRenderer.h"

namespace vexalo::sim {

// The line of one region's spike: through the point where the region's light lands, along the
// region's grating vector. Image coordinates: col to the right, row downwards.
struct TruthLine {
    std::string region;
    double row = 0.0;
    double col = 0.0;
    double angle = 0.0;  // polar angle of the direction, degrees (+90 = down the image)
};

struct FocusTruth {
    std::vector<TruthLine> lines;
    // The focus error (pixels) that the analysis defines from these lines, without any
    // parfocal offset.
    double focusError = 0.0;
    std::optional<std::array<double, 3>> sectorErrors;  // Plus mask only
};

// Where each region's light lands, in pixels from the star: the mean wavefront gradient over
// the region turned into an image shift. For defocus alone that is 2 W N c / R0 along the
// region's centroid c (pupil radii); coma adds the mean of its own gradient. The same for
// every wavelength, because the aberrations are fixed path differences.
struct PixelOffset {
    double col = 0.0;
    double row = 0.0;
};
std::vector<PixelOffset> RegionShifts(const std::vector<RegionMoments>& moments, int grid,
                                      double pupilRadius, double defocusWaves, double comaWaves);

// The lines of every region for a star whose unaberrated image centres on (starRow, starCol).
std::vector<TruthLine> TruthLines(const CDiffractionRenderer& renderer, double defocusWaves,
                                  double comaWaves, double starRow, double starCol);

// The focus error of a set of lines exactly as the analysis computes it from fitted lines:
// standard mask, the separation across the reference spike A of the crossing of D and E from
// the crossing of B and C; Plus mask, per group the distance of the side spikes' crossing from
// the centre spike with the analysis's sign normalisation, and the combined error (their mean).
// `rotation` is the mask rotation f in degrees.
FocusTruth FocusTruthFromLines(MaskType mask, double rotation, std::vector<TruthLine> lines);

// Both of the above.
FocusTruth ComputeFocusTruth(const CDiffractionRenderer& renderer, double defocusWaves,
                             double comaWaves, double starRow, double starCol);

}  // namespace vexalo::sim
