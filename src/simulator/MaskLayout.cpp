#include "simulator/MaskLayout.h"

#include <cmath>
#include <numbers>

namespace vexalo::sim {

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

// Radius of the standard mask's central disc: a fifth of the pupil's area.
const double kStandardDiscRadius = 1.0 / std::sqrt(5.0);
// Radius that splits a Plus wedge into a centre region of a third of its area and two halves.
const double kPlusInnerRadius = 1.0 / std::sqrt(3.0);
// Radius that splits the side half of a split wedge into two regions of equal area.
const double kSplitSideRadius = 1.0 / std::sqrt(2.0);

// x reduced into [0, 360).
double Wrap360(double x) {
    double r = std::fmod(x, 360.0);
    if (r < 0.0) {
        r += 360.0;
    }
    return r >= 360.0 ? 0.0 : r;
}

}  // namespace

std::vector<double> SpikeAngles(MaskType type, double f) {
    if (type == MaskType::Standard) {
        return {-f, 20.0 - f, 160.0 - f, 80.0 - f, 100.0 - f};
    }
    std::vector<double> angles;
    for (int g = 0; g < 3; ++g) {
        const double h = f + 120.0 * g;
        angles.push_back(-h);
        angles.push_back(-h + 10.0);
        angles.push_back(-h - 10.0);
    }
    return angles;
}

CMaskLayout::CMaskLayout(MaskType type, double rotationDegrees, PlusLayout plus)
    : m_type(type),
      m_rotation(rotationDegrees),
      m_plus(plus),
      m_cosRotation(std::cos(rotationDegrees * kDegree)),
      m_sinRotation(std::sin(rotationDegrees * kDegree)) {
    const std::vector<double> angles = SpikeAngles(type, rotationDegrees);
    if (type == MaskType::Standard) {
        const char* names[] = {"A", "B", "C", "D", "E"};
        for (int i = 0; i < 5; ++i) {
            m_regions.push_back({names[i], angles[i]});
        }
    } else {
        const char* roles[] = {"centre", "plus", "minus"};
        for (int g = 0; g < 3; ++g) {
            for (int k = 0; k < 3; ++k) {
                std::string name(1, 'g');
                name += std::to_string(g);
                name += '-';
                name += roles[k];
                m_regions.push_back({std::move(name), angles[3 * g + k]});
            }
        }
    }
}

int CMaskLayout::RegionAt(double u, double v) const {
    const double r2 = u * u + v * v;
    if (r2 > 1.0) {
        return -1;
    }
    // Into the frame of the mask at rotation 0: turning by +f adds f to every polar angle.
    const double x = u * m_cosRotation - v * m_sinRotation;
    const double y = u * m_sinRotation + v * m_cosRotation;
    if (m_type == MaskType::Standard) {
        if (r2 < kStandardDiscRadius * kStandardDiscRadius) {
            return kStandardA;
        }
        if (y < 0.0) {
            return x < 0.0 ? kStandardB : kStandardC;
        }
        return x < 0.0 ? kStandardD : kStandardE;
    }
    const double phi = std::atan2(y, x) / kDegree;
    if (m_plus == PlusLayout::Split) {
        // Wedge g spans the centre spike's direction -120 g plus or minus 60 degrees: the
        // centre region at polar angles above that direction, the side regions below it,
        // split by radius.
        for (int g = 0; g < 3; ++g) {
            const double fromStart = Wrap360(phi - (-120.0 * g - 60.0));
            if (fromStart >= 120.0) {
                continue;
            }
            if (fromStart >= 60.0) {
                return 3 * g;
            }
            return r2 < kSplitSideRadius * kSplitSideRadius ? 3 * g + 1 : 3 * g + 2;
        }
        return -1;  // not reached: the three wedges cover every angle
    }
    // Wedge g spans the bisector 90 - 120 g plus or minus 60 degrees.
    for (int g = 0; g < 3; ++g) {
        const double bisector = 90.0 - 120.0 * g;
        const double fromStart = Wrap360(phi - (bisector - 60.0));
        if (fromStart >= 120.0) {
            continue;
        }
        if (r2 < kPlusInnerRadius * kPlusInnerRadius) {
            return 3 * g;
        }
        return fromStart < 60.0 ? 3 * g + 2 : 3 * g + 1;
    }
    return -1;  // not reached: the three wedges cover every angle
}

}  // namespace vexalo::sim
