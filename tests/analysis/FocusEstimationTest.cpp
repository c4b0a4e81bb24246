#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "SyntheticStar.h"
#include "analysis/FocusEstimation.h"
#include "analysis/MaskAlignment.h"
#include "image/CFITSFile.h"

namespace vexalo {
namespace {

using testing::DrawSyntheticStar;
using testing::SyntheticStarSpec;

constexpr double kDegree = std::numbers::pi / 180.0;
constexpr int kRadius = 32;
constexpr int kWidth = 8;
constexpr int kCx = 80;
constexpr int kCy = 75;

// A drawn spike: the line through the star centre + (x, y) at polar angle `angle` degrees.
struct DrawnLine {
    double x;
    double y;
    double angle;
};

// Where two drawn lines cross, relative to the star centre.
Point Crossing(const DrawnLine& l1, const DrawnLine& l2) {
    const double ux = std::cos(l1.angle * kDegree);
    const double uy = std::sin(l1.angle * kDegree);
    const double vx = std::cos(l2.angle * kDegree);
    const double vy = std::sin(l2.angle * kDegree);
    // l1.p + s u = l2.p + t v, by Cramer's rule.
    const double det = -ux * vy + uy * vx;
    const double rx = l2.x - l1.x;
    const double ry = l2.y - l1.y;
    const double s = (-rx * vy + ry * vx) / det;
    return {l1.x + s * ux, l1.y + s * uy};
}

// The image of a star at (kCx, kCy) with the given spikes (amplitude 800, sigma 1.2).
SyntheticStarSpec SpikeImage(const std::vector<DrawnLine>& lines) {
    SyntheticStarSpec plan;
    plan.width = 160;
    plan.height = 150;
    plan.centreColumn = kCx;
    plan.centreRow = kCy;
    for (const DrawnLine& l : lines) {
        plan.spikes.push_back({l.x, l.y, l.angle, 800.0, 1.2});
    }
    return plan;
}

// Sky noise of 10 (against spikes of 800), a hot pixel of 3000 inside the annulus at polar
// angle `gapAngle` (between the zones), and a second star of 2000 outside the annulus.
void Disturb(SyntheticStarSpec& plan, double gapAngle) {
    plan.noiseSigma = 10.0;
    plan.seed = 11;
    const double r = kRadius + kWidth / 2.0;
    plan.hotPixels.push_back({kCy + static_cast<int>(std::lround(r * std::sin(gapAngle * kDegree))),
                              kCx + static_cast<int>(std::lround(r * std::cos(gapAngle * kDegree))),
                              3000.0f});
    plan.otherStars.push_back({kCx + 50.0, kCy - 40.0, 2000.0, 1.5});
}

CFITSFile Draw(const SyntheticStarSpec& plan) {
    CFITSFile image;
    DrawSyntheticStar(plan, image);
    return image;
}

// --- Line fit ---------------------------------------------------------------------------------

TEST(FocusEstimationFit, HorizontalLineThreeRowsBelowTheCentreFitsAngleZeroOffsetThree) {
    SyntheticStarSpec plan = SpikeImage({{0.0, 3.0, 0.0}});
    plan.spikes[0].sigma = 0.8;
    const CFITSFile image = Draw(plan);
    const MaskZones zones = BuildZones(MaskType::Standard, 0, kRadius, kWidth);
    const Zone& a = zones.zones[kStandardZoneA];
    const SpikeFit fit =
        FitSpikeLineTraced(image, a.sector, a.opposite, SpikePixelCount(kWidth), kCx, kCy);
    EXPECT_NEAR(fit.line.angle, 0.0, 1e-9);
    EXPECT_NEAR(fit.line.offset, 3.0, 1e-9);
    EXPECT_EQ(fit.iterations, 1);

    const SpikeLine plain =
        FitSpikeLine(image, a.sector, a.opposite, SpikePixelCount(kWidth), kCx, kCy);
    EXPECT_EQ(plain.angle, fit.line.angle);
    EXPECT_EQ(plain.offset, fit.line.offset);
}

struct TiltedCase {
    int rotation;  // of the standard zones
    int zone;
    DrawnLine line;
};

TEST(FocusEstimationFit, TiltedAndVerticalLinesConvergeOntoTheDrawnLine) {
    const TiltedCase cases[] = {
        {-25, kStandardZoneB, {0.0, 0.0, 45.0}},   // 45 degrees, fitted from angle 0
        {0, kStandardZoneD, {0.6, -0.4, 80.0}},    // steep: the first fit undershoots
        {0, kStandardZoneE, {-0.7, 0.2, 100.0}},   //
        {30, kStandardZoneC, {0.5, 0.5, 130.0}},   //
        {-60, kStandardZoneA, {-1.2, 0.8, 60.0}},  //
        {-89, kStandardZoneA, {0.3, -0.6, 89.0}},  //
        {10, kStandardZoneE, {2.0, 0.0, 90.0}},    // vertical, symmetric about the line
        {90, kStandardZoneA, {-1.0, 0.0, -90.0}},  // vertical reference spike
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.line.angle) + " in zone " +
                     ::testing::PrintToString(c.zone));
        const CFITSFile image = Draw(SpikeImage({c.line}));
        const MaskZones zones = BuildZones(MaskType::Standard, c.rotation, kRadius, kWidth);
        const Zone& z = zones.zones[c.zone];
        const SpikeFit fit =
            FitSpikeLineTraced(image, z.sector, z.opposite, SpikePixelCount(kWidth), kCx, kCy);
        EXPECT_LE(std::fabs(fit.lastChange), 0.001);
        EXPECT_LE(fit.iterations, 10);

        // The fitted line x sin a + y cos a = o runs at polar angle -a (modulo 180), within
        // 0.2 degree (0.14 pixel at the annulus edge; near-upright lines cross few columns) ...
        const double turn = std::fmod(std::fabs(-fit.line.angle - c.line.angle), 180.0);
        EXPECT_LE(std::min(turn, 180.0 - turn), 0.2);
        // ... and passes within 0.1 pixel of the drawn line across the annulus.
        const double s = std::sin(fit.line.angle * kDegree);
        const double co = std::cos(fit.line.angle * kDegree);
        for (double t : {-(kRadius + kWidth), 0, kRadius + kWidth}) {
            const double x = c.line.x + t * std::cos(c.line.angle * kDegree);
            const double y = c.line.y + t * std::sin(c.line.angle * kDegree);
            EXPECT_NEAR(x * s + y * co, fit.line.offset, 0.1) << "t " << t;
        }
    }
}

TEST(FocusEstimationFit, ZonesWithoutALineToFitGiveAngleZeroOffsetZero) {
    // A flat sky with a few hand-set pixels; the zone lists are built by hand.
    CFITSFile image;
    image.AllocatePixels(100, 100);
    for (int r = 0; r < 100; ++r) {
        for (int c = 0; c < 100; ++c) {
            image.At(r, c) = 100.0f;
        }
    }
    const int cx = 50;
    const int cy = 50;
    RingOffsetList dim;
    for (int dy = 30; dy < 34; ++dy) {
        for (int dx = 4; dx <= 6; ++dx) {
            dim.push_back({-dx, -dy});
        }
    }
    // A single bright pixel.
    const RingOffsetList lone{{-20, 10}, {-21, 10}, {-22, 10}, {-23, 10}};
    image.At(cy + 10, cx - 20) = 900.0f;

    struct Case {
        const char* what;
        RingOffsetList first;
        RingOffsetList second;
    };
    const Case cases[] = {
        {"empty zone", {}, {}},
        {"nothing above the thresholds", dim, dim},
        {"one bright pixel", lone, dim},
        {"zone off the image", {{-60, 0}, {-61, 0}}, {{70, 0}, {71, 0}}},
    };
    for (const auto& c : cases) {
        const SpikeFit fit = FitSpikeLineTraced(image, c.first, c.second, 20, cx, cy);
        EXPECT_EQ(fit.line.angle, 0.0) << c.what;
        EXPECT_EQ(fit.line.offset, 0.0) << c.what;
        EXPECT_EQ(fit.iterations, 1) << c.what;
    }
}

TEST(FocusEstimationFit, OneUprightColumnOfBrightPixelsIsFittedUpright) {
    // Every bright pixel at dx = 5: the first system is singular (all at one x'). The fit
    // turns the frame a quarter instead of stopping on the horizontal line through them.
    CFITSFile image;
    image.AllocatePixels(100, 100);
    for (int r = 0; r < 100; ++r) {
        for (int c = 0; c < 100; ++c) {
            image.At(r, c) = 100.0f;
        }
    }
    RingOffsetList column;
    RingOffsetList opposite;
    for (int dy = 30; dy < 34; ++dy) {
        for (int dx = 4; dx <= 6; ++dx) {
            column.push_back({dx, dy});
            opposite.push_back({dx, -dy});
        }
        image.At(50 + dy, 55) = 900.0f;
        image.At(50 - dy, 55) = 900.0f;
    }
    const SpikeFit fit = FitSpikeLineTraced(image, column, opposite, 20, 50, 50);
    EXPECT_NEAR(fit.line.angle, -90.0, 1e-9);
    EXPECT_NEAR(fit.line.offset, -5.0, 1e-9);  // x sin(-90) + y cos(-90) = -x
    EXPECT_EQ(fit.iterations, 2);
}

// --- Segments, crossings and distances --------------------------------------------------------

TEST(FocusEstimationGeometry, SpikeSegmentRunsAcrossTheAnnulusOnItsLine) {
    const SpikeLine lines[] = {{0.0, 3.0}, {30.0, -1.5}, {-90.0, 2.0}, {135.0, 0.0}};
    for (const SpikeLine& line : lines) {
        const Segment seg = SpikeSegment(line, 40);
        const double s = std::sin(line.angle * kDegree);
        const double c = std::cos(line.angle * kDegree);
        EXPECT_NEAR(seg.p0.x * s + seg.p0.y * c, line.offset, 1e-12);
        EXPECT_NEAR(seg.p1.x * s + seg.p1.y * c, line.offset, 1e-12);
        EXPECT_NEAR(std::hypot(seg.p1.x - seg.p0.x, seg.p1.y - seg.p0.y), 80.0, 1e-12);
        EXPECT_NEAR((seg.p0.x + seg.p1.x) / 2, line.offset * s, 1e-12);
        EXPECT_NEAR((seg.p0.y + seg.p1.y) / 2, line.offset * c, 1e-12);
    }
    // Angle 0: from (R', o) to (-R', o).
    const Segment flat = SpikeSegment({0.0, 3.0}, 40);
    EXPECT_DOUBLE_EQ(flat.p0.x, 40.0);
    EXPECT_DOUBLE_EQ(flat.p1.x, -40.0);
}

struct IntersectCase {
    Segment first;
    Segment second;
    Point expected;
};

TEST(FocusEstimationGeometry, IntersectCrossesTheLinesAndFallsBackWhenParallel) {
    const IntersectCase cases[] = {
        {{{0, 0}, {10, 0}}, {{3, -5}, {3, 5}}, {3, 0}},      // perpendicular
        {{{0, 0}, {1, 1}}, {{0, 4}, {4, 0}}, {2, 2}},        // outside the first segment
        {{{10, 0}, {0, 0}}, {{3, 5}, {3, -5}}, {3, 0}},      // reversed directions
        {{{1, 2}, {5, 2}}, {{0, 7}, {9, 7}}, {1, 2}},        // parallel: first point
        {{{1, 2}, {5, 2}}, {{2, 2}, {8, 2}}, {1, 2}},        // the same line
        {{{-4, -1}, {-4, -1}}, {{0, 0}, {1, 3}}, {-4, -1}},  // a point is parallel to all
    };
    for (const auto& c : cases) {
        const Point p = Intersect(c.first, c.second);
        EXPECT_NEAR(p.x, c.expected.x, 1e-12);
        EXPECT_NEAR(p.y, c.expected.y, 1e-12);
    }
}

TEST(FocusEstimationGeometry, SignedDistanceOfASpikeLineIsPxSinPlusPyCosMinusOffset) {
    const SpikeLine lines[] = {{0.0, 0.0}, {0.0, 3.0}, {25.0, -2.0}, {-70.0, 1.25}, {90.0, 4.0}};
    const Point points[] = {{0, 0}, {5, 2}, {-3.5, 7.25}, {12, -9}};
    for (const SpikeLine& line : lines) {
        const Segment seg = SpikeSegment(line, 40);
        for (const Point& p : points) {
            const double expected = p.x * std::sin(line.angle * kDegree) +
                                    p.y * std::cos(line.angle * kDegree) - line.offset;
            EXPECT_NEAR(SignedDistance(seg, p), expected, 1e-12);
        }
    }
    // The s that puts p + s n on the line, n the left normal (y0 - y1, x1 - x0).
    EXPECT_NEAR(SignedDistance({{0, 0}, {10, 0}}, {3, 2}), -2.0, 1e-12);
    EXPECT_NEAR(SignedDistance({{10, 0}, {0, 0}}, {3, 2}), 2.0, 1e-12);
    // A segment without length has no normal.
    EXPECT_EQ(SignedDistance({{1, 1}, {1, 1}}, {3, 2}), 0.0);
}

// --- Standard mask ----------------------------------------------------------------------------

struct StandardCase {
    int rotation;
    // Points the spikes A, B, C, D, E are drawn through, relative to the star.
    std::array<Point, 5> through;
};

// The spikes of the standard mask at rotation f: A at -f, B at 20 - f, C at 160 - f, D at
// 80 - f, E at 100 - f (the centres of the zones).
std::vector<DrawnLine> StandardLines(const StandardCase& c) {
    const double f = c.rotation;
    const double angles[5] = {-f, 20 - f, 160 - f, 80 - f, 100 - f};
    std::vector<DrawnLine> lines;
    for (int i = 0; i < 5; ++i) {
        lines.push_back({c.through[i].x, c.through[i].y, angles[i]});
    }
    return lines;
}

// The error from the drawn geometry: the crossing of D and E less that of B and C, across the
// reference spike A, whose normal at rotation f is (sin f, cos f).
double ExpectedStandardError(const StandardCase& c) {
    const std::vector<DrawnLine> l = StandardLines(c);
    const Point p1 = Crossing(l[1], l[2]);
    const Point p2 = Crossing(l[3], l[4]);
    const double f = c.rotation * kDegree;
    return (p2.x - p1.x) * std::sin(f) + (p2.y - p1.y) * std::cos(f);
}

const StandardCase kStandardCases[] = {
    {-89, {{{0.4, -0.3}, {1.2, 0.5}, {-0.8, 1.1}, {-1.5, -0.6}, {0.9, -1.3}}}},
    {-45, {{{0.4, -0.3}, {1.2, 0.5}, {-0.8, 1.1}, {-1.5, -0.6}, {0.9, -1.3}}}},
    {0, {{{0.0, 0.0}, {1.2, 0.5}, {-0.8, 1.1}, {-1.5, -0.6}, {0.9, -1.3}}}},
    {30, {{{0.4, -0.3}, {-1.0, 1.5}, {0.8, 1.1}, {1.5, 0.6}, {-0.9, -1.3}}}},
    {30, {{{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}}},  // perfect focus
    {90, {{{-1.0, 0.0}, {1.2, 0.5}, {-0.8, 1.1}, {-1.5, -0.6}, {0.9, -1.3}}}},
};

TEST(FocusEstimationStandard, ErrorMatchesTheDrawnCrossings) {
    // Within 0.15 pixel on a clean image: the fit picks whole pixels above a percentile, so
    // sub-pixel lines come out a few hundredths of a pixel off.
    for (const StandardCase& c : kStandardCases) {
        const CFITSFile image = Draw(SpikeImage(StandardLines(c)));
        const MaskZones zones = BuildZones(MaskType::Standard, c.rotation, kRadius, kWidth);
        const double error = StandardFocusError(image, zones, kRadius, kWidth, kCx, kCy, 0.0);
        EXPECT_NEAR(error, ExpectedStandardError(c), 0.15) << "f " << c.rotation;
        // The parfocal offset is subtracted as it is.
        EXPECT_DOUBLE_EQ(StandardFocusError(image, zones, kRadius, kWidth, kCx, kCy, 0.7),
                         error - 0.7);
    }
}

TEST(FocusEstimationStandard, ErrorHoldsUnderNoiseAHotPixelAndASecondStar) {
    // At rotation 90 the reference spike is vertical: the clean image fits it at -90 and this
    // noisy one at +90, and both must give the same sign.
    for (const StandardCase& c : kStandardCases) {
        SyntheticStarSpec plan = SpikeImage(StandardLines(c));
        Disturb(plan, 50.0 - c.rotation);  // between zones B and D
        const CFITSFile image = Draw(plan);
        const MaskZones zones = BuildZones(MaskType::Standard, c.rotation, kRadius, kWidth);
        EXPECT_NEAR(StandardFocusError(image, zones, kRadius, kWidth, kCx, kCy, 0.0),
                    ExpectedStandardError(c), 0.25)
            << "f " << c.rotation;
    }
}

TEST(FocusEstimationStandard, MovingTheSecondCrossingAcrossTheReferenceAddsItsDistance) {
    StandardCase c = kStandardCases[3];  // rotation 30
    const double f = c.rotation * kDegree;
    const CFITSFile before = Draw(SpikeImage(StandardLines(c)));
    for (int i : {3, 4}) {  // D and E two pixels along (sin f, cos f)
        c.through[i].x += 2 * std::sin(f);
        c.through[i].y += 2 * std::cos(f);
    }
    const CFITSFile after = Draw(SpikeImage(StandardLines(c)));
    const MaskZones zones = BuildZones(MaskType::Standard, c.rotation, kRadius, kWidth);
    EXPECT_NEAR(StandardFocusError(after, zones, kRadius, kWidth, kCx, kCy, 0.0) -
                    StandardFocusError(before, zones, kRadius, kWidth, kCx, kCy, 0.0),
                2.0, 0.2);
}

TEST(FocusEstimationStandard, MissingZonesKeepThePassRunning) {
    const CFITSFile image = Draw(SpikeImage(StandardLines(kStandardCases[1])));
    // Every fit gives the line (0, 0): all crossings fall back to the same point.
    EXPECT_EQ(StandardFocusError(image, MaskZones{}, kRadius, kWidth, kCx, kCy, 0.5), -0.5);
    // Standard zones handed to the Plus error: the groups without zones fit nothing.
    const MaskZones standard = BuildZones(MaskType::Standard, 0, kRadius, kWidth);
    const PlusFocusResult plus = PlusFocusError(image, standard, 0, kRadius, kWidth, kCx, kCy, 0);
    EXPECT_TRUE(std::isfinite(plus.error));
}

// --- Plus mask --------------------------------------------------------------------------------

struct PlusGroupLines {
    DrawnLine centre;
    DrawnLine plusSide;
    DrawnLine minusSide;
};

// Group g at rotation f, h = f + 120 g: the centre spike at -h and the side spikes at -h +- 10,
// drawn through points that differ per group.
PlusGroupLines PlusGroup(int f, int g) {
    const double h = f + 120.0 * g;
    return {
        {0.2 * g - 0.2, 0.1, -h}, {0.6 - 0.3 * g, -0.4, -h + 10}, {-0.5, 0.3 + 0.2 * g, -h - 10}};
}

SyntheticStarSpec PlusImage(int f) {
    std::vector<DrawnLine> lines;
    for (int g = 0; g < 3; ++g) {
        const PlusGroupLines group = PlusGroup(f, g);
        lines.insert(lines.end(), {group.centre, group.plusSide, group.minusSide});
    }
    SyntheticStarSpec plan = SpikeImage(lines);
    for (auto& spike : plan.spikes) {
        spike.sigma = 1.0;  // the Plus zones are half as wide
    }
    return plan;
}

// The error of group g from the drawn geometry: the crossing of its side spikes across its
// centre spike, along (sin h, cos h).
double ExpectedSectorError(int f, int g) {
    const PlusGroupLines l = PlusGroup(f, g);
    const Point p = Crossing(l.plusSide, l.minusSide);
    const double h = (f + 120.0 * g) * kDegree;
    return (p.x - l.centre.x) * std::sin(h) + (p.y - l.centre.y) * std::cos(h);
}

TEST(FocusEstimationPlus, SectorErrorsMatchTheDrawnCrossings) {
    // Rotation 20 and 30 put a side or centre spike of group 2 upright.
    for (bool disturbed : {false, true}) {
        // 0.15 pixel on clean images, 0.25 with noise, a hot pixel and a second star.
        const double tolerance = disturbed ? 0.25 : 0.15;
        for (int f : {-5, 0, 20, 30, 65}) {
            SCOPED_TRACE(::testing::PrintToString(f) + (disturbed ? " disturbed" : " clean"));
            SyntheticStarSpec plan = PlusImage(f);
            if (disturbed) {
                Disturb(plan, 30.0 - f);  // between groups 0 and 1
            }
            const CFITSFile image = Draw(plan);
            const MaskZones zones = BuildZones(MaskType::Plus, f, kRadius, kWidth);
            const PlusFocusResult result =
                PlusFocusError(image, zones, f, kRadius, kWidth, kCx, kCy, 0.25);
            double mean = 0.0;
            for (int g = 0; g < 3; ++g) {
                EXPECT_NEAR(result.sectorErrors[g], ExpectedSectorError(f, g), tolerance)
                    << "group " << g;
                mean += ExpectedSectorError(f, g) / 3.0;
            }
            EXPECT_NEAR(result.error, mean - 0.25, tolerance);
            EXPECT_DOUBLE_EQ(result.error, CombinePlusSectorErrors(result.sectorErrors, f) - 0.25);
        }
    }
}

struct NormaliseCase {
    int rotation;
    double centreAngle;
    bool negated;
};

TEST(FocusEstimationPlus, SectorSignIsReferredToTheGroupDirection) {
    const NormaliseCase cases[] = {
        {0, 60.0, true},  {0, 0.0, false},   {0, 120.0, false},   {0, 100.0, false},
        {0, -60.0, true},                                         // -60 mod 120 = 60
        {0, 30.0, false}, {0, 90.0, false},                       // the band is open
        {0, 30.5, true},  {0, 89.5, true},   {0, -150.0, false},  // -150 -> 90
        {20, 80.0, true}, {20, 20.0, false}, {20, -100.0, false}, {65, 5.0, true},  // 60
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormaliseSectorError(1.25, c.centreAngle, c.rotation), c.negated ? -1.25 : 1.25)
            << "f " << c.rotation << " centre at " << c.centreAngle;
    }
}

TEST(FocusEstimationPlus, CombinedErrorIsTheMeanOfTheSectorErrors) {
    for (int f : {-5, 0, 17, 65}) {
        const std::array<double, 3> sectors{1.0, 1.5, 2.0};
        const double combined = CombinePlusSectorErrors(sectors, f);
        EXPECT_NEAR(combined, 1.5, 1e-12) << "f " << f;
        // The collimation of each group: its deviation from the combined error.
        EXPECT_NEAR(sectors[0] - combined, -0.5, 1e-12);
        EXPECT_NEAR(sectors[1] - combined, 0.0, 1e-12);
        EXPECT_NEAR(sectors[2] - combined, 0.5, 1e-12);
    }
    std::mt19937 generator(2024);
    std::uniform_real_distribution<double> value(-20.0, 20.0);
    std::uniform_int_distribution<int> rotation(-5, 65);
    for (int i = 0; i < 100; ++i) {
        const std::array<double, 3> e{value(generator), value(generator), value(generator)};
        EXPECT_NEAR(CombinePlusSectorErrors(e, rotation(generator)), (e[0] + e[1] + e[2]) / 3,
                    1e-9);
    }
}

}  // namespace
}  // namespace vexalo
