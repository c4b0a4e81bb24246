#pragma once

#include <optional>

#include "image/CFITSFile.h"

namespace vexalo {

// A star must stand this many times the noise of a box median above the sky: a threshold that
// pure noise, searched over every position of a large frame, stays far below.
inline constexpr double kStarSignificance = 12.0;

// Each zone's line fit must use at least this many pixels.
inline constexpr int kMinimumSpikePixels = 3;

// The pixel noise of the image (standard deviation, pixel units), estimated robustly from how
// much each pixel differs from the mean of its left and right neighbours, on a grid of at most
// 65536 pixels: the median absolute difference scaled to a Gaussian sigma. The differences
// ignore the sky level and its gradients, and the median the few pixels of a star. When more
// than half of the differences are 0 (an image quantised coarsely against its noise) their mean
// stands in. 0 for an image without three defined neighbours in a row, and for a noiseless one.
float NoiseSigma(const CFITSFile& image);

// The sky level beside the star at (row, column): the lowest of the medians of the rings
// 16..18, 32..34, 64..66 and 128..130 about the star, each taken over the pixels whose mirror
// through the star lies inside the image as well, when at least 16 such pixels are left; none
// when no ring keeps that many (no sky to be seen beside the star). A bright star that fills
// its small rings, or the spikes of a Plus mask that crowd them, still meet the sky on a larger
// one; and as every ring is symmetric about the star, even where the image's edges cut it, a
// sky gradient does not move its median.
std::optional<float> SkyNearStar(const CFITSFile& image, int row, int column);

// How far a star at (row, column) stands out of the noise: the largest, over square boxes
// centred on it (3 x 3, also centred anywhere within 2 pixels of it; 7 x 7, 15 x 15 and 31 x 31),
// of the box's median above the sky beside the star (SkyNearStar), in units of the noise of such
// a median (1.2533 noiseSigma / sqrt(pixels)). A median ignores a hot pixel or a cosmic-ray hit;
// the small box finds a focused star, the large ones a faint star spread out of focus. 0 when
// there is no sky beside the star or nothing stands above it; infinite when something does in
// an image without noise.
double StarSignificance(const CFITSFile& image, int row, int column, float noiseSigma);

// Whether the image's measured star (its whole position, from RefineStar) is a star: its
// significance exceeds kStarSignificance. A flat frame (cloud, a shut camera, a saturated or
// constant frame) and a frame whose pixels are not numbers have none.
bool StarStandsOut(const CFITSFile& image, float noiseSigma);

}  // namespace vexalo
