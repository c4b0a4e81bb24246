#pragma once

#include <vector>

#include "analysis/AnalysisSettings.h"
#include "image/CFITSFile.h"

namespace vexalo {

// The two halves of one spike line: the sector [lo, hi) and its opposite [lo + 180, hi + 180).
struct Zone {
    RingOffsetList sector;
    RingOffsetList opposite;
};

// Zones of one mask. Standard mask: A, B, C, D, E at indices 0..4. Plus mask: for group
// g = 0, 1, 2 the centre zone at 3g, the plus-side zone at 3g + 1, the minus-side at 3g + 2.
struct MaskZones {
    RingOffsetList annulus;  // RingOffsets(R, R + W + 1)
    std::vector<Zone> zones;
    MaskType type = MaskType::Standard;  // the mask and rotation (degrees) the zones were
    int rotation = 0;                    // built for
};

inline constexpr int kStandardZoneA = 0;
inline constexpr int kStandardZoneB = 1;
inline constexpr int kStandardZoneC = 2;
inline constexpr int kStandardZoneD = 3;
inline constexpr int kStandardZoneE = 4;
inline constexpr int PlusCentreZone(int group) {
    return 3 * group;
}
inline constexpr int PlusPlusSideZone(int group) {
    return 3 * group + 1;
}
inline constexpr int PlusMinusSideZone(int group) {
    return 3 * group + 2;
}

// Polar angle of an offset in degrees: atan2(dy, dx), so +90 points down the image.
double PolarAngleDegrees(int dx, int dy);

// Whether the polar angle `phi`, shifted by a multiple of 360 into [lo, lo + 360), is below hi.
bool InSector(double phi, double lo, double hi);

// The zones of the mask type at rotation f (degrees), from the annulus R..R + W + 1.
MaskZones BuildZones(MaskType type, int rotation, int radius, int width);

// The direction (degrees) of strongest elongation of the pixels above the image's background
// within the offsets placed at the image's fine star position: `steps` angles from `start` over
// `range`, pixels farther than maxDeviation degrees from the line through the angle ignored.
// Ties keep the smallest angle; 0 when no angle scores above 0.
double BestSpikeAngle(const CFITSFile& image, const RingOffsetList& offsets, double maxDeviation,
                      double start, double range, int steps);

// The mask rotation (degrees, before clamping) that puts 90 - f on the detected spike angle d.
int StandardRotationFromAngle(double d);
// The mask rotation (before clamping) from the best angles of the three 60-degree ranges.
int PlusRotationFromAngles(double d0, double d1, double d2);

struct AnnulusSize {
    int radius;
    int width;
};
// The annulus sized from the star on the first pass: radius 8 q clamped to 16..256 and width q
// clamped to 4..32, with q = starExtentRadius / 4.
AnnulusSize FirstPassAnnulus(int starExtentRadius);

}  // namespace vexalo
