#pragma once

#include <string>
#include <vector>

#include "analysis/AnalysisSettings.h"

namespace vexalo::sim {

// The layout of the two focus masks on the pupil. Pupil coordinates (u, v) are in pupil radii,
// u to the right (image columns) and v downwards (image rows), so that a pupil direction and the
// image direction it sends light to share one polar angle atan2(v, u) (+90 degrees = down).
//
// Every region carries a binary amplitude grating (open and closed slots of equal width) whose
// grating vector points along the region's spike, so that the region's light is spread into a
// line through the region's own image along that direction. Defocus moves each region's image
// by an amount proportional to the region's centroid, so the lines of two regions with
// different centroids cross at a point that moves with focus.
//
// Standard mask at rotation 0 (the whole mask, regions and gratings, turns with the rotation:
// at rotation f every polar angle below is reduced by f):
//   A  central disc r < 1/sqrt(5)                      spike at   0 degrees (reference spike)
//   B  upper-left quarter  (u < 0, v < 0), r >= rA     spike at  20 degrees
//   C  upper-right quarter (u >= 0, v < 0), r >= rA    spike at 160 degrees (= -20)
//   D  lower-left quarter  (u < 0, v >= 0), r >= rA    spike at  80 degrees
//   E  lower-right quarter (u >= 0, v >= 0), r >= rA   spike at 100 degrees
// The five regions have equal areas. The crossing pairs B/C and D/E sit left and right of the
// vertical axis, so their centroids differ.
//
// Plus mask at rotation 0: for each group g = 0, 1, 2 (h = 120 g) a wedge of 120 degrees whose
// bisector points at polar angle 90 - 120 g, at right angles to the group's spikes (a wedge
// whose bisector ran along its spikes would not move its crossing point with focus):
//   centre region     r < 1/sqrt(3) inside the wedge                 spike at -h
//   plus-side region  r >= 1/sqrt(3), the half of the wedge at polar
//                     angles above the bisector                       spike at -h + 10
//   minus-side region r >= 1/sqrt(3), the half below the bisector     spike at -h - 10
// The three regions of a wedge have equal areas. The two side regions lie on either side of the
// bisector and the centre region nearer the axis, so all three centroids differ. The error of a
// group is the distance across the centre spike between the side spikes' crossing and the
// centre spike; it grows with the centroids' separation across the spikes (the side halves
// lie farther out along the bisector than the centre region), and the sides are assigned so
// that the small along-spike separation of the halves adds to it.
//
// Region indices follow the analysis zones: standard A..E = 0..4; Plus group g: centre 3g,
// plus-side 3g + 1, minus-side 3g + 2.

// How the Plus mask's gratings share the pupil (the standard mask has one layout).
enum class PlusLayout { Wedge, Split };

inline constexpr int kStandardA = 0;
inline constexpr int kStandardB = 1;
inline constexpr int kStandardC = 2;
inline constexpr int kStandardD = 3;
inline constexpr int kStandardE = 4;

struct RegionInfo {
    std::string name;   // "A".."E", or "g0-centre", "g0-plus", "g0-minus", ...
    double spikeAngle;  // polar angle of the spike direction, degrees
};

class CMaskLayout {
public:
    CMaskLayout(MaskType type, double rotationDegrees, PlusLayout plus = PlusLayout::Wedge);

    MaskType Type() const { return m_type; }
    double Rotation() const { return m_rotation; }
    PlusLayout Plus() const { return m_plus; }
    int RegionCount() const { return static_cast<int>(m_regions.size()); }
    const RegionInfo& Region(int index) const { return m_regions[index]; }
    const std::vector<RegionInfo>& Regions() const { return m_regions; }

    // The region that the pupil point (u, v) (pupil radii) belongs to; -1 outside the pupil.
    int RegionAt(double u, double v) const;

private:
    MaskType m_type;
    double m_rotation;
    PlusLayout m_plus;
    double m_cosRotation;
    double m_sinRotation;
    std::vector<RegionInfo> m_regions;
};

// The polar angle (degrees) of the spike of each region, in region order, for a mask at a
// rotation: standard -f, 20 - f, 160 - f, 80 - f, 100 - f; Plus -h, -h + 10, -h - 10 for
// h = f + 120 g.
std::vector<double> SpikeAngles(MaskType type, double rotationDegrees);

}  // namespace vexalo::sim
