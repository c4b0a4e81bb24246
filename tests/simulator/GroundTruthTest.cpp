#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "../support/TestCaseName.h"
#include "simulator/GroundTruth.h"

namespace vexalo::sim {
namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

struct RidgeCase {
    MaskType mask;
    double rotation;
    double defocus;
    double coma;
};

std::string RidgeName(const ::testing::TestParamInfo<RidgeCase>& info) {
    const RidgeCase& c = info.param;
    // 17 -> "17", -0.5 -> "m0p5"
    auto number = [](double v) {
        const long tenths = std::lround(std::fabs(v) * 10);
        std::string s = v < 0 ? "m" : "";
        s += std::to_string(tenths / 10);
        if (tenths % 10 != 0) {
            s += 'p';
            s += std::to_string(tenths % 10);
        }
        return s;
    };
    return std::string(c.mask == MaskType::Plus ? "Plus" : "Standard") + "Rot" +
           number(c.rotation) + "Defocus" + number(c.defocus) + "Coma" + number(c.coma);
}

// Bilinear sample of a grid x grid image at a fractional (row, col).
double Sample(const std::vector<float>& image, int grid, double row, double col) {
    const int r = static_cast<int>(std::floor(row));
    const int c = static_cast<int>(std::floor(col));
    const double fr = row - r;
    const double fc = col - c;
    auto at = [&](int rr, int cc) {
        return static_cast<double>(image[static_cast<std::size_t>(rr) * grid + cc]);
    };
    return (1 - fr) * ((1 - fc) * at(r, c) + fc * at(r, c + 1)) +
           fr * ((1 - fc) * at(r + 1, c) + fc * at(r + 1, c + 1));
}

class SpikeRidgeTest : public ::testing::TestWithParam<RidgeCase> {};

// Each region alone lets light through; its spike's cross profile, measured away from the core
// in the first grating order on both sides, centres on the truth line. The profile's centroid
// over +-12 pixels across the line, averaged along the order, lies within 0.15 pixel of it
// (the cases here stay below 0.12; a truth shifted by a fifth of the region's motion would not).
TEST_P(SpikeRidgeTest, TruthLineRunsAlongTheRenderedSpike) {
    const RidgeCase c = GetParam();
    OpticsSettings optics;
    optics.mask = c.mask;
    optics.rotation = c.rotation;
    optics.grid = 512;
    optics.wavelengths = 7;
    const int centre = optics.grid / 2;
    const CMaskLayout layout(c.mask, c.rotation);
    for (int region = 0; region < layout.RegionCount(); ++region) {
        optics.onlyRegion = region;
        CDiffractionRenderer renderer(optics);
        std::vector<float> psf;
        Aberrations a;
        a.defocusWaves = c.defocus;
        a.comaWaves = c.coma;
        renderer.Render(a, psf);
        const TruthLine line = TruthLines(renderer, c.defocus, c.coma, centre,
                                          centre)[static_cast<std::size_t>(region)];
        const double du = std::cos(line.angle * kDegree);  // along the spike (col, row)
        const double dv = std::sin(line.angle * kDegree);
        double sumOffset = 0.0;
        int profiles = 0;
        for (const double t : {-44.0, -40.0, -36.0, -32.0, 32.0, 36.0, 40.0, 44.0}) {
            double s = 0.0;
            double sw = 0.0;
            for (double across = -12.0; across <= 12.0; across += 0.25) {
                const double col = line.col + t * du - across * dv;
                const double row = line.row + t * dv + across * du;
                const double v = Sample(psf, optics.grid, row, col);
                s += v;
                sw += v * across;
            }
            ASSERT_GT(s, 0.0);
            sumOffset += sw / s;
            ++profiles;
        }
        EXPECT_NEAR(sumOffset / profiles, 0.0, 0.15) << "region " << line.region;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpikeRidgeTest,
                         ::testing::Values(RidgeCase{MaskType::Standard, 0.0, 0.0, 0.0},
                                           RidgeCase{MaskType::Standard, 17.0, 0.5, 0.0},
                                           RidgeCase{MaskType::Standard, -35.0, -0.8, 0.0},
                                           RidgeCase{MaskType::Plus, 0.0, 1.0, 0.0},
                                           RidgeCase{MaskType::Plus, 45.0, -1.5, 0.5}),
                         RidgeName);

// The error in closed form: the separation of the D-E crossing from the B-C crossing across the
// reference spike A, (P2 - P1) . (sin a, cos a) with a = f.
double ClosedFormStandardError(const std::vector<TruthLine>& lines, double f) {
    auto crossing = [&](const TruthLine& l1, const TruthLine& l2) {
        const double d1x = std::cos(l1.angle * kDegree), d1y = std::sin(l1.angle * kDegree);
        const double d2x = std::cos(l2.angle * kDegree), d2y = std::sin(l2.angle * kDegree);
        // l1.p + s d1 = l2.p + t d2
        const double det = d1x * (-d2y) - d1y * (-d2x);
        const double bx = l2.col - l1.col, by = l2.row - l1.row;
        const double s = (bx * (-d2y) - by * (-d2x)) / det;
        return std::pair{l1.col + s * d1x, l1.row + s * d1y};
    };
    const auto [x1, y1] = crossing(lines[kStandardB], lines[kStandardC]);
    const auto [x2, y2] = crossing(lines[kStandardD], lines[kStandardE]);
    return (x2 - x1) * std::sin(f * kDegree) + (y2 - y1) * std::cos(f * kDegree);
}

class FocusTruthTest : public ::testing::TestWithParam<std::pair<MaskType, double>> {
protected:
    static OpticsSettings Optics(MaskType mask, double rotation) {
        OpticsSettings o;
        o.mask = mask;
        o.rotation = rotation;
        o.grid = 256;
        o.wavelengths = 1;
        return o;
    }
};

// In focus the error is 0; it is odd and linear in the defocus, the same at every place of the
// star, and (without coma) the same for the three Plus groups.
TEST_P(FocusTruthTest, ErrorIsLinearInDefocusAndZeroInFocus) {
    const auto [mask, rotation] = GetParam();
    CDiffractionRenderer renderer(Optics(mask, rotation));
    const double inFocus = ComputeFocusTruth(renderer, 0.0, 0.0, 100.0, 120.0).focusError;
    const FocusTruth one = ComputeFocusTruth(renderer, 1.0, 0.0, 100.0, 120.0);
    const FocusTruth moved = ComputeFocusTruth(renderer, 1.0, 0.0, 37.25, 501.5);
    const double minusTwo = ComputeFocusTruth(renderer, -2.0, 0.0, 100.0, 120.0).focusError;
    EXPECT_NEAR(inFocus, 0.0, 1e-9);
    EXPECT_GT(std::fabs(one.focusError), 1.0);
    EXPECT_NEAR(minusTwo, -2.0 * one.focusError, 1e-9);
    EXPECT_NEAR(moved.focusError, one.focusError, 1e-9);
    if (mask == MaskType::Standard) {
        EXPECT_FALSE(one.sectorErrors.has_value());
        EXPECT_NEAR(one.focusError, ClosedFormStandardError(one.lines, rotation), 1e-9);
    } else {
        ASSERT_TRUE(one.sectorErrors.has_value());
        for (const double e : *one.sectorErrors) {
            // The three sampled wedges differ by a few pupil samples: 0.5 % at most.
            EXPECT_NEAR(e, one.focusError, 0.005 * std::fabs(one.focusError));
        }
    }
}

// Coma moves the regions' light unevenly: the Plus sector errors part while the combined error
// stays their mean.
TEST(FocusTruthComaTest, ComaSplitsThePlusSectors) {
    for (const double rotation : {0.0, 50.0}) {
        OpticsSettings o;
        o.mask = MaskType::Plus;
        o.rotation = rotation;
        o.grid = 256;
        o.wavelengths = 1;
        CDiffractionRenderer renderer(o);
        const FocusTruth t = ComputeFocusTruth(renderer, 0.5, 0.6, 100.0, 100.0);
        ASSERT_TRUE(t.sectorErrors.has_value());
        const auto& e = *t.sectorErrors;
        EXPECT_NEAR(t.focusError, (e[0] + e[1] + e[2]) / 3.0, 1e-9);
        EXPECT_GT(std::max({e[0], e[1], e[2]}) - std::min({e[0], e[1], e[2]}), 0.5) << rotation;
    }
}

// The mask turns as a whole, so the true error does not depend on the rotation.
TEST(FocusTruthRotationTest, ErrorDoesNotDependOnTheRotation) {
    for (const MaskType mask : {MaskType::Standard, MaskType::Plus}) {
        OpticsSettings o;
        o.mask = mask;
        o.grid = 512;
        o.wavelengths = 1;
        const double reference =
            ComputeFocusTruth(CDiffractionRenderer(o), 0.7, 0.0, 0.0, 0.0).focusError;
        for (const double rotation : {-5.0, 12.5, 30.0, 60.0}) {
            o.rotation = rotation;
            const double e =
                ComputeFocusTruth(CDiffractionRenderer(o), 0.7, 0.0, 0.0, 0.0).focusError;
            // The sampled regions differ a little with the rotation: 1 % at most.
            EXPECT_NEAR(e, reference, 0.01 * std::fabs(reference)) << rotation;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Masks, FocusTruthTest,
                         ::testing::Values(std::pair{MaskType::Standard, 0.0},
                                           std::pair{MaskType::Standard, 33.0},
                                           std::pair{MaskType::Standard, -80.0},
                                           std::pair{MaskType::Plus, 0.0},
                                           std::pair{MaskType::Plus, 50.0}),
                         [](const ::testing::TestParamInfo<std::pair<MaskType, double>>& param) {
                             std::ostringstream text;
                             text << (param.param.first == MaskType::Standard ? "Standard" : "Plus")
                                  << "_Rotation" << param.param.second;
                             return vexalo::testing::CaseName(text.str());
                         });

}  // namespace
}  // namespace vexalo::sim
