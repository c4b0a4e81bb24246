// The geometry of a focus mask's spikes in one image: the image unwrapped in polar coordinates
// about the star, and per ring range the angular position, width (FWHM), peak brightness and
// offset from the star of each spike, the spikes grouped in threes as the Plus mask makes them,
// and the radial profile in which the grating orders show. Reads whatever the program reads
// (FITS, JPEG, TIFF, RAW) through the program's own loader.
//
//   vexalo-spike-geometry FILE [--centre ROW,COL] [--rings A-B[,C-D...]] [--peaks N]
//                              [--step DEG] [--profile RMAX]
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "image/CFITSFile.h"
#include "image/ImageLoader.h"

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

struct Ring {
    int inner;
    int outer;
};

struct Peak {
    double angle = 0.0;   // folded, [0, 180)
    double height = 0.0;  // above the dark between the spikes
    double fwhm = 0.0;    // degrees
    double offset = 0.0;  // the line's distance from the star, pixels, from its two arms
    bool offsetValid = false;
};

double Wrap(double a, double period) {
    double r = std::fmod(a, period);
    return r < 0.0 ? r + period : r;
}

// The median of the pixels: the sky.
double Median(const vexalo::CFITSFile& image) {
    const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
    std::vector<float> values(image.Pixels(), image.Pixels() + n);
    std::nth_element(values.begin(), values.begin() + static_cast<long>(n / 2), values.end());
    return values[n / 2];
}

// The star: the brightest pixel, then the centroid of the pixels within 40 px of it that
// reach 90 % of its level above the sky (the saturated core of a bright star).
void FindStar(const vexalo::CFITSFile& image, double sky, double& row, double& col) {
    int bestRow = 0;
    int bestCol = 0;
    float best = -1e30f;
    for (int r = 0; r < image.height; ++r) {
        for (int c = 0; c < image.width; ++c) {
            if (image.At(r, c) > best) {
                best = image.At(r, c);
                bestRow = r;
                bestCol = c;
            }
        }
    }
    const double level = sky + 0.9 * (best - sky);
    double sum = 0.0;
    double sr = 0.0;
    double sc = 0.0;
    for (int r = std::max(0, bestRow - 40); r < std::min(image.height, bestRow + 41); ++r) {
        for (int c = std::max(0, bestCol - 40); c < std::min(image.width, bestCol + 41); ++c) {
            if (image.At(r, c) >= level) {
                sum += 1.0;
                sr += r;
                sc += c;
            }
        }
    }
    row = sr / sum;
    col = sc / sum;
}

// The point about which the image is most nearly symmetric by a half turn (the spikes are
// lines through the star): the least squared difference between the pixels at +d and -d from
// it over the rings from 30 to 200 px, searched over +-radius px around the start in whole
// pixels, then refined in quarter pixels.
void SymmetryCentre(const vexalo::CFITSFile& image, double& row, double& col, int radius) {
    std::vector<std::pair<double, double>> offsets;
    for (int r = 30; r <= 200; r += 2) {
        for (double a = 0.0; a < 180.0; a += 0.5) {
            offsets.push_back({r * std::sin(a * kDegree), r * std::cos(a * kDegree)});
        }
    }
    auto cost = [&](double cr, double cc) {
        double sum = 0.0;
        int count = 0;
        for (const auto& [dr, dc] : offsets) {
            const float a =
                image.SampleBilinear(static_cast<float>(cr + dr), static_cast<float>(cc + dc));
            const float b =
                image.SampleBilinear(static_cast<float>(cr - dr), static_cast<float>(cc - dc));
            if (std::isfinite(a) && std::isfinite(b)) {
                sum += (a - b) * (a - b);
                ++count;
            }
        }
        return count > 0 ? sum / count : 1e30;
    };
    double bestRow = row;
    double bestCol = col;
    double best = cost(row, col);
    for (double stepSize : {1.0, 0.25}) {
        const int reach = stepSize == 1.0 ? radius : 4;
        const double startRow = bestRow;
        const double startCol = bestCol;
        for (int i = -reach; i <= reach; ++i) {
            for (int j = -reach; j <= reach; ++j) {
                const double c = cost(startRow + i * stepSize, startCol + j * stepSize);
                if (c < best) {
                    best = c;
                    bestRow = startRow + i * stepSize;
                    bestCol = startCol + j * stepSize;
                }
            }
        }
    }
    row = bestRow;
    col = bestCol;
}

// The mean over the rings of the image (less the sky) at each angle step of the full circle.
std::vector<double> AngularProfile(const vexalo::CFITSFile& image, double row, double col,
                                   const Ring& ring, double step, double sky) {
    const int bins = static_cast<int>(std::lround(360.0 / step));
    std::vector<double> profile(bins, 0.0);
    for (int k = 0; k < bins; ++k) {
        const double a = k * step * kDegree;
        double sum = 0.0;
        int count = 0;
        for (int r = ring.inner; r <= ring.outer; ++r) {
            const float v = image.SampleBilinear(static_cast<float>(row + r * std::sin(a)),
                                                 static_cast<float>(col + r * std::cos(a)));
            if (std::isfinite(v)) {
                sum += v - sky;
                ++count;
            }
        }
        profile[k] = count > 0 ? sum / count : 0.0;
    }
    return profile;
}

// The sub-sample position of the largest value within +-window bins of bin k (circular),
// refined by a parabola through it and its neighbours; in bins.
double RefinedMaximum(const std::vector<double>& p, int k, int window) {
    const int n = static_cast<int>(p.size());
    int best = k;
    for (int d = -window; d <= window; ++d) {
        const int i = ((k + d) % n + n) % n;
        if (p[i] > p[((best % n) + n) % n]) {
            best = k + d;
        }
    }
    const double y0 = p[((best - 1) % n + n) % n];
    const double y1 = p[((best % n) + n) % n];
    const double y2 = p[((best + 1) % n + n) % n];
    const double denominator = y0 - 2.0 * y1 + y2;
    const double shift = denominator < 0.0 ? 0.5 * (y0 - y2) / denominator : 0.0;
    return best + std::clamp(shift, -0.5, 0.5);
}

std::vector<Peak> FindPeaks(const std::vector<double>& full, double step, int wanted,
                            double meanInverseRadius, double& baseline) {
    const int half = static_cast<int>(full.size() / 2);
    std::vector<double> folded(half);
    for (int k = 0; k < half; ++k) {
        folded[k] = 0.5 * (full[k] + full[k + half]);
    }
    std::vector<double> sorted = folded;
    std::sort(sorted.begin(), sorted.end());
    baseline = sorted[sorted.size() / 5];
    // Local maxima over +-2 degrees.
    const int window = std::max(1, static_cast<int>(std::lround(2.0 / step)));
    std::vector<std::pair<double, int>> candidates;
    for (int k = 0; k < half; ++k) {
        bool isMax = true;
        for (int d = -window; d <= window && isMax; ++d) {
            const int i = ((k + d) % half + half) % half;
            if (d != 0 && (folded[i] > folded[k] || (folded[i] == folded[k] && d < 0))) {
                isMax = false;
            }
        }
        if (isMax && folded[k] > baseline) {
            candidates.push_back({folded[k], k});
        }
    }
    std::sort(candidates.rbegin(), candidates.rend());
    if (static_cast<int>(candidates.size()) > wanted) {
        candidates.resize(wanted);
    }
    std::vector<Peak> peaks;
    for (const auto& [value, k] : candidates) {
        Peak p;
        p.height = value - baseline;
        const double halfLevel = baseline + 0.5 * p.height;
        auto crossing = [&](int direction) {
            for (int d = 1; d < half / 2; ++d) {
                const int i = ((k + direction * d) % half + half) % half;
                const int prev = ((k + direction * (d - 1)) % half + half) % half;
                if (folded[i] < halfLevel) {
                    const double t = (folded[prev] - halfLevel) / (folded[prev] - folded[i]);
                    return (d - 1 + t) * step;
                }
            }
            return std::nan("");
        };
        p.fwhm = crossing(-1) + crossing(+1);
        const double centre = RefinedMaximum(folded, k, 0);
        p.angle = Wrap(centre * step, 180.0);
        // The same spike on either arm: a line at distance d from the star (towards the
        // angle + 90 side) shows at angle + d/r on the near arm and angle + 180 - d/r on the far.
        const int w = std::max(1, static_cast<int>(std::lround(1.5 / step)));
        const double a1 = RefinedMaximum(full, k, w) * step;
        const double a2 = RefinedMaximum(full, k + half, w) * step - 180.0;
        double delta = Wrap(a1 - a2 + 90.0, 180.0) - 90.0;
        p.offset = 0.5 * delta * kDegree / meanInverseRadius;
        // A peak refined across the fold is a line taken the other way round.
        if (centre * step < 0.0 || centre * step >= 180.0) {
            p.offset = -p.offset;
        }
        p.offsetValid = std::fabs(delta) < 2.0 * w * step;
        peaks.push_back(p);
    }
    std::sort(peaks.begin(), peaks.end(),
              [](const Peak& a, const Peak& b) { return a.angle < b.angle; });
    return peaks;
}

// Nine peaks sorted by angle as three groups of three neighbours: the partition whose groups
// span the least angle. Returns the index of the first peak of the first group.
int BestPartition(const std::vector<Peak>& peaks) {
    int bestShift = 0;
    double bestSpan = 1e30;
    for (int s = 0; s < 3; ++s) {
        double span = 0.0;
        for (int g = 0; g < 3; ++g) {
            const double a = peaks[(s + 3 * g) % 9].angle;
            const double b = peaks[(s + 3 * g + 2) % 9].angle;
            span += Wrap(b - a, 180.0);
        }
        if (span < bestSpan) {
            bestSpan = span;
            bestShift = s;
        }
    }
    return bestShift;
}

bool ParseRings(const std::string& text, std::vector<Ring>& rings) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string item = text.substr(start, end - start);
        const std::size_t dash = item.find('-');
        if (dash == std::string::npos) {
            return false;
        }
        rings.push_back(
            {std::atoi(item.substr(0, dash).c_str()), std::atoi(item.substr(dash + 1).c_str())});
        if (rings.back().inner < 1 || rings.back().outer < rings.back().inner) {
            return false;
        }
        start = end + 1;
    }
    return !rings.empty();
}

int Usage() {
    std::fprintf(stderr,
                 "usage: vexalo-spike-geometry FILE [--centre ROW,COL] [--rings A-B[,C-D...]]\n"
                 "                             [--peaks N] [--step DEG] [--profile RMAX]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    vexalo::CFITSFile image;
    image.Reset();
    image.path = argv[1];
    std::vector<Ring> rings;
    double row = -1.0;
    double col = -1.0;
    int wanted = 9;
    double step = 0.25;
    int profileRadius = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            return Usage();
        }
        const std::string value = argv[++i];
        if (option == "--centre") {
            if (std::sscanf(value.c_str(), "%lf,%lf", &row, &col) != 2) {
                return Usage();
            }
        } else if (option == "--rings") {
            if (!ParseRings(value, rings)) {
                return Usage();
            }
        } else if (option == "--peaks") {
            wanted = std::atoi(value.c_str());
        } else if (option == "--step") {
            step = std::atof(value.c_str());
        } else if (option == "--profile") {
            profileRadius = std::atoi(value.c_str());
        } else {
            return Usage();
        }
    }
    if (rings.empty()) {
        rings = {{85, 140}, {150, 230}};
    }
    if (wanted < 1 || !(step > 0.0 && step <= 2.0)) {
        return Usage();
    }
    std::string failure;
    if (vexalo::LoadImageFile(image, &failure) == vexalo::ImageFormat::None) {
        std::fprintf(stderr, "vexalo-spike-geometry: %s: %s\n", argv[1], failure.c_str());
        return 1;
    }
    const double sky = Median(image);
    if (row < 0.0) {
        FindStar(image, sky, row, col);
        std::printf("brightest core at row %.2f col %.2f\n", row, col);
        SymmetryCentre(image, row, col, 40);
    }
    std::printf("%s: %d x %d, sky %.1f, star at row %.2f col %.2f\n", argv[1], image.width,
                image.height, sky, row, col);

    {
        // The clipped pixels: how many reach the image's maximum, and how far out they lie.
        float top = -1e30f;
        for (int r = 0; r < image.height; ++r) {
            for (int c = 0; c < image.width; ++c) {
                top = std::max(top, image.At(r, c));
            }
        }
        int count = 0;
        double farthest = 0.0;
        for (int r = 0; r < image.height; ++r) {
            for (int c = 0; c < image.width; ++c) {
                if (image.At(r, c) >= top) {
                    ++count;
                    farthest = std::max(farthest, std::hypot(r - row, c - col));
                }
            }
        }
        std::printf("maximum %.0f reached by %d pixels, the farthest %.1f px from the star\n", top,
                    count, farthest);
    }

    for (const Ring& ring : rings) {
        double inverse = 0.0;
        for (int r = ring.inner; r <= ring.outer; ++r) {
            inverse += 1.0 / r;
        }
        inverse /= ring.outer - ring.inner + 1;
        const double meanRadius = 1.0 / inverse;
        const std::vector<double> profile = AngularProfile(image, row, col, ring, step, sky);
        double baseline = 0.0;
        const std::vector<Peak> peaks = FindPeaks(profile, step, wanted, inverse, baseline);
        std::printf("\nrings %d-%d (mean radius %.1f px), dark between spikes %.2f\n", ring.inner,
                    ring.outer, meanRadius, baseline);
        std::printf("  angle(deg)  peak      FWHM(deg)  FWHM(px)  offset(px)\n");
        for (const Peak& p : peaks) {
            std::printf("  %9.2f  %9.2f  %8.2f  %8.2f  %+9.2f%s\n", p.angle, p.height, p.fwhm,
                        p.fwhm * kDegree * meanRadius, p.offset, p.offsetValid ? "" : " ?");
        }
        if (peaks.size() == 9) {
            const int s = BestPartition(peaks);
            std::printf(
                "  groups (centre angle; side angles from it; side/centre peak; FWHM "
                "centre, sides; offsets centre, sides; error)\n");
            double commonSum = 0.0;
            double errorSum = 0.0;
            double normalSum[2] = {0.0, 0.0};
            std::vector<std::array<double, 4>> groups;  // normal x, y, common shift, error
            for (int g = 0; g < 3; ++g) {
                const Peak* line[3] = {&peaks[(s + 3 * g + 1) % 9], &peaks[(s + 3 * g) % 9],
                                       &peaks[(s + 3 * g + 2) % 9]};  // centre, lower, upper
                // Each side line's direction taken within 90 degrees of the centre line's, so
                // that the three normals agree; a side line folded the other way round has its
                // offset counted from the other side.
                double nx[3];
                double ny[3];
                double d[3];
                for (int k = 0; k < 3; ++k) {
                    const double a = line[0]->angle +
                                     (Wrap(line[k]->angle - line[0]->angle + 90.0, 180.0) - 90.0);
                    nx[k] = -std::sin(a * kDegree);
                    ny[k] = std::cos(a * kDegree);
                    d[k] =
                        std::fabs(a - line[k]->angle) > 90.0 ? -line[k]->offset : line[k]->offset;
                }
                // The side lines' crossing, and its signed distance from the centre line.
                const double det = nx[1] * ny[2] - nx[2] * ny[1];
                const double x = (d[1] * ny[2] - d[2] * ny[1]) / det;
                const double y = (nx[1] * d[2] - nx[2] * d[1]) / det;
                const double error = nx[0] * x + ny[0] * y - d[0];
                const double common = (d[0] + d[1] + d[2]) / 3.0;
                groups.push_back({nx[0], ny[0], common, error});
                std::printf(
                    "  %7.2f  %+6.2f %+6.2f  %5.2f %5.2f  %5.2f %5.2f %5.2f  %+6.2f %+6.2f "
                    "%+6.2f  %+6.2f\n",
                    line[0]->angle, Wrap(line[1]->angle - line[0]->angle + 90.0, 180.0) - 90.0,
                    Wrap(line[2]->angle - line[0]->angle + 90.0, 180.0) - 90.0,
                    line[1]->height / line[0]->height, line[2]->height / line[0]->height,
                    line[0]->fwhm, line[1]->fwhm, line[2]->fwhm, d[0], d[1], d[2], error);
            }
            // The groups' common shifts depend on where the star is taken to be, but their sum
            // over normals that are 120 degrees apart does not: each group's normal is turned
            // round where that makes the three add up to (nearly) nothing.
            double bestLength = 1e30;
            int bestSigns = 0;
            for (int signs = 0; signs < 4; ++signs) {
                normalSum[0] = normalSum[1] = 0.0;
                for (int g = 0; g < 3; ++g) {
                    const double sign = (g > 0 && (signs >> (g - 1)) & 1) ? -1.0 : 1.0;
                    normalSum[0] += sign * groups[g][0];
                    normalSum[1] += sign * groups[g][1];
                }
                const double length = std::hypot(normalSum[0], normalSum[1]);
                if (length < bestLength) {
                    bestLength = length;
                    bestSigns = signs;
                }
            }
            for (int g = 0; g < 3; ++g) {
                const double sign = (g > 0 && (bestSigns >> (g - 1)) & 1) ? -1.0 : 1.0;
                commonSum += sign * groups[g][2];
                errorSum += sign * groups[g][3];
            }
            std::printf(
                "  common line shift over the error, summed over the groups: %+.3f "
                "(mean group error %+.2f px)\n",
                commonSum / errorSum, errorSum / 3.0);
        }
    }

    if (profileRadius > 0) {
        std::printf("\nradial profile (radius px: mean over the circle, brightest angle)\n");
        for (int r = 2; r <= profileRadius; r += 2) {
            const std::vector<double> p = AngularProfile(image, row, col, {r, r}, step, sky);
            double sum = 0.0;
            double best = -1e30;
            for (const double v : p) {
                sum += v;
                best = std::max(best, v);
            }
            std::printf("  %4d  %10.2f  %10.2f\n", r, sum / static_cast<double>(p.size()), best);
        }
    }
    return 0;
}
