#include "analysis/MaskAlignment.h"

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace vexalo {

namespace {

// Reduces x modulo `period` into [0, period); a result that rounds up to the period becomes 0.
// Equal to fmod(x, period) (+ period when negative) for every x; an x within one period of the
// range, the common case of the angle scan, skips the library call.
double ReduceModulo(double x, double period) {
    double r;
    if (x >= 0.0 && x < period) {
        return x;
    }
    if (x < 0.0 && x >= -period) {
        // fmod(x, period) is x itself here.
        r = x + period;
    } else {
        r = std::fmod(x, period);
        if (r < 0.0) {
            r += period;
        }
    }
    return r >= period ? 0.0 : r;
}

// Angular distance (degrees, 0..180) between the directions phi and d.
double AngularDistance(double phi, double d) {
    return std::fabs(ReduceModulo(phi - d + 180.0, 360.0) - 180.0);
}

// A zone whose sector is [lo, hi) and whose opposite sector is [lo + 180, hi + 180), filled from
// the annulus in annulus order.
Zone FillZone(const RingOffsetList& annulus, const std::vector<double>& angles, double lo,
              double hi) {
    Zone zone;
    for (std::size_t i = 0; i < annulus.size(); ++i) {
        if (InSector(angles[i], lo, hi)) {
            zone.sector.push_back(annulus[i]);
        } else if (InSector(angles[i], lo + 180.0, hi + 180.0)) {
            zone.opposite.push_back(annulus[i]);
        }
    }
    return zone;
}

// One annulus offset that carries light above the background, with what the angle scan needs.
struct WeightedOffset {
    double phi;  // polar angle, degrees
    float dx;
    float dy;
    float w;  // sample - background
};

}  // namespace

double PolarAngleDegrees(int dx, int dy) {
    return std::atan2(static_cast<double>(dy), static_cast<double>(dx)) * 180.0 / std::numbers::pi;
}

bool InSector(double phi, double lo, double hi) {
    // Shift the sector (not the angle) by whole turns so that lo <= phi < lo + 360: the zone
    // bounds are whole degrees, so the shifted bounds stay exact and an angle that lies exactly
    // on a bound is decided without rounding.
    double turns = std::floor((phi - lo) / 360.0);
    if (phi < lo + 360.0 * turns) {
        turns -= 1.0;
    } else if (phi >= lo + 360.0 * (turns + 1.0)) {
        turns += 1.0;
    }
    return phi < hi + 360.0 * turns;
}

MaskZones BuildZones(MaskType type, int rotation, int radius, int width) {
    MaskZones result;
    result.type = type;
    result.rotation = rotation;
    // One pixel wider than the detection annulus.
    result.annulus = CFITSFile::BuildRingOffsets(radius, radius + width + 1);

    std::vector<double> angles;
    angles.reserve(result.annulus.size());
    for (const RingOffset& o : result.annulus) {
        angles.push_back(PolarAngleDegrees(o.dx, o.dy));
    }

    const double f = rotation;
    if (type == MaskType::Standard) {
        const double e = 20.0;
        // A: reference spike; B, C: first pair; D, E: second pair.
        result.zones.push_back(FillZone(result.annulus, angles, -e / 2 - f, e / 2 - f));
        result.zones.push_back(FillZone(result.annulus, angles, e / 2 - f, 3 * e / 2 - f));
        result.zones.push_back(
            FillZone(result.annulus, angles, 180 - 3 * e / 2 - f, 180 - e / 2 - f));
        result.zones.push_back(FillZone(result.annulus, angles, 90 - e - f, 90 - f));
        result.zones.push_back(FillZone(result.annulus, angles, 90 - f, 90 + e - f));
    } else {
        const double e = 10.0;
        for (int g = 0; g < 3; ++g) {
            const double h = f + 120.0 * g;
            // Centre, plus side, minus side of the group.
            result.zones.push_back(FillZone(result.annulus, angles, -e / 2 - h, e / 2 - h));
            result.zones.push_back(FillZone(result.annulus, angles, e / 2 - h, 3 * e / 2 - h));
            result.zones.push_back(FillZone(result.annulus, angles, -3 * e / 2 - h, -e / 2 - h));
        }
    }
    return result;
}

double BestSpikeAngle(const CFITSFile& image, const RingOffsetList& offsets, double maxDeviation,
                      double start, double range, int steps) {
    const auto sX = static_cast<float>(image.starColumnFine);
    const auto sY = static_cast<float>(image.starRowFine);
    const float b = image.background;

    // The sample of an offset and whether it weighs do not depend on the angle: take them, and
    // the polar angle, once. Offsets without weight never contribute and are dropped; the
    // survivors keep the list order, so every sum below adds the same terms in the same order as
    // a scan that samples at each angle.
    std::vector<WeightedOffset> lit;
    lit.reserve(offsets.size());
    const auto width = static_cast<float>(image.width);
    const auto height = static_cast<float>(image.height);
    for (const RingOffset& o : offsets) {
        const float x = sX + static_cast<float>(o.dx);
        const float y = sY + static_cast<float>(o.dy);
        if (!(x >= 0.0f && x < width && y >= 0.0f && y < height)) {
            continue;
        }
        const float v = image.SampleBilinear(y, x);
        if (v > b) {
            lit.push_back({PolarAngleDegrees(o.dx, o.dy), static_cast<float>(o.dx),
                           static_cast<float>(o.dy), v - b});
        }
    }

    double bestScore = 0.0;
    double bestAngle = 0.0;
    for (int i = 0; i < steps; ++i) {
        const double d = start + i * range / steps;
        const auto rho = static_cast<float>(-d * std::numbers::pi / 180.0);
        const float S = std::sin(rho);
        const float C = std::cos(rho);
        double sw = 0.0;
        double swAlong = 0.0;
        double swAlong2 = 0.0;
        double swAcross = 0.0;
        double swAcross2 = 0.0;
        for (const WeightedOffset& o : lit) {
            if (AngularDistance(o.phi, d) > maxDeviation &&
                AngularDistance(o.phi, d + 180.0) > maxDeviation) {
                continue;
            }
            // dx cos d + dy sin d and -dx sin d + dy cos d, shifted by the star position.
            const auto along = static_cast<float>(static_cast<double>(o.dx) * C -
                                                  static_cast<double>(o.dy) * S + sX);
            const auto across = static_cast<float>(static_cast<double>(o.dx) * S +
                                                   static_cast<double>(o.dy) * C + sY);
            const double w = o.w;
            sw += w;
            swAlong += w * along;
            swAlong2 += w * along * along;
            swAcross += w * across;
            swAcross2 += w * across * across;
        }
        // Without weight the score is NaN and never wins.
        const double varAlong = (swAlong2 - swAlong * swAlong / sw) / sw;
        const double varAcross = (swAcross2 - swAcross * swAcross / sw) / sw;
        const double score = varAlong / varAcross;
        if (score > bestScore) {
            bestScore = score;
            bestAngle = d;
        }
    }
    return bestAngle;
}

int StandardRotationFromAngle(double d) {
    const double t = ReduceModulo(90.0 - d + 0.5 + 180.0, 360.0);
    return static_cast<int>(std::trunc(t - 180.0));
}

int PlusRotationFromAngles(double d0, double d1, double d2) {
    double a[3] = {ReduceModulo(d0, 60.0), ReduceModulo(d1, 60.0), ReduceModulo(d2, 60.0)};
    // Angles on both sides of the 0/60 wrap: bring the upper ones below 0 before averaging.
    const bool spread = std::fabs(a[0] - a[1]) > 30.0 || std::fabs(a[0] - a[2]) > 30.0 ||
                        std::fabs(a[1] - a[2]) > 30.0;
    if (spread) {
        for (double& ak : a) {
            if (ak > 30.0) {
                ak -= 60.0;
            }
        }
    }
    const double m = (a[0] + a[1] + a[2]) / 3.0;
    const double t = ReduceModulo(0.5 - m, 60.0);
    return static_cast<int>(std::trunc(t));
}

AnnulusSize FirstPassAnnulus(int starExtentRadius) {
    // 64-bit so that eight times a huge extent cannot overflow before the clamp.
    const long long q = starExtentRadius / 4;
    long long radius = 8 * q;
    if (radius <= 16) {
        radius = 16;
    } else if (radius >= 256) {
        radius = 256;
    }
    long long width = q;
    if (width <= 4) {
        width = 4;
    } else if (width >= 32) {
        width = 32;
    }
    return {static_cast<int>(radius), static_cast<int>(width)};
}

}  // namespace vexalo
