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
// The Plus mask has two layouts (PlusLayout). Both keep the spikes of SpikeAngles and the
// region numbering below, so the analysis zones and the ground truth hold for either.
//
// Wedge layout (the default) at rotation 0: for each group g = 0, 1, 2 (h = 120 g) a wedge of
// 120 degrees whose bisector points at polar angle 90 - 120 g, at right angles to the group's
// spikes (a wedge whose bisector ran along its spikes would not move its crossing point with
// focus):
//   centre region     r < 1/sqrt(3) inside the wedge                 spike at -h
//   plus-side region  r >= 1/sqrt(3), the half of the wedge at polar
//                     angles above the bisector                       spike at -h + 10
//   minus-side region r >= 1/sqrt(3), the half below the bisector     spike at -h - 10
// The three regions of a wedge have equal areas. The two side regions lie on either side of the
// bisector and the centre region nearer the axis, so all three centroids differ. The error of a
// group is the distance across the centre spike between the side spikes' crossing and the
// centre spike; it grows with the centroids' separation across the spikes (the side halves
// lie farther out along the bisector than the centre region), and the sides are assigned so
// that the small along-spike separation of the halves adds to it. All three lines of a group
// move the same way with focus (the centre line by 0.76, the side lines by 1.73 times the
// group's error), and the three spikes are about as bright: the error is +3.34 px per wave of
// defocus at every rotation.
//
// Split layout at rotation 0: for each group g a wedge of 120 degrees centred on the group's
// centre spike, polar angles -h - 60 to -h + 60, cut in two along the spike:
//   centre region     the half at polar angles -h to -h + 60           spike at -h
//   plus-side region  the other half (-h - 60 to -h), r < 1/sqrt(2)    spike at -h + 10
//   minus-side region the other half, r >= 1/sqrt(2)                  spike at -h - 10
// The centre region is a sixth of the pupil, each side region a twelfth: the centre spike
// carries twice the light of a side spike. The centroids (pupil radii) lie on either side of
// the spike: the centre region's 0.637 out at -h + 30, the plus side's 0.450 and the minus
// side's 0.823 out at -h - 30. With defocus the centre line therefore moves one way (0.52 times
// the group's error) and the side lines the other (0.48 and 0.46 times), so that the group's
// common shift, the mean of its three line offsets, is 0.138 times its error; the error is
// -4.86 px per wave of defocus at every rotation (the opposite sign of the wedge layout's).
//
// Why the split layout, and why its side half is shared by radius: it reproduces the real
// 9-spike photographs (jpeg/mask9_defocused.jpg, mask9_misaligned.jpg), measured with
// bench/SpikeGeometry.cpp (the image unwrapped about the star, ring ranges 85-140 px, the 3rd
// grating order, and 150-230 px, the 5th) against simulated frames measured the same way
// (vexalo-cli simulate --mask plus --bright, grid 1024, 13 wavelengths):
//                                   defocused photo   split, 0.7 waves  wedge, 0.7 waves
//   side spikes from the centre     -9.9..-10.7 deg,  -10.0..-10.6,     -9.2, +9.1 (5th)
//                                   +10.1..+11.4      +9.6..+10.0
//   side / centre peak, 3rd order   0.37..0.47        0.53..0.56        not resolved
//   side / centre peak, 5th order   0.31..0.42        0.46..0.61        0.57..0.65
//   FWHM 3rd order, deg: centre     3.6..5.4          4.5               not resolved
//     minus side, plus side         2.8..4.2, 3.3..5.5  3.4, 4.3
//   FWHM 5th order, deg: centre     2.2..2.9          2.8               2.9
//     minus side, plus side         2.1..2.7, 2.1..3.5  2.1, 2.7        5.0, 5.0
//   mean group error (px)           3.3..3.7          3.7 (truth 3.40)  2.0 (truth 2.34)
//   centre line against side lines  opposite          opposite          same way
//   common shift / error, as read   0.075 (3rd),      0.095 (3rd),      1.36 (5th)
//     from the spikes' two arms     0.091 (5th)       0.093 (5th)
// At 0.37 waves the wedge layout's 3rd order is resolved: side / centre 0.80..0.86, FWHM
// centre 4.1 and sides 5.0 deg.
// (The two-arm reading of the common shift reads low: 0.093 where the truth is 0.138, and the
// photographs' 0.075-0.091 then stands for about 0.12-0.14.) The misaligned photograph
// (group error about 1.8 px) matches the split layout at 0.37 waves (error 1.97 px): centre
// FWHM 2.9-3.3 deg in the 3rd order against 2.9, side/centre 0.34-0.53 against 0.40-0.47.
// Sharing the side half by angle instead (two 30-degree wedges) makes both side spikes 1.6-1.8
// times as wide as the centre one (3rd order 4.1-4.7 against 2.6 deg in focus), where the
// photographs show side spikes about as wide as the centre one (0.75-1.2 times) and a narrower
// minus side, which the radius split gives (its outer ring is wide across the spike). Putting
// the centre region in the other half instead gives the same spikes in focus but a minus side
// that widens out of focus (4.3 against 3.7 deg at 0.5 waves), unlike the defocused photograph,
// and a two-arm common shift of 0.11-0.14, above the photographs'. The layout is inferred from
// the photographs, not from a drawing of the mask.
//
// Region indices follow the analysis zones: standard A..E = 0..4; Plus group g: centre 3g,
// plus-side 3g + 1, minus-side 3g + 2.

// How the Plus mask's gratings share the pupil (the standard mask has one layout); see above.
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
