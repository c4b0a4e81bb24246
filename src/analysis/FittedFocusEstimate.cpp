#include "analysis/FittedFocusEstimate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "analysis/CPolarProfile.h"
#include "analysis/CSpikeClusterFit.h"
#include "analysis/FocusEstimation.h"
#include "analysis/MaskAlignment.h"
#include "analysis/PixelNoise.h"
#include "analysis/RingPixels.h"

namespace vexalo {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDegree = kPi / 180.0;

constexpr double kBinRadians = CPolarProfile::kBinRadians;
// Rings are examined outwards in chunks of this many pixels until the spikes fade.
constexpr int kChunk = 32;
// The innermost ring examined, pixels: inside it the star's core fills every direction.
constexpr int kInnermostRing = 4;
// No ring beyond this radius is examined.
constexpr int kOutermostRing = 640;
// A ring shows spikes when at least this many of its bins stand this far above its noise.
constexpr int kSignificantBins = 3;
constexpr double kSignificance = 5.0;
// The mask's rotation is searched in steps of this many degrees.
constexpr double kRotationStep = 0.5;
// Rings are grouped in bands of this many for the resolution test.
constexpr int kBand = 4;
// Offsets (pixels) that the starting projection considers.
constexpr double kProjectionReach = 40.0;
constexpr double kProjectionBin = 0.5;
// The starting projection turns the cluster by up to this much either way.
constexpr double kRotationSearchDegrees = 3.0;
constexpr double kRotationStepDegrees = 0.5;
// The rotation search takes at most this many rings, at a stride when there are more.
constexpr int kRotationRings = 128;
// The starting projection takes at most this many rings, at a stride when there are more.
constexpr int kProjectionRings = 128;
// A spike is taken to be there when its mean amplitude stands this far above its error; one
// below the second threshold is taken to be missing from the pattern.
constexpr double kMinimumSignalToNoise = 8.0;
constexpr double kMissingSignalToNoise = 3.0;
// About as many pixels as this many whole rings of a cluster go into its fit: with more rings,
// a lattice of one pixel in a few of each ring. The lattice's rows are skewed so that it has no
// columns to line up with an upright spike.
constexpr int kMaxRings = 160;
constexpr int kLatticeSkew = 3;
// The pixels of a ring that go into the fit lie within this many starting widths, and this
// many pixels more, of a starting line.
constexpr double kSampleReachWidths = 4.0;
constexpr double kSampleReachPixels = 3.0;
// The spikes' meeting point is searched within this many pixels of the given star centre, by
// the symmetry of the light within kSymmetryReach of it.
constexpr int kCentreSearchReach = 40;
// The finer searches about the coarse one's best move it by at most this much more.
constexpr int kCentreRefineReach = 5;
constexpr int kSymmetryReach = 96;
constexpr int kMinimumSymmetryPairs = 16;
// The noise is measured within this radius of the star.
constexpr int kNoiseRadius = 200;
// A fit whose residual is up to this many times the noise is trusted fully.
constexpr double kTolerableResidual = 10.0;
// Fewer rings than this do not make a fit.
constexpr int kMinimumRings = 12;
// A frame whose edge comes closer to the star than this (pixels) may cut off the rings where the
// spikes are resolved.
constexpr int kResolvingReach = 100;

// A cluster of spikes whose directions the mask ties together: the polar angle of its
// reference direction (radians), the directions of its spikes relative to it, the analysis
// zones whose lines they are, and the half-width of the window (radians) that holds them on
// either arm.
struct ClusterShape {
    double centre = 0.0;
    std::vector<double> relative;
    std::vector<int> zones;
    double halfWidth = 0.0;
};

std::vector<ClusterShape> Clusters(MaskType mask, double rotationDegrees) {
    const double f = rotationDegrees * kDegree;
    std::vector<ClusterShape> clusters;
    if (mask == MaskType::Standard) {
        // A, B and C: the reference spike and the pair at 20 degrees either side of it; D and
        // E: the pair at 10 degrees either side of its normal.
        clusters.push_back({-f, {0.0, 20.0 * kDegree, -20.0 * kDegree}, {0, 1, 2}, 32.0 * kDegree});
        clusters.push_back(
            {0.5 * kPi - f, {-10.0 * kDegree, 10.0 * kDegree}, {3, 4}, 22.0 * kDegree});
        return clusters;
    }
    for (int g = 0; g < 3; ++g) {
        clusters.push_back({-f - g * 120.0 * kDegree,
                            {0.0, 10.0 * kDegree, -10.0 * kDegree},
                            {PlusCentreZone(g), PlusPlusSideZone(g), PlusMinusSideZone(g)},
                            22.0 * kDegree});
    }
    return clusters;
}

// One arm of one ring of a cluster, reduced for the searches: the light above the ring's
// median in each bin of the window, and the noise of a bin's mean.
struct RingArm {
    bool usable = false;
    std::vector<double> excess;  // per bin; 0 where the bin is empty
    std::vector<double> binNoise;
};

// A cluster's windows in the polar profile: the bins within the window's half-width of its
// centre on either arm, each arm's bins at the same angles psi from its centre.
struct ClusterRings {
    ClusterShape shape;
    int innermost = 0;  // the ring of arms[0] and arms[1]
    int binCount = 0;
    double firstPsi = 0.0;  // psi of the window's first bin
    std::vector<RingArm> arms;

    const RingArm& Arm(int r, int arm) const {
        return arms[static_cast<std::size_t>(r - innermost) * 2 + arm];
    }
    int EndRing() const { return innermost + static_cast<int>(arms.size() / 2); }
    double Psi(int j) const { return firstPsi + j * kBinRadians; }
    // The window's bin nearest psi; -1 outside the window.
    int BinOf(double psi) const {
        const auto j = static_cast<int>(std::floor((psi - firstPsi) / kBinRadians + 0.5));
        return j >= 0 && j < binCount ? j : -1;
    }
};

// The cluster's windows of the profile's rings: a ring-arm is usable when none of its bins was
// clipped and at least half of them hold pixels.
ClusterRings ExtractCluster(const CPolarProfile& profile, const ClusterShape& shape,
                            const PixelNoise& noise) {
    ClusterRings rings;
    rings.shape = shape;
    rings.innermost = profile.InnermostRing();
    const int first = CPolarProfile::BinOf(shape.centre - shape.halfWidth + 0.5 * kBinRadians);
    rings.binCount = static_cast<int>(2.0 * shape.halfWidth / kBinRadians);
    rings.firstPsi = std::remainder(CPolarProfile::BinCentre(first) - shape.centre, 2.0 * kPi);
    std::vector<double> means;
    for (int r = profile.InnermostRing(); r < profile.EndRing(); ++r) {
        for (int arm = 0; arm < 2; ++arm) {
            RingArm a;
            const int base = first + arm * CPolarProfile::kBins / 2;
            means.clear();
            bool clipped = false;
            for (int j = 0; j < rings.binCount; ++j) {
                const int b = (base + j) % CPolarProfile::kBins;
                clipped = clipped || profile.Clipped(r, b);
                if (profile.Count(r, b) > 0) {
                    means.push_back(profile.Mean(r, b));
                }
            }
            if (!clipped && 2 * static_cast<int>(means.size()) >= rings.binCount) {
                const double median = MedianInPlace(means);
                a.usable = true;
                a.excess.assign(static_cast<std::size_t>(rings.binCount), 0.0);
                a.binNoise.assign(static_cast<std::size_t>(rings.binCount), 0.0);
                for (int j = 0; j < rings.binCount; ++j) {
                    const int b = (base + j) % CPolarProfile::kBins;
                    if (profile.Count(r, b) > 0) {
                        const double mean = profile.Mean(r, b);
                        a.excess[j] = mean - median;
                        a.binNoise[j] = std::sqrt(noise.Variance(mean) / profile.Count(r, b));
                    }
                }
            }
            rings.arms.push_back(std::move(a));
        }
    }
    return rings;
}

// Whether the rings [first, end) of the profile show spikes: averaged over the rings it takes
// and over three neighbouring bins (about a spike's width), so that faint spikes add up, a few
// bins stand clear of the noise above each ring's median.
bool BandShowsSpikes(const CPolarProfile& profile, int first, int end, const PixelNoise& noise,
                     std::vector<double>& scratch) {
    std::vector<double> excess(CPolarProfile::kBins, 0.0);
    std::vector<double> variance(CPolarProfile::kBins, 0.0);
    std::vector<int> rings(CPolarProfile::kBins, 0);
    bool any = false;
    for (int r = first; r < end; ++r) {
        if (!CPolarProfile::SearchRing(r)) {
            continue;
        }
        scratch.clear();
        for (int b = 0; b < CPolarProfile::kBins; ++b) {
            if (profile.Count(r, b) > 0) {
                scratch.push_back(profile.Mean(r, b));
            }
        }
        if (scratch.size() < CPolarProfile::kBins / 4) {
            continue;
        }
        any = true;
        const double median = MedianInPlace(scratch);
        for (int b = 0; b < CPolarProfile::kBins; ++b) {
            const int count = profile.Count(r, b);
            if (count > 0) {
                const double mean = profile.Mean(r, b);
                excess[b] += mean - median;
                variance[b] += noise.Variance(mean) / count;
                rings[b] += 1;
            }
        }
    }
    if (!any) {
        return false;
    }
    int significant = 0;
    for (int b = 0; b < CPolarProfile::kBins; ++b) {
        double sum = 0.0;
        double spread = 0.0;
        int count = 0;
        for (int k = -1; k <= 1; ++k) {
            const int n = (b + k + CPolarProfile::kBins) % CPolarProfile::kBins;
            sum += excess[n];
            spread += variance[n];
            count += rings[n];
        }
        significant += count > 0 && sum > kSignificance * std::sqrt(spread) ? 1 : 0;
    }
    return significant >= kSignificantBins;
}

// The polar angles (radians) of every spike of the mask at a rotation (degrees), one arm each.
std::vector<double> SpikeDirections(MaskType mask, double rotationDegrees) {
    std::vector<double> directions;
    for (const ClusterShape& shape : Clusters(mask, rotationDegrees)) {
        for (double relative : shape.relative) {
            directions.push_back(shape.centre + relative);
        }
    }
    return directions;
}

// The mask rotation (degrees) whose lines gather most of the light of the rings [first, end)
// that show spikes: a Radon transform of that light (each ring counting in proportion to its
// radius) gives, for every direction, the light along the best line of that direction, and the
// rotation whose spike directions sum most of it wins. Lines rather than directions from the
// star, because far from focus a line passes the star at a distance of many pixels, which
// turns its two arms apart on the rings. Searched over one period of the mask's pattern (60
// degrees for the Plus mask, 180 for the standard one) centred on the rotation the analysis
// works with, so that of the rotations that give the same spikes the one nearest it comes out.
// False when no ring shows spikes.
bool FindRotation(const CPolarProfile& profile, const PixelNoise& noise, MaskType mask,
                  int maskRotation, int first, int end, const std::vector<char>& showsSpikes,
                  double& rotation) {
    struct Light {
        double x;
        double y;
        double weight;
    };
    std::vector<Light> light;
    std::vector<double> means;
    int showing = 0;
    for (int r = first; r < end; ++r) {
        showing += showsSpikes[static_cast<std::size_t>(r - profile.InnermostRing())];
    }
    const int stride = std::max(1, (showing + kRotationRings - 1) / kRotationRings);
    int taken = 0;
    for (int r = first; r < end; ++r) {
        if (!showsSpikes[static_cast<std::size_t>(r - profile.InnermostRing())] ||
            taken++ % stride != 0) {
            continue;
        }
        means.clear();
        bool clipped = false;
        for (int b = 0; b < CPolarProfile::kBins; ++b) {
            clipped = clipped || profile.Clipped(r, b);
            if (profile.Count(r, b) > 0) {
                means.push_back(profile.Mean(r, b));
            }
        }
        if (clipped) {
            continue;
        }
        const double median = MedianInPlace(means);
        double total = 0.0;
        for (int b = 0; b < CPolarProfile::kBins; ++b) {
            if (profile.Count(r, b) > 0) {
                total += std::max(0.0, profile.Mean(r, b) - median);
            }
        }
        if (total <= 0.0) {
            continue;
        }
        // A ring cut by the image's edges counts only with the part of it inside: its light
        // lies in the few directions that reach the corners, which it must not favour.
        const double weight = r * static_cast<double>(means.size()) / CPolarProfile::kBins / total;
        // Only the bins above the noise: the spikes, not the sky between them.
        for (int b = 0; b < CPolarProfile::kBins; ++b) {
            const int count = profile.Count(r, b);
            if (count > 0 && profile.Mean(r, b) - median >
                                 std::sqrt(noise.Variance(profile.Mean(r, b)) / count)) {
                const double phi = CPolarProfile::BinCentre(b);
                light.push_back(
                    {r * std::cos(phi), r * std::sin(phi), weight * (profile.Mean(r, b) - median)});
            }
        }
    }
    if (light.empty()) {
        return false;
    }
    // The transform over directions 0..180 degrees in steps of kRotationStep and distances
    // within kProjectionReach of the star, each direction's best line smoothed over three
    // distance bins.
    const int directions = static_cast<int>(std::lround(180.0 / kRotationStep));
    const int reachBins = static_cast<int>(kProjectionReach / kProjectionBin);
    const int distances = 2 * reachBins + 1;
    std::vector<double> best(static_cast<std::size_t>(directions), 0.0);
    std::vector<double> histogram(static_cast<std::size_t>(distances));
    for (int i = 0; i < directions; ++i) {
        const double theta = i * kRotationStep * kDegree;
        const double nx = -std::sin(theta) / kProjectionBin;
        const double ny = std::cos(theta) / kProjectionBin;
        std::fill(histogram.begin(), histogram.end(), 0.0);
        for (const Light& l : light) {
            const int bin = static_cast<int>(std::floor(l.x * nx + l.y * ny + 0.5)) + reachBins;
            if (bin >= 0 && bin < distances) {
                histogram[bin] += l.weight;
            }
        }
        // The best line stands out of the light that other lines of this direction gather
        // (the light of spikes crossing it, and broad features of a defocused star).
        double peak = 0.0;
        for (int d = 1; d + 1 < distances; ++d) {
            peak = std::max(peak, histogram[d - 1] + 2.0 * histogram[d] + histogram[d + 1]);
        }
        best[i] = peak - 4.0 * MedianInPlace(histogram);
    }
    auto along = [&](double phi) {
        const double degrees = phi / kDegree;
        const auto i = static_cast<long long>(std::lround(degrees / kRotationStep));
        return best[static_cast<std::size_t>(((i % directions) + directions) % directions)];
    };
    const double period = mask == MaskType::Plus ? 60.0 : 180.0;
    const int steps = static_cast<int>(period / kRotationStep);
    double bestScore = -1.0;
    for (int step = 0; step < steps; ++step) {
        const double f = maskRotation - 0.5 * period + step * kRotationStep;
        double score = 0.0;
        for (double direction : SpikeDirections(mask, f)) {
            score += along(direction);
        }
        if (score > bestScore) {
            bestScore = score;
            rotation = f;
        }
    }
    return true;
}

// The angle (radians) of a point from the cluster's window centre on its arm 0 or 1, and the
// arm; arm -1 when the point lies in neither window. phi is the point's polar angle.
struct ArmAngle {
    int arm = -1;
    double psi = 0.0;
};
ArmAngle AngleInCluster(const ClusterShape& shape, double phi) {
    // phi and the centre lie within a turn and a half of each other.
    double psi = phi - shape.centre;
    while (psi > kPi) {
        psi -= 2.0 * kPi;
    }
    while (psi < -kPi) {
        psi += 2.0 * kPi;
    }
    ArmAngle result;
    if (std::fabs(psi) <= shape.halfWidth) {
        result.arm = 0;
        result.psi = psi;
    } else {
        psi = psi > 0.0 ? psi - kPi : psi + kPi;
        if (std::fabs(psi) <= shape.halfWidth) {
            result.arm = 1;
            result.psi = psi;
        }
    }
    return result;
}

// Where a line (polar angle theta of the window's frame, offset d) crosses ring r on an arm,
// as an angle from the window's centre; false when it does not reach the ring.
bool LineAngleOnRing(double theta, double d, double r, int arm, double& psi) {
    if (std::fabs(d) >= r) {
        return false;
    }
    const double shift = std::asin(d / r);
    psi = arm == 0 ? theta + shift : theta - shift;
    return true;
}

// The starting lines of a cluster: the turn of the whole cluster and the offset of each line
// at which the light of the rings [first, last), projected across each spike with every ring
// counting alike, gathers most sharply.
struct StartingLines {
    double turn = 0.0;  // radians, added to the cluster's nominal direction
    std::vector<double> offsets;
};
StartingLines ProjectLines(const ClusterRings& search, int first, int last) {
    const ClusterShape& shape = search.shape;
    const int spikes = static_cast<int>(shape.relative.size());
    const int reachBins = static_cast<int>(kProjectionReach / kProjectionBin);
    const int histogramSize = 2 * reachBins + 1;

    // The light of the rings taken, each ring-arm's share of its own positive excess, with the
    // point's place as r cos(psi) and r sin(psi) (arm 1 turned half round).
    struct Light {
        double along;
        double across;
        double share;
    };
    std::vector<Light> light;
    int usableRings = 0;
    for (int r = first; r < last; ++r) {
        usableRings += search.Arm(r, 0).usable || search.Arm(r, 1).usable ? 1 : 0;
    }
    const int stride = std::max(1, (usableRings + kProjectionRings - 1) / kProjectionRings);
    int taken = 0;
    for (int ring = first; ring < last; ++ring) {
        if (!search.Arm(ring, 0).usable && !search.Arm(ring, 1).usable) {
            continue;
        }
        if (taken++ % stride != 0) {
            continue;
        }
        const double r = ring + 0.5;
        for (int arm = 0; arm < 2; ++arm) {
            const RingArm& a = search.Arm(ring, arm);
            if (!a.usable) {
                continue;
            }
            double total = 0.0;
            for (double e : a.excess) {
                total += std::max(0.0, e);
            }
            if (total <= 0.0) {
                continue;
            }
            const double sign = arm == 0 ? 1.0 : -1.0;
            for (int b = 0; b < search.binCount; ++b) {
                if (a.excess[b] > 0.0) {
                    const double psi = search.Psi(b);
                    light.push_back(
                        {sign * r * std::cos(psi), sign * r * std::sin(psi), a.excess[b] / total});
                }
            }
        }
    }

    StartingLines best;
    double bestScore = -1.0;
    std::vector<double> histogram(static_cast<std::size_t>(histogramSize));
    const int steps = static_cast<int>(std::lround(kRotationSearchDegrees / kRotationStepDegrees));
    for (int step = -steps; step <= steps; ++step) {
        const double turn = step * kRotationStepDegrees * kDegree;
        double score = 0.0;
        std::vector<double> offsets(static_cast<std::size_t>(spikes), 0.0);
        for (int s = 0; s < spikes; ++s) {
            std::fill(histogram.begin(), histogram.end(), 0.0);
            // The distance across the line through the star along theta:
            // r sin(psi - theta) = across cos(theta) - along sin(theta).
            const double theta = shape.relative[s] + turn;
            const double c = std::cos(theta) / kProjectionBin;
            const double sn = std::sin(theta) / kProjectionBin;
            for (const Light& l : light) {
                const int bin =
                    static_cast<int>(std::floor(l.across * c - l.along * sn + 0.5)) + reachBins;
                if (bin >= 0 && bin < histogramSize) {
                    histogram[bin] += l.share;
                }
            }
            int peak = 1;
            double peakValue = -1.0;
            for (int i = 1; i + 1 < histogramSize; ++i) {
                const double v = histogram[i - 1] + 2.0 * histogram[i] + histogram[i + 1];
                if (v > peakValue) {
                    peakValue = v;
                    peak = i;
                }
            }
            const double left = histogram[peak - 1];
            const double centre = histogram[peak];
            const double right = histogram[peak + 1];
            const double curvature = left - 2.0 * centre + right;
            double fraction = 0.0;
            if (curvature < 0.0) {
                fraction = std::clamp(0.5 * (left - right) / curvature, -0.5, 0.5);
            }
            offsets[s] = (peak - reachBins + fraction) * kProjectionBin;
            score += peakValue;
        }
        if (score > bestScore) {
            bestScore = score;
            best.turn = turn;
            best.offsets = offsets;
        }
    }
    return best;
}

// Whether the spikes of a ring-arm (or of the mean of a few) stand apart: between each pair of
// neighbours the light falls below half the fainter one's peak, and each peak stands clear of
// the noise.
bool RingArmResolved(const ClusterRings& search, const RingArm& a, const StartingLines& lines,
                     double r, int arm) {
    const ClusterShape& shape = search.shape;
    const int spikes = static_cast<int>(shape.relative.size());
    std::vector<std::pair<double, double>> positions;  // (angle, peak excess)
    for (int s = 0; s < spikes; ++s) {
        double psi = 0.0;
        if (!LineAngleOnRing(shape.relative[s] + lines.turn, lines.offsets[s], r, arm, psi)) {
            return false;
        }
        const int bin = search.BinOf(psi);
        if (bin < 0) {
            return false;
        }
        double peak = -HUGE_VAL;
        double noise = 0.0;
        for (int b = std::max(0, bin - 1); b <= std::min(search.binCount - 1, bin + 1); ++b) {
            if (a.excess[b] > peak) {
                peak = a.excess[b];
                noise = a.binNoise[b];
            }
        }
        if (!(peak > 3.0 * noise)) {
            return false;
        }
        positions.emplace_back(psi, peak);
    }
    std::sort(positions.begin(), positions.end());
    for (std::size_t i = 0; i + 1 < positions.size(); ++i) {
        const int bin = search.BinOf(0.5 * (positions[i].first + positions[i + 1].first));
        if (bin < 0) {
            return false;
        }
        const double fainter = std::min(positions[i].second, positions[i + 1].second);
        if (a.excess[bin] > 0.5 * fainter) {
            return false;
        }
    }
    return true;
}

// The rings [first, last) of a cluster, within the rings [from, to), in which its spikes are
// resolved, in bands of kBand rings.
bool ResolvedRings(const ClusterRings& search, const StartingLines& lines, int from, int to,
                   int& first, int& last) {
    const int bands = (to - from) / kBand;
    std::vector<bool> resolved(static_cast<std::size_t>(std::max(0, bands)), false);
    for (int band = 0; band < bands; ++band) {
        // Each arm's rings of the band averaged, so that faint spikes stand out of the noise.
        int good = 0;
        for (int arm = 0; arm < 2; ++arm) {
            RingArm mean;
            mean.excess.assign(static_cast<std::size_t>(search.binCount), 0.0);
            mean.binNoise.assign(static_cast<std::size_t>(search.binCount), 0.0);
            int usable = 0;
            double radius = 0.0;
            for (int r = from + band * kBand; r < from + (band + 1) * kBand; ++r) {
                const RingArm& a = search.Arm(r, arm);
                if (!a.usable) {
                    continue;
                }
                ++usable;
                radius += r + 0.5;
                for (int j = 0; j < search.binCount; ++j) {
                    mean.excess[j] += a.excess[j];
                    mean.binNoise[j] += a.binNoise[j] * a.binNoise[j];
                }
            }
            if (usable == 0) {
                continue;
            }
            for (int j = 0; j < search.binCount; ++j) {
                mean.excess[j] /= usable;
                mean.binNoise[j] = std::sqrt(mean.binNoise[j]) / usable;
            }
            good += RingArmResolved(search, mean, lines, radius / usable, arm) ? 1 : 0;
        }
        // Far from focus the lines of a cluster cross near the star on one arm, where they
        // cannot stand apart; the other arm shows them apart.
        resolved[band] = good >= 1;
    }
    // The run of resolved bands, bridging single unresolved ones, that holds most of them: the
    // orders beyond the first. A short run nearer the star is the first order's tail before
    // the dark gap between the orders, where the spikes are neither resolved nor clean.
    int start = -1;
    int end = -1;
    int bestCount = 0;
    for (int band = 0; band < bands;) {
        if (!resolved[band]) {
            ++band;
            continue;
        }
        const int runStart = band;
        int runEnd = band + 1;
        int count = 1;
        int next = band + 1;
        while (next < bands) {
            if (resolved[next]) {
                ++count;
                runEnd = next + 1;
                ++next;
            } else if (next + 1 < bands && resolved[next + 1]) {
                ++next;
            } else {
                break;
            }
        }
        if (count > bestCount) {
            bestCount = count;
            start = runStart;
            end = runEnd;
        }
        band = next + 1;
    }
    if (bestCount < 3) {
        return false;
    }
    first = from + start * kBand;
    last = from + end * kBand;
    return last - first >= kMinimumRings;
}

// The pixels of a cluster's rings [first, last) near its starting lines as samples, one block
// per ring and arm. Pixels farther from every line than a few widths tell only the background,
// which the nearer ones tell as well; rings are taken at a stride when there are many.
void CollectSamples(const CFITSFile& image, const ClusterShape& shape, const ClusterLines& start,
                    const PixelNoise& noise, int cx, int cy, int first, int last,
                    double referenceRadius, std::vector<ClusterSample>& samples,
                    std::vector<SampleBlock>& blocks) {
    const int rings = last - first;
    // Every ring, so that each grating order and every wavelength in it counts as it should;
    // when there are many, a regular lattice of one pixel in `stride` of each.
    const int stride = std::max(1, (rings + kMaxRings - 1) / kMaxRings);
    std::vector<std::vector<ClusterSample>> perBlock(static_cast<std::size_t>(rings) * 2);
    const std::size_t spikes = shape.relative.size();
    std::vector<double> nx(spikes);
    std::vector<double> ny(spikes);
    for (std::size_t s = 0; s < spikes; ++s) {
        const double angle = start.angle + shape.relative[s];
        nx[s] = -std::sin(angle);
        ny[s] = std::cos(angle);
    }
    std::vector<double> reach(spikes);
    for (int ring = 0; ring < rings; ++ring) {
        // How near a line a pixel of this ring must lie, from the lines' widths at its middle.
        const double middle = std::log((first + ring + 0.5) / referenceRadius);
        for (std::size_t s = 0; s < spikes; ++s) {
            reach[s] = kSampleReachWidths * std::exp(start.logWidths[s] + start.growth * middle) +
                       kSampleReachPixels;
        }
        ForEachRingPixel(image, cx, cy, first + ring, [&](int dx, int dy, float value) {
            if ((dx + kLatticeSkew * dy) % stride != 0 || !std::isfinite(value) ||
                value >= noise.clip) {
                return;
            }
            bool near = false;
            for (std::size_t s = 0; s < spikes && !near; ++s) {
                near = std::fabs(dx * nx[s] + dy * ny[s] - start.offsets[s]) <= reach[s];
            }
            if (!near) {
                return;
            }
            const ArmAngle where = AngleInCluster(shape, std::atan2(dy, dx));
            if (where.arm < 0) {
                return;
            }
            const double root = 1.0 / std::sqrt(noise.Variance(value));
            perBlock[static_cast<std::size_t>(ring) * 2 + where.arm].push_back(
                {static_cast<double>(dx), static_cast<double>(dy), root * value, root,
                 std::log(std::hypot(dx, dy) / referenceRadius)});
        });
    }
    for (const std::vector<ClusterSample>& block : perBlock) {
        if (block.size() < 8) {
            continue;
        }
        const int begin = static_cast<int>(samples.size());
        samples.insert(samples.end(), block.begin(), block.end());
        blocks.push_back({begin, static_cast<int>(samples.size())});
    }
}

// The point about which the light near (cy, cx) is most nearly symmetric under a half turn:
// where the spikes of a focus-mask pattern meet. A saturated core, or a mark drawn on the image,
// can put the located star well off that point, and every search below assumes the spikes
// start at the centre. Compares square roots of the light above the sky (so that the spikes
// count beside the core), first on a coarse grid and then pixel by pixel about the best.
void CentreOnSymmetry(const CFITSFile& image, const PixelNoise& noise, int& cx, int& cy) {
    const int rows = ImageRows(image);
    const int columns = ImageColumns(image);
    // The light of every pixel that any candidate compares, once: a square about the given
    // centre, NaN outside the image.
    const int half = kSymmetryReach + kCentreSearchReach + kCentreRefineReach;
    const int side = 2 * half + 1;
    std::vector<double> light(static_cast<std::size_t>(side) * side,
                              std::numeric_limits<double>::quiet_NaN());
    for (int y = 0; y < side; ++y) {
        const int r = cy - half + y;
        if (r < 0 || r >= rows) {
            continue;
        }
        for (int x = 0; x < side; ++x) {
            const int c = cx - half + x;
            if (c >= 0 && c < columns) {
                const double v = image.At(r, c);
                light[static_cast<std::size_t>(y) * side + x] =
                    std::isfinite(v) ? std::sqrt(std::max(0.0, v - noise.sky)) : 0.0;
            }
        }
    }
    auto at = [&](int x, int y) { return light[static_cast<std::size_t>(y) * side + x]; };
    // The squared difference between the light at p and at -p about (x, y) (square
    // coordinates), over every step-th pixel within kSymmetryReach, relative to the light
    // compared: a point beside the star whose mirror pixels mostly fall off a small frame
    // compares a little sky, which is no more symmetric than noise is.
    auto asymmetry = [&](int x, int y, int step) {
        double sum = 0.0;
        double light2 = 0.0;
        int count = 0;
        for (int dy = -kSymmetryReach; dy <= kSymmetryReach; dy += step) {
            for (int dx = -kSymmetryReach; dx <= kSymmetryReach; dx += step) {
                const double a = at(x + dx, y + dy);
                const double b = at(x - dx, y - dy);
                if (!std::isnan(a) && !std::isnan(b)) {
                    sum += (a - b) * (a - b);
                    light2 += a * a + b * b;
                    ++count;
                }
            }
        }
        return count >= kMinimumSymmetryPairs && light2 > 0.0 ? sum / light2 : HUGE_VAL;
    };
    int bestX = half;
    int bestY = half;
    auto search = [&](int reach, int spacing, int step) {
        const int x0 = bestX;
        const int y0 = bestY;
        double best = HUGE_VAL;
        for (int y = y0 - reach; y <= y0 + reach; y += spacing) {
            for (int x = x0 - reach; x <= x0 + reach; x += spacing) {
                const int r = cy - half + y;
                const int c = cx - half + x;
                // The candidate and every pixel it compares stay inside the image and the
                // square of light.
                if (c < 0 || r < 0 || c >= columns || r >= rows ||
                    std::abs(x - half) > kCentreSearchReach + kCentreRefineReach - 1 ||
                    std::abs(y - half) > kCentreSearchReach + kCentreRefineReach - 1) {
                    continue;
                }
                const double a = asymmetry(x, y, step);
                if (a < best) {
                    best = a;
                    bestX = x;
                    bestY = y;
                }
            }
        }
    };
    search(kCentreSearchReach, 4, 4);
    search(3, 1, 2);
    search(1, 1, 1);  // 3 + 1 < kCentreRefineReach
    cx += bestX - half;
    cy += bestY - half;
}

// What the fit of one cluster came to: whether its spikes were resolved in enough rings to fit
// them, the fit, and the rings [first, last) it used.
struct ClusterOutcome {
    bool fitted = false;
    ClusterFitResult fit;
    int first = 0;
    int last = 0;
};

ClusterOutcome FitCluster(const CFITSFile& stacked, const CPolarProfile& profile,
                          const ClusterShape& shape, const PixelNoise& noise, int cx, int cy,
                          int significantEnd) {
    ClusterOutcome outcome;
    const ClusterRings rings = ExtractCluster(profile, shape, noise);
    const StartingLines lines = ProjectLines(rings, kInnermostRing, significantEnd);
    if (!ResolvedRings(rings, lines, kInnermostRing, significantEnd, outcome.first, outcome.last)) {
        return outcome;
    }
    const double reference = 0.5 * (outcome.first + outcome.last);
    ClusterLines start;
    start.angle = shape.centre + lines.turn;
    start.offsets = lines.offsets;
    // A spike's light spreads across it by about a degree of arc either way.
    start.logWidths.assign(shape.relative.size(), std::log(std::max(0.8, 0.02 * reference)));
    start.growth = 1.0;
    std::vector<ClusterSample> samples;
    std::vector<SampleBlock> blocks;
    CollectSamples(stacked, shape, start, noise, cx, cy, outcome.first, outcome.last, reference,
                   samples, blocks);
    const CSpikeClusterFit fit(shape.relative, std::move(samples), std::move(blocks));
    outcome.fit = fit.Fit(start);
    outcome.fitted = true;
    return outcome;
}

// Fills the polar profile about (cy, cx) chunk by chunk outwards until two chunks in a row show
// no spikes, marking each ring that does; returns the end of the last ring that shows them.
int FillProfile(const CFITSFile& stacked, const PixelNoise& noise, int cx, int cy, int limit,
                CPolarProfile& profile, std::vector<char>& showsSpikes) {
    std::vector<double> scratch;
    int significantEnd = kInnermostRing;
    int faded = 0;
    while (profile.EndRing() < limit && faded < 2) {
        const int from = profile.EndRing();
        profile.AddRings(stacked, cx, cy, std::min(limit, from + kChunk), noise.clip);
        int taken = 0;
        int showing = 0;
        for (int band = from; band < profile.EndRing(); band += kBand) {
            const int bandEnd = std::min(profile.EndRing(), band + kBand);
            const bool shows = BandShowsSpikes(profile, band, bandEnd, noise, scratch);
            for (int r = band; r < bandEnd; ++r) {
                const bool searched = CPolarProfile::SearchRing(r);
                showsSpikes.push_back(shows && searched ? 1 : 0);
                taken += searched ? 1 : 0;
                if (shows && searched) {
                    ++showing;
                    significantEnd = r + 1;
                }
            }
        }
        faded = 4 * showing < taken ? faded + 1 : 0;
    }
    return significantEnd;
}

// The farthest ring that any pixel of the image reaches from (cy, cx), plus one, within the
// outermost ring examined.
int RingLimit(const CFITSFile& image, int cx, int cy) {
    const int rows = ImageRows(image);
    const int columns = ImageColumns(image);
    const int farthest = static_cast<int>(
        std::ceil(std::hypot(std::max(cx, columns - 1 - cx), std::max(cy, rows - 1 - cy))));
    return std::min(kOutermostRing, farthest + 1);
}

}  // namespace

FittedFocusResult FitFocusError(const CFITSFile& stacked, MaskType mask, int maskRotation, int cx,
                                int cy, double activeOffset) {
    FittedFocusResult result;
    result.refusal = kRefusalNoImage;
    if (!stacked.HasPixelMatrix()) {
        return result;
    }
    const int rows = ImageRows(stacked);
    const int columns = ImageColumns(stacked);
    if (cx < 0 || cy < 0 || cx >= columns || cy >= rows) {
        return result;
    }
    const PixelNoise noise = MeasurePixelNoise(stacked, cx, cy, kNoiseRadius);
    CentreOnSymmetry(stacked, noise, cx, cy);
    const int limit = RingLimit(stacked, cx, cy);
    result.refusal = kRefusalFrameTooSmall;
    if (limit <= kInnermostRing + kMinimumRings) {
        return result;
    }

    CPolarProfile profile(kInnermostRing, limit);
    std::vector<char> showsSpikes;
    const int significantEnd = FillProfile(stacked, noise, cx, cy, limit, profile, showsSpikes);
    double rotation = 0.0;
    result.refusal = kRefusalNoSpikes;
    if (!FindRotation(profile, noise, mask, maskRotation, kInnermostRing, significantEnd,
                      showsSpikes, rotation)) {
        return result;
    }
    const std::vector<ClusterShape> shapes = Clusters(mask, rotation);
    std::vector<ClusterOutcome> outcomes(shapes.size());
    auto fitCluster = [&](std::size_t i) {
        outcomes[i] = FitCluster(stacked, profile, shapes[i], noise, cx, cy, significantEnd);
    };
    // The clusters are independent: one thread each beyond the first, which this one fits.
    std::vector<std::thread> workers;
    for (std::size_t i = 1; i < shapes.size(); ++i) {
        workers.emplace_back(fitCluster, i);
    }
    fitCluster(0);
    for (std::thread& worker : workers) {
        worker.join();
    }
    std::vector<ClusterFitResult> fits;
    int innerRing = limit;
    int outerRing = 0;
    for (const ClusterOutcome& outcome : outcomes) {
        if (!outcome.fitted || !outcome.fit.converged) {
            // The grating orders that resolve the spikes lie beyond about a hundred pixels
            // from the star: a frame cut closer than that cannot show them.
            const int edge = std::min({cx, cy, columns - 1 - cx, rows - 1 - cy});
            result.refusal = outcome.fitted           ? kRefusalNoFit
                             : edge < kResolvingReach ? kRefusalFrameTooSmall
                                                      : kRefusalUnresolved;
            return result;
        }
        fits.push_back(outcome.fit);
        innerRing = std::min(innerRing, outcome.first);
        outerRing = std::max(outerRing, outcome.last);
    }

    // The fitted lines in the analysis's terms, by zone.
    std::array<SpikeLine, 9> lines{};
    double chiSquare = 0.0;
    long long degrees = 0;
    double weakest = HUGE_VAL;
    for (std::size_t i = 0; i < fits.size(); ++i) {
        const ClusterFitResult& fit = fits[i];
        const ClusterShape& shape = shapes[i];
        const auto spikes = static_cast<long long>(shape.relative.size());
        for (std::size_t s = 0; s < shape.relative.size(); ++s) {
            const double theta = fit.lines.angle + shape.relative[s];
            lines[shape.zones[s]] = {-theta / kDegree, fit.lines.offsets[s]};
            weakest = std::min(weakest, fit.signalToNoise[s]);
        }
        chiSquare += fit.chiSquare;
        degrees += fit.samples - fit.blocks * (spikes + 1) - (2 * spikes + 2);
    }
    if (!(weakest >= kMinimumSignalToNoise) || degrees <= 0) {
        // A spike that barely shows at all is not this mask's: another mask, or none.
        result.refusal = weakest >= kMissingSignalToNoise ? kRefusalFaint : kRefusalPatternMissing;
        return result;
    }
    // The signs follow the rotation found, which lies on the same side as the analysis's.
    const auto signRotation = static_cast<int>(std::lround(rotation));
    double error = 0.0;
    if (mask == MaskType::Plus) {
        for (int g = 0; g < 3; ++g) {
            result.sectorErrors[g] =
                PlusSectorError(lines[PlusCentreZone(g)], lines[PlusPlusSideZone(g)],
                                lines[PlusMinusSideZone(g)], signRotation, outerRing);
        }
        error = CombinePlusSectorErrors(result.sectorErrors, signRotation);
    } else {
        error = StandardSeparation({lines[0], lines[1], lines[2], lines[3], lines[4]}, signRotation,
                                   outerRing);
    }
    if (!std::isfinite(error)) {
        result.refusal = kRefusalNoFit;
        return result;
    }
    result.measured = true;
    result.refusal = nullptr;
    result.error = error - activeOffset;
    result.lines = lines;
    result.lineCount = mask == MaskType::Plus ? 9 : 5;
    result.rotation = -fits[0].lines.angle / kDegree;
    result.innerRadius = innerRing;
    result.outerRadius = outerRing;
    result.signalToNoise = weakest;
    result.residualRatio = std::sqrt(chiSquare / static_cast<double>(degrees));
    // Trust grows with the weakest spike's signal-to-noise (none at the threshold, full from
    // ten times it). A residual a few times the noise is the price of a simple profile on a
    // bright star; one ten times larger than that says the lines are not what the light shows.
    const double signal = std::clamp(std::log10(weakest / kMinimumSignalToNoise), 0.0, 1.0);
    const double fitQuality = std::clamp(
        1.0 - std::log10(std::max(1.0, result.residualRatio / kTolerableResidual)), 0.0, 1.0);
    result.confidence = signal * fitQuality;
    return result;
}

void CentreOnSpikeSymmetry(const CFITSFile& image, int& cx, int& cy) {
    if (!image.HasPixelMatrix() || cx < 0 || cy < 0 || cx >= ImageColumns(image) ||
        cy >= ImageRows(image)) {
        return;
    }
    const PixelNoise noise = MeasurePixelNoise(image, cx, cy, kNoiseRadius);
    CentreOnSymmetry(image, noise, cx, cy);
}

SpikeRotation DetectSpikeRotation(const CFITSFile& image, MaskType mask, int hint, int cx, int cy) {
    SpikeRotation found;
    if (!image.HasPixelMatrix() || cx < 0 || cy < 0 || cx >= ImageColumns(image) ||
        cy >= ImageRows(image)) {
        return found;
    }
    const PixelNoise noise = MeasurePixelNoise(image, cx, cy, kNoiseRadius);
    CentreOnSymmetry(image, noise, cx, cy);
    const int limit = RingLimit(image, cx, cy);
    if (limit <= kInnermostRing + kMinimumRings) {
        return found;
    }
    CPolarProfile profile(kInnermostRing, limit);
    std::vector<char> showsSpikes;
    const int significantEnd = FillProfile(image, noise, cx, cy, limit, profile, showsSpikes);
    found.found = FindRotation(profile, noise, mask, hint, kInnermostRing, significantEnd,
                               showsSpikes, found.rotation);
    return found;
}

}  // namespace vexalo
