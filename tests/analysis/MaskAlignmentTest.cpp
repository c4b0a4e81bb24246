#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "SyntheticStar.h"
#include "analysis/AnalysisSettings.h"
#include "analysis/MaskAlignment.h"
#include "image/CFITSFile.h"

namespace vexalo {
namespace {

using testing::DrawSyntheticStar;
using testing::SyntheticStarSpec;

// The detection annulus of the default settings: R = 32, W = 8 (1808 offsets).
const RingOffsetList& DetectionAnnulus() {
    static const RingOffsetList annulus = CFITSFile::BuildRingOffsets(32, 40);
    return annulus;
}

double StandardScan(const CFITSFile& image) {
    return BestSpikeAngle(image, DetectionAnnulus(), 45, 0, 180, 360);
}

int PlusDetect(const CFITSFile& image) {
    return PlusRotationFromAngles(BestSpikeAngle(image, DetectionAnnulus(), 30, 0, 60, 120),
                                  BestSpikeAngle(image, DetectionAnnulus(), 30, 60, 60, 120),
                                  BestSpikeAngle(image, DetectionAnnulus(), 30, 120, 60, 120));
}

// Distance between two directions known modulo `period` degrees.
double DirectionDistance(double a, double b, double period) {
    const double d = std::fmod(std::fabs(a - b), period);
    return std::min(d, period - d);
}

// The five spikes of the standard mask at rotation f, all through the star.
SyntheticStarSpec StandardPattern(int f) {
    SyntheticStarSpec plan;
    for (double angle : {-f + 0.0, 20.0 - f, 160.0 - f, 80.0 - f, 100.0 - f}) {
        plan.spikes.push_back({0.0, 0.0, angle, 800.0, 1.2});
    }
    return plan;
}

// The nine spikes of the Plus mask at rotation f: per group h = f + 120 g, -h and -h +- 10.
SyntheticStarSpec PlusPattern(int f) {
    SyntheticStarSpec plan;
    for (int g = 0; g < 3; ++g) {
        const double h = f + 120.0 * g;
        for (double angle : {-h, -h + 10.0, -h - 10.0}) {
            plan.spikes.push_back({0.0, 0.0, angle, 800.0, 1.0});
        }
    }
    return plan;
}

// Sky noise, a hot pixel inside the detection annulus and a fainter second star.
void Disturb(SyntheticStarSpec& plan) {
    plan.noiseSigma = 10.0;
    plan.seed = 3;
    plan.hotPixels.push_back(
        {static_cast<int>(plan.centreRow) - 25, static_cast<int>(plan.centreColumn) + 25, 3000.0f});
    plan.otherStars.push_back({plan.centreColumn + 56, plan.centreRow - 54, 2000.0, 1.5});
}

// --- Rotation from the detected angles --------------------------------------------------------

struct StandardRotationCase {
    double d;
    int rotation;
};

TEST(MaskAlignmentRotation, StandardRotationPutsNinetyMinusFOnTheDetectedAngle) {
    const StandardRotationCase cases[] = {
        {30.0, 60},    // t = 240.5
        {100.0, -9},   // trunc(-9.5) toward zero
        {90.8, 0},     // t = 179.7, trunc(-0.3)
        {0.0, 90},     // the faint-pattern result
        {90.0, 0},     // t = 180.5
        {179.5, -89},  // t = 91
        {1.0, 89},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StandardRotationFromAngle(c.d), c.rotation) << "d = " << c.d;
    }
}

struct PlusRotationCase {
    double d0, d1, d2;
    int rotation;
};

TEST(MaskAlignmentRotation, PlusRotationAveragesTheThreeRangesModuloSixty) {
    const PlusRotationCase cases[] = {
        {59.5, 119.5, 179.5, 1},  // a = 59.5 three times, t = 1
        {1.0, 61.0, 119.0, 0},    // a = 1, 1, 59 -> 59 becomes -1, m = 1/3
        {0.0, 0.0, 0.0, 0},       // the faint-pattern result
        {0.0, 60.0, 120.0, 0},    // exactly 60 reduces to 0
        {25.0, 85.0, 145.0, 35},  // m = 25, t = 35.5
        {5.0, 65.0, 125.0, 55},   // a rotation of -5 is found as 55, its equal modulo 60
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlusRotationFromAngles(c.d0, c.d1, c.d2), c.rotation)
            << c.d0 << ", " << c.d1 << ", " << c.d2;
    }
}

TEST(MaskAlignmentRotation, FaintPatternGivesNinetyStandardAndZeroPlus) {
    SyntheticStarSpec plan;
    plan.starAmplitude = 0.0;  // nothing above the background anywhere
    CFITSFile image;
    DrawSyntheticStar(plan, image);
    EXPECT_EQ(StandardScan(image), 0.0);
    EXPECT_EQ(StandardRotationFromAngle(StandardScan(image)), 90);
    EXPECT_EQ(PlusDetect(image), 0);
}

// --- First-pass annulus -----------------------------------------------------------------------

struct AnnulusCase {
    int extent;
    int radius;
    int width;
};

TEST(MaskAlignmentFirstPass, AnnulusIsSizedFromTheStarAndClamped) {
    const AnnulusCase cases[] = {
        {20, 40, 5},    {6, 16, 4},     {0, 16, 4},     {-7, 16, 4},        {1000, 256, 32},
        {131, 256, 32}, {128, 256, 32}, {127, 248, 31}, {INT_MAX, 256, 32},  // no overflow of 8 q
    };
    for (const auto& c : cases) {
        const AnnulusSize size = FirstPassAnnulus(c.extent);
        EXPECT_EQ(size.radius, c.radius) << "extent " << c.extent;
        EXPECT_EQ(size.width, c.width) << "extent " << c.extent;
    }
}

// --- Sectors and zones ------------------------------------------------------------------------

TEST(MaskAlignmentZones, PolarAngleUsesRowsDownwards) {
    EXPECT_EQ(PolarAngleDegrees(1, 0), 0.0);
    EXPECT_EQ(PolarAngleDegrees(0, 1), 90.0);
    EXPECT_EQ(PolarAngleDegrees(-1, 0), 180.0);
    EXPECT_EQ(PolarAngleDegrees(0, -1), -90.0);
    EXPECT_EQ(PolarAngleDegrees(7, 7), 45.0);
    EXPECT_EQ(PolarAngleDegrees(-3, -3), -135.0);
}

struct SectorCase {
    double phi, lo, hi;
    bool inside;
};

TEST(MaskAlignmentZones, SectorIsHalfOpenAndWrapsByWholeTurns) {
    const SectorCase cases[] = {
        {10.0, -10.0, 10.0, false},     // the upper bound is outside ...
        {10.0, 10.0, 30.0, true},       // ... and the next sector's lower bound inside
        {-10.0, -10.0, 10.0, true},     //
        {-175.0, 170.0, 190.0, true},   // -175 + 360 = 185
        {180.0, 170.0, 190.0, true},    //
        {-170.0, 170.0, 190.0, false},  // 190 is the upper bound
        {350.0, -10.0, 10.0, true},     // [-10, 10) a turn up is [350, 370)
        {5.0, 350.0, 370.0, true},      // 5 + 360 = 365
        {-95.0, 250.0, 270.0, true},    // 265
        {100.0, -290.0, -270.0, false}, {80.0, -290.0, -270.0, true},  // 80 - 360 = -280
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InSector(c.phi, c.lo, c.hi), c.inside)
            << c.phi << " in [" << c.lo << ", " << c.hi << ")";
    }
}

// Whether phi lies in [lo, hi) modulo 360, by stepping whole turns (an independent check).
bool InSectorByTurns(double phi, double lo, double hi) {
    while (phi < lo) {
        phi += 360.0;
    }
    while (phi >= lo + 360.0) {
        phi -= 360.0;
    }
    return phi < hi;
}

// The offsets of the annulus R..R + W + 1 whose angle lies in [lo, hi), in annulus order.
RingOffsetList Expected(int radius, int width, double lo, double hi) {
    RingOffsetList list;
    for (const RingOffset& o : CFITSFile::BuildRingOffsets(radius, radius + width + 1)) {
        if (InSectorByTurns(PolarAngleDegrees(o.dx, o.dy), lo, hi)) {
            list.push_back(o);
        }
    }
    return list;
}

TEST(MaskAlignmentZones, StandardZonesFollowTheTableInAnnulusOrder) {
    for (int f : {-89, -35, 0, 17, 90}) {
        SCOPED_TRACE(f);
        const MaskZones zones = BuildZones(MaskType::Standard, f, 32, 8);
        EXPECT_EQ(zones.annulus, CFITSFile::BuildRingOffsets(32, 41));
        EXPECT_EQ(zones.rotation, f);
        ASSERT_EQ(zones.zones.size(), 5u);
        const double lo[5] = {-10.0 - f, 10.0 - f, 150.0 - f, 70.0 - f, 90.0 - f};
        for (int z = 0; z < 5; ++z) {
            EXPECT_EQ(zones.zones[z].sector, Expected(32, 8, lo[z], lo[z] + 20.0)) << "zone " << z;
            EXPECT_EQ(zones.zones[z].opposite, Expected(32, 8, lo[z] + 180.0, lo[z] + 200.0))
                << "zone " << z;
            EXPECT_FALSE(zones.zones[z].sector.empty());
        }
    }
}

TEST(MaskAlignmentZones, StandardZonesNeverShareAnOffset) {
    for (int f = -89; f <= 90; f += 7) {
        const MaskZones zones = BuildZones(MaskType::Standard, f, 20, 6);
        std::map<std::pair<int, int>, int> uses;
        for (const Zone& zone : zones.zones) {
            for (const RingOffsetList* list : {&zone.sector, &zone.opposite}) {
                for (const RingOffset& o : *list) {
                    ++uses[{o.dx, o.dy}];
                }
            }
        }
        for (const auto& [offset, count] : uses) {
            EXPECT_EQ(count, 1) << "f " << f << " offset " << offset.first << ", " << offset.second;
        }
    }
}

TEST(MaskAlignmentZones, AnOffsetOnABoundaryBelongsToTheUpperZone) {
    // Rotation -35: A = [25, 45), B = [45, 65); (k, k) lies at exactly 45 degrees.
    const MaskZones zones = BuildZones(MaskType::Standard, -35, 32, 8);
    const auto contains = [](const RingOffsetList& list, RingOffset o) {
        return std::find(list.begin(), list.end(), o) != list.end();
    };
    const RingOffset diagonal{25, 25};    // radius 35.4
    const RingOffset opposite{-25, -25};  // -135 = 225: A' = [205, 225), B' = [225, 245)
    EXPECT_FALSE(contains(zones.zones[kStandardZoneA].sector, diagonal));
    EXPECT_TRUE(contains(zones.zones[kStandardZoneB].sector, diagonal));
    EXPECT_FALSE(contains(zones.zones[kStandardZoneA].opposite, opposite));
    EXPECT_TRUE(contains(zones.zones[kStandardZoneB].opposite, opposite));
}

TEST(MaskAlignmentZones, PlusGroupsAreTheFirstGroupTurnedBy120) {
    for (int f : {-5, 0, 23, 65}) {
        SCOPED_TRACE(f);
        const MaskZones zones = BuildZones(MaskType::Plus, f, 32, 8);
        EXPECT_EQ(zones.type, MaskType::Plus);
        ASSERT_EQ(zones.zones.size(), 9u);
        for (int g = 0; g < 3; ++g) {
            const double h = f + 120.0 * g;
            const Zone& centre = zones.zones[PlusCentreZone(g)];
            const Zone& plus = zones.zones[PlusPlusSideZone(g)];
            const Zone& minus = zones.zones[PlusMinusSideZone(g)];
            EXPECT_EQ(centre.sector, Expected(32, 8, -5 - h, 5 - h));
            EXPECT_EQ(centre.opposite, Expected(32, 8, 175 - h, 185 - h));
            EXPECT_EQ(plus.sector, Expected(32, 8, 5 - h, 15 - h));
            EXPECT_EQ(plus.opposite, Expected(32, 8, 185 - h, 195 - h));
            EXPECT_EQ(minus.sector, Expected(32, 8, -15 - h, -5 - h));
            EXPECT_EQ(minus.opposite, Expected(32, 8, 165 - h, 175 - h));

            // Group g at rotation f is group 0 at rotation f + 120 g.
            const MaskZones turned = BuildZones(MaskType::Plus, f + 120 * g, 32, 8);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(zones.zones[3 * g + k].sector, turned.zones[k].sector);
                EXPECT_EQ(zones.zones[3 * g + k].opposite, turned.zones[k].opposite);
            }
        }
    }
}

// --- Best spike angle -------------------------------------------------------------------------

struct LineCase {
    double angle;     // of the drawn line, degrees
    double expected;  // the 0.5-degree step nearest to it, in [0, 180)
};

TEST(MaskAlignmentBestSpikeAngle, SingleLineGivesTheNearestHalfDegreeStep) {
    const LineCase cases[] = {
        {0.0, 0.0},     {17.3, 17.5},   {30.0, 30.0},   {44.8, 45.0},   {90.0, 90.0},
        {100.0, 100.0}, {135.2, 135.0}, {162.6, 162.5}, {179.6, 179.5}, {179.8, 0.0},
    };
    for (const auto& c : cases) {
        SyntheticStarSpec plan;
        plan.centreColumn = 64.3;  // a sub-pixel star: the offsets are sampled bilinearly
        plan.centreRow = 63.8;
        plan.spikes.push_back({0.0, 0.0, c.angle, 1000.0, 1.0});
        CFITSFile image;
        DrawSyntheticStar(plan, image);
        EXPECT_EQ(StandardScan(image), c.expected) << "line at " << c.angle;
    }
}

TEST(MaskAlignmentBestSpikeAngle, LinesAtThirtyAndAHundredGiveRotationsSixtyAndMinusNine) {
    for (const auto& [angle, rotation] : {std::pair{30.0, 60}, std::pair{100.0, -9}}) {
        SyntheticStarSpec plan;
        plan.spikes.push_back({0.0, 0.0, angle, 1000.0, 1.0});
        CFITSFile image;
        DrawSyntheticStar(plan, image);
        const double d = StandardScan(image);
        EXPECT_EQ(d, angle);
        EXPECT_EQ(StandardRotationFromAngle(d), rotation);
    }
}

TEST(MaskAlignmentBestSpikeAngle, StarNearTheEdgeUsesTheOffsetsInsideTheImage) {
    // Most of the annulus falls off the left edge; what remains still shows the line.
    SyntheticStarSpec plan;
    plan.centreColumn = 10.4;
    plan.spikes.push_back({0.0, 0.0, 30.0, 1000.0, 1.0});
    CFITSFile image;
    DrawSyntheticStar(plan, image);
    EXPECT_NEAR(StandardScan(image), 30.0, 2.0);
}

TEST(MaskAlignmentBestSpikeAngle, StandardPatternIsFoundAtNinetyMinusRotation) {
    // Exact on the drawn pattern: the detected direction 90 - f and, through the truncation
    // toward zero, the rotation f (f + 1 for negative f: trunc(f + 0.5)).
    for (int f : {-89, -45, -10, 0, 30, 89, 90}) {
        CFITSFile image;
        DrawSyntheticStar(StandardPattern(f), image);
        const double d = StandardScan(image);
        EXPECT_EQ(d, std::fmod(90.0 - f + 180.0, 180.0)) << "f " << f;
        EXPECT_EQ(StandardRotationFromAngle(d), f < 0 ? f + 1 : f) << "f " << f;
    }
}

TEST(MaskAlignmentBestSpikeAngle, PlusPatternIsFoundModuloSixty) {
    for (int f : {-5, 0, 17, 30, 59, 65}) {
        CFITSFile image;
        DrawSyntheticStar(PlusPattern(f), image);
        EXPECT_EQ(PlusDetect(image), ((f % 60) + 60) % 60) << "f " << f;
    }
}

TEST(MaskAlignmentBestSpikeAngle, NoiseAHotPixelAndASecondStarMoveTheDirectionLittle) {
    // Sky noise of 10 under spikes of 800 lifts half the annulus above the background; the
    // detected direction then stays within 2 degrees of the pattern's.
    for (int f : {-89, -45, -10, 0, 30, 89, 90}) {
        SyntheticStarSpec plan = StandardPattern(f);
        Disturb(plan);
        CFITSFile image;
        DrawSyntheticStar(plan, image);
        EXPECT_LE(DirectionDistance(StandardScan(image), 90.0 - f, 180.0), 2.0) << "f " << f;
    }
    for (int f : {-5, 0, 17, 30, 59, 65}) {
        SyntheticStarSpec plan = PlusPattern(f);
        Disturb(plan);
        CFITSFile image;
        DrawSyntheticStar(plan, image);
        EXPECT_LE(DirectionDistance(PlusDetect(image), f, 60.0), 2.0) << "f " << f;
    }
}

}  // namespace
}  // namespace vexalo
