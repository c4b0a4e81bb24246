#pragma once

#include <vector>

#include "image/CFITSFile.h"

namespace vexalo {

// The light about a star in polar bins: for each ring one pixel wide (the pixels whose
// distance from the star has that whole part) the mean of its pixels in each of kBins equal
// angular bins round the full circle, and whether any of them was clipped. Rings are added
// outwards; far out only every few rings are taken (SearchRing), which keeps the cost of a
// large image low while the rings taken still sample every radius.
class CPolarProfile {
public:
    static constexpr int kBins = 720;
    static constexpr double kBinRadians = 2.0 * 3.14159265358979323846 / kBins;

    // innermostRing: the first ring (pixels); inside it the star's core fills every direction.
    // outermostRing: no ring beyond it is ever added (the storage is set aside for them once).
    CPolarProfile(int innermostRing, int outermostRing);

    // Adds the rings from the end of the profile up to (without) endRing, of the image about
    // (cy, cx); pixels at or above `clip` count as clipped, pixels without a value are left
    // out.
    void AddRings(const CFITSFile& image, int cx, int cy, int endRing, double clip);

    // Whether the profile takes ring r at all: every ring out to 128 pixels, then every
    // second, then every third, ...
    static bool SearchRing(int r);

    int InnermostRing() const { return m_innermost; }
    int EndRing() const { return m_innermost + m_rings; }
    // Ring r (pixels, InnermostRing() <= r < EndRing()), bin b. A ring the profile does not
    // take has no pixels.
    int Count(int r, int b) const {
        const int slot = m_slots[static_cast<std::size_t>(r - m_innermost)];
        return slot < 0 ? 0 : m_count[Index(slot, b)];
    }
    double Mean(int r, int b) const {
        const std::size_t at = Index(m_slots[static_cast<std::size_t>(r - m_innermost)], b);
        return m_sum[at] / m_count[at];
    }
    bool Clipped(int r, int b) const {
        const int slot = m_slots[static_cast<std::size_t>(r - m_innermost)];
        return slot >= 0 && m_clipped[Index(slot, b)] != 0;
    }

    // The bin of the polar angle phi (radians, any turn) and the centre of bin b in
    // [-pi, pi).
    static int BinOf(double phi);
    static double BinCentre(int b);

private:
    std::size_t Index(int slot, int b) const {
        return static_cast<std::size_t>(slot) * kBins + static_cast<std::size_t>(b);
    }

    int m_innermost;
    int m_rings = 0;
    // Per ring from the innermost: where its bins are stored, -1 for a ring not taken.
    std::vector<int> m_slots;
    int m_taken = 0;
    std::vector<double> m_sum;
    std::vector<int> m_count;
    std::vector<unsigned char> m_clipped;
};

}  // namespace vexalo
