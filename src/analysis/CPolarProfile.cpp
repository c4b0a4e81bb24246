#include "analysis/CPolarProfile.h"

#include <cmath>

#include "analysis/RingPixels.h"

namespace vexalo {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Beyond this radius the profile takes every second ring, beyond twice it every third, ...
constexpr int kFullRings = 256;

}  // namespace

CPolarProfile::CPolarProfile(int innermostRing) : m_innermost(innermostRing) {}

bool CPolarProfile::SearchRing(int r) {
    const int stride = 1 + r / kFullRings;
    return r % stride == 0;
}

int CPolarProfile::BinOf(double phi) {
    const double turns = (phi + kPi) / (2.0 * kPi);
    const double fraction = turns - std::floor(turns);
    const int b = static_cast<int>(fraction * kBins);
    return b >= kBins ? 0 : b;
}

double CPolarProfile::BinCentre(int b) {
    return (b + 0.5) * kBinRadians - kPi;
}

void CPolarProfile::AddRings(const CFITSFile& image, int cx, int cy, int endRing, double clip) {
    const int first = EndRing();
    if (endRing <= first) {
        return;
    }
    const std::size_t size = static_cast<std::size_t>(endRing - m_innermost) * kBins;
    m_sum.resize(size, 0.0);
    m_count.resize(size, 0);
    m_clipped.resize(size, 0);
    m_rings = endRing - m_innermost;
    for (int r = first; r < endRing; ++r) {
        if (!SearchRing(r)) {
            continue;
        }
        const std::size_t base = Index(r, 0);
        ForEachRingPixel(image, cx, cy, r, [&](int dx, int dy, double, float value) {
            if (!std::isfinite(value)) {
                return;
            }
            const std::size_t at = base + static_cast<std::size_t>(BinOf(std::atan2(dy, dx)));
            m_sum[at] += value;
            m_count[at] += 1;
            m_clipped[at] |= value >= clip ? 1 : 0;
        });
    }
}

}  // namespace vexalo
