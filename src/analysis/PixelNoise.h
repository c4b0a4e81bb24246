#pragma once

#include <cmath>
#include <vector>

#include "image/CFITSFile.h"

namespace vexalo {

// What the pixels about a star say about their noise: the sky level, the noise of a pixel on
// the sky, the gain that turns light above the sky into extra variance (photon noise), and the
// level from which pixels are clipped (infinite when nothing clips).
struct PixelNoise {
    double sky = 0.0;
    double sigma = 1.0;
    double gain = 1.0;
    double clip = HUGE_VAL;

    double Variance(double value) const;
};

// The noise of the pixels within `radius` of (cy, cx): the median as the sky and the median
// absolute difference of horizontal neighbours as the noise (spikes, the star and gradients
// barely move either), the gain from the sky's variance as if the sky were photon noise (at
// most 1), and the maximum as the clip level when at least three pixels share it.
PixelNoise MeasurePixelNoise(const CFITSFile& image, int cx, int cy, int radius);

// The median of the values (the upper one of an even count), reordering them; 0 when empty.
double MedianInPlace(std::vector<double>& values);

// The rows and columns of the image that hold pixels.
int ImageRows(const CFITSFile& image);
int ImageColumns(const CFITSFile& image);

}  // namespace vexalo
