/*
 * Checks CMaskLayout in two ways over the same masks and rotations: its spike angles against the
 * zones that BuildZones makes for the analysis, and its division of the pupil by sampling RegionAt
 * on a fine grid. Regions and zones are matched by index alone, so both sides have to keep the
 * same order. SpikeAngles is checked separately against fixed angles.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/MaskAlignment.h"
#include "simulator/MaskLayout.h"

namespace vexalo::sim {
namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

struct MaskCase {
    MaskType mask;
    double rotation;
};

// Test names may hold only letters, digits and underscores and must be unique, so -35 becomes
// StandardMinus35. The fraction is dropped, so cases of one mask need different whole degrees.
std::string CaseName(const ::testing::TestParamInfo<MaskCase>& info) {
    const double r = info.param.rotation;
    return std::string(info.param.mask == MaskType::Plus ? "Plus" : "Standard") +
           (r < 0 ? "Minus" : "") + std::to_string(static_cast<int>(std::fabs(r)));
}

class MaskLayoutTest : public ::testing::TestWithParam<MaskCase> {};

// Each region's spike runs through the middle of the analysis zone of the same index, on both
// sides of the star: the pixel of the annulus nearest the spike at radius 36 belongs to that
// zone's sector or opposite sector, and to no other zone.
TEST_P(MaskLayoutTest, SpikesRunThroughTheirAnalysisZones) {
    const MaskCase c = GetParam();
    const CMaskLayout layout(c.mask, c.rotation);
    // BuildZones gets whole degrees, so a fractional rotation would be cut here but not in the
    // layout.
    const MaskZones zones = BuildZones(c.mask, static_cast<int>(c.rotation), 32, 8);
    ASSERT_EQ(static_cast<int>(zones.zones.size()), layout.RegionCount());
    for (int i = 0; i < layout.RegionCount(); ++i) {
        for (const double side : {0.0, 180.0}) {
            const double a = (layout.Region(i).spikeAngle + side) * kDegree;
            // A spike angle of 90 gives {0, 36} on one side and {0, -36} on the other.
            const RingOffset p{static_cast<int>(std::lround(36.0 * std::cos(a))),
                               static_cast<int>(std::lround(36.0 * std::sin(a)))};
            for (int z = 0; z < static_cast<int>(zones.zones.size()); ++z) {
                const Zone& zone = zones.zones[z];
                const bool inZone =
                    std::find(zone.sector.begin(), zone.sector.end(), p) != zone.sector.end() ||
                    std::find(zone.opposite.begin(), zone.opposite.end(), p) != zone.opposite.end();
                EXPECT_EQ(inZone, z == i)
                    << "region " << layout.Region(i).name << " side " << side << " zone " << z;
            }
        }
    }
}

// The regions tile the pupil with equal areas, and the regions of each crossing pair (and the
// Plus centre regions against their sides) have centroids at least 0.2 pupil radii apart.
TEST_P(MaskLayoutTest, RegionsTileThePupilWithDistinctCentroids) {
    const MaskCase c = GetParam();
    const CMaskLayout layout(c.mask, c.rotation);
    const int n = layout.RegionCount();
    std::vector<double> count(n, 0.0), su(n, 0.0), sv(n, 0.0);
    const int steps = 400;
    double inside = 0.0;
    for (int y = -steps; y <= steps; ++y) {
        for (int x = -steps; x <= steps; ++x) {
            // The half step keeps the samples off the axes and the rim: u * u + v * v never equals
            // 1 exactly, so this test and RegionAt can't differ over a boundary point.
            const double u = (x + 0.5) / steps;
            const double v = (y + 0.5) / steps;
            const int r = layout.RegionAt(u, v);
            if (u * u + v * v <= 1.0) {
                inside += 1.0;
                ASSERT_GE(r, 0);
            } else {
                ASSERT_EQ(r, -1);
                continue;
            }
            count[r] += 1.0;
            su[r] += u;
            sv[r] += v;
        }
    }
    for (int r = 0; r < n; ++r) {
        EXPECT_NEAR(count[r] / inside, 1.0 / n, 0.003) << layout.Region(r).name;
    }
    // Defocus shifts a region's light in proportion to its centroid's distance from the pupil
    // centre, so crossing spikes whose regions share a centroid would shift alike.
    auto distance = [&](int a, int b) {
        return std::hypot(su[a] / count[a] - su[b] / count[b], sv[a] / count[a] - sv[b] / count[b]);
    };
    if (c.mask == MaskType::Standard) {
        EXPECT_GT(distance(kStandardB, kStandardC), 0.2);
        EXPECT_GT(distance(kStandardD, kStandardE), 0.2);
    } else {
        // Group g holds regions 3g (centre), 3g + 1 and 3g + 2 (sides), so group 1 is regions 3, 4
        // and 5.
        for (int g = 0; g < 3; ++g) {
            EXPECT_GT(distance(3 * g + 1, 3 * g + 2), 0.2) << "group " << g;
            EXPECT_GT(distance(3 * g, 3 * g + 1), 0.2) << "group " << g;
            EXPECT_GT(distance(3 * g, 3 * g + 2), 0.2) << "group " << g;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Masks, MaskLayoutTest,
    ::testing::Values(MaskCase{MaskType::Standard, 0.0}, MaskCase{MaskType::Standard, 17.0},
                      MaskCase{MaskType::Standard, -35.0}, MaskCase{MaskType::Standard, 90.0},
                      MaskCase{MaskType::Plus, 0.0}, MaskCase{MaskType::Plus, 20.0},
                      MaskCase{MaskType::Plus, 65.0}),
    CaseName);

// The rotation is subtracted from each angle and the result isn't wrapped: at 5 degrees the last
// Plus angle is -250 - 5 = -255, not 105. Whole degrees are exact in a double, so plain equality
// works.
TEST(SpikeAnglesTest, FollowTheZoneTables) {
    EXPECT_EQ(SpikeAngles(MaskType::Standard, 10.0),
              (std::vector<double>{-10.0, 10.0, 150.0, 70.0, 90.0}));
    EXPECT_EQ(
        SpikeAngles(MaskType::Plus, 5.0),
        (std::vector<double>{-5.0, 5.0, -15.0, -125.0, -115.0, -135.0, -245.0, -235.0, -255.0}));
}

}  // namespace
}  // namespace vexalo::sim
