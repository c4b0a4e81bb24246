#include "analysis/CPolarProfile.h"

#include <cmath>
#include <thread>

#include "analysis/RingPixels.h"

namespace vexalo {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Beyond this radius the profile takes every second ring, beyond twice it every third, ...
constexpr int kFullRings = 128;
// Beyond this radius every second pixel along a row of a ring is taken, beyond twice it every
// third, ...
constexpr int kSparseRings = 256;

}  // namespace

CPolarProfile::CPolarProfile(int innermostRing, int outermostRing) : m_innermost(innermostRing) {
    int taken = 0;
    for (int r = innermostRing; r < outermostRing; ++r) {
        taken += SearchRing(r) ? 1 : 0;
    }
    const std::size_t size = static_cast<std::size_t>(taken) * kBins;
    m_sum.reserve(size);
    m_count.reserve(size);
    m_clipped.reserve(size);
}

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
    for (int r = first; r < endRing; ++r) {
        m_slots.push_back(SearchRing(r) ? m_taken++ : -1);
    }
    const std::size_t size = static_cast<std::size_t>(m_taken) * kBins;
    m_sum.resize(size, 0.0);
    m_count.resize(size, 0);
    m_clipped.resize(size, 0);
    m_rings = endRing - m_innermost;
    // The rings fall to two threads, alternately, each writing only its own rings' bins.
    auto addEvery = [&](int start, int step) {
        for (int r = start; r < endRing; r += step) {
            if (!SearchRing(r)) {
                continue;
            }
            const std::size_t base = Index(m_slots[static_cast<std::size_t>(r - m_innermost)], 0);
            // Far out a ring holds several pixels per bin: every few of them along a row do.
            ForEachRingPixel(
                image, cx, cy, r,
                [&](int dx, int dy, float value) {
                    if (!std::isfinite(value)) {
                        return;
                    }
                    const std::size_t at =
                        base + static_cast<std::size_t>(BinOf(std::atan2(dy, dx)));
                    m_sum[at] += value;
                    m_count[at] += 1;
                    m_clipped[at] |= value >= clip ? 1 : 0;
                },
                1 + r / kSparseRings);
        }
    };
    std::thread other(addEvery, first + 1, 2);
    addEvery(first, 2);
    other.join();
}

}  // namespace vexalo
