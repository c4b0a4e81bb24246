#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "analysis/PixelNoise.h"
#include "image/CFITSFile.h"

namespace vexalo {

// The largest integer whose square is at most n (n >= 0).
inline long long FloorSqrt(long long n) {
    auto root = static_cast<long long>(std::sqrt(static_cast<double>(n)));
    while (root * root > n) {
        --root;
    }
    while ((root + 1) * (root + 1) <= n) {
        ++root;
    }
    return root;
}

// Visits the pixels of ring `ring` about (cy, cx) (those whose distance from it has the whole
// part `ring`) that lie inside the image, row by row: visit(dx, dy, value). Only the runs of
// each row that belong to the ring are walked, every step-th pixel of each run.
template <typename Visit>
void ForEachRingPixel(const CFITSFile& image, int cx, int cy, int ring, Visit&& visit,
                      int step = 1) {
    const int rows = ImageRows(image);
    const int columns = ImageColumns(image);
    const long long inner2 = static_cast<long long>(ring) * ring;
    const long long outer2 = static_cast<long long>(ring + 1) * (ring + 1);
    for (int dy = -ring; dy <= ring; ++dy) {
        const int row = cy + dy;
        if (row < 0 || row >= rows) {
            continue;
        }
        const long long dy2 = static_cast<long long>(dy) * dy;
        const auto farthest = static_cast<int>(FloorSqrt(outer2 - dy2 - 1));
        const long long rest = inner2 - dy2;
        const auto nearest = rest <= 0 ? 0 : static_cast<int>(FloorSqrt(rest - 1) + 1);
        const float* pixels =
            image.Pixels() + static_cast<std::ptrdiff_t>(row) * image.MatrixColumns();
        auto run = [&](int from, int to) {
            from = std::max(from, -cx);
            to = std::min(to, columns - 1 - cx);
            for (int dx = from; dx <= to; dx += step) {
                visit(dx, dy, pixels[cx + dx]);
            }
        };
        if (nearest == 0) {
            run(-farthest, farthest);
        } else {
            run(-farthest, -nearest);
            run(nearest, farthest);
        }
    }
}

}  // namespace vexalo
